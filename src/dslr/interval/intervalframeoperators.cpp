// IntervalFrame: the operators, ramps that ease a channel from one frame's
// value to a target over a duration, their placement in the chain and the
// values the timeline graph draws.

#include "interval/intervalframe.h"

#include "interval/intervaloperator.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <limits>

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
