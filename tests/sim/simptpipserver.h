#pragma once
// PTP/IP front-end of the simulated camera: a TCP server on a loopback
// address that answers the command and event connections of an initiator
// (init handshake, operation requests with their data phases, responses,
// events, probes). It runs on a thread of its own, so a test may block its
// main thread in a client call while the camera answers.

#include "simcamera.h"
#include "simserverthread.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>

class QThread;

namespace lqsim {

class SimPtpIpServer
{
public:
    explicit SimPtpIpServer(SimCamera* camera); // the camera outlives the server
    ~SimPtpIpServer();
    SimPtpIpServer(const SimPtpIpServer&) = delete;
    SimPtpIpServer& operator=(const SimPtpIpServer&) = delete;

    // Port 0 picks a free port; read it back with port().
    bool start(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }

    // Closes every open connection as a camera that left the network would;
    // the server keeps listening.
    void dropConnections();
    // Holds the camera's thread, as when its program is stopped: nothing
    // answered or sent, sockets kept open (SimThreadHold). It goes on at
    // thaw() or after `maximumMs`.
    void freeze(int maximumMs);
    void thaw();
    bool isFrozen() const;

    int initialisedSessions() const;   // sessions that completed both handshakes
    int openConnections() const;
    QString lastInitiatorName() const;
    QByteArray lastInitiatorGuid() const;
    // The connection number the last Init Event Request named.
    quint32 lastEventConnectionNumber() const;
    int probesAnswered() const { return m_probes.load(); }

    static const quint32 kMaxPacket = 64u * 1024 * 1024; // larger packets end the connection

    // Faults of the PTP/IP layer itself (the engine's SimFault covers the
    // transactions). They stay on until switched to None.
    enum class WireFault {
        None,
        InitFail,              // answer the Init Command Request with Init Fail
        SilentHandshake,       // never answer the Init Command Request
        RefuseEventConnection, // answer the Init Event Request with Init Fail
        SilentEventHandshake,  // never answer the Init Event Request
    };
    void setWireFault(WireFault fault) { m_wireFault.store(int(fault)); }

    // The reasons an Init Fail packet gives. The camera holds one computer
    // at a time: while the connections of one are open, another (or the
    // same one trying again) is refused as busy; once they have closed, the
    // camera lets go of that computer and its session, and numbers the next
    // connection as it numbered the first.
    enum InitFailReason : quint32 { RejectedInitiator = 1, Busy = 2, Unspecified = 3 };

    // SimFault::Drip: the data phase announces DripAnnounced bytes, then
    // brings one of them every `ms` until the connection's next request.
    static const quint32 DripAnnounced = 32u * 1024 * 1024;
    void setDripIntervalMs(int ms) { m_dripIntervalMs.store(ms); }
    // A slow link: every byte the server sends leaves at no more than this
    // rate (bytes a second; 0, the default, as fast as the system takes them).
    void setDataRate(int bytesPerSecond) { m_dataRate.store(bytesPerSecond); }

    // One transaction as the server carried it, time-stamped on the steady
    // clock (nanoseconds, the clock of SimOpRecord::receivedNs): when its
    // request had arrived whole and when the last byte of the answer had
    // been handed to the operating system. A benchmark times an initiator by
    // these, without its start-up.
    struct Served
    {
        quint16 code = 0;
        quint32 tid = 0;
        QVector<quint32> params;
        qint64 requestNs = 0;
        qint64 answeredNs = 0; // 0 until the answer has left
        qint64 dataBytes = 0;  // payload sent to the initiator
    };
    QVector<Served> servedLog() const;
    void clearServedLog();

    // A quick store: `count` small JPEG files (one picture generated once,
    // each copy made unique by its index after the end-of-image marker) named
    // from `prefix` and a four-digit number, in the camera's default folder.
    // Returns their handles. Two thousand take well under a second.
    static QVector<quint32> addQuickObjects(SimCamera* camera, int count, const QString& prefix = QStringLiteral("QK"));
    static QByteArray quickObjectData(int index);

private:
    class Worker;
    SimCamera* m_camera;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    SimThreadHold m_hold;
    quint16 m_port = 0;
    std::atomic<int> m_probes{0};
    std::atomic<int> m_wireFault{0};
    std::atomic<int> m_dripIntervalMs{5000};
    std::atomic<int> m_dataRate{0};
    friend class Worker;
};

} // namespace lqsim
