#include "linksilencerule.h"

void LinkSilenceRule::heard(qint64 nowMs)
{
    m_lastHeardMs = qMax(m_lastHeardMs, nowMs);
}

void LinkSilenceRule::waiting(qint64 nowMs)
{
    // A wait that follows a long enough pause starts afresh: the quiet time
    // before it, when nothing was asked, is not held against the camera.
    if (m_lastWaitMs < 0 || nowMs - m_lastWaitMs > WaitGapMs)
        m_waitStartMs = nowMs;
    m_lastWaitMs = qMax(m_lastWaitMs, nowMs);
}

qint64 LinkSilenceRule::silentMs(qint64 nowMs) const
{
    if (m_lastWaitMs < 0 || nowMs - m_lastWaitMs > WaitGapMs)
        return 0;
    return qMax<qint64>(0, nowMs - qMax(m_lastHeardMs, m_waitStartMs));
}

void LinkSilenceRule::reset()
{
    m_lastHeardMs = -1;
    m_waitStartMs = -1;
    m_lastWaitMs = -1;
}
