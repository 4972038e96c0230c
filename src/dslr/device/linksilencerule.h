#pragma once

#include <QtGlobal>

// When a camera that is asked again and again counts as gone. One failed
// call proves nothing: the camera may drop a long-polling request, a call
// may run out of time once, a Wi-Fi link loses a moment. A camera is gone
// when calls keep failing for at least the grace time with not one answer
// in between; any answer starts the count afresh. Times are milliseconds of
// one monotonic clock, passed in by the caller.
class LinkSilenceRule
{
public:
    static constexpr qint64 DefaultGraceMs = 3000;

    explicit LinkSilenceRule(qint64 graceMs = DefaultGraceMs)
        : m_graceMs(graceMs)
    {
    }

    void answered() { m_firstFailureMs = -1; }
    // True once the failures, this one included, span the grace time.
    bool failed(qint64 nowMs);
    bool isSilent() const { return m_firstFailureMs >= 0; }

private:
    qint64 m_graceMs;
    qint64 m_firstFailureMs = -1;
};
