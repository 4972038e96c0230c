#include "intervalrunplan.h"

#include <limits>

IntervalRunPlan::IntervalRunPlan(qint64 startMs, quint64 frameTime)
    : m_anchorMs(startMs)
    , m_anchorFrameTime(frameTime)
{
}

qint64 IntervalRunPlan::dueMs(quint64 frameTime) const
{
    constexpr qint64 maxMs = std::numeric_limits<qint64>::max();
    constexpr qint64 minMs = std::numeric_limits<qint64>::min();
    if (frameTime >= m_anchorFrameTime) {
        const quint64 offset = frameTime - m_anchorFrameTime;
        const quint64 room = quint64(maxMs) - quint64(m_anchorMs);
        // Added as unsigned: exact whenever the sum is in range, as it is here.
        return offset >= room ? maxMs : qint64(quint64(m_anchorMs) + offset);
    }
    // Only a frame before the anchor, which the loop never asks for.
    const quint64 offset = m_anchorFrameTime - frameTime;
    const quint64 room = quint64(m_anchorMs) - quint64(minMs);
    return offset >= room ? minMs : qint64(quint64(m_anchorMs) - offset);
}

qint64 IntervalRunPlan::beginFrame(quint64 frameTime, qint64 interval, qint64 nowMs)
{
    const qint64 due = dueMs(frameTime);
    // The lateness taken as unsigned: nowMs - due could overflow a signed
    // difference when the due time lies at the far end of the range.
    if (nowMs > due && quint64(nowMs) - quint64(due) > quint64(keptLateness(interval))) {
        m_anchorMs = nowMs;
        m_anchorFrameTime = frameTime;
        return nowMs;
    }
    return due;
}
