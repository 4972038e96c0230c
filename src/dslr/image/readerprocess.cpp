#include "image/readerprocess.h"

#include "image/readerreaper.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The environment a reader gets: where programs are, the language and the
// home folder, one thread for any library that would start a team of them
// before the reader sets its own bound (readerlimits), and its allocator's
// cache of small blocks. Nothing else: no preload, library path or option
// of the program's own reaches the process that reads hostile files.
//
// Each is read by name through qgetenv(), under the lock qputenv() takes:
// another thread may set a variable while a reader starts, and setting one
// anew moves the whole list, so walking `environ` meanwhile read freed
// memory.
std::vector<QByteArray> readerEnvironment()
{
    static const char* const names[] = {
        "PATH", "HOME", "LANG",
        // The locale's categories.
        "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
        "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
    std::vector<QByteArray> kept;
    for (const char* name : names) {
        // Null when unset; a variable set to nothing is passed on as such.
        const QByteArray value = qgetenv(name);
        if (!value.isNull())
            kept.push_back(QByteArray(name) + '=' + value);
    }
    kept.push_back(QByteArrayLiteral("OMP_NUM_THREADS=1"));
    // Exiv2 makes and frees thousands of small blocks for every file it
    // parses (a key, a value and its bytes for every tag), all freed
    // together when the file is done with. The C library keeps seven freed
    // blocks of a size at hand; the rest went through its slower bins,
    // which took an eighth of the reader's time for an EXIF panel. A
    // thousand of each size up to 256 bytes serve them at hand, for at
    // most a few megabytes held, and only after a file needed that many.
    kept.push_back(QByteArrayLiteral("GLIBC_TUNABLES=") + ReaderProcess::AllocatorTunables);
    return kept;
}

// Starts the readers, from one thread that lives as long as the program:
// whatever a starting thread leaves to its children (its signal mask, a
// parent-death signal a library asks for) is then the same for every
// reader, and the threads that ask for pictures come and go (the thread
// pool ends a thread idle for half a minute).
class Spawner
{
public:
    static Spawner& instance()
    {
        // Never destroyed: its thread waits for work until the program ends.
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    // posix_spawn() on the starting thread: its error number, 0 when
    // started.
    int spawn(const char* path, posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes,
              char* const argv[], char* const envp[], pid_t* pid)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [this] { return !m_job; });
        Job job{path, actions, attributes, argv, envp};
        m_job = &job;
        m_wake.notify_all();
        m_wake.wait(lock, [&job] { return job.done; });
        m_job = nullptr;
        m_free.notify_one();
        *pid = job.pid;
        return job.rc;
    }

private:
    struct Job
    {
        const char* path;
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        char* const* argv;
        char* const* envp;
        pid_t pid = 0;
        int rc = 0;
        bool done = false;
    };

    Spawner()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_job && !m_job->done; });
            Job* job = m_job;
            job->rc = ::posix_spawn(&job->pid, job->path, job->actions, job->attributes, job->argv, job->envp);
            job->done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake; // a job to start, or one started
    std::condition_variable m_free; // no job under way
    Job* m_job = nullptr;
};

} // namespace

ReaderProcess::~ReaderProcess()
{
    if (running())
        end(true, 0);
}

bool ReaderProcess::start(const QByteArray& path, const QList<QByteArray>& arguments, int socket, int takenWord,
                          QString* error)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    const std::vector<QByteArray> environment = readerEnvironment();
    std::vector<char*> envp;
    for (const QByteArray& e : environment)
        envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, socket, Socket);
    posix_spawn_file_actions_adddup2(&actions, takenWord, TakenWord);
    // Whatever the program holds without close-on-exec, its own or what it
    // inherited, stays with the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, TakenWord + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP)
            sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = Spawner::instance().spawn(path.constData(), &actions, &attributes, argv.data(), envp.data(), &pid);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = QStringLiteral("the picture reader %1 could not be started: %2")
                     .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    m_pid = pid;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    m_hasCpuClock = ::clock_getcpuclockid(pid, &m_cpuClock) == 0;
    return true;
}

void ReaderProcess::takeOver(ReaderProcess& other)
{
    std::swap(m_pid, other.m_pid);
    std::swap(m_pidfd, other.m_pidfd);
    std::swap(m_cpuClock, other.m_cpuClock);
    std::swap(m_hasCpuClock, other.m_hasCpuClock);
}

qint64 ReaderProcess::cpuMs() const
{
    timespec used{};
    if (!running() || !m_hasCpuClock || ::clock_gettime(m_cpuClock, &used) != 0)
        return -1;
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1'000'000;
}

bool ReaderProcess::isStopped() const
{
    if (!running())
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the command's name in parentheses, which may hold
    // anything, ')' included: the last ')' ends it.
    const QByteArray line = stat.read(1024);
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'T' || state == 't';
}

bool ReaderProcess::reap(int withinMs, int* status)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(withinMs, 0));
    for (;;) {
        const pid_t got = ::waitpid(m_pid, status, WNOHANG);
        if (got == m_pid)
            return true;
        if (got < 0 && errno != EINTR) {
            // Not ours any more (reaped elsewhere): nothing left to wait for.
            *status = 0;
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (m_pidfd >= 0) {
            // Readable once the child has ended.
            pollfd p{m_pidfd, POLLIN, 0};
            ::poll(&p, 1, int(std::min<qint64>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, 5)));
        }
    }
}

ReaderProcess::End ReaderProcess::end(bool kill, int withinMs)
{
    End e;
    if (!running())
        return e;
    if (kill)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    e.ended = reap(withinMs, &status);
    if (!e.ended && !kill) {
        ::kill(m_pid, SIGKILL);
        e.ended = reap(withinMs, &status);
    }
    if (e.ended) {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        if (WIFSIGNALED(status)) {
            e.signal = WTERMSIG(status);
            e.how = QStringLiteral("ended by signal %1 (%2)").arg(e.signal).arg(QString::fromLocal8Bit(strsignal(e.signal)));
        } else if (WIFEXITED(status)) {
            e.exitCode = WEXITSTATUS(status);
            e.how = QStringLiteral("exited with status %1").arg(e.exitCode);
        } else {
            e.how = QStringLiteral("gone");
        }
    } else {
        ::kill(m_pid, SIGKILL);
        ReaderReaper::instance().adopt(m_pid, m_pidfd);
        e.how = QStringLiteral("did not end when killed (held by the kernel): left to end in the background");
    }
    m_pid = 0;
    m_pidfd = -1;
    m_hasCpuClock = false;
    return e;
}
