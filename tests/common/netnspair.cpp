/*
 * Builds two network namespaces by running the ip tool step by step, then runs child programs
 * inside them and keeps their output. create() records the namespace names that remove() later
 * deletes. start() registers each child in m_processes and gathers its lines in m_lines, which
 * waitForLine() searches. Teardown runs the other way round: children first, then namespaces.
 */
#include "netnspair.h"

#include "lqtest.h"

#include <QProcess>

namespace lqtest {

bool runIp(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("ip"), args);
    // Also false when ip could not be started at all, so that case takes the same path as a
    // timeout and logs no warning.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "ip" << args.join(' ') << ":" << process.readAllStandardError().trimmed();
        return false;
    }
    return true;
}

NetnsPair::~NetnsPair()
{
    remove();
}

bool NetnsPair::create(const QString& tag, const QString& addressA, const QString& addressB)
{
    // The names are stored before any step runs, so remove() can still delete a namespace after a
    // later step failed. Tag "t1" gives namespaces t1a and t1b and links t1x and t1y; Linux limits
    // an interface name to 15 characters, so a tag can have 14 at most.
    m_nsA = tag + QStringLiteral("a");
    m_nsB = tag + QStringLiteral("b");
    const QString vethA = tag + QStringLiteral("x");
    const QString vethB = tag + QStringLiteral("y");
    // The order matters: moving a link to another namespace drops its addresses and takes it down,
    // so addressing follows the move, and a route can be added only once its link is up.
    const QList<QStringList> steps = {
        {"netns", "add", m_nsA},
        {"netns", "add", m_nsB},
        {"link", "add", vethA, "type", "veth", "peer", "name", vethB},
        {"link", "set", vethA, "netns", m_nsA},
        {"link", "set", vethB, "netns", m_nsB},
        {"-n", m_nsA, "addr", "add", addressA + "/24", "dev", vethA},
        {"-n", m_nsB, "addr", "add", addressB + "/24", "dev", vethB},
        {"-n", m_nsA, "link", "set", "lo", "up"},
        {"-n", m_nsB, "link", "set", "lo", "up"},
        {"-n", m_nsA, "link", "set", vethA, "up"},
        {"-n", m_nsB, "link", "set", vethB, "up"},
        // Multicast leaves and is joined on the link, not on loopback.
        {"-n", m_nsA, "route", "add", "224.0.0.0/4", "dev", vethA},
        {"-n", m_nsB, "route", "add", "224.0.0.0/4", "dev", vethB},
    };
    for (const QStringList& args : steps) {
        if (!runIp(args))
            return false;
    }
    return true;
}

void NetnsPair::remove()
{
    // A process still inside would keep its namespace alive after the name is deleted.
    stopAll();
    if (!m_nsA.isEmpty())
        runIp({"netns", "del", m_nsA});
    if (!m_nsB.isEmpty())
        runIp({"netns", "del", m_nsB});
    // With the names empty, a second call, such as the destructor's, deletes nothing.
    m_nsA.clear();
    m_nsB.clear();
}

QProcess* NetnsPair::start(const QString& ns, const QString& program, const QStringList& args,
                           const QStringList& wrapper)
{
    auto* process = new QProcess;
    m_processes.append(process);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        // Only complete lines are taken; a partial one stays buffered until its newline arrives.
        while (process->canReadLine())
            m_lines[process].append(QString::fromUtf8(process->readLine()).trimmed());
    });
    process->start(QStringLiteral("ip"), QStringList{"netns", "exec", ns} + wrapper + QStringList{program} + args);
    return process;
}

bool NetnsPair::waitForLine(QProcess* process, const QString& prefix, int timeoutMs, QString* line)
{
    return waitFor(
        [&] {
            // Each check scans from the first line collected, so a line that came before the call
            // counts, and waiting again for the same prefix finds the same line.
            for (const QString& l : m_lines.value(process)) {
                if (l.startsWith(prefix)) {
                    if (line)
                        *line = l;
                    return true;
                }
            }
            return false;
        },
        timeoutMs, prefix);
}

void NetnsPair::stopAll()
{
    for (QProcess* process : qAsConst(m_processes)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    // Pointers handed out by start() are dangling from here on. The lines are cleared after the
    // loop because waiting for a killed child can still deliver output.
    m_processes.clear();
    m_lines.clear();
}

} // namespace lqtest
