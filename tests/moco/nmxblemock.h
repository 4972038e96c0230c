#pragma once
// BlueZ mocked on a private D-Bus, for the Bluetooth LE link tests: a
// dbus-daemon of the test's own, whose address the process takes as its
// system bus, and python-dbusmock serving BlueZ with one simulated NMX
// controller in reach (tests/sim/nmx/nmxbluez.py). Qt's own BlueZ back end
// runs unchanged against it; the variable BLUETOOTH_FORCE_DBUS_LE_VERSION
// makes it choose its D-Bus back end without asking a bluetoothd.
//
// The daemon lives as long as the test process (Qt keeps its system-bus
// connection for good); the mock is started per test with its switches.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class NmxBleMock
{
public:
    static constexpr const char* kName = "NMX";
    static constexpr const char* kAddress = "00:1A:7D:DA:71:13";

    // Starts the private bus and points this process's system bus at it.
    // Call before anything touches Qt Bluetooth. False with a failure
    // recorded when the daemon does not come up.
    static bool startBus();
    static void stopBus();

    NmxBleMock() = default;
    ~NmxBleMock();

    // Serves BlueZ with the given switches (see the template) and waits until
    // it answers. `pty` empty: the controller's requests go nowhere.
    bool start(const QString& pty, const QJsonObject& switches = QJsonObject());
    void stop();

    // The mock's log: one line a method call, with its arguments.
    QStringList log() const;
    // Calls a method of the mock (BlueZ's mock interface) with string
    // arguments, e.g. ("RemoveAdapterWithDevices", {"hci0"}).
    bool callMock(const QString& method, const QStringList& arguments);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_mock;
    QString m_logPath;
};
