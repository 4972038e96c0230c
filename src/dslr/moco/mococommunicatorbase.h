#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <atomic>

class MocoCommand;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcMocoLink)

// The transport-independent half of one link to a motion controller.
//
// Device objects on other threads hand it commands through sendCommand(),
// which blocks them until the link has finished the command. A precise 5 ms
// pump on the link's own thread sends one command at a time, gives up on it
// after its allowed time of silence, and the transport finishes it with the
// frame it cut from the incoming bytes (finishCurrentCommand).
//
// The flags that sendCommand() checks and the queue it appends to change
// together under the queue mutex, and every path that ends the link (stop,
// lost initialisation, a transport failure, destruction) finishes the
// command in flight and every queued one: a caller never stays blocked.
class MocoCommunicatorBase : public QObject
{
    Q_OBJECT
public:
    // The controller never answers these; the link finishes them by itself
    // after this long.
    static constexpr unsigned long kUnansweredHoldMs = 20;
    static constexpr int kPumpIntervalMs = 5;
    static constexpr quint64 kSerialLinkTimeout = 300;
    // A reply frame is at most 137 bytes; more than this waiting in the
    // receive buffer is a peer flooding the link.
    static constexpr int kMaxBufferedBytes = 4096;

    explicit MocoCommunicatorBase(QObject* parent = nullptr);
    ~MocoCommunicatorBase() override;

    // Any thread but the link's own. False at once (nothing queued) when the
    // link is not started or not initialised; otherwise blocks until the
    // command is finished and returns true. True says only that the link is
    // done with the command: judge the reply with MocoCommand's tests.
    bool sendCommand(MocoCommand* command);

    bool isInitialized() const { return m_isInitialized.load(); }
    bool isStarted() const { return m_isStarted.load(); }
    QString communicatorName() const { return m_communicatorName; }
    // The silence after which the command in flight is given up (a command
    // may ask for longer, never for less). Each transport sets its own;
    // any thread may change it, and the next check uses the new value.
    quint64 linkTimeout() const { return m_linkTimeout.load(); }
    void setLinkTimeout(quint64 milliseconds) { m_linkTimeout.store(milliseconds); }

    // Commands accepted and not yet in flight.
    int queuedCommandCount() const;

    // Transport: stores the state and always emits isInitializedChanged.
    // Losing initialisation while started finishes every waiting command
    // with the error flag set.
    void setInitialized(bool value);
    // Transport: data arrived.
    void markActivity();
    // Transport: finishes the command in flight (if any) with a frame.
    void finishCurrentCommand(const QByteArray& reply, bool error);

public slots:
    void onTimer();

public:
    Q_INVOKABLE void startCommunicator();
    Q_INVOKABLE void stopCommunicator();

    virtual bool isBle() const = 0;

    // Cuts at most one reply frame from the front of received bytes. Returns
    // true with the frame (possibly shorter than a header when its length
    // byte is corrupt) or false when more bytes are needed. Bytes ahead of a
    // frame start are dropped; bytes that cannot begin a frame never become
    // one. Pure, so the fuzz target and the tests reach it without a link.
    static bool takeFrame(QByteArray& buffer, QByteArray* frame);

signals:
    void isInitializedChanged(MocoCommunicatorBase* communicator, bool initialized);
    void communicatorError(MocoCommunicatorBase* communicator);

protected:
    virtual void openCommunicator() = 0;
    virtual void closeCommunicator() = 0;
    virtual void writeCommand(MocoCommand* command) = 0;
    // Hands on at once (through receiveBytes) whatever has arrived and not
    // been read yet. The pump calls it before it gives up on a command: its
    // thread may have run late, with the reply already waiting unread.
    virtual void readArrived() = 0;

    // Transport: bytes arrived, in whatever pieces the transport got them.
    // Renews the activity time, cuts at most one frame and finishes the
    // command in flight with it; what follows waits for the next bytes or
    // is dropped when the next command begins.
    void receiveBytes(const QByteArray& bytes);

    // Transport: the connection broke after it was up. Emits
    // communicatorError, closes the transport, reports the link as not
    // initialised and finishes every waiting command with the error flag set.
    void failLink(const QString& reason);

    void setCommunicatorName(const QString& name) { m_communicatorName = name; }

    // Bytes received for the command in flight (link thread only).
    QByteArray m_receiveBuffer;

private:
    void beginCommand(MocoCommand* command);
    // Whether nothing arrived for longer than this since the command's
    // request went out or its last bytes came.
    bool silentLongerThan(quint64 milliseconds) const;
    // Finishes the command in flight and every queued one with an empty reply.
    void finishAllWaiting(bool error);

    std::atomic<quint64> m_linkTimeout{kSerialLinkTimeout};
    QElapsedTimer m_lastActivity;
    QTimer* m_timer = nullptr;
    std::atomic<bool> m_isInitialized{false};
    std::atomic<bool> m_isStarted{false};
    QString m_communicatorName;

    mutable QMutex m_queueMutex;
    QList<MocoCommand*> m_commandQueue;
    // Written only on the link's thread; read under the queue mutex by the
    // destructor's clean-up.
    MocoCommand* m_currentCommand = nullptr;
};
