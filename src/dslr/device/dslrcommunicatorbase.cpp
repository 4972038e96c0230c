#include "dslrcommunicatorbase.h"

#include "dslrcommandbase.h"

#include "device/awaitedwords.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {
Q_LOGGING_CATEGORY(lcDevice, "lq.device")

// The fallback pump: the queue is served on demand (when a command is queued
// and when one completes); the tick only keeps the thread turning.
constexpr int kPumpIntervalMs = 2;
// Pause between failing two queued commands on stop, so that the woken
// driver threads get to run in the order they were queued.
constexpr unsigned long kDrainSpacingMs = 5;
}

DslrCommunicatorBase::DslrCommunicatorBase(QObject* parent)
    : QObject(parent)
{
    m_silenceClock.start();
}

DslrCommunicatorBase::~DslrCommunicatorBase()
{
    // A transport deleted without a stop must still release every caller.
    QList<DslrCommandBase*> waiting;
    {
        QMutexLocker lock(&m_queueMutex);
        m_started = false;
        m_isInitialized = false;
        if (m_current)
            waiting.append(m_current);
        m_current = nullptr;
        waiting.append(m_queue);
        m_queue.clear();
    }
    for (DslrCommandBase* command : qAsConst(waiting))
        command->wakeWithResult(false);
}

bool DslrCommunicatorBase::isNewerServer() const
{
    return false;
}

void DslrCommunicatorBase::resetTransfer()
{
}

bool DslrCommunicatorBase::execute(DslrCommandBase* command)
{
    if (!command)
        return false;
    if (QThread::currentThread() == thread()) {
        // Only the transport thread can complete the command; waiting here
        // would block it for good.
        qCWarning(lcDevice) << "execute called on the transport's own thread; refused";
        return false;
    }
    {
        // The flags are checked under the same lock under which stop clears
        // them and drains the queue: a command is either queued before the
        // drain (and failed by it) or refused here, never left behind.
        QMutexLocker lock(&m_queueMutex);
        if (!m_started || !m_isInitialized)
            return false;
        if (!command->beginExecution()) {
            qCWarning(lcDevice) << "command is already queued or in progress; refused";
            return false;
        }
        if (command->isPriority())
            m_queue.prepend(command);
        else
            m_queue.append(command);
        // With a command in flight its completion starts the next one.
        // The pump is asked for before the lock goes: from the unlock on, a
        // stop may fail the command and the owner delete the transport, and
        // this thread must not touch it after that. The destructor takes
        // the lock too, so the transport is whole while it is held.
        if (!m_current)
            schedulePump();
    }
    // Only the command from here on: the transport may be gone already.
    return command->waitForCompletion();
}

int DslrCommunicatorBase::queuedCommandCount() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_queue.size();
}

quint32 DslrCommunicatorBase::nextTransactionId()
{
    return ++m_transactionId;
}

void DslrCommunicatorBase::setUsbIds(quint16 vendorId, quint16 productId)
{
    m_vendorId = vendorId;
    m_productId = productId;
}

void DslrCommunicatorBase::startCommunicator()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "startCommunicator", Qt::QueuedConnection);
        return;
    }
    {
        QMutexLocker lock(&m_queueMutex);
        if (m_started || m_isInitialized)
            return;
        m_started = true;
    }
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, &DslrCommunicatorBase::onTimer);
    }
    m_timer->start(kPumpIntervalMs);
    startConnection();
}

void DslrCommunicatorBase::stopCommunicator()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "stopCommunicator", Qt::QueuedConnection);
        return;
    }
    if (m_timer)
        m_timer->stop();
    if (m_silenceTimer)
        m_silenceTimer->stop();
    bool wasInitialized = false;
    {
        QMutexLocker lock(&m_queueMutex);
        if (!m_started)
            return;
        m_started = false;
        wasInitialized = m_isInitialized.exchange(false);
    }
    if (wasInitialized)
        emit isInitializedChanged(this, false);
    // Close first, so the transport stops touching the command in progress
    // before its caller is released and may delete it.
    stopConnection();
    completeCurrentCommand(false);
    failQueuedCommands(true);
}

void DslrCommunicatorBase::failQueuedCommands(bool spaced)
{
    // No command can join the queue any more (started is false), so taking
    // it whole is the same as taking it one by one under the lock.
    QList<DslrCommandBase*> queued;
    {
        QMutexLocker lock(&m_queueMutex);
        queued.swap(m_queue);
    }
    for (int i = 0; i < queued.size(); ++i) {
        queued.at(i)->wakeWithResult(false);
        if (spaced && i + 1 < queued.size()) {
            QCoreApplication::processEvents();
            QThread::msleep(kDrainSpacingMs);
        }
    }
}

void DslrCommunicatorBase::onTimer()
{
    // The tick only asks for the pump, behind whatever was posted before it:
    // after a transfer that held the thread, a stop posted meanwhile runs
    // before the tick could start the command queued behind that transfer.
    bool waiting = false;
    {
        QMutexLocker lock(&m_queueMutex);
        waiting = !m_current && !m_queue.isEmpty();
    }
    if (waiting)
        schedulePump();
    // The tick returns straight to the thread's event loop, which serves the
    // transport's socket and transfer notifications before the next tick.
    // Spinning a nested processEvents here instead would keep deleteLater
    // (of finished replies, or of the transport itself) from ever running
    // while the pump is active.
}

void DslrCommunicatorBase::schedulePump()
{
    if (m_pumpRequested.exchange(true))
        return;
    // Posted, never called in place: completeCurrentCommand runs inside the
    // transports' reply handlers and even inside sendCommand, which must not
    // find a new command in flight before they return.
    QMetaObject::invokeMethod(this, &DslrCommunicatorBase::onPumpRequested, Qt::QueuedConnection);
}

void DslrCommunicatorBase::onPumpRequested()
{
    // Cleared before the queue is looked at: a command queued from now on
    // posts a request of its own, so none is left waiting for the tick.
    m_pumpRequested = false;
    startNextCommand();
}

void DslrCommunicatorBase::startNextCommand()
{
    if (!m_isInitialized || !m_started)
        return;
    DslrCommandBase* command = nullptr;
    {
        QMutexLocker lock(&m_queueMutex);
        if (!m_current && !m_queue.isEmpty()) {
            command = m_queue.takeFirst();
            m_current = command;
        }
    }
    // The transport may complete the command inside sendCommand; after that
    // the caller may already have deleted it, so it is not touched here again.
    if (!command)
        return;
    // A command that fails at once is waited for all the same: a camera
    // asked again and again that never answers is gone.
    if (m_silenceTimer && m_silenceTimer->isActive())
        m_silence.waiting(linkClockMs());
    sendCommand(command);
}

void DslrCommunicatorBase::completeCurrentCommand(bool result)
{
    DslrCommandBase* command = nullptr;
    bool moreQueued = false;
    {
        QMutexLocker lock(&m_queueMutex);
        command = m_current;
        m_current = nullptr;
        // A command queued after this sees the transport free and asks for
        // the pump itself.
        moreQueued = !m_queue.isEmpty();
    }
    if (!command)
        return;
    command->wakeWithResult(result);
    // The transport is free: the next command goes out on the next turn.
    if (moreQueued)
        schedulePump();
}

void DslrCommunicatorBase::noteCameraHeard()
{
    // Any thread: the clock only reads, the time is one atomic store. The
    // check on the transport thread takes it from there.
    m_lastHeardMs.store(linkClockMs());
}

void DslrCommunicatorBase::noteCallFailed(const QString& afterSilence)
{
    if (afterSilence.isEmpty())
        return;
    QMutexLocker lock(&m_lossMutex);
    m_lastFailure = QStringLiteral("it stopped answering; %1").arg(afterSilence);
    m_lastFailureMs = linkClockMs();
}

void DslrCommunicatorBase::noteCallUnanswered(const QString& silence)
{
    QMutexLocker lock(&m_lossMutex);
    m_lastFailure = QStringLiteral("it stopped answering (%1)").arg(silence);
    m_lastFailureMs = linkClockMs();
}

void DslrCommunicatorBase::watchForSilence()
{
    m_silence.reset();
    m_lastHeardMs.store(linkClockMs());
    m_lastCheckMs = -1;
    m_askedForLife = false;
    m_givingUp = false;
    {
        QMutexLocker lock(&m_lossMutex);
        m_lastFailure.clear();
        m_lastFailureMs = -1;
    }
    if (!m_silenceTimer) {
        m_silenceTimer = new QTimer(this);
        connect(m_silenceTimer, &QTimer::timeout, this, &DslrCommunicatorBase::onSilenceCheck);
    }
    m_silenceTimer->start(SilenceCheckMs);
}

bool DslrCommunicatorBase::awaitsCamera() const
{
    return currentCommand() != nullptr;
}

void DslrCommunicatorBase::askForSignOfLife()
{
}

QString DslrCommunicatorBase::peerWords() const
{
    return QStringLiteral("the camera");
}

QString DslrCommunicatorBase::awaitedWords() const
{
    // The command in flight is completed on this thread only: it cannot go
    // while it is read here.
    const DslrCommandBase* command = currentCommand();
    return command ? command->awaitedWords(usbVendorId()) : AwaitedWords::answer();
}

void DslrCommunicatorBase::onSilenceCheck()
{
    if (!m_started || m_givingUp)
        return;
    const qint64 now = linkClockMs();
    const qint64 heard = m_lastHeardMs.load();
    if (heard >= 0)
        m_silence.heard(heard);
    if (awaitsCamera())
        m_silence.waiting(now);
    // A check that comes late found the thread held up: what arrived
    // meanwhile still waits in its sockets, read on this turn, and the
    // camera is judged at the next check.
    const bool late = m_lastCheckMs >= 0 && now - m_lastCheckMs > 4 * SilenceCheckMs;
    m_lastCheckMs = now;
    if (late)
        return;
    const qint64 silent = m_silence.silentMs(now);
    if (silent < SilenceAskMs) {
        m_askedForLife = false;
        return;
    }
    // A held poll, a slow operation or a stream that paused prove nothing
    // either way: something short tells whether the camera is there.
    if (!m_askedForLife) {
        m_askedForLife = true;
        askForSignOfLife();
    }
    if (!m_silence.isLost(now))
        return;
    m_givingUp = true;
    QString reason;
    {
        // A failure older than the last sign of life says nothing of why
        // the camera went now.
        QMutexLocker lock(&m_lossMutex);
        if (m_lastFailureMs >= m_lastHeardMs.load())
            reason = m_lastFailure;
    }
    if (reason.isEmpty())
        reason = QStringLiteral("it stopped answering (%1)")
                     .arg(AwaitedWords::silence(peerWords(), m_silence.silenceMs(), awaitedWords()));
    qCWarning(lcDevice).noquote() << "camera silent for" << silent << "ms:" << reason;
    cameraFellSilent(reason);
}

void DslrCommunicatorBase::cameraFellSilent(const QString& reason)
{
    setLossReason(reason);
    // Posted: the check may run while a reply's handler is on the stack
    // further up, whose command the stop would release to a waiter that
    // may delete it at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_started)
                return;
            stopCommunicator();
            emit communicatorError(this);
        },
        Qt::QueuedConnection);
}

QString DslrCommunicatorBase::lossReason() const
{
    QMutexLocker lock(&m_lossMutex);
    return m_lossReason;
}

void DslrCommunicatorBase::setLossReason(const QString& reason)
{
    QMutexLocker lock(&m_lossMutex);
    m_lossReason = reason;
}

DslrCommandBase* DslrCommunicatorBase::currentCommand() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_current;
}

void DslrCommunicatorBase::setIsInitialized(bool value)
{
    {
        QMutexLocker lock(&m_queueMutex);
        if (m_isInitialized == value)
            return;
        // A connection that finishes opening after the transport was stopped
        // must not make a stopped transport look usable.
        if (value && !m_started) {
            qCDebug(lcDevice) << "transport reported ready after stop; ignored";
            return;
        }
        m_isInitialized = value;
    }
    emit isInitializedChanged(this, value);
}
