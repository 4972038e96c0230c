#pragma once

#include <QtGlobal>

// When a camera on a network link counts as gone. A camera is there while
// anything arrives from it: an answer, an event, a live-view frame, any
// byte. It is gone once nothing has arrived for the silence time while we
// wait for something from it (a request out, live view running, a poll
// held). A failed call proves nothing by itself, and two failures prove no
// more: what counts is whether the camera said anything in between. Time
// in which nothing is asked of the camera counts for nothing, since a
// camera left alone may well be quiet. Times are milliseconds of one
// monotonic clock, passed in by the caller.
class LinkSilenceRule
{
public:
    static constexpr qint64 DefaultSilenceMs = 10000;
    // A pause in waiting shorter than this does not end the wait: a camera
    // asked again and again (a poll renewed after each failed call, a
    // caller held up a moment between two calls) is waited for all along.
    // Short enough that a camera that answered just before a pause still
    // has more than a stall's time to answer after it.
    static constexpr qint64 WaitGapMs = 4000;

    explicit LinkSilenceRule(qint64 silenceMs = DefaultSilenceMs)
        : m_silenceMs(silenceMs)
    {
    }

    qint64 silenceMs() const { return m_silenceMs; }
    // Something arrived from the camera at nowMs.
    void heard(qint64 nowMs);
    // At nowMs we wait for something from the camera.
    void waiting(qint64 nowMs);
    // How long the camera has said nothing while it was waited for; 0
    // while nothing is waited for.
    qint64 silentMs(qint64 nowMs) const;
    bool isLost(qint64 nowMs) const { return silentMs(nowMs) >= m_silenceMs; }
    // Back to a camera just connected.
    void reset();

private:
    qint64 m_silenceMs;
    qint64 m_lastHeardMs = -1;
    qint64 m_waitStartMs = -1;
    qint64 m_lastWaitMs = -1;
};
