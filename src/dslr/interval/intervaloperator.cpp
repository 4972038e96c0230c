/*
 * Holds the settings of one ramp and announces changes to them. Each setter returns early on an
 * unchanged value, so a slot that writes the same value back cannot start a loop. Nothing here
 * recalculates the chain; that is left to the caller.
 */
#include "intervaloperator.h"

#include "interval/intervalframe.h"

IntervalOperator::IntervalOperator(QObject* parent)
    : QObject(parent)
{
}

QObject* IntervalOperator::startFrame() const
{
    return m_targetFrame.data();
}

void IntervalOperator::setTargetChannel(int channel)
{
    if (m_targetChannel == channel)
        return;
    m_targetChannel = channel;
    emit targetChannelChanged();
}

void IntervalOperator::setTargetFrame(IntervalFrame* frame)
{
    if (m_targetFrame.data() == frame)
        return;
    m_targetFrame = frame;
    emit targetFrameChanged();
    emit startFrameChanged();
    // Copied last, so direct slots of the two frame signals still read the old time. A null frame
    // keeps the previous time.
    if (frame)
        setTargetTime(frame->frameTime());
}

void IntervalOperator::setTargetTime(quint64 time)
{
    if (m_targetTime == time)
        return;
    m_targetTime = time;
    emit targetTimeChanged();
}

void IntervalOperator::setDuration(quint64 duration)
{
    if (m_duration == duration)
        return;
    m_duration = duration;
    emit durationChanged();
}

void IntervalOperator::setTargetValue(float value)
{
    // Compared as float: 16777217 arrives rounded to 16777216 and counts as unchanged from it.
    if (m_targetValue == value)
        return;
    m_targetValue = value;
    emit targetValueChanged();
}

void IntervalOperator::setEasingFunction(QEasingCurve::Type type)
{
    if (m_easingFunction == type)
        return;
    m_easingFunction = type;
    emit easingFunctionChanged();
}
