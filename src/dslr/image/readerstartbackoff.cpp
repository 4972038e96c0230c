/*
 * Keeps one growing pause per program path under a mutex: failed() lengthens it, served() drops
 * it, mayStart() compares it with a steady clock.
 */
#include "image/readerstartbackoff.h"

#include <QMutexLocker>

#include <algorithm>

ReaderStartBackoff& ReaderStartBackoff::instance()
{
    static ReaderStartBackoff backoff;
    return backoff;
}

bool ReaderStartBackoff::mayStart(const QByteArray& path)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_pauses.constFind(path);
    return it == m_pauses.constEnd() || Clock::now() >= it->until;
}

void ReaderStartBackoff::failed(const QByteArray& path)
{
    QMutexLocker locker(&m_mutex);
    Pause& pause = m_pauses[path];
    // Failures in a row pause 1, 2, 4, 8, 16, 32, then 60 s, 64 being cut.
    pause.ms = pause.ms == 0 ? FirstPauseMs : std::min(pause.ms * 2, LongestPauseMs);
    pause.until = Clock::now() + std::chrono::milliseconds(pause.ms);
}

void ReaderStartBackoff::served(const QByteArray& path)
{
    QMutexLocker locker(&m_mutex);
    if (!m_pauses.isEmpty())
        m_pauses.remove(path);
}
