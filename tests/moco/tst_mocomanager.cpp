// The motion-control manager as the window uses it at every start: made
// through instance(), adopted by the window and deleted with it. On a machine
// without a Bluetooth stack (like this one) that must stay silent.
//
// Its buses, on simulated controllers behind pseudo-terminals: a bus is
// listed once it came up and becomes the selected one, the selection's
// devices are listed, failures and closes take a bus out of every table, and
// one address never holds two buses.

#include "lqtest.h"

#include "moco/mocobus.h"
#include "moco/mococommunicatorbase.h"
#include "moco/mocodevicebase.h"
#include "moco/mocoitem.h"
#include "moco/mocomanager.h"
#include "core/singleton.h"

#include "nmxreplytime.h"
#include "nmxsimulator.h"

#include <QBluetoothDeviceInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages << message;
    g_previousHandler(type, context, message);
}

// A running simulated controller; false with a failure recorded when the
// system gives no pseudo-terminal.
bool startSim(NmxSimulator& sim)
{
    QString error;
    if (!sim.start(&error)) {
        QTest::qFail(qPrintable(QStringLiteral("simulator: ") + error), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A manager whose links give the simulated controller the time a loaded
// machine needs to answer (nmxreplytime.h).
std::unique_ptr<MocoManager> relaxedManager()
{
    auto manager = std::make_unique<MocoManager>();
    manager->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
    return manager;
}

bool connectTo(MocoManager& manager, const NmxSimulator& sim)
{
    return manager.connectBus(QStringLiteral("NMX on ") + sim.slavePath(), QStringLiteral("simulated controller"),
                              sim.slavePath(), MOCO_SERIAL, 3, QString());
}

bool waitForActive(MocoManager& manager, int count)
{
    return lqtest::waitFor([&] { return manager.activeBuses().size() == count; }, lqtest::scaled(20000),
                           QStringLiteral("%1 active buses").arg(count));
}

bool waitForDevices(MocoBus* bus)
{
    return lqtest::waitFor([bus] { return bus && !bus->devices().isEmpty(); }, lqtest::scaled(20000),
                           "the bus's device");
}

// Deletes the manager and waits until every bus's link and device threads
// ended, so the next test starts clean.
bool deleteManager(std::unique_ptr<MocoManager>& manager)
{
    QList<QPointer<QObject>> watched;
    for (MocoItem* item : manager->activeBuses()) {
        if (auto* bus = qobject_cast<MocoBus*>(item->object())) {
            if (MocoCommunicatorBase* link = bus->communicator())
                watched << QPointer<QObject>(link);
            for (MocoDeviceBase* device : bus->devices())
                watched << QPointer<QObject>(device);
        }
    }
    manager.reset();
    return lqtest::waitFor([&] {
        for (const QPointer<QObject>& object : watched) {
            if (object)
                return false;
        }
        return true;
    }, lqtest::scaled(20000), "the buses' links and devices to end");
}

} // namespace

class TestMocoManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAndEndsQuietlyWithTheWindow();
    void busIsListedAndSelectedWithItsDevice();
    void closingAnyBusClearsTheSelection();
    void failedFirstReportFreesThePort();
    void busWhoseProbeFindsNothingGoes();
    void selectionRules();
    void deviceOfAnUnselectedBusIsListedOnceSelected();
    void sameAddressConnectedTwice();
    void replyTimeReachesEveryLink();
};

void TestMocoManager::startsAndEndsQuietlyWithTheWindow()
{
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(collectMessages);

    auto* window = new QObject;
    QPointer<MocoManager> manager(MocoManager::instance());
    QVERIFY(manager);
    QCOMPARE(MocoManager::instance(), manager.data());
    manager->setParent(window);
    QCoreApplication::processEvents();

    // No scan has run, so no device can be found by name.
    QScopedPointer<QBluetoothDeviceInfo> found(manager->findBleDevice(QStringLiteral("NMX"),
                                                                      QStringLiteral("00:11:22:33:44:55")));
    QVERIFY(!found);

    // The window deletes the manager; the accessor must not hand out the
    // deleted object afterwards.
    delete window;
    QVERIFY(!manager);
    QCOMPARE(SingletonHolder<MocoManager>::peek(), nullptr);
    QPointer<MocoManager> second(MocoManager::instance());
    QVERIFY(second);
    delete second.data();

    qInstallMessageHandler(g_previousHandler);
    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
}

void TestMocoManager::busIsListedAndSelectedWithItsDevice()
{
    NmxSimulator sim;
    QVERIFY(startSim(sim));
    auto manager = relaxedManager();
    QSignalSpy busesChanged(manager.get(), &MocoManager::activeBusesChanged);
    QSignalSpy selection(manager.get(), &MocoManager::activeBusChanged);
    QVERIFY(connectTo(*manager, sim));
    QVERIFY(manager->isBusOpen(sim.slavePath()));
    // Nothing is listed until the bus reports.
    QVERIFY(manager->activeBuses().isEmpty());
    QVERIFY(waitForActive(*manager, 1));
    QCOMPARE(busesChanged.count(), 1);
    MocoItem* item = manager->activeBuses().first();
    QCOMPARE(item->itemName(), QStringLiteral("NMX on ") + sim.slavePath());
    QCOMPARE(item->itemDescription(), QStringLiteral("simulated controller"));
    QCOMPARE(item->address(), sim.slavePath());
    QCOMPARE(item->connectionType(), int(MOCO_SERIAL));
    QCOMPARE(item->deviceType(), 0);
    QCOMPARE(item->object(), manager->bus(sim.slavePath()));
    QCOMPARE(manager->activeBus(), sim.slavePath());
    QCOMPARE(selection.count(), 1);

    QVERIFY(lqtest::waitFor([&] { return manager->busDevices().size() == 1; }, lqtest::scaled(20000),
                            "the selected bus's device to be listed"));
    MocoItem* device = manager->busDevices().first();
    QCOMPARE(device->itemName(), QStringLiteral("OMAXISVX"));
    QCOMPARE(device->address(), QStringLiteral("3"));
    QCOMPARE(device->connectionType(), int(MOCO_SERIAL));
    QCOMPARE(device->deviceType(), int(MOCO_DEVICE_NMX));
    auto* deviceObject = qobject_cast<MocoDeviceBase*>(device->object());
    QVERIFY(deviceObject);
    QCOMPARE(device->itemDescription(), QString::number(deviceObject->deviceVersion()));
    QVERIFY(deleteManager(manager));
}

void TestMocoManager::closingAnyBusClearsTheSelection()
{
    NmxSimulator first;
    NmxSimulator second;
    QVERIFY(startSim(first));
    QVERIFY(startSim(second));
    auto manager = relaxedManager();
    QVERIFY(connectTo(*manager, first));
    QVERIFY(waitForActive(*manager, 1));
    QVERIFY(connectTo(*manager, second));
    QVERIFY(waitForActive(*manager, 2));
    QVERIFY(waitForDevices(manager->bus(first.slavePath())));
    QVERIFY(waitForDevices(manager->bus(second.slavePath())));
    manager->setActiveBus(first.slavePath());
    QCOMPARE(manager->busDevices().size(), 1);

    QSignalSpy devicesChanged(manager.get(), &MocoManager::busDevicesChanged);
    QPointer<MocoBus> closed = manager->bus(second.slavePath());
    MocoItem* secondItem = manager->activeBuses().at(1);
    QCOMPARE(secondItem->address(), second.slavePath());
    manager->removeBusItem(secondItem);
    // The other bus was selected; the selection is cleared all the same.
    QCOMPARE(manager->activeBus(), QString());
    QVERIFY(manager->busDevices().isEmpty());
    QCOMPARE(devicesChanged.count(), 1);
    QCOMPARE(manager->activeBuses().size(), 1);
    QVERIFY(!manager->isBusOpen(second.slavePath()));
    QVERIFY(manager->isBusOpen(first.slavePath()));
    // Removing it again does nothing; the bus is deleted once.
    manager->removeBusItem(secondItem);
    QCOMPARE(manager->activeBuses().size(), 1);
    QVERIFY(lqtest::waitFor([&] { return closed.isNull(); }, lqtest::scaled(20000), "the closed bus to go"));
    QVERIFY(deleteManager(manager));
}

void TestMocoManager::failedFirstReportFreesThePort()
{
    auto manager = relaxedManager();
    QSignalSpy busesChanged(manager.get(), &MocoManager::activeBusesChanged);
    const QString missing = QStringLiteral("/dev/lq-no-such-port");
    QVERIFY(manager->connectBus(QStringLiteral("ttyX"), QStringLiteral("no port"), missing, MOCO_SERIAL, 3, QString()));
    QPointer<MocoBus> bus = manager->bus(missing);
    QVERIFY(bus);
    QVERIFY(lqtest::waitFor([&] { return !manager->isBusOpen(missing); }, lqtest::scaled(20000),
                            "the failed bus to leave the table"));
    QVERIFY(lqtest::waitFor([&] { return bus.isNull(); }, lqtest::scaled(20000), "the failed bus to be deleted"));
    QCOMPARE(busesChanged.count(), 0);
    QVERIFY(manager->activeBuses().isEmpty());
    QCOMPARE(manager->activeBus(), QString());
}

void TestMocoManager::busWhoseProbeFindsNothingGoes()
{
    NmxSimulator sim;
    NmxSimulator::AimedFault silence;
    silence.subAddress = 0;
    silence.command = MocoBus::kIdentityCommand;
    silence.aim = NmxSimulator::Aim::Silence;
    sim.aimFault(silence);
    QVERIFY(startSim(sim));
    auto manager = std::make_unique<MocoManager>();
    QVERIFY(connectTo(*manager, sim));
    QVERIFY(waitForActive(*manager, 1));
    QPointer<MocoBus> bus = manager->bus(sim.slavePath());
    QPointer<QObject> link = bus->communicator();
    QVERIFY(lqtest::waitFor([&] { return manager->activeBuses().isEmpty(); }, lqtest::scaled(20000),
                            "the bus without a device to close"));
    QVERIFY(!manager->isBusOpen(sim.slavePath()));
    QCOMPARE(manager->activeBus(), QString());
    QVERIFY(lqtest::waitFor([&] { return bus.isNull() && link.isNull(); }, lqtest::scaled(20000),
                            "the closed bus and its link to be deleted"));
    // The port is offered again, and a new bus to it comes up.
    sim.clearFaults();
    QVERIFY(connectTo(*manager, sim));
    QVERIFY(waitForActive(*manager, 1));
    QVERIFY(deleteManager(manager));
}

void TestMocoManager::selectionRules()
{
    NmxSimulator sim;
    QVERIFY(startSim(sim));
    auto manager = relaxedManager();
    QVERIFY(connectTo(*manager, sim));
    QVERIFY(waitForActive(*manager, 1));
    QVERIFY(lqtest::waitFor([&] { return manager->busDevices().size() == 1; }, lqtest::scaled(20000),
                            "the device to be listed"));
    QSignalSpy selection(manager.get(), &MocoManager::activeBusChanged);
    QSignalSpy devicesChanged(manager.get(), &MocoManager::busDevicesChanged);
    MocoItem* listed = manager->busDevices().first();
    manager->setActiveBus(sim.slavePath());
    QCOMPARE(selection.count(), 0);
    QCOMPARE(devicesChanged.count(), 0);
    QCOMPARE(manager->busDevices().first(), listed); // not rebuilt

    manager->setActiveBus(QStringLiteral("no bus here"));
    QCOMPARE(selection.count(), 1);
    QCOMPARE(devicesChanged.count(), 1);
    QVERIFY(manager->busDevices().isEmpty());
    QCOMPARE(manager->activeBus(), QStringLiteral("no bus here"));
    QVERIFY(deleteManager(manager));
}

void TestMocoManager::deviceOfAnUnselectedBusIsListedOnceSelected()
{
    NmxSimulator sim;
    // The device's start-up is held up a little, so the selection can be
    // cleared between the bus coming up and its device being announced.
    NmxSimulator::AimedFault late;
    late.subAddress = 0;
    late.command = 101;
    late.aim = NmxSimulator::Aim::Late;
    late.value = 150;
    late.times = 1;
    sim.aimFault(late);
    QVERIFY(startSim(sim));
    auto manager = relaxedManager();
    QVERIFY(connectTo(*manager, sim));
    QVERIFY(waitForActive(*manager, 1));
    MocoBus* bus = manager->bus(sim.slavePath());
    QVERIFY(bus->devices().isEmpty());
    manager->setActiveBus(QString());
    bool added = false;
    connect(bus, &MocoBus::deviceAdded, this, [&] { added = true; });
    QVERIFY(lqtest::waitFor([&] { return added; }, lqtest::scaled(20000), "the device to be announced"));
    QVERIFY(manager->busDevices().isEmpty());
    manager->setActiveBus(sim.slavePath());
    QCOMPARE(manager->busDevices().size(), 1);
    QCOMPARE(manager->busDevices().first()->deviceType(), int(MOCO_DEVICE_NMX));
    QVERIFY(deleteManager(manager));
}

void TestMocoManager::sameAddressConnectedTwice()
{
    NmxSimulator sim;
    QVERIFY(startSim(sim));
    auto manager = relaxedManager();
    QVERIFY(connectTo(*manager, sim));
    QPointer<MocoBus> first = manager->bus(sim.slavePath());
    // While the first is opening, and once it is active.
    QVERIFY(!connectTo(*manager, sim));
    QCOMPARE(manager->bus(sim.slavePath()), first.data());
    QVERIFY(waitForActive(*manager, 1));
    QVERIFY(!connectTo(*manager, sim));
    QCOMPARE(manager->bus(sim.slavePath()), first.data());
    QCOMPARE(manager->findChildren<MocoBus*>().size(), 1);
    QVERIFY(waitForDevices(first));

    // Closed by the user: the one bus and its item go, once.
    MocoItem* item = manager->activeBuses().first();
    QPointer<MocoItem> itemGuard(item);
    QPointer<QObject> link = first->communicator();
    manager->removeBusItem(item);
    QVERIFY(!manager->isBusOpen(sim.slavePath()));
    QVERIFY(lqtest::waitFor([&] { return first.isNull() && itemGuard.isNull(); }, lqtest::scaled(20000),
                            "the bus and its item to be deleted"));
    // The address is free again (once the old link let go of the port).
    QVERIFY(lqtest::waitFor([&] { return link.isNull(); }, lqtest::scaled(20000), "the old link to go"));
    QVERIFY(connectTo(*manager, sim));
    QVERIFY(waitForActive(*manager, 1));
    QVERIFY(deleteManager(manager));
}

void TestMocoManager::replyTimeReachesEveryLink()
{
    NmxSimulator first;
    NmxSimulator second;
    QVERIFY(startSim(first));
    QVERIFY(startSim(second));
    auto manager = std::make_unique<MocoManager>();
    QCOMPARE(manager->linkTimeout(), quint64(0));
    QVERIFY(connectTo(*manager, first));
    MocoBus* firstBus = manager->bus(first.slavePath());
    QVERIFY(firstBus && firstBus->communicator());
    // Unless asked otherwise, a link waits as long as in the field.
    QCOMPARE(firstBus->communicator()->linkTimeout(), MocoCommunicatorBase::kSerialLinkTimeout);

    // A bus already open takes the new time, and so does the next one.
    manager->setLinkTimeout(4321);
    QCOMPARE(firstBus->linkTimeout(), quint64(4321));
    QCOMPARE(firstBus->communicator()->linkTimeout(), quint64(4321));
    QVERIFY(connectTo(*manager, second));
    MocoBus* secondBus = manager->bus(second.slavePath());
    QVERIFY(secondBus && secondBus->communicator());
    QCOMPARE(secondBus->communicator()->linkTimeout(), quint64(4321));
    QVERIFY(waitForActive(*manager, 2));
    QVERIFY(deleteManager(manager));
}

LQ_TEST_MAIN_CORE(TestMocoManager)
#include "tst_mocomanager.moc"
