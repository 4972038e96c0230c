#pragma once
// Reaps picture readers the program has given up on, away from the thread
// that asked for a picture. A reader killed while the kernel holds it in a
// file system that no longer answers (a network or phone mount) ends only
// when that call returns, which may be never: no thread of the program
// waits for it. Each one handed over is asked after now and then, without
// blocking, until it is gone; the program may end with some still here.

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <vector>

class ReaderReaper
{
public:
    static ReaderReaper& instance();

    // Takes over a child that has been sent SIGKILL: it is reaped once it
    // ends. `pidfd` (-1 when none) is closed then.
    void adopt(pid_t pid, int pidfd);
    // How many handed-over readers have not ended yet.
    int waiting() const;

private:
    ReaderReaper();
    void run();

    struct Child
    {
        pid_t pid;
        int pidfd;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Child> m_children;
};
