#pragma once

#include "nmxsimcontroller.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A simulated NMX controller on a pseudo-terminal. The link under test opens
// slavePath() as its serial port; the simulator reads requests from the
// master side on a thread of its own and writes the controller's replies
// back, with faults injected on request.
//
// Every request frame is recorded, answered or not. Faults are consumed in
// the order they were queued, one per request the controller would answer.
class NmxSimulator
{
public:
    enum class Fault {
        NoAnswer,       // stay silent
        BadStatus,      // status byte 0
        ShortValue,     // a sound frame of type 3 with two value bytes
        TruncatedFrame, // the length byte promises more bytes than are sent
        NegativeLength, // length byte 0x85
        StrayBytes,     // AA BB ahead of the reply
        Garbage,        // bytes without a frame start that look like a reply
        SplitReply,     // the first 7 bytes, then the rest after splitDelay
        DoubleReply,    // the reply twice in one write
        Disconnect,     // hang up the pseudo-terminal instead of answering
    };

    // A fault aimed at every request to one sub-address with one command
    // number; it takes precedence over the queued faults.
    enum class Aim {
        Silence,   // no reply
        StatusZero,// the reply with status byte 0
        TypeSeven, // the reply with value type 7 (unknown)
        Value,     // a sound reply carrying `value` as `valueType`
        Late,      // the reply, `value` ms later than due
    };
    struct AimedFault {
        quint8 subAddress = 0;
        quint8 command = 0;
        Aim aim = Aim::Silence;
        quint8 valueType = 4; // unsigned 32 bits
        qint64 value = 0;
        int times = -1;       // below 0: every matching request
    };

    struct Request {
        quint8 address = 0;
        quint8 subAddress = 0;
        quint8 command = 0;
        QByteArray payload;
        QByteArray raw;
        qint64 atMs = 0;      // on the simulator's clock
        bool answered = false;
    };

    explicit NmxSimulator(quint8 address = 3);
    ~NmxSimulator();
    NmxSimulator(const NmxSimulator&) = delete;
    NmxSimulator& operator=(const NmxSimulator&) = delete;

    // Opens the pseudo-terminal pair and starts serving. False with a reason
    // when the system refuses a pseudo-terminal.
    bool start(QString* error = nullptr);
    // Serves the master side of a pseudo-terminal someone else made (a
    // serial port on umockdev's testbed); the descriptor is duplicated, the
    // caller keeps its own. The link opens that port by its own name.
    bool serveDescriptor(int masterFd, QString* error = nullptr);
    void stop();

    QString slavePath() const { return m_slavePath; }
    bool isConnected() const;

    void queueFault(Fault fault, int times = 1);
    void aimFault(const AimedFault& fault);
    // From the request with this 1-based number on (counting every request
    // since start or clearRequests), the controller stays silent; 0 ends it.
    void setSilentFrom(int requestNumber);
    // Clears queued and aimed faults and the silence.
    void clearFaults();
    // Delay between a request and the start of its reply.
    void setReplyDelay(int milliseconds);
    // Pause between the two parts of a split reply.
    void setSplitDelay(int milliseconds);
    // Writes bytes to the link at once, outside any exchange.
    void sendRaw(const QByteArray& bytes);

    QList<Request> requests() const;
    int requestCount() const;
    // Whether a reply is still to be written.
    bool repliesPending() const;
    void clearRequests();
    // Waits until at least `count` requests have arrived.
    bool waitForRequests(int count, int timeoutMs) const;

    // Runs `f` on the controller model under the simulator's lock.
    void withController(const std::function<void(NmxSimController&)>& f);
    // The simulator's clock, in ms since start.
    qint64 nowMs() const;

private:
    struct Pending {
        qint64 dueMs;
        QByteArray bytes;
    };
    void run();
    void takeRequests(qint64 now);
    void answer(const Request& request, const QByteArray& reply, qint64 now);
    // Applies an aimed fault; false when none matches the request.
    bool applyAimed(const Request& request, QByteArray* out, qint64* due);
    void writeAll(const QByteArray& bytes);
    void hangUp();

    NmxSimController m_controller;
    QString m_slavePath;
    int m_master = -1;
    int m_slaveKeep = -1; // keeps the slave side open between link sessions
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    bool m_stopping = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestArrived;
    QByteArray m_inBuffer;
    QList<Request> m_requests;
    QList<QPair<Fault, int>> m_faults;
    QList<AimedFault> m_aimed;
    int m_silentFrom = 0;
    int m_requestNumber = 0;
    QList<Pending> m_pending;
    int m_replyDelayMs = 0;
    int m_splitDelayMs = 30;
    qint64 m_startNs = 0;
};
