#pragma once
// The process's peak resident memory, for tests that show a hostile input
// cannot make the program allocate without bound.

#include <QByteArray>
#include <QFile>

namespace lqtest {

// Peak resident memory of this process since the last reset, in MiB; -1
// where the kernel does not say.
inline qint64 peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

// Starts a new peak from the memory in use now.
inline void resetPeakRss()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace lqtest
