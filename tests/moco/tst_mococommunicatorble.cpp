// The Bluetooth LE link through Qt's own BlueZ back end, against BlueZ
// mocked on a private D-Bus with the simulated NMX controller behind the
// mocked GATT service: a whole bus comes up over it as over a serial port,
// and what the link does when the device, the service, the connection or
// the adapter misbehave.

#include "lqtest.h"
#include "signallog.h"

#include "core/threadworker.h"
#include "moco/mocobus.h"
#include "moco/mococommand.h"
#include "moco/mococommunicatorble.h"
#include "moco/mocodevicenmx.h"
#include "moco/mocoitem.h"
#include "moco/mocomanager.h"

#include "nmxblemock.h"
#include "nmxreplytime.h"
#include "nmxtestbus.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QPointer>
#include <QSignalSpy>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Links, buses and scans are all looked up by this pair, and a device counts only if both the name
// and the address match.
const QString kName = QString::fromLatin1(NmxBleMock::kName);
const QString kAddress = QString::fromLatin1(NmxBleMock::kAddress);

// Runs a scan until the mocked controller has been reported.
bool scanForController()
{
    MocoManager* manager = MocoManager::instance();
    // The spy is attached before the scan starts, so a report made straight away is not missed. It
    // is new for each call, so reports of an earlier scan never satisfy a later one.
    QSignalSpy reports(manager, &MocoManager::bleDeviceDiscovered);
    manager->startBleScan();
    const bool found = lqtest::waitFor([&] {
        for (const QList<QVariant>& report : reports) {
            if (report.at(0).toString() == kName && report.at(1).toString() == kAddress)
                return true;
        }
        return false;
    }, lqtest::scaled(20000), "the scan to report the controller");
    // Stopped whether or not the controller turned up, so a failed scan does not run on into the
    // next test.
    manager->stopBleScan();
    return found;
}

// The calls of one method in the mock's log ("<time> <method> <arguments>").
QStringList calls(const QStringList& log, const QString& method)
{
    // The leading part skips the time, and the tail demands a space or the end of the line. Asking
    // for "Connect" thus counts neither "Disconnect" nor a longer name that starts with "Connect".
    // The method name goes into the pattern unescaped, so it must hold no regular expression
    // characters.
    const QRegularExpression call(QStringLiteral("^\\S+ ") + method + QStringLiteral("(\\s|$)"));
    QStringList out;
    for (const QString& line : log) {
        if (call.match(line).hasMatch())
            out << line;
    }
    return out;
}

// The simulated controller behind the mocked BlueZ, scanned for.
bool startController(NmxSimulator& sim, NmxBleMock& mock, const QJsonObject& switches = QJsonObject())
{
    QString error;
    if (!sim.start(&error)) {
        // qFail() only records the failure and does not leave the function, hence the explicit
        // return. The caller's own QVERIFY then ends the test.
        QTest::qFail(qPrintable(QStringLiteral("simulator: ") + error), __FILE__, __LINE__);
        return false;
    }
    // The mock needs the simulator's slave path, so the simulator has to be running first. The
    // scan is skipped when the mock did not start, which saves waiting out its time limit.
    return mock.start(sim.slavePath(), switches) && scanForController();
}

// A test bus over Bluetooth LE to the scanned controller, its device up.
bool openBleBus(NmxTestBus& t, NmxBleMock& mock)
{
    if (!t.startSimulator() || !mock.start(t.sim().slavePath()) || !scanForController())
        return false;
    // The bus has to be told its transport before it is opened. The scan above comes earlier
    // still, because a link only connects to a device that a scan has found.
    t.useBle(kName, kAddress);
    t.openBus();
    return t.waitForDevice();
}

// A link made and started on a thread of its own, as the bus does it.
struct LinkUnderTest
{
    // A plain pointer, because the link lives on another thread: the destructor hands it to
    // deleteLater() instead of deleting it from here.
    MocoCommunicatorBle* link = nullptr;
    std::unique_ptr<lqtest::SignalLog> initialized;
    std::unique_ptr<lqtest::SignalLog> errors;

    explicit LinkUnderTest(const QString& name = kName, const QString& address = kAddress)
    {
        link = new MocoCommunicatorBle(name, address);
        // Both logs are attached before the link is started. From then on it can report from its
        // own thread at any moment, and a report sent earlier than the connection would be lost.
        initialized = std::make_unique<lqtest::SignalLog>(link, &MocoCommunicatorBase::isInitializedChanged);
        errors = std::make_unique<lqtest::SignalLog>(link, &MocoCommunicatorBase::communicatorError);
        new ThreadWorker(MocoCommunicatorBle::threadName(name), link);
        link->startCommunicator();
    }
    ~LinkUnderTest()
    {
        // Both guards are taken while the link still exists. After deleteLater() its thread may
        // delete it at any time, and link->thread() could no longer be asked.
        QPointer<QObject> guard(link);
        QPointer<QThread> thread = link->thread();
        link->stopCommunicator();
        link->deleteLater();
        // Waits for the thread as well as the link, so neither is still busy with the mock when
        // the test goes on to take that down.
        lqtest::waitFor([&] { return guard.isNull() && thread.isNull(); }, lqtest::scaled(20000),
                        "the link and its thread to go");
    }
    // Returns on the first report of either kind, up or down, so callers follow it with reported()
    // to learn which one came.
    bool waitForReport()
    {
        return lqtest::waitFor([this] { return initialized->count() > 0; }, lqtest::scaled(20000),
                               "the link's report");
    }
    // Looks at the last report only; argument 0 is the communicator and argument 1 the state.
    // Without a report the answer is false for both values of `up`, so reported(false) says more
    // than !reported(true).
    bool reported(bool up) const
    {
        const QList<QVariantList> reports = initialized->calls();
        return !reports.isEmpty() && reports.last().at(1).toBool() == up;
    }
};

} // namespace

// The tests share one private bus and one MocoManager, while each starts its own mock. Where a
// LinkUnderTest is used, it is declared after the simulator and the mock: locals are destroyed in
// reverse order, so the link goes while both are still there.
class TestMocoCommunicatorBle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wholeBusOverBle();
    void managerListsABleBusAndItsDevice();
    void noServiceIsNotInitialised_data();
    void noServiceIsNotInitialised();
    void splitAndStrayRepliesAreCut();
    void notificationsOnAnotherCharacteristicOnlyRenewActivity();
    void unscannedDeviceIsNeverConnected();
    void refusedConnectionDropsTheBus();
    void disconnectMidCommandFreesTheCaller();
    void adapterRemovedEndsTheLink();
    void scanReportsEveryTime();
    void findDeviceInList_data();
    void findDeviceInList();
    void noAdapterFindsNothingQuietly_data();
    void noAdapterFindsNothingQuietly();
};

void TestMocoCommunicatorBle::initTestCase()
{
    QVERIFY(NmxBleMock::startBus());
    // The buses the manager opens; the bare links of the tests below keep
    // the transport's own wait, which some of them run into.
    MocoManager::instance()->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
}

void TestMocoCommunicatorBle::cleanupTestCase()
{
    // Reverse of the set-up: the manager goes while the private bus it has been using is still up.
    delete MocoManager::instance();
    NmxBleMock::stopBus();
}

void TestMocoCommunicatorBle::wholeBusOverBle()
{
    NmxTestBus t;
    NmxBleMock mock;
    QVERIFY(openBleBus(t, mock));
    QVERIFY(t.bus()->isBle());
    QCOMPARE(t.bus()->communicator()->communicatorName(), kName);
    const int counts[3] = {0, 0, 0};
    QStringList expected{NmxTestBus::entry(0, 1, NmxTestBus::u8(2))};
    // The log is compared as a whole, so an extra request, a missing one or a different order
    // fails the test.
    expected += NmxTestBus::startupLog(counts);
    QCOMPARE(t.log(), expected);
    QCOMPARE(t.nmx()->deviceName(), QStringLiteral("OMAXISVX"));

    // Every request went as a write without response, and notifications
    // were switched on through the configuration descriptor.
    const QStringList log = mock.log();
    const QStringList writes = calls(log, QStringLiteral("WriteValue"));
    // As many writes as logged requests: none was split over several writes or sent twice.
    QCOMPARE(writes.size(), expected.size());
    for (const QString& write : writes)
        QVERIFY2(write.contains(QLatin1String("\"type\": \"command\"")), qPrintable(write));
    QCOMPARE(calls(log, QStringLiteral("StartNotify")).size(), 1);
    QCOMPARE(calls(log, QStringLiteral("Connect")).size(), 1);
    QVERIFY(t.closeBus());
}

void TestMocoCommunicatorBle::managerListsABleBusAndItsDevice()
{
    NmxSimulator sim;
    NmxBleMock mock;
    QVERIFY(startController(sim, mock));
    MocoManager* manager = MocoManager::instance();
    QVERIFY(manager->connectBus(kName, kName, kAddress, MOCO_BLE, 3, QString()));
    // Chosen again from the scan's list while it opens: refused.
    QVERIFY(!manager->connectBus(kName, kName, kAddress, MOCO_BLE, 3, QString()));
    QVERIFY(lqtest::waitFor([&] { return manager->busDevices().size() == 1; }, lqtest::scaled(20000),
                            "the Bluetooth LE bus's device to be listed"));
    QCOMPARE(manager->activeBuses().size(), 1);
    MocoItem* busItem = manager->activeBuses().first();
    QCOMPARE(busItem->connectionType(), int(MOCO_BLE));
    QCOMPARE(busItem->address(), kAddress);
    QCOMPARE(busItem->itemName(), kName);
    MocoItem* deviceItem = manager->busDevices().first();
    QCOMPARE(deviceItem->connectionType(), int(MOCO_BLE));
    QCOMPARE(deviceItem->deviceType(), int(MOCO_DEVICE_NMX));
    // The two items carry different addresses: the bus item has the Bluetooth address, the device
    // item the 3 passed to connectBus(), as text.
    QCOMPARE(deviceItem->address(), QStringLiteral("3"));

    // Guarded pointers taken before the removal. The manager's list is expected to be empty as
    // soon as removeBusItem() returns, but the bus and its link may take longer to go, so those
    // are waited for.
    QPointer<MocoBus> bus = manager->bus(kAddress);
    QPointer<QObject> link = bus->communicator();
    QCOMPARE(link->thread()->objectName(), QStringLiteral("moco BLE NMX"));
    manager->removeBusItem(busItem);
    QVERIFY(manager->activeBuses().isEmpty());
    QVERIFY(lqtest::waitFor([&] { return bus.isNull() && link.isNull(); }, lqtest::scaled(20000),
                            "the bus and its link to go"));
    // Still a single connection: the refused second connectBus() did not reach the device.
    QCOMPARE(calls(mock.log(), QStringLiteral("Connect")).size(), 1);
}

void TestMocoCommunicatorBle::noServiceIsNotInitialised_data()
{
    // Names the mock's switch that the test sets to false; the rest of the mocked controller stays
    // as usual.
    QTest::addColumn<QString>("switchName");
    QTest::newRow("no motion-control service") << "service";
    QTest::newRow("no configuration descriptor") << "descriptor";
}

void TestMocoCommunicatorBle::noServiceIsNotInitialised()
{
    QFETCH(QString, switchName);
    NmxSimulator sim;
    NmxBleMock mock;
    QVERIFY(startController(sim, mock, QJsonObject{{switchName, false}}));
    // Announced before the link is made, since the warning comes once the link is started. QTest
    // also fails the test if the announced message never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Bluetooth LE link not usable"));
    LinkUnderTest l;
    QVERIFY(l.waitForReport());
    QVERIFY(l.reported(false));
    // An unusable device is told through isInitializedChanged(false) alone. communicatorError
    // stays silent here, unlike when a connection is dropped.
    QCOMPARE(l.errors->count(), 0);
    // The one Connect shows that the link did get to the device and gave up afterwards, on what it
    // found there.
    QCOMPARE(calls(mock.log(), QStringLiteral("Connect")).size(), 1);
}

void TestMocoCommunicatorBle::splitAndStrayRepliesAreCut()
{
    NmxSimulator sim;
    NmxBleMock mock;
    QVERIFY(startController(sim, mock));
    LinkUnderTest l;
    QVERIFY(l.waitForReport());
    QVERIFY(l.reported(true));

    // Both faults run over the same link, so the second round also shows that the first left
    // nothing behind that spoils a later reply.
    for (NmxSimulator::Fault fault : {NmxSimulator::Fault::SplitReply, NmxSimulator::Fault::StrayBytes}) {
        sim.queueFault(fault);
        MocoCommand name(3, 0, MocoBus::kIdentityCommand);
        name.appendUInt8(MocoBus::kIdentityName);
        bool sent = false;
        // sendCommand() blocks until the command has ended, so it runs on a thread of its own
        // while this one waits. `sent` is a plain bool, which is fine because it is read only
        // after join().
        std::thread sender([&] { sent = l.link->sendCommand(&name); });
        const bool done = lqtest::waitFor([&] { return name.isFinished(); }, lqtest::scaled(20000), "the reply");
        // Joined before any check: a failing QVERIFY returns from the function, and destroying a
        // std::thread that is still joinable terminates the program.
        sender.join();
        QVERIFY(done);
        QVERIFY(sent);
        QVERIFY(!name.isError());
        QVERIFY(name.isReplyValid());
        QCOMPARE(name.value().toString(), QStringLiteral("OMAXISVX"));
    }
}

void TestMocoCommunicatorBle::notificationsOnAnotherCharacteristicOnlyRenewActivity()
{
    NmxSimulator sim;
    NmxBleMock mock;
    QVERIFY(startController(sim, mock, QJsonObject{{"other_notify", true}}));
    LinkUnderTest l;
    QVERIFY(l.waitForReport());
    QVERIFY(l.reported(true));
    MocoCommand name(3, 0, MocoBus::kIdentityCommand);
    name.appendUInt8(MocoBus::kIdentityName);
    std::thread sender([&] { l.link->sendCommand(&name); });
    const bool done = lqtest::waitFor([&] { return name.isFinished(); }, lqtest::scaled(20000), "the time-out");
    sender.join();
    QVERIFY(done);
    // The controller answered, but not where replies are read: nothing was
    // taken as a reply, and the command ended by its time-out (perhaps
    // before the simulator's thread read the request).
    QVERIFY(sim.waitForRequests(1, lqtest::scaled(5000)));
    // Exactly one request: the command was not sent again after its time-out.
    QCOMPARE(sim.requestCount(), 1);
    QVERIFY(name.isError());
    // Tells the time-out apart from an error reply, which would have brought a header.
    QVERIFY(!name.hasReplyHeader());
}

void TestMocoCommunicatorBle::unscannedDeviceIsNeverConnected()
{
    NmxSimulator sim;
    NmxBleMock mock;
    QVERIFY(startController(sim, mock));
    // Known name, other address; and the reverse.
    for (const auto& device : {qMakePair(kName, QStringLiteral("00:1A:7D:DA:71:14")),
                               qMakePair(QStringLiteral("NMX2"), kAddress)}) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not among the scanned devices"));
        LinkUnderTest l(device.first, device.second);
        // The lookup has already failed by now; the link still has to report itself down so that
        // whoever waits for it is not left hanging.
        QVERIFY(!l.link->hasDevice());
        QVERIFY(l.waitForReport());
        QVERIFY(l.reported(false));
    }
    // Read after both rounds, so it covers both half-matching devices: neither led to a connection
    // attempt.
    QCOMPARE(calls(mock.log(), QStringLiteral("Connect")).size(), 0);
}

void TestMocoCommunicatorBle::refusedConnectionDropsTheBus()
{
    NmxSimulator sim;
    NmxBleMock mock;
    QVERIFY(startController(sim, mock, QJsonObject{{"refuse_connect", true}}));
    MocoManager* manager = MocoManager::instance();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("link failed"));
    QVERIFY(manager->connectBus(kName, kName, kAddress, MOCO_BLE, 3, QString()));
    // Guarded, because the bus is expected to disappear without the test removing it: the manager
    // drops it after the error.
    QPointer<MocoBus> bus = manager->bus(kAddress);
    QVERIFY(bus);
    QSignalSpy busError(bus.data(), &MocoBus::busError);
    QVERIFY(lqtest::waitFor([&] { return bus.isNull(); }, lqtest::scaled(20000), "the refused bus to go"));
    QCOMPARE(busError.count(), 1);
    QVERIFY(!manager->isBusOpen(kAddress));
    QVERIFY(manager->activeBuses().isEmpty());
    // Qt's back end may ask once more before it gives up.
    QVERIFY(!calls(mock.log(), QStringLiteral("Connect")).isEmpty());
}

void TestMocoCommunicatorBle::disconnectMidCommandFreesTheCaller()
{
    NmxSimulator sim;
    QVERIFY(sim.start());
    NmxBleMock mock;
    // The first request is not passed on: the connection drops instead.
    QVERIFY(mock.start(sim.slavePath(), QJsonObject{{"drop_after", 1}}));
    QVERIFY(scanForController());
    LinkUnderTest l;
    QVERIFY(l.waitForReport());
    QVERIFY(l.reported(true));
    MocoCommand name(3, 0, MocoBus::kIdentityCommand);
    name.appendUInt8(MocoBus::kIdentityName);
    // Far longer than the test waits: only the end of the link frees it.
    name.setTimeout(3600 * 1000);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("link failed"));
    std::thread sender([&] { l.link->sendCommand(&name); });
    const bool done = lqtest::waitFor([&] { return name.isFinished(); }, lqtest::scaled(20000),
                                      "the caller to be freed");
    if (!done) {
        // Without this a failed wait would leave join() blocked for up to the hour set above (3600
        // * 1000 ms). Stopping the link releases the sender, and the failure is then reported by
        // the check on `done`.
        l.link->stopCommunicator();
    }
    sender.join();
    QVERIFY(done);
    QVERIFY(name.isError());
    QCOMPARE(l.errors->count(), 1);
    QVERIFY(l.reported(false));
    QVERIFY(!l.link->isInitialized());
    // The simulator saw nothing, so the error comes from the lost connection and not from a reply.
    QCOMPARE(sim.requestCount(), 0);
    // Refused at once afterwards.
    MocoCommand next(3, 0, MocoBus::kIdentityCommand);
    // Called directly from this thread, as a link that is down refuses the command without
    // waiting.
    QVERIFY(!l.link->sendCommand(&next));
}

void TestMocoCommunicatorBle::adapterRemovedEndsTheLink()
{
    NmxTestBus t;
    NmxBleMock mock;
    QVERIFY(openBleBus(t, mock));
    QSignalSpy busError(t.bus(), &MocoBus::busError);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("link failed"));
    QVERIFY(mock.callMock(QStringLiteral("RemoveAdapterWithDevices"), {QStringLiteral("hci0")}));
    QVERIFY(lqtest::waitFor([&] { return busError.count() > 0; }, lqtest::scaled(20000), "the bus's error"));
    // The link tells its error first and marks itself down after, on its
    // own thread: the bus may pass the error on before the link reads as
    // down.
    QVERIFY(lqtest::waitFor([&] { return !t.bus()->communicator()->isInitialized(); }, lqtest::scaled(5000),
                            "the link down"));
    // Counted again after the link has gone down: that step must not add a second error.
    QCOMPARE(busError.count(), 1);
    // The device finds the link gone at its next request.
    MocoCommand next(3, 0, MocoBus::kIdentityCommand);
    QVERIFY(!t.bus()->communicator()->sendCommand(&next));
    // The failed bus is still there, because this test opened it itself and not through the
    // manager, so it is closed here.
    QVERIFY(t.closeBus());
}

void TestMocoCommunicatorBle::scanReportsEveryTime()
{
    NmxBleMock mock;
    QVERIFY(mock.start(QString()));
    QVERIFY(scanForController());
    // The second scan must report the controller again although the manager already knows it,
    // otherwise a device could be chosen only after the first scan.
    QVERIFY(scanForController());
    // The caller owns the returned object, hence the scoped pointer.
    QScopedPointer<QBluetoothDeviceInfo> found(MocoManager::instance()->findBleDevice(kName, kAddress));
    QVERIFY(found);
    QCOMPARE(found->address().toString(), kAddress);
}

void TestMocoCommunicatorBle::findDeviceInList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("expected"); // index in the list, -1 for none
    QTest::newRow("name and address") << "NMX" << "00:1A:7D:DA:71:13" << 0;
    QTest::newRow("name matches, address differs") << "NMX" << "00:1A:7D:DA:71:99" << -1;
    QTest::newRow("address matches, name differs") << "NMX2" << "00:1A:7D:DA:71:13" << -1;
    QTest::newRow("case differs") << "nmx" << "00:1A:7D:DA:71:13" << -1;
    QTest::newRow("address in lower case") << "NMX" << "00:1a:7d:da:71:13" << -1;
    QTest::newRow("two matches: the first") << "Slider" << "11:22:33:44:55:66" << 2;
}

void TestMocoCommunicatorBle::findDeviceInList()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, expected);
    // The first two entries share the name "NMX" and differ only in the last address byte, so a
    // search by name alone would give a result for the row ending in 99, which expects none.
    const QList<QBluetoothDeviceInfo> devices{
        QBluetoothDeviceInfo(QBluetoothAddress(QStringLiteral("00:1A:7D:DA:71:13")), QStringLiteral("NMX"), 0),
        QBluetoothDeviceInfo(QBluetoothAddress(QStringLiteral("00:1A:7D:DA:71:14")), QStringLiteral("NMX"), 0),
        QBluetoothDeviceInfo(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), QStringLiteral("Slider"), 1),
        QBluetoothDeviceInfo(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), QStringLiteral("Slider"), 2),
    };
    QScopedPointer<QBluetoothDeviceInfo> found(MocoManager::findInList(devices, name, address));
    if (expected < 0) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(found->name(), devices.at(expected).name());
    QCOMPARE(found->address(), devices.at(expected).address());
    QCOMPARE(found->serviceClasses(), devices.at(expected).serviceClasses());
}

void TestMocoCommunicatorBle::noAdapterFindsNothingQuietly_data()
{
    QTest::addColumn<bool>("bluez");
    // This row starts the mock with its adapter switched off; the other never starts the mock, so
    // nothing on the bus answers for BlueZ.
    QTest::newRow("BlueZ without an adapter") << true;
    QTest::newRow("no BlueZ on the bus") << false;
}

void TestMocoCommunicatorBle::noAdapterFindsNothingQuietly()
{
    QFETCH(bool, bluez);
    NmxBleMock mock;
    if (bluez)
        QVERIFY(mock.start(QString(), QJsonObject{{"adapter", false}}));
    MocoManager* manager = MocoManager::instance();
    QSignalSpy reports(manager, &MocoManager::bleDeviceDiscovered);
    manager->startBleScan();
    // Fetched after startBleScan(), so it is there even if that call is what creates it.
    auto* agent = manager->findChild<QBluetoothDeviceDiscoveryAgent*>();
    QVERIFY(agent);
    // The scan has to end by itself. The error is therefore checked before stopBleScan(), which
    // could otherwise be the reason for the agent being idle.
    QVERIFY(lqtest::waitFor([agent] { return !agent->isActive(); }, lqtest::scaled(20000),
                            "the scan to end with its error"));
    QVERIFY(agent->error() != QBluetoothDeviceDiscoveryAgent::NoError);
    manager->stopBleScan();
    QCOMPARE(reports.count(), 0);
    // In a full run earlier tests have found this very controller through the same manager, so a
    // null result also shows that old finds do not outlive a new scan.
    QScopedPointer<QBluetoothDeviceInfo> found(manager->findBleDevice(kName, kAddress));
    QVERIFY(!found);
}

LQ_TEST_MAIN_CORE(TestMocoCommunicatorBle)
#include "tst_mococommunicatorble.moc"
