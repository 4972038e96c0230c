#include "mococommunicatorbase.h"

#include "mococommand.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMocoLink, "lq.moco.link")

MocoCommunicatorBase::MocoCommunicatorBase(QObject* parent)
    : QObject(parent)
{
    m_lastActivity.start();
}

MocoCommunicatorBase::~MocoCommunicatorBase()
{
    // A link deleted without a stop must still release every caller.
    {
        QMutexLocker lock(&m_queueMutex);
        m_isStarted = false;
        m_isInitialized = false;
    }
    finishAllWaiting(false);
}

bool MocoCommunicatorBase::sendCommand(MocoCommand* command)
{
    if (!command)
        return false;
    if (QThread::currentThread() == thread()) {
        // Only this thread can finish the command: waiting here would stop
        // the pump for good.
        qCWarning(lcMocoLink) << "sendCommand called on the link's own thread; refused";
        return false;
    }
    {
        // Checked under the lock under which every ending of the link clears
        // the flags and takes the queue: a command is either queued before
        // that (and finished by it) or refused here.
        QMutexLocker lock(&m_queueMutex);
        if (!m_isStarted || !m_isInitialized)
            return false;
        // A command object sent again without reset() would otherwise return
        // at once from its old completion while the link still holds it.
        command->prepareToSend();
        m_commandQueue.append(command);
    }
    command->waitForReply();
    return true;
}

int MocoCommunicatorBase::queuedCommandCount() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_commandQueue.size();
}

void MocoCommunicatorBase::startCommunicator()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "startCommunicator", Qt::QueuedConnection);
        return;
    }
    {
        QMutexLocker lock(&m_queueMutex);
        if (m_isInitialized || m_isStarted)
            return;
        m_isStarted = true;
    }
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(kPumpIntervalMs);
        connect(m_timer, &QTimer::timeout, this, &MocoCommunicatorBase::onTimer);
    }
    m_timer->start();
    openCommunicator();
}

void MocoCommunicatorBase::stopCommunicator()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "stopCommunicator", Qt::QueuedConnection);
        return;
    }
    if (m_timer)
        m_timer->stop();
    {
        QMutexLocker lock(&m_queueMutex);
        if (!m_isStarted)
            return;
        m_isStarted = false;
        m_isInitialized = false;
    }
    emit isInitializedChanged(this, false);
    // Close first, so the transport no longer touches the command in flight
    // once its sender is released and may delete it.
    closeCommunicator();
    finishAllWaiting(false);
}

void MocoCommunicatorBase::setInitialized(bool value)
{
    {
        QMutexLocker lock(&m_queueMutex);
        // A transport that finishes opening after the link was stopped must
        // not make a stopped link look usable.
        if (value && !m_isStarted) {
            qCDebug(lcMocoLink) << communicatorName() << "reported ready after stop; ignored";
            return;
        }
        m_isInitialized = value;
    }
    emit isInitializedChanged(this, value);
    if (!value) {
        // Nothing sends or times out on a link that lost its transport:
        // whoever waits would wait until someone stops the link.
        finishAllWaiting(true);
    }
}

void MocoCommunicatorBase::markActivity()
{
    m_lastActivity.restart();
}

void MocoCommunicatorBase::finishCurrentCommand(const QByteArray& reply, bool error)
{
    MocoCommand* command = nullptr;
    {
        QMutexLocker lock(&m_queueMutex);
        command = m_currentCommand;
        m_currentCommand = nullptr;
    }
    // After setReply the sender may delete the command at once: it is not
    // touched again.
    if (command)
        command->setReply(reply, error);
}

void MocoCommunicatorBase::receiveBytes(const QByteArray& bytes)
{
    markActivity();
    m_receiveBuffer.append(bytes);
    QByteArray frame;
    if (takeFrame(m_receiveBuffer, &frame))
        finishCurrentCommand(frame, false);
    // A peer that floods the link while no command is in flight must not
    // grow the buffer without bound.
    if (m_receiveBuffer.size() > kMaxBufferedBytes)
        m_receiveBuffer.clear();
}

bool MocoCommunicatorBase::takeFrame(QByteArray& buffer, QByteArray* frame)
{
    const QByteArray start = MocoCommand::frameStart();
    if (buffer.size() < start.size())
        return false;
    const int position = buffer.indexOf(start);
    if (position < 0) {
        // No frame starts here. Bytes that cannot begin a frame are never
        // taken for one (they could pass for a reply with the right byte in
        // the right place); only a tail that may still grow into a start
        // pattern is kept.
        buffer.remove(0, buffer.size() - (start.size() - 1));
        return false;
    }
    if (position > 0)
        buffer.remove(0, position);
    if (buffer.size() < MocoCommand::kHeaderSize)
        return false;

    const int frameLength = int(qint8(buffer.at(9))) + MocoCommand::kHeaderSize;
    if (frameLength < MocoCommand::kHeaderSize) {
        // A negative length byte: the header is corrupt. What it claims is
        // passed on (shorter than a header, so no answer) and the header is
        // dropped so it is not read again.
        *frame = buffer.left(qMax(0, frameLength));
        buffer.remove(0, MocoCommand::kHeaderSize);
        return true;
    }
    if (buffer.size() < frameLength)
        return false;
    *frame = buffer.left(frameLength);
    buffer.remove(0, frameLength);
    return true;
}

void MocoCommunicatorBase::finishAllWaiting(bool error)
{
    MocoCommand* current = nullptr;
    QList<MocoCommand*> queued;
    {
        QMutexLocker lock(&m_queueMutex);
        current = m_currentCommand;
        m_currentCommand = nullptr;
        queued.swap(m_commandQueue);
    }
    if (current)
        current->setReply(QByteArray(), error);
    for (MocoCommand* command : qAsConst(queued))
        command->setReply(QByteArray(), error);
}

void MocoCommunicatorBase::failLink(const QString& reason)
{
    if (!m_isStarted)
        return; // stopped meanwhile: nothing left to end
    qCWarning(lcMocoLink) << communicatorName() << "link failed:" << reason;
    emit communicatorError(this);
    closeCommunicator();
    bool wasInitialized = false;
    {
        QMutexLocker lock(&m_queueMutex);
        wasInitialized = m_isInitialized.exchange(false);
    }
    if (wasInitialized)
        emit isInitializedChanged(this, false);
    finishAllWaiting(true);
}

void MocoCommunicatorBase::onTimer()
{
    if (!m_isInitialized)
        return;
    MocoCommand* current = nullptr;
    MocoCommand* next = nullptr;
    {
        QMutexLocker lock(&m_queueMutex);
        current = m_currentCommand;
        if (!current && !m_commandQueue.isEmpty()) {
            next = m_commandQueue.takeFirst();
            m_currentCommand = next;
        }
    }
    if (next) {
        beginCommand(next);
        return;
    }
    if (!current)
        return;
    // Silence is measured from the write or the last data that arrived, so
    // a reply that comes in several chunks renews the wait with each one.
    const quint64 allowed = qMax(current->timeout(), m_linkTimeout.load());
    if (!silentLongerThan(allowed))
        return;
    // Silence is judged on what has arrived, not on what this thread has
    // got round to reading: on a busy machine it may run late, and the
    // reply it would give up on may be waiting unread.
    readArrived();
    {
        QMutexLocker lock(&m_queueMutex);
        if (m_currentCommand != current)
            return; // finished by what was read
    }
    if (silentLongerThan(allowed)) {
        qCDebug(lcMocoLink) << communicatorName() << "no reply to command" << current->command()
                            << "of" << current->address() << "/" << current->subAddress()
                            << "within" << allowed << "ms";
        finishCurrentCommand(QByteArray(), true);
    }
}

bool MocoCommunicatorBase::silentLongerThan(quint64 milliseconds) const
{
    const qint64 elapsed = m_lastActivity.elapsed();
    return elapsed >= 0 && quint64(elapsed) > milliseconds;
}

void MocoCommunicatorBase::beginCommand(MocoCommand* command)
{
    m_lastActivity.restart();
    m_receiveBuffer.clear();
    const quint8 address = command->address();
    const quint8 subAddress = command->subAddress();
    const quint8 number = command->command();
    writeCommand(command);
    // The wait for the reply starts once the request is out: a write that
    // took long (or this thread held up in it) is no silence of the peer.
    m_lastActivity.restart();
    {
        // The transport may have failed the link while writing, which
        // finished (and released) the command.
        QMutexLocker lock(&m_queueMutex);
        if (m_currentCommand != command)
            return;
    }
    // The controller never answers a continuous-move speed for a motor, nor
    // anything sent to the broadcast address 0.
    if (number == 13 && subAddress >= 1 && subAddress <= 3) {
        QThread::msleep(kUnansweredHoldMs);
        finishCurrentCommand(QByteArray(), true);
    } else if (address == 0) {
        QThread::msleep(kUnansweredHoldMs);
        finishCurrentCommand(QByteArray(), false);
    }
}
