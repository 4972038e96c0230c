// IntervalFrame: running the program: the readiness check before a run and
// the capture signals to the channels' objects on their own threads.

#include "interval/intervalframe.h"

#include "interval/intervalchannel.h"
#include "interval/intervalchanneldispatch.h"

#include <QMutexLocker>
#include <QThread>

namespace {

// Read-locks the chain, except on the chain's own thread.
class ChainReadLocker
{
public:
    explicit ChainReadLocker(IntervalChannelDispatch* dispatch)
        : m_lock(QThread::currentThread() == dispatch->chainThread ? nullptr : &dispatch->lock)
    {
        if (m_lock)
            m_lock->lockForRead();
    }
    ~ChainReadLocker()
    {
        if (m_lock)
            m_lock->unlock();
    }
    ChainReadLocker(const ChainReadLocker&) = delete;
    ChainReadLocker& operator=(const ChainReadLocker&) = delete;

private:
    QReadWriteLock* m_lock;
};

} // namespace

void IntervalFrame::requestChannelsReady()
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        first->requestChannelsReady();
        return;
    }
    {
        QMutexLocker locker(&m_readyLock);
        m_readyAnswers = 0;
        m_readyMask = quint16((1u << m_channels.size()) - 1u);
        m_readyAsked = 0;
        m_readyCheckActive = true;
        ++m_readyCheck;
    }
    signalChannels(this, IntervalFrameDelivery::ChannelReady, editGeneration());
}

void IntervalFrame::markAsked(quint8 position, quint64 readyCheck)
{
    QMutexLocker locker(&m_readyLock);
    if (m_readyCheckActive && m_readyCheck == readyCheck && position < MaxChannels)
        m_readyAsked |= quint16(1u << position);
}

void IntervalFrame::cancelChannelsReady()
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        first->cancelChannelsReady();
        return;
    }
    {
        QMutexLocker locker(&m_readyLock);
        if (!m_readyCheckActive)
            return;
        m_readyCheckActive = false;
        m_readyMask = 0;
    }
    emit channelsReady(false);
}

bool IntervalFrame::isCheckingReadiness() const
{
    const IntervalFrame* first = firstFrame();
    QMutexLocker locker(&first->m_readyLock);
    return first->m_readyCheckActive;
}

void IntervalFrame::onChannelIsReady(IntervalChannel* channel)
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        first->onChannelIsReady(channel);
        return;
    }
    bool allReady = false;
    bool allAnswered = false;
    {
        QMutexLocker locker(&m_readyLock);
        // Answers that come after a check ended (cancelled or timed out)
        // belong to no check.
        if (!m_readyCheckActive)
            return;
        const int k = m_channels.indexOf(channel);
        // An answer from a channel that has not yet been handed this check's
        // request answers an earlier check (one that was cancelled or timed
        // out): counting it would start the run before the channel is ready.
        if (k >= 0 && k < MaxChannels && !(m_readyAsked & (1u << k)))
            return;
        ++m_readyAnswers;
        if (k >= 0 && k < MaxChannels) {
            const quint16 bit = quint16(1u << k);
            // Only the answer that empties the mask starts the run; a second
            // answer of the same channel must not start it twice.
            if (m_readyMask & bit) {
                m_readyMask &= quint16(~bit);
                allReady = m_readyMask == 0;
            }
        }
        allAnswered = m_readyAnswers >= m_channels.size();
        if (allAnswered)
            m_readyCheckActive = false;
    }
    if (allReady)
        emit channelsReady(true);
    if (allAnswered)
        emit channelsReady(false);
}

void IntervalFrame::onChannelClosed(IntervalChannel* channel)
{
    removeChannel(channel);
}

void IntervalFrame::sendCaptureStart(IntervalFrame* frame)
{
    firstFrame()->signalChannels(frame, IntervalFrameDelivery::CaptureStart, editGeneration());
}

void IntervalFrame::sendCaptureFinished(IntervalFrame* frame)
{
    firstFrame()->signalChannels(frame, IntervalFrameDelivery::CaptureFinished, editGeneration());
}

void IntervalFrame::sendCaptureStart(IntervalFrame* frame, quint64 generation)
{
    firstFrame()->signalChannels(frame, IntervalFrameDelivery::CaptureStart, generation);
}

void IntervalFrame::sendCaptureFinished(IntervalFrame* frame, quint64 generation)
{
    firstFrame()->signalChannels(frame, IntervalFrameDelivery::CaptureFinished, generation);
}

IntervalFrame* IntervalFrame::runFrameAt(int index, qint64* interval, quint64* frameTime, quint64* generation) const
{
    const IntervalFrame* first = firstFrame();
    ChainReadLocker locker(first->m_dispatch.get());
    *generation = first->m_dispatch->generation.load();
    IntervalFrame* frame = index >= 0 && index < first->m_frames.size()
        ? static_cast<IntervalFrame*>(first->m_frames.at(index))
        : nullptr;
    *interval = frame ? frame->intervalValue() : 0;
    *frameTime = frame ? frame->m_frameTime : 0;
    return frame;
}

void IntervalFrame::signalChannels(IntervalFrame* frame, IntervalFrameDelivery::Kind kind, quint64 generation)
{
    // One delivery per channel, in position order, all from this thread:
    // deliveries to one object then arrive in the order they were sent, so
    // an object never sees a frame's capture-finished before its start, as
    // parallel pool tasks could make it on a busy pool.
    ChainReadLocker locker(m_dispatch.get());
    if (m_dispatch->generation.load() != generation)
        return; // the frame was read before an edit and may be gone
    quint64 readyCheck = 0;
    if (kind == IntervalFrameDelivery::ChannelReady) {
        QMutexLocker readyLocker(&m_readyLock);
        readyCheck = m_readyCheck;
    }
    const QList<IntervalChannel*>& channels = m_dispatch->channels;
    for (int i = 0; i < channels.size(); ++i) {
        IntervalChannel* channel = channels.at(i);
        if (kind == IntervalFrameDelivery::ChannelReady && channel->hasLostObject()) {
            // No object will ever take the request: the channel answers by
            // itself, as one without an object does.
            markAsked(quint8(i), readyCheck);
            channel->requestChannelReady(frame, quint8(i));
            continue;
        }
        IntervalFrameDelivery delivery;
        delivery.dispatch = m_dispatch;
        delivery.generation = generation;
        delivery.readyCheck = readyCheck;
        delivery.frame = frame;
        delivery.position = quint8(i);
        delivery.kind = kind;
        channel->postDelivery(delivery);
    }
}

void IntervalFrame::deliver(const IntervalFrameDelivery& delivery, IntervalChannel* channel)
{
    IntervalChannelDispatch* dispatch = delivery.dispatch.get();
    // Looked at before anything is touched: once the chain has moved on the
    // frame, and the channel, may both be gone.
    if (!dispatch || dispatch->generation.load() != delivery.generation)
        return;
    ChainReadLocker locker(dispatch);
    if (dispatch->generation.load() != delivery.generation)
        return;
    switch (delivery.kind) {
    case IntervalFrameDelivery::ChannelReady:
        delivery.frame->firstFrame()->markAsked(delivery.position, delivery.readyCheck);
        channel->requestChannelReady(delivery.frame, delivery.position);
        break;
    case IntervalFrameDelivery::CaptureStart:
        channel->emitPerformCaptureStart(delivery.frame, delivery.position);
        break;
    case IntervalFrameDelivery::CaptureFinished:
        channel->emitPerformCaptureFinished(delivery.frame, delivery.position);
        break;
    }
}
