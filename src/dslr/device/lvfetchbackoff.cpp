/*
 * Two numbers carry the whole state, the count of failures in a row and the time of the first, and
 * both the next wait and giving up follow from them.
 */
#include "device/lvfetchbackoff.h"

#include <algorithm>

int LvFetchBackoff::noteFailure(qint64 nowMs)
{
    if (m_failures == 0)
        m_firstFailureMs = nowMs;
    ++m_failures;
    // Both limits must be met, since five quick failures span only about 600 ms of waits.
    if (m_failures >= GiveUpAfterFailures && nowMs - m_firstFailureMs >= GiveUpAfterMs)
        return -1;
    // 40, 80, 160, ... ms, the shift bounded so that it cannot overflow.
    const int shift = std::min(m_failures - 1, 10);
    // The fifth failure gives 40 << 4 = 640 ms; the sixth would give 1280 and is held at 1000.
    return std::min(LongestWaitMs, FirstWaitMs << shift);
}

void LvFetchBackoff::reset()
{
    m_failures = 0;
    m_firstFailureMs = 0;
}

qint64 LvFetchBackoff::failingForMs(qint64 nowMs) const
{
    return m_failures > 0 ? nowMs - m_firstFailureMs : 0;
}
