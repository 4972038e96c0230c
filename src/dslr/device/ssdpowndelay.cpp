/*
 * Keeps the latest delays, clamped to 0..LimitMs, in a ring and answers with their minimum.
 */
#include "device/ssdpowndelay.h"

#include <algorithm>

void SsdpOwnDelay::clear()
{
    m_recent.clear();
    m_oldest = 0;
}

void SsdpOwnDelay::heard(qint64 delayMs, Heard how)
{
    if (how == OurAbort)
        return;
    delayMs = qBound<qint64>(0, delayMs, LimitMs);
    if (m_recent.size() < Kept) {
        m_recent.append(delayMs);
        return;
    }
    // Once full, m_oldest is the slot to overwrite; after slot 47 it wraps to 0.
    m_recent[m_oldest] = delayMs;
    m_oldest = (m_oldest + 1) % Kept;
}

qint64 SsdpOwnDelay::delayMs() const
{
    if (m_recent.isEmpty())
        return 0;
    return *std::min_element(m_recent.cbegin(), m_recent.cend());
}
