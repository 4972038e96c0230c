#pragma once

#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpippacketreader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QElapsedTimer>
#include <QSharedPointer>
#include <QString>
#include <atomic>

class QTcpSocket;
class QTimer;
class PtpCommand;
class SsdpDevice;

// PTP over TCP/IP to a camera on Wi-Fi, the initiator's side: a command
// connection and an event connection to the camera's port, the handshake
// (Init Command Request -> Ack -> Init Event Request on the event connection
// -> Ack), then one transaction at a time on the command connection, with a
// Probe Request on the event connection every 30 s. It lives on a "ptpip
// communicator" thread; replies are rebuilt as USB-layout containers in the
// command (PtpCommand::startPtpIpData and friends), so the drivers read them
// as from any other PTP transport.
//
// What comes from the network is judged before it is kept: the packet reader
// ends the connection on a length that its type cannot have, packets of
// another transaction and data without its Start Data are dropped, and a data
// phase shorter than announced never counts as a success. The handshake and
// every transaction are bounded in time, so a camera that went silent fails
// its caller instead of blocking it. A camera that drips its data fails it
// too, by bounds that do not grow with what it announced: a data phase must
// keep up a minimum rate over every sliding window once it flows, and a
// short operation (PtpCommand::isShortOperation) has a deadline of its own;
// a camera that trips them again and again is closed. Answers that carry
// another transaction's id are dropped and counted; a camera that sends
// several in a row is closed. A data phase may carry no more than its
// operation can (PtpCommand::dataInLimit). The
// event connection is read in bounded turns and held to a rate, so a flood
// of events neither starves the commands nor holds the connection forever.
// What the user needs to know goes out as transportProblem.
class PtpCommunicatorPtpIp : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 15740;
    // Connecting each socket, and the handshake after the request was sent.
    static constexpr int ConnectTimeoutMs = 3000;
    static constexpr int ProbeIntervalMs = 30000;
    // A transaction that hears nothing from the camera for this long fails.
    static constexpr int TransactionTimeoutMs = 10000;
    // Once a data phase flows, fewer than MinimumDataRate bytes a second over
    // any DataRateWindowMs fails its transaction: slower than any Wi-Fi link
    // still in use, so only a camera that drips its data runs into it, and
    // whatever size it announced, it is caught within one window.
    static constexpr int MinimumDataRate = 64 * 1024;
    static constexpr int DataRateWindowMs = 10000;
    // A short operation ends within this from its request, however slowly
    // yet steadily its data trickles.
    static constexpr int ShortOperationDeadlineMs = 15000;
    // A camera that trips the two bounds above this many times within
    // SlowTransactionSpanMs is closed.
    static constexpr int SlowTransactionsTolerated = 3;
    static constexpr int SlowTransactionSpanMs = 120000;
    // Answers in a row that carry another transaction's id before the
    // camera is closed.
    static constexpr int MismatchedAnswersTolerated = 3;
    // Packets the event connection may bring in a second; the rest are
    // dropped and logged. A camera that stays above it this many seconds
    // in a row is flooding, and its connection is closed.
    static constexpr int EventsPerSecond = 100;
    static constexpr int FloodSecondsTolerated = 5;
    // Bytes taken from the event connection per turn of the thread's event
    // loop: between turns the command connection and the timers are served.
    static constexpr int EventReadChunk = 64 * 1024;
    // What one data phase from the camera may carry: a dataset, however
    // many properties, objects or storages it lists, stays far under a few
    // MB; an object comes in the pieces of a download; anything else read
    // whole (live-view frames, thumbnails, vendor event lists) stays under
    // the last.
    static constexpr quint32 DatasetDataLimit = 4 * 1024 * 1024;
    static constexpr quint32 DownloadPieceLimit = 0x100000;
    static constexpr quint32 OtherDataLimit = 32 * 1024 * 1024;

    // The most data the camera may send for this command: a download's piece
    // with a partial processor (its chunk, at least DownloadPieceLimit), the
    // standard dataset reads DatasetDataLimit, the rest OtherDataLimit. A
    // larger data phase fails the transaction as soon as it is announced,
    // instead of being buffered.
    static quint32 dataInLimit(const PtpCommand* command);
    static constexpr quint16 NikonVendorId = 0x04B0;

    // `device` is the camera's SSDP description when it was found by SSDP;
    // none for a camera reached by address. With one, the camera is a Canon:
    // the description names the host (instead of `host`), the USB product
    // and the initiator GUID. The transport keeps it for as long as it lives.
    PtpCommunicatorPtpIp(const QString& host, quint16 port, QSharedPointer<SsdpDevice> device = {},
                         QObject* parent = nullptr);
    ~PtpCommunicatorPtpIp() override;

    quint8 communicatorType() const override { return COMMUNICATOR_PTPIP; }

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // The 70-byte Init Command Request this transport sends.
    QByteArray initCommandRequest() const;
    // The initiator GUID of a camera reached by address: the same 16 bytes
    // at every start.
    static QByteArray initiatorGuid();
    // The GUID this transport sends.
    QByteArray guid() const { return m_guid; }
    QSharedPointer<SsdpDevice> ssdpDevice() const { return m_ssdpDevice; }
    static QString initiatorName(); // "qLumenquarters V1.00"

    // Shorter intervals for tests; set before the transport starts.
    void setProbeIntervalMs(int ms) { m_probeIntervalMs = ms; }
    void setTransactionTimeoutMs(int ms) { m_transactionTimeoutMs = ms; }
    void setMinimumDataRate(int bytesPerSecond) { m_minimumDataRate = qMax(1, bytesPerSecond); }
    void setDataRateWindowMs(int ms) { m_dataRateWindowMs = qMax(10, ms); }
    void setShortOperationDeadlineMs(int ms) { m_shortOperationDeadlineMs = qMax(1, ms); }
    void setEventFloodLimits(int eventsPerSecond, int floodSecondsTolerated)
    {
        m_eventsPerSecond = eventsPerSecond;
        m_floodSecondsTolerated = floodSecondsTolerated;
    }
    // Event-connection packets dropped as past the rate so far.
    int eventsDropped() const { return m_eventsDropped.load(); }
    // Answers dropped so far for carrying another transaction's id.
    int mismatchedAnswers() const { return m_mismatchedTotal.load(); }
    // The last problem told to the user (empty when none).
    QString lastProblem() const;
    // Why the transport gave up, once it has (empty before).
    QString failureReason() const;
    // What the user can do about it, where the failure says (empty when
    // the general advice fits).
    QString failureAdvice() const;

    // The reasons a camera gives when it refuses to start a connection.
    enum RefusalReason : quint32 { RefusedInitiator = 1, RefusedBusy = 2, RefusedUnspecified = 3 };
    // The refusal in the user's words, and what to do about it.
    static QString refusalWords(quint32 reason);
    static QString refusalAdvice(quint32 reason);
    // Probe Requests written so far.
    int probesSent() const { return m_probesSent.load(); }

signals:
    // A line for the user's status log: the camera does not behave as it
    // should (it stops answering, floods, sends more than it may), said in
    // words a user can act on; the log carries the details.
    void transportProblem(const QString& text);

protected:
    void startConnection() override;
    void stopConnection() override;
    void sendCommand(DslrCommandBase* command) override;
    void resetTransfer() override;
    void askForSignOfLife() override;
    void cameraFellSilent(const QString& reason) override;

private slots:
    void onSocketReadyRead();
    void onEventSocketReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onEventSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    void onEventTimeout();
    void onHandshakeTimeout();
    void onTransactionTimeout();
    void onTransactionDeadline();
    void onDataRateCheck();

private:
    enum class Stage { Idle, AwaitCommandAck, AwaitEventAck, Ready };

    QTcpSocket* newSocket();
    // Writes a request (and its data-out phase) to the command connection.
    void writeRequest(const QByteArray& bytes);
    void readPackets(QTcpSocket* socket, QByteArray& buffer, PtpIpPacketReader& reader, bool eventConnection);
    // Counts a packet of the event connection against the rate; false when
    // the connection has been closed for flooding.
    bool noteEventPacket();
    QString cameraName() const;
    // Remembers the text as the last problem and emits transportProblem.
    void reportProblem(const QString& text);
    void handlePacket(const PtpIpPacketReader::Packet& packet, const PtpIpPacketReader& reader);
    void openEventConnection(quint32 connectionNumber);
    void handleResponse(const PtpIpPacketReader::Packet& packet, const PtpIpPacketReader& reader);
    // Ends the transaction in progress with false, keeping the connection.
    void failTransaction(const QString& reason);
    // Tells the user why a transaction was too slow and fails it; a camera
    // that does it too often is closed.
    void failSlowTransaction(const QString& problem, const QString& reason);
    // An answer for another transaction than the one in progress (or none):
    // dropped, logged, counted; too many in a row close the camera.
    void dropMismatchedAnswer(quint32 transactionId);
    // The data phase in progress: its flow starts being watched, takes
    // bytes, ends.
    void startDataFlow();
    void noteDataFlow(quint64 bytes);
    void stopDataFlow();
    // Ends the whole attempt: stop, then communicatorError.
    // `reason` goes to the log; `plainReason`, when given, is what the user
    // reads of it (the failed connection, the lost camera), and `advice`
    // what they can do about it when the general advice does not fit.
    void fail(const QString& reason, const QString& plainReason = QString(), const QString& advice = QString());
    bool isCurrent(quint32 transactionId) const;

    const QString m_host;
    const quint16 m_port;
    const QSharedPointer<SsdpDevice> m_ssdpDevice;
    QByteArray m_guid;
    // With an SSDP description the event connection always names number 1.
    bool m_fixedConnectionNumber = false;
    QTcpSocket* m_commandSocket = nullptr;
    QTcpSocket* m_eventSocket = nullptr;
    QByteArray m_commandBuffer;
    QByteArray m_eventBuffer;
    PtpIpPacketReader m_commandReader;
    PtpIpPacketReader m_eventReader;
    QTimer* m_probeTimer = nullptr;
    QTimer* m_handshakeTimer = nullptr;
    QTimer* m_transactionTimer = nullptr;
    // The deadline of a short operation, whatever trickles in meanwhile.
    QTimer* m_deadlineTimer = nullptr;
    // Looks at the data phase's rate while it flows.
    QTimer* m_rateTimer = nullptr;
    // Since the data phase began, the bytes it brought, and samples of the
    // two taken at each check (oldest first, none older than one window
    // before the newest but one).
    struct FlowSample
    {
        qint64 ms;
        quint64 bytes;
    };
    QElapsedTimer m_flowClock;
    quint64 m_flowBytes = 0;
    QList<FlowSample> m_flowSamples;
    // When transactions were last failed for slowness (ms of m_uptime).
    QElapsedTimer m_uptime;
    QList<qint64> m_slowTrips;
    int m_mismatchedInRow = 0;
    // The current second of the event connection: since when, and how many
    // packets it brought; seconds in a row above the rate.
    QElapsedTimer m_eventWindow;
    int m_eventsInWindow = 0;
    int m_floodSeconds = 0;
    // A turn of reading the event connection is posted already.
    bool m_eventTurnPosted = false;
    // The command in progress and its current id (transport thread only).
    PtpCommand* m_command = nullptr;
    quint32 m_transactionId = 0;
    bool m_dataStarted = false;
    bool m_dataBroken = false;
    Stage m_stage = Stage::Idle;
    bool m_dropping = false;
    std::atomic<int> m_probeIntervalMs{ProbeIntervalMs};
    std::atomic<int> m_transactionTimeoutMs{TransactionTimeoutMs};
    std::atomic<int> m_probesSent{0};
    std::atomic<int> m_minimumDataRate{MinimumDataRate};
    std::atomic<int> m_dataRateWindowMs{DataRateWindowMs};
    std::atomic<int> m_shortOperationDeadlineMs{ShortOperationDeadlineMs};
    std::atomic<int> m_mismatchedTotal{0};
    std::atomic<int> m_eventsPerSecond{EventsPerSecond};
    std::atomic<int> m_floodSecondsTolerated{FloodSecondsTolerated};
    std::atomic<int> m_eventsDropped{0};
    QString m_lastProblem;
    QString m_failureReason;
    QString m_failureAdvice;
    mutable QMutex m_problemMutex;
};
