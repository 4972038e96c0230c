#pragma once

#include <QtGlobal>

// When each frame of a run is due, in ms on the controller's monotonic clock.
//
// A frame is due at the run's start plus its time in the program, not at the
// previous frame's start plus an interval: the frame loop starts every frame
// a few milliseconds early, and counted from frame to frame those
// milliseconds would add up over a run. A frame that starts later than the
// slack after its due time (a pause that ran past the frame's end, a machine
// that stalled) moves the plan instead: the frames after it are due their
// full intervals after its real start, rather than crowding in to catch up.
class IntervalRunPlan
{
public:
    // The frame with program time `frameTime` starts the run at `startMs`.
    IntervalRunPlan(qint64 startMs, quint64 frameTime, qint64 slackMs);

    // When the frame with program time `frameTime` is due (saturating at the
    // ends of the clock's range).
    qint64 dueMs(quint64 frameTime) const;
    // The frame with program time `frameTime` starts at `nowMs`: the time
    // its interval counts from, its due time unless it started too late.
    qint64 beginFrame(quint64 frameTime, qint64 nowMs);

private:
    qint64 m_anchorMs;
    quint64 m_anchorFrameTime;
    qint64 m_slackMs;
};
