/*
 * Runs two kinds of child process, one dbus-daemon for the whole test process and one
 * python-dbusmock interpreter per mock object, and talks to the mock by running dbus-send.
 * startBus has to come first, because it records the address that start hands to the interpreter
 * and that dbusSend puts into its calls. start and stop both judge the mock by the same probe, a
 * GetManagedObjects call to org.bluez: start waits until it is answered, stop until it no longer
 * is. The log is read back from a file in the temporary directory of the latest start.
 */
#include "nmxblemock.h"

#include "lqtest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

namespace {

struct PrivateBus
{
    // Members are destroyed in reverse order, so the daemon's QProcess goes before the directory
    // that holds its socket.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> daemon;
    QString address;
};

PrivateBus& privateBus()
{
    // Built on first use and kept until the process exits, so NmxBleMock objects share one bus.
    static PrivateBus bus;
    return bus;
}

// Runs dbus-send against the private bus; true when the call was answered.
bool dbusSend(const QStringList& arguments)
{
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               QStringList{QStringLiteral("--bus=") + privateBus().address, QStringLiteral("--print-reply")}
                   + arguments);
    // A call that hangs is killed and reaped, and counts as not answered.
    if (!send.waitForFinished(lqtest::scaled(10000))) {
        send.kill();
        send.waitForFinished();
        return false;
    }
    // With --print-reply dbus-send waits for the reply and exits non-zero on an error reply, so
    // the exit code tells whether the call succeeded.
    return send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
}

} // namespace

bool NmxBleMock::startBus()
{
    PrivateBus& bus = privateBus();
    if (bus.daemon)
        return true;
    bus.dir = std::make_unique<QTemporaryDir>();
    bus.daemon = std::make_unique<QProcess>();
    const QString socket = bus.dir->filePath(QStringLiteral("system_bus_socket"));
    bus.daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                       QStringLiteral("--address=unix:path=") + socket});
    if (!bus.daemon->waitForStarted(lqtest::scaled(10000))) {
        QTest::qFail("dbus-daemon did not start", __FILE__, __LINE__);
        return false;
    }
    // Reads in slices of 10 ms until a whole line is there, so a partly written address is not
    // taken.
    const bool printed = lqtest::waitFor([&] {
        bus.daemon->waitForReadyRead(10);
        return bus.daemon->canReadLine();
    }, lqtest::scaled(10000), "the private bus's address");
    if (!printed)
        return false;
    bus.address = QString::fromUtf8(bus.daemon->readLine()).trimmed();
    // Changes this process's own environment, so it has to happen before the first system-bus
    // connection is made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
    return true;
}

void NmxBleMock::stopBus()
{
    PrivateBus& bus = privateBus();
    if (!bus.daemon)
        return;
    bus.daemon->terminate();
    if (!bus.daemon->waitForFinished(lqtest::scaled(5000))) {
        bus.daemon->kill();
        bus.daemon->waitForFinished();
    }
    // With the pointer cleared, a later startBus starts a new daemon with a directory and address
    // of its own.
    bus.daemon.reset();
}

NmxBleMock::~NmxBleMock()
{
    stop();
}

bool NmxBleMock::start(const QString& pty, const QJsonObject& switches)
{
    // A second start replaces the running mock; on a fresh object this does nothing.
    stop();
    m_dir = std::make_unique<QTemporaryDir>();
    m_logPath = m_dir->filePath(QStringLiteral("bluez.log"));
    QJsonObject parameters = switches;
    // Inserted after the copy, so these three values win over switches of the same name.
    parameters.insert(QStringLiteral("pty"), pty);
    parameters.insert(QStringLiteral("name"), QString::fromLatin1(kName));
    parameters.insert(QStringLiteral("address"), QString::fromLatin1(kAddress));
    m_mock = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), privateBus().address);
    m_mock->setProcessEnvironment(environment);
    m_mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, where python3-dbusmock is installed.
    m_mock->start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                   QStringLiteral("--template"), lqtest::sourcePath() + QStringLiteral("/tests/sim/nmx/nmxbluez.py"),
                   QStringLiteral("-l"), m_logPath, QStringLiteral("-p"),
                   QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    if (!m_mock->waitForStarted(lqtest::scaled(10000))) {
        QTest::qFail("the BlueZ mock did not start", __FILE__, __LINE__);
        return false;
    }
    // The mock answers only once its template has loaded.
    return lqtest::waitFor([] {
        return dbusSend({QStringLiteral("--dest=org.bluez"), QStringLiteral("/"),
                         QStringLiteral("org.freedesktop.DBus.ObjectManager.GetManagedObjects")});
    }, lqtest::scaled(20000), "the BlueZ mock to answer");
}

void NmxBleMock::stop()
{
    if (!m_mock)
        return;
    m_mock->terminate();
    if (!m_mock->waitForFinished(lqtest::scaled(5000))) {
        m_mock->kill();
        m_mock->waitForFinished();
    }
    // The directory and log path stay, so log() can still be read after a stop.
    m_mock.reset();
    // The name goes with the process; wait until the bus knows, so the next
    // mock is the one that answers.
    lqtest::waitFor([] {
        return !dbusSend({QStringLiteral("--dest=org.bluez"), QStringLiteral("/"),
                          QStringLiteral("org.freedesktop.DBus.ObjectManager.GetManagedObjects")});
    }, lqtest::scaled(20000), "the BlueZ mock to leave the bus");
}

QStringList NmxBleMock::log() const
{
    QFile file(m_logPath);
    // A log that cannot be opened looks the same as one without lines.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool NmxBleMock::callMock(const QString& method, const QStringList& arguments)
{
    // For example, ("RemoveAdapterWithDevices", {"hci0"}) is sent as
    // org.bluez.Mock.RemoveAdapterWithDevices with the argument string:hci0.
    QStringList call{QStringLiteral("--dest=org.bluez"), QStringLiteral("/"), QStringLiteral("org.bluez.Mock.") + method};
    for (const QString& argument : arguments)
        call << QStringLiteral("string:") + argument;
    return dbusSend(call);
}
