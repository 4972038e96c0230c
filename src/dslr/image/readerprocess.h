#pragma once
// One picture reader's process, as the program starts, watches and ends it.
// It starts clean: standard input and output on /dev/null, no descriptor
// of the program's but its socket and its taken word, a process group of
// its own (a Ctrl-C meant for the program does not reach it), a short
// environment. Nothing here waits for it without a bound: a reader the
// kernel still holds when its time is up is handed to the reaper
// (ReaderReaper).

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <sys/types.h>

class ReaderProcess
{
public:
    // The descriptors the reader finds its socket on, and the memory where
    // it notes the request it took (TakenWord).
    static constexpr int Socket = 3;
    static constexpr int TakenWord = 4;
    // The C library's allocator settings a reader starts with (its
    // GLIBC_TUNABLES): a larger cache of freed small blocks.
    static constexpr const char* AllocatorTunables =
        "glibc.malloc.tcache_count=1000:glibc.malloc.tcache_max=256";

    ReaderProcess() = default;
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Starts `path` with `arguments`, `socket` as its descriptor 3 and
    // `takenWord` as its descriptor 4; neither may be 3 or 4 already. False,
    // with the reason, when it could not be started.
    bool start(const QByteArray& path, const QList<QByteArray>& arguments, int socket, int takenWord,
               QString* error);
    // Becomes the process `other` was started as (this one not running);
    // `other` is then not running.
    void takeOver(ReaderProcess& other);
    bool running() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }

    // The CPU time it has used, in ms; -1 when it cannot be told.
    qint64 cpuMs() const;
    // Whether it is stopped (SIGSTOP, a debugger) rather than running or
    // waiting.
    bool isStopped() const;

    struct End
    {
        bool ended = false; // reaped; else handed to the reaper
        int signal = 0;     // the signal that ended it, 0 for none
        int exitCode = -1;  // its exit status when it exited
        QString how;        // for the log
    };
    // Ends it: SIGKILL when `kill` (otherwise it is expected to be ending
    // by itself, and is killed only when it has not within `withinMs`),
    // then waits at most `withinMs` for its end. Not running afterwards.
    End end(bool kill, int withinMs);

private:
    // Waits at most `withinMs` for the child to end; true with its status.
    bool reap(int withinMs, int* status);

    pid_t m_pid = 0;
    int m_pidfd = -1;
    clockid_t m_cpuClock = 0;
    bool m_hasCpuClock = false;
};
