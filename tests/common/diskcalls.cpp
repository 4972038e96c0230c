// The flush calls of diskcalls.h. Kept apart from Qt and from the system's
// declarations of fstatfs: the definitions here take the place of the C
// library's by name, and each passes on to the next definition of its name
// (the sanitizers' or the C library's).

#include "diskcalls.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <dirent.h>
#include <pthread.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linux's own names for the disks (linux/magic.h).
constexpr long kExt4 = 0xEF53;
constexpr long kFuse = 0x65735546;

// Held in plain C++ strings while recording; calls() turns them into Qt's types.
struct RawCall
{
    diskcalls::Kind kind;
    std::string path;
    std::vector<std::string> pictures;
    std::string thread;
};

// Guards the folders, the recorded calls and the failed writeback's state. The atomics below are
// read without it.
std::mutex g_lock;
std::vector<std::string> g_folders;
std::vector<RawCall> g_calls;
// Three states: -1 leaves the real file system type, 0 reports FUSE, 1 reports ext4.
std::atomic<int> g_covered{-1};
std::atomic<bool> g_wholeDiskFails{false};
// The exact file size in bytes at which fdatasync fails; negative means never.
std::atomic<long long> g_failDataAt{-1};
std::atomic<int> g_wholeDiskDelayMs{0};
// A failed writeback (failWritebackNow): the file it hit, and the
// descriptors (with their files) a whole-disk flush still reports it to.
// Under g_lock.
unsigned long long g_failedInode = 0;
// The inode is kept beside the descriptor, so a number reused for another file does not match.
std::set<std::pair<int, unsigned long long>> g_toldByWholeDisk;

// sync_file_range's flags (linux/fs.h).
constexpr unsigned kWaitBefore = 1;
constexpr unsigned kWaitAfter = 4;

std::string pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    // readlink does not terminate the string, hence the explicit length. A failed lookup gives an
    // empty path.
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Whether `path` lies in (or is) a watched folder. Under g_lock.
bool watchedLocked(const std::string& path)
{
    for (const std::string& folder : g_folders) {
        // The slash check keeps siblings out: with "/tmp/a" watched, "/tmp/a/x" matches and
        // "/tmp/ab" does not. Folders must therefore be given without a trailing slash, and as
        // resolved paths, since that is what /proc reports.
        if (path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
                               && path[folder.size()] == '/'))
            return true;
    }
    return false;
}

bool watched(int fd)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return !g_folders.empty() && watchedLocked(pathOf(fd));
}

// Records a call when `fd` is watched; whether it was.
bool record(diskcalls::Kind kind, int fd)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_folders.empty())
        return false;
    const std::string path = pathOf(fd);
    if (!watchedLocked(path))
        return false;
    char thread[32] = {};
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    RawCall call{kind, path, {}, thread};
    // Lists every watched folder, not just the one holding `path`, so the call keeps the names
    // present at the moment of the flush. Names starting with a dot are left out.
    for (const std::string& folder : g_folders) {
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] != '.')
                    call.pictures.push_back(entry->d_name);
            }
            ::closedir(dir);
        }
    }
    g_calls.push_back(std::move(call));
    return true;
}

template <typename Function>
Function next(const char* name)
{
    // RTLD_NEXT searches after this object; calling the function by its plain name would come
    // straight back to the definition here.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Gives 0 for anything but a regular file, and 0 also stands for "no failed file", which is why
// hitByFailure() rules it out.
unsigned long long inodeOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? (unsigned long long)st.st_ino : 0;
}

// Whether the failed writeback hits the file of `fd`.
bool hitByFailure(int fd)
{
    const unsigned long long inode = inodeOf(fd);
    std::lock_guard<std::mutex> lock(g_lock);
    return inode != 0 && inode == g_failedInode;
}

// Whether a whole-disk flush through `fd` still has the failure to tell;
// it tells it once.
bool wholeDiskTellsFailure(int fd)
{
    const unsigned long long inode = inodeOf(fd);
    std::lock_guard<std::mutex> lock(g_lock);
    // The erase both asks and forgets, under one lock, so a second flush through the same
    // descriptor no longer fails on this account.
    return g_toldByWholeDisk.erase({fd, inode}) > 0;
}

int fakeType(int fd, void* buf, int result)
{
    const int covered = g_covered.load();
    if (result == 0 && covered >= 0 && watched(fd)) {
        // f_type leads struct statfs on Linux.
        *static_cast<long*>(buf) = covered ? kExt4 : kFuse;
    }
    return result;
}

} // namespace

extern "C" {

int syncfs(int fd) noexcept
{
    static const auto real = next<int (*)(int)>("syncfs");
    // Recorded before the delay, so the call already shows in calls() while the flush is still
    // held up.
    const bool watched = record(diskcalls::Kind::WholeDisk, fd);
    if (watched && g_wholeDiskDelayMs.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_wholeDiskDelayMs.load()));
    // With the general switch on, the pending failure is not consulted and stays pending for this
    // descriptor.
    if (watched && (g_wholeDiskFails.load() || wholeDiskTellsFailure(fd))) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    if (record(diskcalls::Kind::FileData, fd)) {
        struct stat st;
        const long long failAt = g_failDataAt.load();
        // With failAt at 4096, a watched file of exactly 4096 bytes fails and one of 4097 goes on
        // to the real call. A file hit by the failed writeback fails here each time, unlike in
        // syncfs, which tells it once per descriptor.
        if ((failAt >= 0 && ::fstat(fd, &st) == 0 && st.st_size == failAt) || hitByFailure(fd)) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

int sync_file_range(int fd, long long offset, long long nbytes, unsigned flags)
{
    static const auto real = next<int (*)(int, long long, long long, unsigned)>("sync_file_range");
    // Only calls that wait are recorded or failed: flags 2 (start writing) & 5 is 0 and passes
    // straight on, while 7 & 5 is 5 and is checked.
    if ((flags & (kWaitBefore | kWaitAfter)) != 0 && record(diskcalls::Kind::FileCheck, fd) && hitByFailure(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, offset, nbytes, flags);
}

// Records the call by what the descriptor is, folder or file, and then always passes it on: the
// failure switches do not act here.
int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        record(diskcalls::Kind::Folder, fd);
    else
        record(diskcalls::Kind::FileData, fd);
    return real(fd);
}

int fstatfs(int fd, void* buf) noexcept
{
    static const auto real = next<int (*)(int, void*)>("fstatfs");
    // The real call runs first and fills `buf`; fakeType() then overwrites only the type, so the
    // other fields stay true.
    return fakeType(fd, buf, real(fd, buf));
}

int fstatfs64(int fd, void* buf) noexcept
{
    static const auto real = next<int (*)(int, void*)>("fstatfs64");
    return fakeType(fd, buf, real(fd, buf));
}

} // extern "C"

namespace diskcalls {

void watch(const QStringList& folders)
{
    // Must come before the lock is taken, since reset() takes the same non-recursive mutex. It
    // also clears the switches, so the setters below are to be called after watch().
    reset();
    std::lock_guard<std::mutex> lock(g_lock);
    for (const QString& folder : folders)
        g_folders.push_back(folder.toStdString());
}

void reset()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_folders.clear();
    g_calls.clear();
    g_covered = -1;
    g_wholeDiskFails = false;
    g_failDataAt = -1;
    g_wholeDiskDelayMs = 0;
    g_failedInode = 0;
    g_toldByWholeDisk.clear();
}

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<Call> out;
    for (const RawCall& raw : g_calls) {
        Call call{raw.kind, QString::fromStdString(raw.path), {}, QString::fromStdString(raw.thread)};
        for (const std::string& name : raw.pictures)
            call.pictures << QString::fromStdString(name);
        // readdir returns names in no set order; sorting makes them comparable in a test.
        call.pictures.sort();
        out.push_back(call);
    }
    return out;
}

void setCoveredByOneFlush(bool covered)
{
    // Once set, only reset() brings back the real type.
    g_covered = covered ? 1 : 0;
}

void setWholeDiskFlushFails(bool fails)
{
    g_wholeDiskFails = fails;
}

void setFileDataFlushFailsAt(long long bytes)
{
    g_failDataAt = bytes;
}

// Works on the descriptors open at this moment, found through /proc/self/fd. The file whose size
// is `bytes` becomes the failed one; if several have that size, the last one listed is taken.
void failWritebackNow(long long bytes)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_toldByWholeDisk.clear();
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            struct stat st;
            if (fd == ::dirfd(dir) || !watchedLocked(pathOf(fd)) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // Entered before the size is compared: a whole-disk flush through any watched regular
            // file open now reports the failure, whichever file it hit. A descriptor number first
            // opened later has nothing to report.
            g_toldByWholeDisk.insert({fd, (unsigned long long)st.st_ino});
            if (st.st_size == bytes)
                g_failedInode = (unsigned long long)st.st_ino;
        }
        ::closedir(dir);
    }
}

void setWholeDiskFlushDelay(int milliseconds)
{
    g_wholeDiskDelayMs = milliseconds;
}

} // namespace diskcalls
