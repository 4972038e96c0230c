#pragma once
// Work run in a child process whose cost is watched from outside: its
// resident memory and CPU time are read from /proc while it runs, and it is
// killed once either passes its cap. A file that would take a library to
// gigabytes or minutes shows it within the cap, and the machine never pays
// the rest. The child's own exit status says whether the work succeeded.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lqtest {

struct ChildCost
{
    qint64 grownMiB = 0;     // the highest resident memory seen, over the child's at its start
    double cpuSeconds = 0;   // user and system time, as last seen
    bool overMemory = false; // killed at the memory cap
    bool overTime = false;   // killed at the CPU or wall-clock cap
    bool exited = false;     // ended by itself, with `exitCode`
    int exitCode = -1;
    int signal = 0;          // ended by this signal (not ours)

    QString describe() const
    {
        return QStringLiteral("grew %1 MiB, %2 s of CPU, %3")
            .arg(grownMiB)
            .arg(cpuSeconds, 0, 'f', 2)
            .arg(overMemory ? QStringLiteral("killed over the memory cap")
                 : overTime ? QStringLiteral("killed over the time cap")
                 : exited   ? QStringLiteral("exited %1").arg(exitCode)
                            : QStringLiteral("ended by signal %1").arg(signal));
    }
};

inline qint64 residentKiBOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// User and system time of a process, in seconds; -1 once it is gone.
inline double cpuSecondsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the name (which may hold spaces), from the third on.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

struct CostCaps
{
    qint64 memoryMiB = 512;  // growth over the start
    double cpuSeconds = 10;
    int wallMs = 120'000;    // a last bound, for a child that waits
};

// Watches the child `pid` (resident memory at its start `startKiB`) until
// it ends or passes a cap, when it is killed; it is reaped either way.
inline ChildCost watchChild(pid_t pid, qint64 startKiB, const CostCaps& caps)
{
    ChildCost cost;
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            cost.exited = WIFEXITED(status);
            cost.exitCode = cost.exited ? WEXITSTATUS(status) : -1;
            cost.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return cost;
        }
        const qint64 rss = residentKiBOf(pid);
        if (rss >= 0 && startKiB >= 0)
            cost.grownMiB = qMax(cost.grownMiB, (rss - startKiB) / 1024);
        const double cpu = cpuSecondsOf(pid);
        if (cpu >= 0)
            cost.cpuSeconds = cpu;
        cost.overMemory = cost.grownMiB >= caps.memoryMiB;
        cost.overTime = !cost.overMemory
                        && (cost.cpuSeconds >= caps.cpuSeconds
                            || QDateTime::currentMSecsSinceEpoch() - startedMs >= caps.wallMs);
        if (cost.overMemory || cost.overTime) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return cost;
        }
        QThread::msleep(5);
    }
}

// Runs `work` in a forked child (which must call nothing that needs the
// parent's other threads: a library over a file is what it is for). Its
// exit status is 0 when `work` returned true.
inline ChildCost costInChild(const std::function<bool()>& work, const CostCaps& caps)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return ChildCost();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const qint64 start = residentKiBOf(::getpid());
        (void)!::write(fds[1], &start, sizeof start);
        ::close(fds[1]);
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    qint64 start = -1;
    if (pid < 0 || ::read(fds[0], &start, sizeof start) != sizeof start)
        start = -1;
    ::close(fds[0]);
    if (pid < 0)
        return ChildCost();
    return watchChild(pid, start, caps);
}

// Runs this test program again with `arguments` (a test function and its
// row, say), its output into `outputPath`, with `environment` ("NAME=value")
// added, watched as above. Its memory counts from nothing: the cap is on
// the whole program.
inline ChildCost costOfRerun(const QStringList& arguments, const QString& outputPath, const CostCaps& caps,
                             const QByteArray& environment = QByteArray())
{
    std::vector<QByteArray> owned{QFile::encodeName(QStringLiteral("/proc/self/exe"))};
    for (const QString& a : arguments)
        owned.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray output = QFile::encodeName(outputPath);
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<QByteArray> envOwned;
    for (char** e = ::environ; *e; ++e)
        envOwned.emplace_back(*e);
    if (!environment.isEmpty())
        envOwned.push_back(environment);
    std::vector<char*> envp;
    for (QByteArray& e : envOwned)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // This very program, even where a build has replaced its file since.
        ::execve("/proc/self/exe", argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return ChildCost();
    return watchChild(pid, 0, caps);
}

} // namespace lqtest
