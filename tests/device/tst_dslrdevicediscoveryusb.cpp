// USB cameras end to end: the device manager with its discovery and hot-plug
// helper, the real libusb and the simulated camera on the umockdev testbed.
// A search lists the camera and opens it; unplugging it loses it once; a
// hot-plugged camera opens by itself; at the end no thread of the camera
// side is left. Runs under umockdev-wrapper.

#include "lqtest.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdeviceitem.h"
#include "device/dslrdevicemanager.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace lqsim;

namespace {

// The names of this process's threads as the system shows them (at most 15
// characters).
QStringList threadNames()
{
    QStringList names;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}

// The threads the camera side starts, as the system names them.
const QStringList kCameraThreads = {QStringLiteral("discovery worke"), QStringLiteral("usb hotplug wor"),
                                    QStringLiteral("USB communicato"), QStringLiteral("dslr device wor")};

QStringList cameraThreadsLeft()
{
    QStringList left;
    for (const QString& name : threadNames()) {
        if (kCameraThreads.contains(name))
            left << name;
    }
    return left;
}

SimPersonality personality(const QString& name)
{
    if (name == QLatin1String("nikon"))
        return SimPersonality::nikon(0x0430);
    if (name == QLatin1String("panasonic"))
        return SimPersonality::panasonic();
    if (name == QLatin1String("canon"))
        return SimPersonality::canon();
    return SimPersonality::generic();
}

} // namespace

class TestDslrDeviceDiscoveryUsb : public QObject
{
    Q_OBJECT

private:
    // Waits for the one open camera to be active; null when none came.
    DslrDeviceBase* waitForActiveCamera(DslrDeviceManager* manager, const char* what)
    {
        if (!lqtest::waitFor([&] { return manager->devicesCount() == 1 && manager->hasActiveDevice(); },
                             lqtest::scaled(20000), what))
            return nullptr;
        return manager->activeDevice();
    }

    // Unplugs the camera and waits for the manager to drop it. A camera
    // that is not asked anything notices only at its next request, as a
    // real one does: a capture is that request.
    bool unplugAndWait(SimUsbDevice& usb, DslrDeviceManager* manager, DslrDeviceBase* device)
    {
        QObject context;
        QList<DslrDeviceBase*> removed;
        connect(manager, &DslrDeviceManager::dslrDeviceRemoved, &context,
                [&](DslrDeviceBase* gone) { removed << gone; });
        if (!usb.unplug())
            return false;
        if (!QTest::qWaitFor([&] { return removed.size() == 1; }, 1500)) {
            manager->performCapture(0, false);
            if (!lqtest::waitFor([&] { return removed.size() == 1; }, lqtest::scaled(20000), "camera removed"))
                return false;
        }
        return removed == QList<DslrDeviceBase*>{device};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
    }

    void cleanup()
    {
        // A failed case leaves no manager to the next.
        if (SingletonHolder<DslrDeviceManager>::peek())
            DslrDeviceManager::dropInstance();
        lqtest::waitFor([] { return cameraThreadsLeft().isEmpty(); }, lqtest::scaled(10000), "threads of a failed case");
    }

    void searchUnplugHotplugShutdown_data()
    {
        QTest::addColumn<QString>("personality");
        QTest::addColumn<QString>("driver");
        QTest::newRow("Canon camera") << "canon" << "PtpDeviceCanon";
        QTest::newRow("Nikon D7100") << "nikon" << "PtpDeviceNikon";
        QTest::newRow("Panasonic camera") << "panasonic" << "PtpDevicePanasonic";
    }

    void searchUnplugHotplugShutdown()
    {
        QFETCH(QString, personality);
        QFETCH(QString, driver);
        DslrSettings::instance()->setConnectAll(false);

        SimCamera camera(::personality(personality));
        SimUsbDevice usb(&camera);
        QString error;
        QVERIFY2(usb.start(&error), qPrintable(error));
        const quint16 vendorId = camera.personality().usbVendorId;
        const quint16 productId = camera.personality().usbProductId;

        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        QVERIFY2(discovery->hasHotplug(), "libusb reports no hot-plug support under umockdev");
        // The connections end with this case.
        QObject context;
        QStringList texts;
        connect(manager, &DslrDeviceManager::statusMessage, &context, [&](const QString& text) { texts << text; });
        QList<QByteArray> lists;
        connect(discovery, &DslrDeviceDiscovery::deviceList, &context, [&](const QByteArray& list) { lists << list; });
        QSignalSpy lost(manager, &DslrDeviceManager::connectionLost);

        // A USB search lists the attached camera; being the only one, it is
        // opened at once and becomes active.
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return !lists.isEmpty(); }, lqtest::scaled(10000), "the USB list"));
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const QJsonObject document = QJsonDocument::fromBinaryData(lists.first()).object();
        QT_WARNING_POP
        QCOMPARE(document.value(QStringLiteral("type")).toInt(), 3);
        const QJsonArray listed = document.value(QStringLiteral("devices")).toArray();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("vId")).toInt(), int(vendorId));
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("pId")).toInt(), int(productId));
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("bNo")).toInt(), int(usb.busNumber()));
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("aNo")).toInt(), int(usb.deviceAddress()));

        DslrDeviceBase* searched = waitForActiveCamera(manager, "the listed camera to open");
        QVERIFY(searched);
        QCOMPARE(texts.value(0), QStringLiteral("Searching for USB devices"));
        QVERIFY2(texts.value(1).startsWith(QStringLiteral("Connecting to USB DSLR ")), qPrintable(texts.join('|')));
        QCOMPARE(QString::fromLatin1(searched->metaObject()->className()), driver);
        QCOMPARE(searched->thread()->objectName(), QStringLiteral("dslr device worker"));
        QCOMPARE(int(searched->communicator()->communicatorType()), int(DslrCommunicatorBase::COMMUNICATOR_USB));
        QCOMPARE(searched->communicator()->thread()->objectName(), QStringLiteral("USB communicator"));
        QCOMPARE(manager->deviceItems().size(), 1);
        QVERIFY(manager->deviceItems().first()->isActiveDevice());
        const QString name = QStringLiteral("%1 %2").arg(searched->vendorName(), searched->productName());
        QCOMPARE(discovery->pendingTransportCount(), 0);

        // Unplugged: the camera is lost once and removed.
        QVERIFY(unplugAndWait(usb, manager, searched));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.first().first().toString(), name);
        QVERIFY(!manager->hasActiveDevice());
        QCOMPARE(manager->devicesCount(), 0);
        QTest::qWait(300);
        QCOMPARE(lost.count(), 1);

        // Plugged in again: hot-plug opens it without a search.
        texts.clear();
        QVERIFY(usb.plug());
        DslrDeviceBase* plugged = waitForActiveCamera(manager, "the hot-plugged camera to open");
        QVERIFY(plugged);
        QVERIFY(plugged != searched);
        QCOMPARE(QString::fromLatin1(plugged->metaObject()->className()), driver);
        QCOMPARE(plugged->thread()->objectName(), QStringLiteral("dslr device worker"));
        QCOMPARE(plugged->communicator()->usbVendorId(), vendorId);
        QCOMPARE(plugged->communicator()->usbProductId(), productId);
        QVERIFY(!texts.contains(QStringLiteral("Searching for USB devices")));

        QVERIFY(unplugAndWait(usb, manager, plugged));
        QCOMPARE(lost.count(), 2);
        QTest::qWait(300);
        QCOMPARE(lost.count(), 2);

        // Once more, then the program's shutdown with a camera open.
        QVERIFY(usb.plug());
        QVERIFY(waitForActiveCamera(manager, "the camera to open again"));
        manager->closeAllDevices();
        QVERIFY(lqtest::waitFor([&] { return manager->devicesCount() == 0; }, lqtest::scaled(10000), "closed"));
        QCOMPARE(lost.count(), 2);
        DslrDeviceManager::dropInstance();
        QVERIFY(lqtest::waitFor([] { return cameraThreadsLeft().isEmpty(); }, lqtest::scaled(10000),
                                "the camera side's threads to end"));
        qInfo().noquote() << "threads left after shutdown:" << threadNames().join(QStringLiteral(", "));
        usb.stop();
    }
};

LQ_TEST_MAIN_CORE(TestDslrDeviceDiscoveryUsb)
#include "tst_dslrdevicediscoveryusb.moc"
