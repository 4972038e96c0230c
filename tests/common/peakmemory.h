#pragma once
// The process's peak resident memory, for tests that show a hostile input
// cannot make the program allocate without bound.

#include <QByteArray>
#include <QFile>

namespace lqtest {

// A figure of this process's status in KiB ("VmRSS:", resident now;
// "VmHWM:", the peak since the last reset); -1 where the kernel does not
// say.
inline qint64 statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Peak resident memory of this process since the last reset, in MiB; -1
// where the kernel does not say.
inline qint64 peakRssMiB()
{
    const qint64 kib = statusKiB("VmHWM:");
    return kib < 0 ? -1 : kib / 1024;
}

// Starts a new peak from the memory in use now.
inline void resetPeakRss()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace lqtest
