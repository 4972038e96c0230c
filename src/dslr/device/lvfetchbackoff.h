#pragma once
// How live view asks again after requests that brought no frame because
// they failed (the camera refused, was busy, or did not answer). Each
// failure in a row doubles the wait before the next request, up to a
// second, so a camera in trouble is not asked fifty times a second; a frame
// ends the run. A run of failures that has lasted GiveUpAfterMs, with at
// least GiveUpAfterFailures requests in it, ends live view: the loop never
// asks for ever.

#include <QtGlobal>

class LvFetchBackoff
{
public:
    static constexpr int FirstWaitMs = 40;
    static constexpr int LongestWaitMs = 1000;
    static constexpr int GiveUpAfterMs = 10000;
    static constexpr int GiveUpAfterFailures = 5;

    // Notes a failed request at `nowMs` (any steady clock). Returns the wait
    // before the next request in ms, or -1 once it is time to give up.
    int noteFailure(qint64 nowMs);
    // A frame came, or live view starts again: the run of failures is over.
    void reset();
    bool isFailing() const { return m_failures > 0; }
    int failures() const { return m_failures; }
    // How long the current run of failures has lasted at `nowMs` (0 when
    // there is none).
    qint64 failingForMs(qint64 nowMs) const;

private:
    int m_failures = 0;
    qint64 m_firstFailureMs = 0;
};
