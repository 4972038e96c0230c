#include "intervalframe.h"

#include "interval/intervalchannel.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"

#include <QEasingCurve>
#include <QReadWriteLock>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

// What capture and readiness signals need of the program, shared with every
// delivery still on its way so that a late one finds this rather than a
// freed frame.
//
// Edits run on the chain's own thread. Each starts a new generation first
// and then changes the chain under the write lock; frames that leave it are
// deleted under the write lock too. Other threads read the chain (the frame
// loop) and emit deliveries (the channels' objects) under the read lock, and
// only while the generation they started from is still current, so a frame
// they hold is never deleted under them. The chain's own thread needs no
// lock: no edit can run beside it there.
struct IntervalChannelDispatch
{
    // Recursive: an object that processes events inside its slot (a motor
    // waiting for the end of a move) may take the next delivery nested.
    QReadWriteLock lock{QReadWriteLock::Recursive};
    QList<IntervalChannel*> channels;
    std::atomic<quint64> generation{1};
    QThread* chainThread = nullptr;
};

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

namespace {

qint64 clampToInt32(double v)
{
    constexpr double lo = std::numeric_limits<qint32>::min();
    constexpr double hi = std::numeric_limits<qint32>::max();
    if (!(v >= lo)) // also NaN
        return qint64(std::numeric_limits<qint32>::min());
    if (v > hi)
        return qint64(std::numeric_limits<qint32>::max());
    return qint64(qint32(v));
}

qint64 truncateToInt64(float v)
{
    // 2^63 is exactly representable as a float; the cast of anything at or
    // beyond it is undefined, so those saturate.
    constexpr float limit = 9223372036854775808.0f;
    if (std::isnan(v))
        return 0;
    if (v >= limit)
        return std::numeric_limits<qint64>::max();
    if (v <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

// Easing types that need no extra data: the spline and custom types need
// points or a function the operator editor cannot give.
bool isPlainEasing(int easing)
{
    return easing >= QEasingCurve::Linear && easing < QEasingCurve::BezierSpline;
}

} // namespace

IntervalFrame::IntervalFrame(QObject* parent)
    : QObject(parent)
{
    for (auto& value : m_values)
        value.store(0, std::memory_order_relaxed);
    initialiseFirstFrame();
}

IntervalFrame::IntervalFrame(IntervalFrame* first, QObject* parent)
    : QObject(parent)
    , m_first(first)
{
    for (auto& value : m_values)
        value.store(0, std::memory_order_relaxed);
    if (!m_first) {
        initialiseFirstFrame();
        return;
    }
    m_dispatch = m_first->m_dispatch;
}

void IntervalFrame::initialiseFirstFrame()
{
    m_first = this;
    m_frames.append(this);
    m_dispatch = std::make_shared<IntervalChannelDispatch>();
    m_dispatch->chainThread = thread();
    auto* interval = new IntervalChannel(QStringLiteral("Interval"), IntervalChannel::IC_INTERVAL, nullptr,
                                         DefaultInterval, true, this);
    addChannel(interval);
}

IntervalFrame::~IntervalFrame()
{
    if (m_first != this) {
        // Waits for a delivery that is reading this frame right now; later
        // ones belong to an older generation and leave it alone.
        if (m_dispatch) {
            QWriteLocker locker(&m_dispatch->lock);
        }
        return;
    }
    beginEdit();
    // Give every other channel back, last first, so the registry offers them
    // again and their connections to this program go.
    while (m_channels.size() > 1)
        removeChannel(m_channels.last());
    QWriteLocker locker(&m_dispatch->lock);
    m_dispatch->channels.clear();
}

quint64 IntervalFrame::beginEdit()
{
    return firstFrame()->m_dispatch->generation.fetch_add(1) + 1;
}

quint64 IntervalFrame::editGeneration() const
{
    return firstFrame()->m_dispatch->generation.load();
}

qint64 IntervalFrame::channelValue(quint8 channel) const
{
    if (channel >= MaxChannels || channel >= firstFrame()->m_channels.size())
        return 0;
    return m_values[channel].load(std::memory_order_relaxed);
}

IntervalFrame* IntervalFrame::last() const
{
    const IntervalFrame* first = firstFrame();
    return first->m_frames.isEmpty() ? nullptr : static_cast<IntervalFrame*>(first->m_frames.last());
}

IntervalOperator* IntervalFrame::operatorSlot(int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return nullptr;
    return m_operatorSlots[channel].data();
}

IntervalFrame* IntervalFrame::frameAt(uint index) const
{
    const IntervalFrame* first = firstFrame();
    if (index >= uint(first->m_frames.size()))
        return nullptr;
    return static_cast<IntervalFrame*>(first->m_frames.at(int(index)));
}

int IntervalFrame::frameCount() const
{
    return firstFrame()->m_frames.size();
}

int IntervalFrame::channelCount() const
{
    return firstFrame()->m_channels.size();
}

IntervalChannel* IntervalFrame::channelAt(int position) const
{
    return firstFrame()->m_channels.value(position, nullptr);
}

QList<IntervalChannel*> IntervalFrame::channelList() const
{
    return firstFrame()->m_channels;
}

int IntervalFrame::channelPosition(IntervalChannel* channel) const
{
    return firstFrame()->m_channels.indexOf(channel);
}

QList<QObject*> IntervalFrame::operators() const
{
    QList<QObject*> result;
    const IntervalFrame* first = firstFrame();
    for (const auto& list : first->m_operatorsByChannel) {
        for (IntervalOperator* op : list)
            result.append(op);
    }
    return result;
}

QList<IntervalOperator*> IntervalFrame::operatorsOf(int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return {};
    return firstFrame()->m_operatorsByChannel[channel];
}

QQmlListProperty<IntervalChannel> IntervalFrame::channels()
{
    // Read-only from QML: appending or clearing the bare list would bypass
    // the bookkeeping of addChannel and removeChannel.
    return QQmlListProperty<IntervalChannel>(
        this, &m_channels,
        [](QQmlListProperty<IntervalChannel>* p) -> int {
            return static_cast<QList<IntervalChannel*>*>(p->data)->size();
        },
        [](QQmlListProperty<IntervalChannel>* p, int i) -> IntervalChannel* {
            return static_cast<QList<IntervalChannel*>*>(p->data)->value(i, nullptr);
        });
}

QList<QObject*> IntervalFrame::frames() const
{
    return firstFrame()->m_frames;
}

quint64 IntervalFrame::duration() const
{
    return firstFrame()->m_duration;
}

void IntervalFrame::setDuration(quint64 duration)
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        first->setDuration(duration);
        return;
    }
    if (m_duration == duration)
        return;
    m_duration = duration;
    emit durationChanged();
    recalculateValues();
}

qint64 IntervalFrame::minValue(int channel) const
{
    return channel < 0 || channel >= MaxChannels ? 0 : firstFrame()->m_minValues[channel];
}

qint64 IntervalFrame::maxValue(int channel) const
{
    return channel < 0 || channel >= MaxChannels ? 0 : firstFrame()->m_maxValues[channel];
}

qint64 IntervalFrame::valueRange(int channel) const
{
    return channel < 0 || channel >= MaxChannels ? 0 : firstFrame()->m_valueRanges[channel];
}

bool IntervalFrame::addChannel(IntervalChannel* channel)
{
    IntervalFrame* first = firstFrame();
    if (first != this)
        return first->addChannel(channel);
    if (!channel || m_channels.size() >= MaxChannels || m_channels.contains(channel))
        return false;

    const int position = m_channels.size();
    {
        // Objects read the channel count (channelValue) from their threads.
        beginEdit();
        QWriteLocker locker(&m_dispatch->lock);
        m_channels.append(channel);
        m_dispatch->channels = m_channels;
    }
    connect(channel, &IntervalChannel::channelIsReady, this, &IntervalFrame::onChannelIsReady);
    connect(channel, &IntervalChannel::channelClosed, this, &IntervalFrame::onChannelClosed);
    // A channel deleted without being unregistered (its registry going away
    // first) must not stay in the program as a dangling pointer.
    connect(channel, &QObject::destroyed, this, [this, channel]() {
        removeChannelAt(m_channels.indexOf(channel), channel, true);
    });
    m_values[position].store(channel->startingValue(), std::memory_order_relaxed);

    // The interval channel belongs to this frame and is never registered.
    if (channel->parent() != this)
        IntervalManager::instance()->markUsed(channel);
    emit channelRegistered(channel);
    recalculateValues();
    emit channelsChanged();
    return true;
}

void IntervalFrame::removeChannel(IntervalChannel* channel)
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        first->removeChannel(channel);
        return;
    }
    removeChannelAt(m_channels.indexOf(channel), channel, false);
}

void IntervalFrame::removeChannelAt(int k, IntervalChannel* channel, bool destroyed)
{
    if (k <= 0)
        return;

    // A running program ends here, before any position moves. A channel in
    // its destructor is only compared, never handed out or touched.
    emit channelAboutToBeRemoved(destroyed ? nullptr : channel);
    // Signals already on their way carry the old positions: they are dropped.
    beginEdit();

    {
        // Held for the whole change: no capture task is signalling the
        // channel while it goes, and none sees half-shifted lists.
        QWriteLocker locker(&m_dispatch->lock);

        if (!destroyed)
            disconnect(channel, nullptr, this, nullptr);
        const QList<IntervalOperator*> ops = m_operatorsByChannel[k];
        for (IntervalOperator* op : ops)
            removeOperator(op, false);

        m_channels.removeAt(k);
        m_dispatch->channels = m_channels;

        for (QObject* object : qAsConst(m_frames)) {
            auto* frame = static_cast<IntervalFrame*>(object);
            for (int i = k; i < MaxChannels - 1; ++i) {
                frame->m_values[i].store(frame->m_values[i + 1].load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
                frame->m_operatorSlots[i] = frame->m_operatorSlots[i + 1];
            }
            frame->m_values[MaxChannels - 1].store(0, std::memory_order_relaxed);
            frame->m_operatorSlots[MaxChannels - 1] = nullptr;
        }
        for (int i = k; i < MaxChannels - 1; ++i) {
            m_operatorsByChannel[i] = m_operatorsByChannel[i + 1];
            m_minValues[i] = m_minValues[i + 1];
            m_maxValues[i] = m_maxValues[i + 1];
            m_valueRanges[i] = m_valueRanges[i + 1];
        }
        m_operatorsByChannel[MaxChannels - 1].clear();
        m_minValues[MaxChannels - 1] = 0;
        m_maxValues[MaxChannels - 1] = 0;
        m_valueRanges[MaxChannels - 1] = 0;
        for (int i = k; i < MaxChannels; ++i) {
            for (IntervalOperator* op : qAsConst(m_operatorsByChannel[i]))
                op->setTargetChannel(op->targetChannel() - 1);
        }
    }

    // The outstanding answers of a readiness check no longer match the
    // positions; the check ends and the run does not start.
    cancelChannelsReady();

    if (!destroyed) {
        IntervalManager::instance()->markUnused(channel);
        emit channelUnregistered(channel);
    }
    emit channelsChanged();
    emitEditSignals();
}

void IntervalFrame::emitEditSignals()
{
    emit framesChanged();
    emit valuesChanged();
    emit operatorsChanged();
    emit lastChanged();
}

void IntervalFrame::removeOperator(IntervalOperator* chOperator, bool resync)
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        if (resync)
            first->recalculateValues();
        return;
    }
    if (!chOperator)
        return;
    const int channel = chOperator->targetChannel();
    if (channel < 0 || channel >= MaxChannels || !m_operatorsByChannel[channel].contains(chOperator))
        return;
    m_operatorsByChannel[channel].removeOne(chOperator);
    // The operator's own slots go with the next recalculation; until then
    // the slots forget it as soon as it is deleted.
    if (resync)
        recalculateValues();
    chOperator->deleteLater();
}

void IntervalFrame::removeOperator(IntervalOperator* chOperator)
{
    removeOperator(chOperator, true);
}

void IntervalFrame::recalculateValues()
{
    IntervalFrame* first = firstFrame();
    if (first != this) {
        first->recalculateValues();
        return;
    }

    beginEdit();
    // Held while frames are linked, unlinked and valued; released before the
    // change signals go out.
    QWriteLocker chainLocker(&m_dispatch->lock);

    int cursor[MaxChannels] = {};
    for (int i = 0; i < MaxChannels; ++i) {
        std::stable_sort(m_operatorsByChannel[i].begin(), m_operatorsByChannel[i].end(),
                         [](IntervalOperator* a, IntervalOperator* b) { return a->targetTime() < b->targetTime(); });
        m_minValues[i] = 0;
        m_maxValues[i] = 0;
        m_valueRanges[i] = 0;
    }

    const int channelCount = m_channels.size();
    for (int n = 0; n < m_frames.size(); ++n) {
        auto* frame = static_cast<IntervalFrame*>(m_frames.at(n));
        frame->m_frameNumber = quint64(n);
        if (IntervalFrame* prev = frame->m_previous) {
            // An interval below 1 ms cannot come from an edit; should one
            // appear anyway, the chain still moves forward and ends.
            const quint64 step = quint64(std::max<qint64>(1, prev->intervalValue()));
            const quint64 time = prev->m_frameTime + step;
            frame->m_frameTime = time < prev->m_frameTime ? std::numeric_limits<quint64>::max() : time;
        }

        for (int i = 0; i < channelCount && i < MaxChannels; ++i) {
            QList<IntervalOperator*>& ops = m_operatorsByChannel[i];
            if (cursor[i] < ops.size() && frame->m_frameTime >= ops.at(cursor[i])->targetTime()) {
                IntervalOperator* op = ops.at(cursor[i]);
                frame->m_operatorSlots[i] = op;
                op->setTargetFrame(frame);
                ++cursor[i];
            } else {
                frame->m_operatorSlots[i] = nullptr;
            }
            frame->calculateChannelValue(i);
            const qint64 value = frame->m_values[i].load(std::memory_order_relaxed);
            m_minValues[i] = std::min(m_minValues[i], value);
            m_maxValues[i] = std::max(m_maxValues[i], value);
            const qint64 range = m_minValues[i] - m_maxValues[i];
            m_valueRanges[i] = range < 0 ? -range : range;
        }

        if (frame->m_frameTime > m_duration) {
            // An operator that would have started on this frame starts past
            // the program's end: it goes with the frame rather than staying
            // behind with a frame that no longer exists.
            for (int i = 0; i < channelCount && i < MaxChannels; ++i) {
                IntervalOperator* op = frame->m_operatorSlots[i].data();
                if (op && cursor[i] > 0 && m_operatorsByChannel[i].at(cursor[i] - 1) == op
                    && op->targetFrame() == frame) {
                    --cursor[i];
                }
            }
            if (frame->m_previous)
                frame->m_previous->m_next = nullptr;
            QList<QObject*> gone;
            while (m_frames.size() > n)
                gone.append(m_frames.takeLast());
            // Deleted front first: each frame leaves the first frame's list
            // of children, which Qt searches from the front, so deleting the
            // last frame first would cost time quadratic in the number of
            // frames (seconds for the 120000 frames of a 5 ms interval over
            // the default duration), holding up every event queued behind.
            for (auto it = gone.crbegin(); it != gone.crend(); ++it)
                (*it)->deleteLater();
            break;
        }

        if (n == m_frames.size() - 1 && frame->m_frameTime < m_duration) {
            auto* appended = new IntervalFrame(this, this);
            appended->m_previous = frame;
            frame->m_next = appended;
            m_frames.append(appended);
        }
    }

    for (int i = 0; i < MaxChannels; ++i) {
        QList<IntervalOperator*>& ops = m_operatorsByChannel[i];
        while (ops.size() > cursor[i]) {
            IntervalOperator* op = ops.takeLast();
            op->deleteLater();
        }
    }

    chainLocker.unlock();
    emitEditSignals();
}

void IntervalFrame::calculateChannelValue(int c)
{
    IntervalFrame* prev = m_previous;
    if (!prev)
        return;
    m_values[c].store(prev->m_values[c].load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (m_operatorSlots[c] || !prev->m_operatorSlots[c])
        return;

    IntervalOperator* op = prev->m_operatorSlots[c].data();
    IntervalFrame* start = op->targetFrame();
    if (!start || op->duration() == 0) {
        m_values[c].store(truncateToInt64(op->targetValue()), std::memory_order_relaxed);
        return;
    }
    const quint64 end = start->m_frameTime + op->duration();
    if (m_frameTime < end) {
        m_operatorSlots[c] = op;
        const double progress = double(m_frameTime - start->m_frameTime) / double(op->duration());
        const double y = QEasingCurve(op->easingFunction()).valueForProgress(progress);
        const int target = op->targetChannel() >= 0 && op->targetChannel() < MaxChannels ? op->targetChannel() : c;
        const qint64 startValue = start->m_values[target].load(std::memory_order_relaxed);
        const double d = double(float(startValue)) - double(op->targetValue());
        double v = double(startValue) - d * y;
        if (c == 0)
            v = std::max(MinEasedInterval, v);
        m_values[c].store(clampToInt32(std::floor(v + 0.5)), std::memory_order_relaxed);
    } else {
        m_values[c].store(truncateToInt64(op->targetValue()), std::memory_order_relaxed);
    }
}

bool IntervalFrame::frameHasOperator(int index, quint8 channel) const
{
    const IntervalFrame* first = firstFrame();
    if (index < 0 || index >= first->m_frames.size() || channel >= first->m_channels.size() || channel >= MaxChannels)
        return true;
    return !static_cast<IntervalFrame*>(first->m_frames.at(index))->m_operatorSlots[channel].isNull();
}

bool IntervalFrame::isOperatorEnd(quint8 channel) const
{
    if (channel >= channelCount() || channel >= MaxChannels || !m_previous)
        return false;
    return m_operatorSlots[channel].data() != m_previous->m_operatorSlots[channel].data();
}

bool IntervalFrame::canAcceptOperator(int index, IntervalOperator* op) const
{
    const IntervalFrame* first = firstFrame();
    if (index < 0 || index >= first->m_frames.size() || !op)
        return false;
    const int channel = op->targetChannel();
    if (channel < 0 || channel >= first->m_channels.size() || channel >= MaxChannels)
        return false;
    IntervalOperator* slot = static_cast<IntervalFrame*>(first->m_frames.at(index))->m_operatorSlots[channel].data();
    return !slot || slot == op;
}

void IntervalFrame::moveOperator(int index, IntervalOperator* op)
{
    IntervalFrame* first = firstFrame();
    if (index < 0 || index >= first->m_frames.size() || !op)
        return;
    op->setTargetFrame(first->frameAt(uint(index)));
    first->recalculateValues();
}

quint64 IntervalFrame::maxDurationForOperator(quint8 channel, IntervalOperator* op) const
{
    if (channel >= MaxChannels)
        return 0;
    quint64 sum = 0;
    for (const IntervalFrame* frame = this; frame; frame = frame->m_next) {
        IntervalOperator* slot = frame->m_operatorSlots[channel].data();
        if (slot && slot != op)
            break;
        sum += quint64(std::max<qint64>(0, frame->intervalValue()));
    }
    return sum;
}

double IntervalFrame::calculateGraphValue(int frameIndex, int channel, double graphHeight) const
{
    const IntervalFrame* first = firstFrame();
    if (frameIndex < 0 || channel < 0 || channel >= MaxChannels)
        return 0.0;
    const IntervalFrame* frame = first->frameAt(uint(frameIndex));
    if (!frame)
        return 0.0;
    const double band = graphHeight - 2.0 * (graphHeight * 0.3);
    const qint64 range = first->m_valueRanges[channel];
    if (range == 0)
        return band * 0.5;
    const double value = double(frame->m_values[channel].load(std::memory_order_relaxed));
    return band - ((value - double(first->m_minValues[channel])) / double(range)) * band
        + double(channel + 1) * (graphHeight * 0.1);
}

double IntervalFrame::calculateOpGraphValue(int frameIndex, int channel, double graphHeight) const
{
    return calculateGraphValue(frameIndex, channel, graphHeight);
}

void IntervalFrame::setChannelValue(quint8 channel, qint64 value)
{
    if (channel >= channelCount() || channel >= MaxChannels)
        return;
    IntervalOperator* slot = m_operatorSlots[channel].data();
    if (slot && slot->targetFrame() != this)
        return;
    // An interval of 0 or less would never move the chain forward.
    if (channel == 0 && value <= 0)
        return;
    m_values[channel].store(value, std::memory_order_relaxed);
    firstFrame()->recalculateValues();
}

bool IntervalFrame::applyOperatorEdit(IntervalOperator* op, quint64 duration, int easing, qint64 targetValue)
{
    IntervalFrame* first = firstFrame();
    if (first != this)
        return first->applyOperatorEdit(op, duration, easing, targetValue);
    if (!op || duration == 0)
        return false;
    // A ramp of the interval channel must end on a positive interval, or the
    // frames after it would never move forward in time.
    if (op->targetChannel() == 0 && targetValue <= 0)
        return false;
    IntervalFrame* start = op->targetFrame();
    if (!start || !isPlainEasing(easing))
        return false;
    if (op->targetChannel() >= 0 && op->targetChannel() < MaxChannels
        && targetValue == start->channelValue(quint8(op->targetChannel())))
        return false;

    op->setEasingFunction(QEasingCurve::Type(easing));
    op->setDuration(duration);
    op->setTargetValue(float(targetValue));
    const int channel = op->targetChannel();
    if (channel >= 0 && channel < MaxChannels && m_operatorsByChannel[channel].contains(op)) {
        recalculateValues();
        return true;
    }
    start->addOperator(op);
    // A new operator the frame would not take (its slot is taken, or its
    // channel is not in the program) is not in the program: say so.
    return channel >= 0 && channel < MaxChannels && m_operatorsByChannel[channel].contains(op);
}

void IntervalFrame::addOperator(IntervalOperator* op)
{
    IntervalFrame* first = firstFrame();
    if (!op)
        return;
    const int channel = op->targetChannel();
    if (channel < 0 || channel >= first->m_channels.size() || channel >= MaxChannels)
        return;
    if (first->m_operatorsByChannel[channel].contains(op) || m_operatorSlots[channel])
        return;
    op->setTargetFrame(this);
    first->m_operatorsByChannel[channel].append(op);
    m_operatorSlots[channel] = op;
    first->recalculateValues();
}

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

IntervalFrame* IntervalFrame::runFrameAt(int index, qint64* interval, quint64* generation) const
{
    const IntervalFrame* first = firstFrame();
    ChainReadLocker locker(first->m_dispatch.get());
    *generation = first->m_dispatch->generation.load();
    IntervalFrame* frame = index >= 0 && index < first->m_frames.size()
        ? static_cast<IntervalFrame*>(first->m_frames.at(index))
        : nullptr;
    *interval = frame ? frame->intervalValue() : 0;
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
