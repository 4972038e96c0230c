// The motion-control bus against the simulated controller: the probe's
// choice of device class, its silent and repeated cases, the connection
// kinds, and a bus deleted while its probe or its devices are busy.

#include "lqtest.h"

#include "moco/mocobus.h"
#include "moco/mococommunicatorbase.h"
#include "moco/mocodevicebase.h"
#include "moco/mocodevicenmx.h"

#include "nmxtestbus.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>

// No bus or simulator is shared between the tests: each builds its own, so address 3 is free again
// at the start of the next one. Qt Test runs a slot once for each row of the slot with the same
// name and `_data` at its end.
class TestMocoBus : public QObject
{
    Q_OBJECT

private slots:
    void probeChoosesTheDeviceClass_data();
    void probeChoosesTheDeviceClass();
    void deviceLivesOnItsOwnThread();
    void silentProbeOnAnEmptyBusClosesIt();
    void silentProbeOnABusWithADeviceSaysNothing();
    void secondLinkReportFindsTheAddressTaken();
    void unknownConnectionTypeOnlyNamesTheBus();
    void sameNameAndDescriptionSignalNothing();
    void bleBusToAnUnscannedDeviceReportsFailure();
    void missingPortGivesNoProbe();
    void closedDeviceLeavesTheTable();
    void busDeletedDuringItsProbe();
    void linkOutlivesEveryDeviceThread();
};

void TestMocoBus::probeChoosesTheDeviceClass_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("deviceType");
    // The name is matched without regard to case but in full: one letter short already gives the
    // generic device.
    QTest::newRow("upper case") << "OMAXISVX" << int(MOCO_DEVICE_NMX);
    QTest::newRow("lower case") << "omaxisvx" << int(MOCO_DEVICE_NMX);
    QTest::newRow("mixed case") << "OmAxIsVx" << int(MOCO_DEVICE_NMX);
    QTest::newRow("last letter missing") << "OMAXISV" << int(MOCO_DEVICE_GENERIC);
    QTest::newRow("another name") << "SLIDER2" << int(MOCO_DEVICE_GENERIC);
}

void TestMocoBus::probeChoosesTheDeviceClass()
{
    QFETCH(QString, name);
    QFETCH(int, deviceType);
    NmxTestBus t;
    // The name and version must be in the model before the bus opens, because the probe asks for
    // the name as soon as the link is up.
    QVERIFY(t.startSimulator([&](NmxSimController& c) {
        c.name = name;
        c.version = 0x1234;
    }));
    MocoBus* bus = t.openBus();
    // openBus does not wait, so spies attached right after it are in place before this test waits
    // and lets the bus's reports come in.
    QSignalSpy added(bus, &MocoBus::deviceAdded);
    QSignalSpy initialized(bus, &MocoBus::busInitialized);
    QVERIFY(lqtest::waitFor([&] { return added.count() == 1; }, 20000, "the device to be announced"));
    auto* device = added.at(0).at(1).value<MocoDeviceBase*>();
    QCOMPARE(added.at(0).at(0).value<MocoBus*>(), bus);
    QCOMPARE(device->deviceType(), deviceType);
    // The type number alone could be right on an object of the wrong class, so the cast checks
    // that the NMX class was built exactly when that type is reported.
    QCOMPARE(qobject_cast<MocoDeviceNmx*>(device) != nullptr, deviceType == MOCO_DEVICE_NMX);
    QCOMPARE(device->deviceName(), name);
    QCOMPARE(device->deviceVersion(), quint16(0x1234));
    QCOMPARE(device->deviceAddress(), quint8(3));
    QVERIFY(device->isInitialized());
    QCOMPARE(bus->devices(), QList<MocoDeviceBase*>{device});
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(1).toBool(), true);
    // The probe asked once, at the bus's address, for the name.
    QCOMPARE(t.log().first(), NmxTestBus::entry(0, 1, NmxTestBus::u8(2)));
    QCOMPARE(t.sim().requests().first().address, quint8(3));
    // Only the generic device has a start-up this short; the NMX device goes on to read much more,
    // so its log has no fixed size here.
    if (deviceType == MOCO_DEVICE_GENERIC)
        QCOMPARE(t.log().size(), 3); // the probe and the device's name and version
}

void TestMocoBus::deviceLivesOnItsOwnThread()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceNmx* nmx = t.nmx();
    QVERIFY(nmx);
    // Three threads are at work: the test's own with the bus, one for the link and one for the
    // device. The thread names tell the last two apart, and the link's carries the port's path.
    QCOMPARE(nmx->thread()->objectName(), QStringLiteral("moco device"));
    QCOMPARE(t.bus()->communicator()->thread()->objectName(), QStringLiteral("moco serial ") + t.sim().slavePath());
    QVERIFY(nmx->thread() != QThread::currentThread());
    QCOMPARE(t.bus()->busName(), QStringLiteral("NMX test"));
    QCOMPARE(t.bus()->busDescription(), QStringLiteral("simulated controller"));
    QCOMPARE(t.bus()->busAddress(), t.sim().slavePath());
    QCOMPARE(t.bus()->probeAddress(), quint8(3));
    QVERIFY(!t.bus()->isBle());
}

void TestMocoBus::silentProbeOnAnEmptyBusClosesIt()
{
    NmxTestBus t;
    // This must come before openBus, which hands the reply time to the link. With the longer wait
    // that test buses otherwise use, the silence would last longer than the field's.
    t.useFieldReplyTime();
    NmxSimulator::AimedFault silence;
    // The fault is aimed at sub-address 0, command 1, the probe's name request, and is set before
    // the simulator starts so that the first request already meets it.
    silence.subAddress = 0;
    silence.command = 1;
    t.sim().aimFault(silence);
    QVERIFY(t.startSimulator());
    MocoBus* bus = t.openBus();
    QSignalSpy closed(bus, &MocoBus::busClosed);
    QSignalSpy added(bus, &MocoBus::deviceAdded);
    QVERIFY(lqtest::waitFor([&] { return closed.count() == 1; }, 10000, "busClosed"));
    QCOMPARE(closed.at(0).at(0).value<MocoBus*>(), bus);
    // busClosed may arrive while the probe is still winding up, so its end is waited for
    // separately instead of being read off at once.
    QVERIFY(lqtest::waitFor([&] { return !bus->isProbing(); }, 5000, "the probe to end"));
    QCOMPARE(added.count(), 0);
    QVERIFY(bus->devices().isEmpty());
    // Asked once, never again (the link may have given up before the
    // simulator's thread read the request).
    QVERIFY(t.sim().waitForRequests(1, lqtest::scaled(5000)));
    QCOMPARE(t.log(), QStringList{NmxTestBus::entry(0, 1, NmxTestBus::u8(2))});
}

void TestMocoBus::silentProbeOnABusWithADeviceSaysNothing()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoBus* bus = t.bus();
    // The bus was opened with the longer test wait; going back to the serial link's own time lets
    // the unanswered probe end within the limit below.
    bus->setLinkTimeout(MocoCommunicatorBase::kSerialLinkTimeout);
    QSignalSpy closed(bus, &MocoBus::busClosed);
    QSignalSpy added(bus, &MocoBus::deviceAdded);
    NmxSimulator::AimedFault silence;
    silence.subAddress = 0;
    silence.command = 1;
    t.sim().aimFault(silence);
    t.clearLog();
    // Calling the slot directly repeats the link's report that it is open, which makes the bus
    // probe again although it already has a device.
    bus->onCommunicatorInitializedChanged(bus->communicator(), true);
    // Both conditions are needed: isProbing alone could be false before the probe has begun, and
    // the one logged request alone could be seen while the probe still waits for its reply.
    QVERIFY(lqtest::waitFor([&] { return t.log().size() == 1 && !bus->isProbing(); }, 10000, "the probe to end"));
    // Signals sent from another thread are queued, so they are delivered here before the spies are
    // checked for having caught nothing.
    QCoreApplication::processEvents();
    QCOMPARE(closed.count(), 0);
    QCOMPARE(added.count(), 0);
    QCOMPARE(bus->devices().size(), 1);
}

void TestMocoBus::secondLinkReportFindsTheAddressTaken()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoBus* bus = t.bus();
    MocoDeviceBase* device = bus->devices().value(0);
    QSignalSpy added(bus, &MocoBus::deviceAdded);
    QSignalSpy initialized(bus, &MocoBus::busInitialized);
    // Without this the device's start-up requests would still be in the log, and waiting for
    // exactly one request could not succeed.
    t.clearLog();
    bus->onCommunicatorInitializedChanged(bus->communicator(), true);
    QVERIFY(lqtest::waitFor([&] { return t.log().size() == 1 && !bus->isProbing(); }, 10000, "the second probe"));
    QCoreApplication::processEvents();
    QCOMPARE(t.log(), QStringList{NmxTestBus::entry(0, 1, NmxTestBus::u8(2))});
    QCOMPARE(added.count(), 0);
    QCOMPARE(initialized.count(), 1); // the report itself, nothing more
    // This probe is answered, but address 3 already has a device, so the table must still hold the
    // same object and not a second one or a replacement.
    QCOMPARE(bus->devices(), QList<MocoDeviceBase*>{device});
}

void TestMocoBus::unknownConnectionTypeOnlyNamesTheBus()
{
    MocoBus bus;
    QSignalSpy name(&bus, &MocoBus::busNameChanged);
    QSignalSpy description(&bus, &MocoBus::busDescriptionChanged);
    QSignalSpy initialized(&bus, &MocoBus::busInitialized);
    QSignalSpy closed(&bus, &MocoBus::busClosed);
    QSignalSpy error(&bus, &MocoBus::busError);
    // Type 2 is neither the serial nor the Bluetooth LE type. The call still stores name, address
    // and probe address (7 here, so that the default of 3 cannot pass for it), but makes no link.
    bus.openBus(QStringLiteral("n"), QStringLiteral("d"), QStringLiteral("/dev/null"), 2, 7, QString());
    QCOMPARE(name.count(), 1);
    QCOMPARE(description.count(), 1);
    QCOMPARE(bus.communicator(), nullptr);
    QCOMPARE(bus.busAddress(), QStringLiteral("/dev/null"));
    QCOMPARE(bus.probeAddress(), quint8(7));
    QCoreApplication::processEvents();
    // Counts cannot be negative, so a sum of 0 means that none of the three signals came.
    QCOMPARE(initialized.count() + closed.count() + error.count(), 0);
    QVERIFY(!bus.isBle());
}

void TestMocoBus::sameNameAndDescriptionSignalNothing()
{
    MocoBus bus;
    QCOMPARE(bus.probeAddress(), quint8(3));
    bus.openBus(QStringLiteral("n"), QStringLiteral("d"), QString(), 2, 3, QString());
    // The spies are attached after the first openBus, so they count only what the second call with
    // the same texts signals.
    QSignalSpy name(&bus, &MocoBus::busNameChanged);
    QSignalSpy description(&bus, &MocoBus::busDescriptionChanged);
    bus.openBus(QStringLiteral("n"), QStringLiteral("d"), QString(), 2, 3, QString());
    QCOMPARE(name.count(), 0);
    QCOMPARE(description.count(), 0);
}

void TestMocoBus::bleBusToAnUnscannedDeviceReportsFailure()
{
    // No scan has seen the device: the link reports failure without trying
    // to connect.
    MocoBus bus;
    QSignalSpy initialized(&bus, &MocoBus::busInitialized);
    // The warning is expected: Qt Test keeps it out of the output and fails the test if it never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not among the scanned devices"));
    bus.openBus(QStringLiteral("NMX"), QString(), QStringLiteral("00:11:22:33:44:55"), MOCO_BLE, 3, QString());
    QVERIFY(bus.isBle());
    QVERIFY(lqtest::waitFor([&] { return initialized.count() > 0; }, lqtest::scaled(20000), "the bus's report"));
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(1).toBool(), false);
    QVERIFY(!bus.isProbing());
}

void TestMocoBus::missingPortGivesNoProbe()
{
    // The bus is on the heap because the test deletes it halfway, to watch what becomes of its
    // link.
    auto* bus = new MocoBus;
    QSignalSpy initialized(bus, &MocoBus::busInitialized);
    QSignalSpy closed(bus, &MocoBus::busClosed);
    bus->openBus(QStringLiteral("gone"), QString(), QStringLiteral("/dev/lq-no-such-port"), MOCO_SERIAL, 3,
                 QString());
    QVERIFY(lqtest::waitFor([&] { return initialized.count() >= 1; }, 5000, "the link's report"));
    QCOMPARE(initialized.at(0).at(1).toBool(), false);
    QVERIFY(!bus->isProbing());
    // The link is not gone as soon as the bus is deleted, so a QPointer is taken beforehand and
    // watched until it turns null. The wait also keeps the link's thread from running on into the
    // next test.
    QPointer<QObject> link = bus->communicator();
    delete bus;
    QVERIFY(lqtest::waitFor([&] { return link.isNull(); }, 5000, "the link to go"));
    QCOMPARE(closed.count(), 0);
}

void TestMocoBus::closedDeviceLeavesTheTable()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoBus* bus = t.bus();
    QPointer<MocoDeviceBase> device = bus->devices().value(0);
    QSignalSpy removed(bus, &MocoBus::deviceRemoved);
    QSignalSpy initialized(bus, &MocoBus::busInitialized);
    // The test connects the signal itself, so that closing the device leads to onDeviceClosed on
    // the bus, which takes it out of the table and reports it.
    connect(device.data(), &MocoDeviceBase::deviceClosed, bus, &MocoBus::onDeviceClosed);
    device->closeDevice();
    QVERIFY(lqtest::waitFor([&] { return device.isNull(); }, 10000, "the closed device to be deleted"));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).value<uchar>(), uchar(3));
    // Losing its only device makes the bus report itself as no longer initialized, with false as
    // the second argument.
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(1).toBool(), false);
    QVERIFY(bus->devices().isEmpty());
    // An address that is not there changes nothing.
    bus->onDeviceClosed(9);
    QCOMPARE(removed.count(), 1);
}

void TestMocoBus::busDeletedDuringItsProbe()
{
    NmxTestBus t;
    NmxSimulator::AimedFault late;
    late.subAddress = 0;
    late.command = 1;
    // The reply is held back instead of left out, so the probe is certain to be under way, with
    // its request sent and no answer yet, when the bus is deleted.
    late.aim = NmxSimulator::Aim::Late;
    late.value = 250;
    t.sim().aimFault(late);
    QVERIFY(t.startSimulator());
    MocoBus* bus = t.openBus();
    QSignalSpy added(bus, &MocoBus::deviceAdded);
    QVERIFY(lqtest::waitFor([&] { return t.sim().requestCount() == 1; }, 10000, "the probe's request"));
    QVERIFY(bus->isProbing());
    QVERIFY(t.closeBus());
    // A deviceAdded still queued from the probe would be delivered here. The request count staying
    // at 1 shows that no device was started after the deletion, as its start-up would have sent
    // more.
    QCoreApplication::processEvents();
    QCOMPARE(added.count(), 0);
    QCOMPARE(t.sim().requestCount(), 1);
}

void TestMocoBus::linkOutlivesEveryDeviceThread()
{
    NmxTestBus t;
    QVERIFY(t.start());
    MocoDeviceBase* device = t.bus()->devices().value(0);
    std::atomic<bool> deviceThreadEnded{false};
    // It starts at -1 so that a link that was never deleted differs from one deleted too early (0)
    // and one deleted after the device's thread ended (1).
    std::atomic<int> endedAtLinkDeletion{-1};
    // Direct connections run the lambdas at the moment of the signal, on the thread that emits it.
    // Queued ones would run later and lose the order that is being tested. As that can be another
    // thread than the test's, both variables are atomic.
    connect(device->thread(), &QThread::finished, device->thread(), [&] { deviceThreadEnded = true; },
            Qt::DirectConnection);
    connect(t.bus()->communicator(), &QObject::destroyed, t.bus()->communicator(),
            [&] { endedAtLinkDeletion = deviceThreadEnded ? 1 : 0; }, Qt::DirectConnection);
    // The lambdas refer to locals of this function, so closeBus has to wait for both threads to
    // end before the result is read.
    QVERIFY(t.closeBus());
    QCOMPARE(endedAtLinkDeletion.load(), 1);
}

LQ_TEST_MAIN_CORE(TestMocoBus)
#include "tst_mocobus.moc"
