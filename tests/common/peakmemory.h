#pragma once
// The process's peak memory, for tests that show a hostile input cannot make
// the program allocate without bound.
//
// In the sanitizer build the tests run in, the peak is what the program
// allocated on its heap, counted through the allocator's hooks: what was
// asked for, touched or not. The resident figure the kernel reports is not
// used there: how many pages it keeps for an allocation (small or huge, zero
// pages shared or not, reclaimed or not) is its setting, and moved such
// figures by megabytes from one system to the next. Other builds fall back
// to the kernel's peak resident size.

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime provides these; the compiler ships no header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace lqtest {

// A figure of this process's status in KiB ("VmRSS", "VmSize", "VmHWM");
// -1 where the kernel does not say.
inline qint64 statusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
namespace heapcount {

// Bytes allocated since the hooks went in (less what was freed of them or
// of what came before: only differences are read) and the most seen.
inline std::atomic<qint64> current{0};
inline std::atomic<qint64> peak{0};

inline void raisePeak(qint64 now)
{
    qint64 seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

inline void onMalloc(const volatile void*, size_t size)
{
    raisePeak(current.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size));
}

inline void onFree(const volatile void* pointer)
{
    if (pointer)
        current.fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

inline void install()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    (void)installed;
}

} // namespace heapcount
#endif

// Peak memory of this process since the last reset, in bytes (the heap's
// in the sanitizer build, see above; a figure to take differences of); -1
// where it cannot be told.
inline qint64 peakBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    heapcount::install();
    return heapcount::peak.load();
#else
    const qint64 kib = statusKiB("VmHWM");
    return kib < 0 ? -1 : kib * 1024;
#endif
}

// The same in MiB.
inline qint64 peakRssMiB()
{
    const qint64 bytes = peakBytes();
    return bytes < 0 ? -1 : bytes / (1024 * 1024);
}

// Starts a new peak from the memory in use now.
inline void resetPeakRss()
{
#if defined(__SANITIZE_ADDRESS__)
    heapcount::install();
    heapcount::peak.store(heapcount::current.load());
#else
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
#endif
}

// The kernel's peak resident size since the last resetPeakResident(), in
// MiB, in every build: what the process holds whatever took it, the pages
// a library maps (pictures handed over in shared memory) as well as its
// heap. Its page settings move it by megabytes, so it suits bounds of tens
// of megabytes against faults of hundreds, not fine figures.
inline qint64 peakResidentMiB()
{
    const qint64 kib = statusKiB("VmHWM");
    return kib < 0 ? -1 : kib / 1024;
}

inline void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace lqtest
