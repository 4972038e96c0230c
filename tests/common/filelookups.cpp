/*
 * Each look-up function here notes its path, then hands its arguments to the next definition of
 * the same name and returns that result as it is. The note is dropped unless watching is on and
 * the caller is the watched thread. The flag, thread and counter are atomics and the path list has
 * a mutex, so results can be read from another thread during a watch.
 */
#include "filelookups.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<pthread_t> g_thread{};
std::atomic<int> g_count{0};
QMutex g_lock;
QStringList g_paths;
constexpr int kPathsKept = 400;

void note(const char* path)
{
    if (!g_watching.load() || !pthread_equal(pthread_self(), g_thread.load()))
        return;
    // Counted ahead of the guard and the cap below, so count() can exceed the number of paths
    // kept: after 401 look-ups it says 401 while paths() holds 400.
    ++g_count;
    // A look-up made while the name is recorded would come back here.
    static thread_local bool noting = false;
    if (noting)
        return;
    noting = true;
    {
        QMutexLocker locker(&g_lock);
        if (g_paths.size() < kPathsKept)
            g_paths.append(QString::fromLocal8Bit(path ? path : ""));
    }
    noting = false;
}

template <typename Function>
Function next(const char* name)
{
    // RTLD_NEXT searches the objects loaded after this one; a plain call by name would come back
    // to the wrapper and recurse without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int statx(int dirfd, const char* __restrict path, int flags, unsigned int mask, struct statx* __restrict buf) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    note(path);
    return real(dirfd, path, flags, mask, buf);
}

int stat(const char* __restrict path, struct stat* __restrict buf) noexcept
{
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    note(path);
    return real(path, buf);
}

int stat64(const char* __restrict path, struct stat64* __restrict buf) noexcept
{
    static const auto real = next<int (*)(const char*, struct stat64*)>("stat64");
    note(path);
    return real(path, buf);
}

int lstat(const char* __restrict path, struct stat* __restrict buf) noexcept
{
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    note(path);
    return real(path, buf);
}

int lstat64(const char* __restrict path, struct stat64* __restrict buf) noexcept
{
    static const auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
    note(path);
    return real(path, buf);
}

int access(const char* path, int type) noexcept
{
    static const auto real = next<int (*)(const char*, int)>("access");
    note(path);
    return real(path, type);
}

int faccessat(int dirfd, const char* path, int type, int flags) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, int)>("faccessat");
    note(path);
    return real(dirfd, path, type, flags);
}

} // extern "C"

namespace filelookups {

void watch(pthread_t thread)
{
    {
        QMutexLocker locker(&g_lock);
        g_paths.clear();
    }
    g_count = 0;
    g_thread = thread;
    // Turned on last, so a look-up that sees the flag also finds the new thread, a zero count and
    // an emptied list.
    g_watching = true;
}

void stop()
{
    g_watching = false;
}

int count()
{
    return g_count.load();
}

QStringList paths()
{
    QMutexLocker locker(&g_lock);
    return g_paths;
}

} // namespace filelookups
