#pragma once

#include <QtGlobal>

// When each frame of a run is due, in ms on the controller's monotonic clock.
//
// A frame is due at the run's start plus its time in the program, not at the
// previous frame's start plus an interval: counted from frame to frame, any
// start off its time would shift every frame after it. A frame that starts
// late (a machine that stalled for a moment) is late alone: the frames after
// it keep their times. Only a frame that starts later than half its interval
// (a pause that ran past the frame's end, a long stall) moves the plan: kept,
// the plan would leave it too little of its interval for its capture, or
// none, and the frames after it would crowd in to catch up. The frames after
// it are then due their full intervals after its real start.
class IntervalRunPlan
{
public:
    // The frame with program time `frameTime` starts the run at `startMs`.
    IntervalRunPlan(qint64 startMs, quint64 frameTime);

    // When the frame with program time `frameTime` is due (saturating at the
    // ends of the clock's range).
    qint64 dueMs(quint64 frameTime) const;
    // The frame with program time `frameTime` and `interval` ms starts at
    // `nowMs`: the time its interval counts from, its due time unless it
    // started later than keptLateness(interval).
    qint64 beginFrame(quint64 frameTime, qint64 interval, qint64 nowMs);
    // How late a frame of `interval` ms may start and keep the plan.
    static qint64 keptLateness(qint64 interval) { return interval > 0 ? interval / 2 : 0; }

private:
    qint64 m_anchorMs;
    quint64 m_anchorFrameTime;
};
