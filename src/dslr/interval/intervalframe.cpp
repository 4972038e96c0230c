// IntervalFrame: the frame chain and the program it carries: channels,
// frames, their times and values, and the recalculation after every edit.

#include "intervalframe.h"

#include "interval/intervalchannel.h"
#include "interval/intervalchanneldispatch.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"

#include <QThread>

#include <algorithm>
#include <limits>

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
