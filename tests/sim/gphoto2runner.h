#pragma once
// Runs the gphoto2 command-line tool, a PTP initiator written elsewhere, as
// an independent check that the simulated camera speaks PTP and not only our
// own dialect of it. Test support only.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace lqsim {

struct Gphoto2Result
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QString output; // stdout and stderr together
};

inline QString gphoto2Program()
{
    return QStandardPaths::findExecutable(QStringLiteral("gphoto2"));
}

// Bounded: a hung gphoto2 is killed after timeoutMs.
inline Gphoto2Result runGphoto2(const QStringList& args, const QString& workDir, int timeoutMs)
{
    Gphoto2Result r;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    QStringList all = args;
    // LQSIM_GPHOTO2_LOG=<file> keeps gphoto2's own debug log for a failing run.
    const QString log = qEnvironmentVariable("LQSIM_GPHOTO2_LOG");
    if (!log.isEmpty())
        all << QStringLiteral("--debug") << QStringLiteral("--debug-logfile=") + log;
    p.start(gphoto2Program(), all);
    r.started = p.waitForStarted(10000);
    if (!r.started)
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitCode();
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

} // namespace lqsim
