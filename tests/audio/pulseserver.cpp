/*
 * Runs a PulseAudio daemon in a temporary folder and drives it with the command-line tools pactl
 * and pacat. start() launches the daemon, writes the client file that names its socket, polls
 * until it answers and then makes the null sink and its monitor the defaults. After that, play()
 * feeds PCM to a pacat child, and whatever records from the default input hears it through the
 * monitor. The temporary folder holds the socket, so it has to outlive both child processes.
 */
#include "pulseserver.h"

#include "lqtest.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

constexpr const char* SinkName = "lqtestsink";

} // namespace

// Stopping here ends both children while m_dir still exists; the members are destroyed only after
// this body.
PulseServer::~PulseServer()
{
    stop();
}

// Empty until start() has made the folder. The path must match the socket argument given to the
// daemon in start().
QString PulseServer::serverAddress() const
{
    return m_dir ? QStringLiteral("unix:") + m_dir->path() + QStringLiteral("/native") : QString();
}

bool PulseServer::start(QString* error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        *error = QStringLiteral("pulseaudio is not installed");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // Only the daemon gets this environment. Home, configuration and runtime paths all point into
    // the temporary folder, and the inherited server and session bus addresses are removed, so it
    // does not touch the user's own sound session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir->path() + QStringLiteral("/pulse"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(env);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // -n: no configuration files; only the modules named here. The server
    // ends by itself if this process dies without stopping it.
    m_server->start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                              QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                              QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=%1 rate=44100").arg(SinkName),
                              QStringLiteral("-L"),
                              QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1/native")
                                  .arg(m_dir->path())});
    if (!m_server->waitForStarted(lqtest::scaled(5000))) {
        *error = QStringLiteral("pulseaudio did not start: ") + m_server->errorString();
        return false;
    }
    // The server's address goes to the clients of this process (Qt's audio
    // input) and of its children (pactl, pacat) through the client file of
    // the test's private configuration folder, not through PULSE_SERVER:
    // setting a variable now, with the application's threads (and
    // umockdev's preload in them) reading the environment, is a race.
    if (!writeClientConfig(error))
        return false;
    // Bounded: the server answers within seconds or not at all.
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
        // A daemon that has already exited will not answer, so the remaining attempts are skipped.
        if (m_server->state() != QProcess::Running)
            break;
        answered = runTool(QStringLiteral("pactl"), {QStringLiteral("info")});
        // Serves as the pause between attempts, yet returns early if the daemon exits. Unscaled,
        // the 50 pauses add up to at most 10 seconds, besides the time pactl itself takes.
        if (!answered)
            m_server->waitForFinished(lqtest::scaled(200));
    }
    if (!answered) {
        *error = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(m_server->readAll());
        return false;
    }
    // Needs the answering server from the loop above, as both commands go through it. With the
    // monitor as default source, a client that names no device records what is played into the
    // sink.
    if (!runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("%1.monitor").arg(SinkName)})
        || !runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QString::fromLatin1(SinkName)})) {
        *error = QStringLiteral("the null sink's monitor could not be made the default input");
        return false;
    }
    return true;
}

// Replaces any earlier client file, so the address is that of the current temporary folder.
// Turning autospawn off keeps libpulse from launching a server of its own when this one cannot be
// reached.
bool PulseServer::writeClientConfig(QString* error)
{
    // Where libpulse looks for it (QStandardPaths' test mode would name another folder).
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    QDir().mkpath(configHome + QStringLiteral("/pulse"));
    QFile file(configHome + QStringLiteral("/pulse/client.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("the pulse client file could not be written: ") + file.errorString();
        return false;
    }
    file.write("default-server = " + serverAddress().toLocal8Bit() + "\nautospawn = no\n");
    return true;
}

// Can be called again or without a start, since null pointers are skipped. The player goes first,
// while its server is still there. The daemon is asked to terminate and is killed only if it has
// not ended within the timeout.
void PulseServer::stop()
{
    if (m_player) {
        m_player->kill();
        m_player->waitForFinished(lqtest::scaled(5000));
        m_player.reset();
    }
    if (m_server) {
        m_server->terminate();
        if (!m_server->waitForFinished(lqtest::scaled(5000))) {
            m_server->kill();
            m_server->waitForFinished(lqtest::scaled(5000));
        }
        m_server.reset();
    }
}

// True only for a normal exit with code 0. A program that cannot be started, a timeout and a crash
// all give false, and `output` is then filled only if the tool finished.
bool PulseServer::runTool(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(lqtest::scaled(10000))) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(tool.readAll());
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool PulseServer::play(const QByteArray& pcm)
{
    // One playback at a time: a running player is left alone and the call fails, while a finished
    // one is replaced.
    if (m_player && m_player->state() != QProcess::NotRunning)
        return false;
    m_player = std::make_unique<QProcess>();
    m_player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_player->start(QStringLiteral("pacat"),
                    {QStringLiteral("--playback"), QStringLiteral("--device=%1").arg(SinkName),
                     QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"),
                     QStringLiteral("--raw"), QStringLiteral("--latency-msec=50")});
    if (!m_player->waitForStarted(lqtest::scaled(5000)))
        return false;
    m_player->write(pcm);
    // The end of input comes after the bytes written above and lets pacat finish and exit, which
    // is what waitPlayed() waits for.
    m_player->closeWriteChannel();
    return true;
}

bool PulseServer::waitPlayed(int timeoutMs)
{
    // With no player there is nothing to wait for, so the result is true. The exit status is not
    // looked at, so true means that pacat ended, not that it succeeded.
    return !m_player || lqtest::waitFor([this] { return m_player->state() == QProcess::NotRunning; }, timeoutMs,
                                        QStringLiteral("the playback to end"));
}
