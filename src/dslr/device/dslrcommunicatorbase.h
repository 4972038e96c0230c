#pragma once

#include "device/linksilencerule.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

class DslrCommandBase;
class QTimer;

// Base of every camera transport (PTP over USB, PTP/IP, relay client, Sony
// JSON-RPC). A transport lives on a worker thread of its own; drivers on other
// threads hand it commands through execute(), which blocks the calling thread
// until the transport thread has completed the command. The pump passes one
// command at a time to sendCommand() (priority commands go to the head of the
// queue); the transport completes it later with completeCurrentCommand().
//
// The pump runs on the transport thread's next event-loop turn after a command
// is queued and after the one in flight completes, so a chain of small
// transactions goes back to back instead of one per timer tick. A precise 2 ms
// timer stays as a fallback that also keeps the thread turning; nothing waits
// for it while work is queued.
//
// Stopping fails the command in progress and every queued one, so no caller
// stays blocked on a transport that has gone. The flags that execute() checks
// and the queue it appends to change together under the queue mutex: a command
// either lands in the queue before stop drains it, or is refused at once.
class DslrCommunicatorBase : public QObject
{
    Q_OBJECT
public:
    enum Communicator_Type : quint8 {
        COMMUNICATOR_RELAY = 1,
        COMMUNICATOR_PTPIP = 2,
        COMMUNICATOR_USB = 3,
        COMMUNICATOR_SONY_RPC = 4,
        COMMUNICATOR_LUMIX = 5,
    };
    Q_ENUM(Communicator_Type)

    explicit DslrCommunicatorBase(QObject* parent = nullptr);
    ~DslrCommunicatorBase() override;

    // A Communicator_Type value.
    virtual quint8 communicatorType() const = 0;
    // Only the relay client answers; whether the peer is a newer-edition server.
    virtual bool isNewerServer() const;

    // Called on a driver's or the discovery thread, never on the transport
    // thread. Returns false at once when the transport is not started or not
    // initialised; otherwise blocks until the command completed and returns
    // whether its transaction ran to the end.
    bool execute(DslrCommandBase* command);

    bool isInitialized() const { return m_isInitialized.load(); }
    bool isStarted() const { return m_started.load(); }

    // Commands waiting to be sent (not counting the one in progress).
    int queuedCommandCount() const;

    // Transaction ids start at 1 and are never reset.
    quint32 nextTransactionId();

    void setUsbIds(quint16 vendorId, quint16 productId);
    quint16 usbVendorId() const { return m_vendorId.load(); }
    quint16 usbProductId() const { return m_productId.load(); }
    // Short names for the same ids.
    quint16 vendorId() const { return usbVendorId(); }
    quint16 productId() const { return usbProductId(); }

    // For the transport thread: completes the command in progress (if any).
    void completeCurrentCommand(bool result);
    // For the transport thread: emits isInitializedChanged only on change.
    void setIsInitialized(bool value);

    // How a network link tells a camera that is gone (LinkSilenceRule): the
    // transport reports every sign of life, anything that arrives from the
    // camera (any thread); once the camera has said nothing for the
    // silence time while we wait for it (awaitsCamera), the transport gives
    // it up through cameraFellSilent, which by default stops it and emits
    // communicatorError, the way a transport whose connection broke does.
    // Failed calls alone never end a session; the last one (since the
    // camera was last heard) says why it went, should it stay silent: the
    // loss is told once, in the words decided here, wherever it is told.
    void noteCameraHeard();
    // A call failed on the way while the camera may be gone; `afterSilence`
    // reads after "it stopped answering; " (LinkFailureWords::afterSilence).
    // Empty words note nothing.
    void noteCallFailed(const QString& afterSilence);
    // A call ran out of time: `silence` as AwaitedWords::silence words it.
    // Should the camera stay silent, this is the loss's reason.
    void noteCallUnanswered(const QString& silence);
    // After this much silence while it is waited for, the camera is asked
    // something short (the silence that gives it up is LinkSilenceRule's).
    static constexpr int SilenceAskMs = 5000;
    // How often the silence is looked at.
    static constexpr int SilenceCheckMs = 250;

    // Why the link ended, in plain words ("the camera closed the
    // connection"); empty while it works or when nothing better is known.
    // Any thread.
    QString lossReason() const;
    void setLossReason(const QString& reason);

public slots:
    void startCommunicator();
    void stopCommunicator();

signals:
    void isInitializedChanged(DslrCommunicatorBase* sender, bool value);
    void communicatorError(DslrCommunicatorBase* sender);

protected:
    // Opens the transport; calls setIsInitialized(true) once usable, or emits
    // communicatorError.
    virtual void startConnection() = 0;
    virtual void stopConnection() = 0;
    // Starts the transaction of the command just dequeued (transport thread).
    virtual void sendCommand(DslrCommandBase* command) = 0;
    // Forgets the command in progress and clears receive buffers.
    virtual void resetTransfer();

    // The command being sent, or none (transport thread).
    DslrCommandBase* currentCommand() const;

    // For network links, once the link is up (transport thread): from now
    // on the camera is judged by LinkSilenceRule until the transport stops.
    void watchForSilence();
    // Whether we wait for something from the camera now: by default, while
    // a command is on its way. Transports add their streams and the calls
    // they keep out of the queue (transport thread).
    virtual bool awaitsCamera() const;
    // The camera has been silent a while: ask it something short, whose
    // answer shows that it is still there (transport thread). By default
    // nothing is asked.
    virtual void askForSignOfLife();
    // The camera is gone: `reason` in plain words ("it stopped answering
    // (the camera sent nothing for 10 s while the program waited for a
    // picture)"). By default the loss reason is
    // set, the transport stopped and communicatorError emitted, on the
    // thread's next turn (transport thread).
    virtual void cameraFellSilent(const QString& reason);
    // Who is at the other end, in the loss reason's words.
    virtual QString peerWords() const;
    // What we wait for now, in the user's words (AwaitedWords): by default
    // what the command on its way waits for. Transports with streams and
    // calls kept out of the queue name those (transport thread).
    virtual QString awaitedWords() const;

protected slots:
    void onTimer();

private:
    void failQueuedCommands(bool spaced);
    // Asks for one pump on the transport thread's next event-loop turn; a
    // request already on its way covers this one too.
    void schedulePump();
    void onPumpRequested();
    // Starts the first queued command when none is in flight.
    void startNextCommand();
    void onSilenceCheck();
    qint64 linkClockMs() const { return m_silenceClock.elapsed(); }

    QTimer* m_timer = nullptr;
    std::atomic<bool> m_isInitialized{false};
    std::atomic<bool> m_started{false};
    std::atomic<quint32> m_transactionId{0};
    std::atomic<bool> m_pumpRequested{false};
    QList<DslrCommandBase*> m_queue;
    DslrCommandBase* m_current = nullptr;
    mutable QMutex m_queueMutex;
    std::atomic<quint16> m_vendorId{0};
    std::atomic<quint16> m_productId{0};
    // Transport thread only, but for the time of the last sign of life and
    // the last failure (under the loss mutex).
    LinkSilenceRule m_silence;
    QElapsedTimer m_silenceClock;
    QTimer* m_silenceTimer = nullptr;
    qint64 m_lastCheckMs = -1;
    bool m_askedForLife = false;
    bool m_givingUp = false;
    std::atomic<qint64> m_lastHeardMs{-1};
    QString m_lastFailure;
    qint64 m_lastFailureMs = -1;
    mutable QMutex m_lossMutex;
    QString m_lossReason;
};
