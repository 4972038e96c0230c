// The device manager's rules with cameras that open at once: which camera is
// active as cameras come and go, the device-list handling (one camera, a
// connect-all batch 50 ms apart, the discovered list), the connection-lost
// report, a close reported twice, synchronized capture, the audio trigger and
// the relay take-over.

#include "lqtest.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdeviceitem.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "image/dslrimagemanager.h"
#include "core/dslrresourcemanager.h"
#include "core/dslrsettings.h"
#include "core/singleton.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

namespace {

// Which camera released its shutter, in order (any thread).
QMutex g_captureMutex;
QStringList g_captures;

QStringList captures()
{
    QMutexLocker lock(&g_captureMutex);
    return g_captures;
}

// A camera whose driver opens at once and records each release.
class FakeDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    explicit FakeDevice(const QString& product)
        : DslrDeviceBase(nullptr)
    {
        setVendorName(QStringLiteral("Maker"));
        setProductName(product);
    }

public Q_SLOTS:
    // What a racing close would look like: two announcements queued before
    // the manager handled the first.
    void announceClosedTwice()
    {
        closeDevice(false);
        emit deviceClosed(this);
    }
    void setBusy(uint bits) { setBusyStatusBits(bits); }
    void setProxy(bool value) { setIsProxyDevice(value); }

protected:
    bool initializeDevice() override { return true; }
    bool performCaptureImpl(quint64, bool, bool) override
    {
        QMutexLocker lock(&g_captureMutex);
        g_captures.append(productName());
        return false;
    }
};

QByteArray usbList(int count, bool binary)
{
    QJsonArray devices;
    for (int i = 0; i < count; ++i) {
        QJsonObject entry;
        entry.insert(QStringLiteral("vName"), QStringLiteral("Maker"));
        entry.insert(QStringLiteral("pName"), QStringLiteral("Cam %1").arg(i));
        // Ids no bus has: the connection attempts fail and are dropped.
        entry.insert(QStringLiteral("vId"), 0x04B0);
        entry.insert(QStringLiteral("pId"), 0x7F00 + i);
        entry.insert(QStringLiteral("bNo"), 200);
        entry.insert(QStringLiteral("pNo"), 9);
        entry.insert(QStringLiteral("aNo"), 100 + i);
        devices.append(entry);
    }
    QJsonObject document;
    document.insert(QStringLiteral("type"), 3);
    document.insert(QStringLiteral("devices"), devices);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return binary ? QJsonDocument(document).toBinaryData() : QJsonDocument(document).toJson();
    QT_WARNING_POP
}

} // namespace

class TestDslrDeviceManager : public QObject
{
    Q_OBJECT

private:
    DslrDeviceManager* m_manager = nullptr;
    QThread* m_cameraThread = nullptr;
    QList<QPointer<FakeDevice>> m_devices;

    // Opens a camera on the shared camera thread (one thread keeps the
    // order of queued calls across cameras observable).
    FakeDevice* open(const QString& product)
    {
        auto* device = new FakeDevice(product);
        device->moveToThread(m_cameraThread);
        m_devices.append(device);
        m_manager->onDslrDeviceCraeted(device);
        lqtest::waitFor([&] { return m_manager->device(device->deviceId()) == device; }, lqtest::scaled(5000),
                        QStringLiteral("camera %1 open").arg(product));
        return device;
    }

    DslrDeviceItem* itemOf(DslrDeviceBase* device) const
    {
        for (DslrDeviceItem* item : m_manager->deviceItems()) {
            if (item->deviceId() == device->deviceId())
                return item;
        }
        return nullptr;
    }

    // Closes by the list entry, as the overlay does, and waits for removal.
    bool closeAndWait(DslrDeviceBase* device, bool normal)
    {
        QSignalSpy removed(m_manager, &DslrDeviceManager::dslrDeviceRemoved);
        if (normal)
            m_manager->closeDevice(itemOf(device));
        else
            device->closeDevice(false);
        return lqtest::waitFor([&] { return removed.count() == 1; }, lqtest::scaled(5000), "camera removed");
    }

private Q_SLOTS:
    void init()
    {
        DslrSettings::instance()->setConnectAll(false);
        m_manager = DslrDeviceManager::instance();
        m_cameraThread = new QThread;
        m_cameraThread->setObjectName(QStringLiteral("dslr device worker"));
        m_cameraThread->start();
        QMutexLocker lock(&g_captureMutex);
        g_captures.clear();
    }

    void cleanup()
    {
        m_manager->closeAllDevices();
        lqtest::waitFor([&] { return m_manager->devicesCount() == 0; }, lqtest::scaled(5000), "all closed");
        DslrDeviceManager::dropInstance();
        lqtest::waitFor(
            [&] {
                // isNull(), not a cast to the camera's type: the camera may
                // be in its destructor on its own thread right now.
                for (const auto& device : qAsConst(m_devices)) {
                    if (!device.isNull())
                        return false;
                }
                return true;
            },
            lqtest::scaled(5000), "cameras deleted");
        m_devices.clear();
        m_cameraThread->quit();
        QVERIFY(m_cameraThread->wait(lqtest::scaled(5000)));
        delete m_cameraThread;
        m_cameraThread = nullptr;
    }

    void constructsAndDropsCleanly()
    {
        QCOMPARE(DslrDeviceManager::instance(), m_manager);
        QCOMPARE(m_manager->thread(), QThread::currentThread());
        QCOMPARE(DslrImageManager::instance()->parent(), m_manager);
        QVERIFY(SingletonHolder<DslrResourceManager>::peek());
        QCOMPARE(m_manager->devicesCount(), 0);
        QVERIFY(!m_manager->hasActiveDevice());

        QPointer<DslrDeviceDiscovery> discovery = m_manager->discovery();
        QVERIFY(discovery);
        QPointer<QThread> discoveryThread = discovery->thread();
        QVERIFY(discoveryThread && discoveryThread != QThread::currentThread());
        QCOMPARE(discoveryThread->objectName(), QString("discovery worker"));
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000),
                                "discovery initialised on its thread"));

        DslrDeviceManager::dropInstance();
        QCOMPARE(SingletonHolder<DslrDeviceManager>::peek(), static_cast<DslrDeviceManager*>(nullptr));
        QCOMPARE(SingletonHolder<DslrImageManager>::peek(), static_cast<DslrImageManager*>(nullptr));
        QCOMPARE(SingletonHolder<DslrResourceManager>::peek(), static_cast<DslrResourceManager*>(nullptr));
        QVERIFY(lqtest::waitFor([&] { return discovery.isNull() && discoveryThread.isNull(); },
                                lqtest::scaled(5000), "discovery and its thread gone"));
        m_manager = DslrDeviceManager::instance();
    }

    // A program asked to quit as it starts drops the manager while its
    // discovery thread is still in its first steps; the destructor returns
    // only once that thread has ended, so nothing of it runs on while the
    // process tears down Qt's globals. Several starts, each dropped at once.
    void droppedRightAfterStartLeavesNoDiscoveryThread()
    {
        for (int start = 0; start < 5; ++start) {
            if (!m_manager)
                m_manager = DslrDeviceManager::instance();
            QPointer<DslrDeviceDiscovery> discovery = m_manager->discovery();
            QVERIFY(discovery);
            QPointer<QThread> discoveryThread = discovery->thread();
            QVERIFY(discoveryThread && discoveryThread != QThread::currentThread());
            DslrDeviceManager::dropInstance();
            m_manager = nullptr;
            // No event has run since the drop: what is over now was over
            // when the destructor returned.
            QVERIFY2(discovery.isNull(), "the discovery outlived the manager");
            QVERIFY2(!discoveryThread || discoveryThread->isFinished(), "the discovery thread still runs");
        }
        m_manager = DslrDeviceManager::instance();
    }

    void activeDeviceSuccession()
    {
        QSignalSpy hasActive(m_manager, &DslrDeviceManager::hasActiveDeviceChanged);
        FakeDevice* a = open(QStringLiteral("A"));
        FakeDevice* b = open(QStringLiteral("B"));
        FakeDevice* c = open(QStringLiteral("C"));
        QCOMPARE(m_manager->devicesCount(), 3);
        // Without a batch the newest camera becomes active, also over another.
        QCOMPARE(m_manager->activeDevice(), c);
        QVERIFY(c->isActiveDevice() && !a->isActiveDevice() && !b->isActiveDevice());
        QVERIFY(itemOf(c)->isActiveDevice() && !itemOf(a)->isActiveDevice());

        // Closing the active one: the next in the table's order, or the one
        // before it when it was the last.
        QList<DslrDeviceBase*> order = m_manager->openDevices();
        DslrDeviceBase* active = m_manager->activeDevice();
        int index = order.indexOf(active);
        DslrDeviceBase* expected = order.at(index == order.size() - 1 ? index - 1 : index + 1);
        QVERIFY(closeAndWait(active, true));
        QCOMPARE(m_manager->activeDevice(), expected);
        QVERIFY(expected->isActiveDevice());

        // Make the last of the two in table order active, close it.
        order = m_manager->openDevices();
        QCOMPARE(order.size(), 2);
        m_manager->switchToDevice(itemOf(order.last()));
        QCOMPARE(m_manager->activeDevice(), order.last());
        QVERIFY(closeAndWait(order.last(), true));
        QCOMPARE(m_manager->activeDevice(), order.first());

        // The only one: no active device afterwards.
        hasActive.clear();
        QVERIFY(closeAndWait(order.first(), true));
        QVERIFY(!m_manager->hasActiveDevice());
        QCOMPARE(hasActive.count(), 1);
        QCOMPARE(hasActive.first().first().toBool(), false);
        QCOMPARE(m_manager->deviceItems().size(), 0);
    }

    void switchWithoutActiveDoesNothing()
    {
        FakeDevice* a = open(QStringLiteral("A"));
        DslrDeviceItem* item = itemOf(a);
        // Taken over by another instance: no active device.
        QMetaObject::invokeMethod(a, "setProxy", Qt::BlockingQueuedConnection, Q_ARG(bool, true));
        QVERIFY(lqtest::waitFor([&] { return !m_manager->hasActiveDevice(); }, lqtest::scaled(3000), "no active"));
        QSignalSpy changed(m_manager, &DslrDeviceManager::activeDeviceChanged);
        m_manager->switchToDevice(item);
        m_manager->switchToDevice(nullptr);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!m_manager->hasActiveDevice());
    }

    void deviceList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("connectAll");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<int>("connects");
        QTest::addColumn<int>("listed");

        QTest::newRow("one camera, connect-all off") << 1 << false << true << 1 << 0;
        QTest::newRow("one camera, connect-all on") << 1 << true << true << 1 << 0;
        QTest::newRow("three, connect-all on") << 3 << true << true << 3 << 0;
        QTest::newRow("two, connect-all off") << 2 << false << true << 0 << 2;
        QTest::newRow("two as text") << 2 << false << false << 0 << 2;
        QTest::newRow("none") << 0 << true << true << 0 << 0;
    }

    // One camera is connected at once; several are connected 50 ms apart
    // with connect-all, else listed for the user's choice.
    void deviceList()
    {
        QFETCH(int, count);
        QFETCH(bool, connectAll);
        QFETCH(bool, binary);
        QFETCH(int, connects);
        QFETCH(int, listed);
        DslrSettings::instance()->setConnectAll(connectAll);

        QList<qint64> connectTimes;
        QStringList texts;
        QElapsedTimer clock;
        clock.start();
        connect(m_manager, &DslrDeviceManager::statusMessage, this, [&](const QString& text) {
            texts << text;
            connectTimes << clock.elapsed();
        });
        QSignalSpy dialog(m_manager, &DslrDeviceManager::displayDiscoveredDialog);
        m_manager->onDeviceList(usbList(count, binary));
        disconnect(m_manager, &DslrDeviceManager::statusMessage, this, nullptr);

        // A search that found nothing says so.
        QStringList expected;
        for (int i = 0; i < connects; ++i)
            expected << QStringLiteral("Connecting to USB DSLR Maker Cam %1").arg(i);
        if (count == 0)
            expected << QStringLiteral("No camera found");
        QCOMPARE(texts, expected);
        for (int i = 1; i < connects; ++i)
            QVERIFY2(connectTimes.at(i) - connectTimes.at(i - 1) >= DslrDeviceManager::ConnectAllSpacingMs - 5,
                     qPrintable(QString::number(connectTimes.at(i) - connectTimes.at(i - 1))));
        QCOMPARE(m_manager->discoveredItems().size(), listed);
        QCOMPARE(dialog.count(), listed > 0 ? 1 : 0);

        // The cameras do not exist: every attempt is dropped again.
        DslrDeviceDiscovery* discovery = m_manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->pendingTransportCount() == 0; }, lqtest::scaled(10000),
                                "attempts dropped"));
    }

    // The discovered list only grows between relay-server searches.
    void discoveredListGrowsUntilRelaySearch()
    {
        m_manager->onDeviceList(usbList(2, true));
        m_manager->onDeviceList(usbList(2, true));
        QCOMPARE(m_manager->discoveredItems().size(), 4);
        QSignalSpy changed(m_manager, &DslrDeviceManager::discoveredDevicesChanged);
        m_manager->discoverLQServer();
        QCOMPARE(m_manager->discoveredItems().size(), 0);
        QCOMPARE(changed.count(), 1);
    }

    // In a connect-all batch only the first camera to open becomes active;
    // after the batch a single camera takes over again.
    void connectAllBatchKeepsFirstActive()
    {
        DslrSettings::instance()->setConnectAll(true);
        m_manager->onDeviceList(usbList(3, true));
        FakeDevice* first = open(QStringLiteral("A"));
        open(QStringLiteral("B"));
        open(QStringLiteral("C"));
        QCOMPARE(m_manager->activeDevice(), first);
        FakeDevice* later = open(QStringLiteral("D"));
        QCOMPARE(m_manager->activeDevice(), later);
        // A new search ends a batch that did not complete.
        m_manager->onDeviceList(usbList(3, true));
        open(QStringLiteral("E"));
        m_manager->discoverUsb();
        FakeDevice* single = open(QStringLiteral("F"));
        QCOMPARE(m_manager->activeDevice(), single);
    }

    void connectionLost_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::newRow("transport failed") << false;
        QTest::newRow("normal close") << true;
    }

    void connectionLost()
    {
        QFETCH(bool, normal);
        FakeDevice* a = open(QStringLiteral("Z 7"));
        QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
        QSignalSpy status(m_manager, &DslrDeviceManager::statusMessage);
        QVERIFY(closeAndWait(a, normal));
        QCOMPARE(lost.count(), normal ? 0 : 1);
        if (!normal)
            QCOMPARE(lost.first().first().toString(), QStringLiteral("Maker Z 7"));
        QCOMPARE(m_manager->devicesCount(), 0);
        // A close the user asked for from the camera's entry is logged; a
        // lost camera is told by connectionLost instead.
        QStringList lines;
        for (const QList<QVariant>& args : qAsConst(status))
            lines << args.first().toString();
        QCOMPARE(lines.filter(QStringLiteral("Closed the camera")),
                 normal ? QStringList{QStringLiteral("Closed the camera Maker Z 7")} : QStringList{});
    }

    // A close announced twice removes the camera once and reports the loss
    // once; the late announcement does not touch the removed camera.
    void secondCloseIgnored()
    {
        FakeDevice* a = open(QStringLiteral("A"));
        FakeDevice* b = open(QStringLiteral("B"));
        QPointer<FakeDevice> guardA(a);
        QSignalSpy lost(m_manager, &DslrDeviceManager::connectionLost);
        QSignalSpy removed(m_manager, &DslrDeviceManager::dslrDeviceRemoved);
        QSignalSpy counts(m_manager, &DslrDeviceManager::devicesCountChanged);
        QMetaObject::invokeMethod(a, "announceClosedTwice", Qt::BlockingQueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return guardA.isNull(); }, lqtest::scaled(5000), "camera deleted"));
        QTest::qWait(50);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(m_manager->devicesCount(), 1);
        QCOMPARE(m_manager->activeDevice(), b);
        // A direct call for a removed camera is ignored as well.
        m_manager->onDslrDeviceClosed(a);
        QCOMPARE(removed.count(), 1);
    }

    void synchronizedCapture_data()
    {
        QTest::addColumn<bool>("synchronized");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // The active camera shoots first, then every other open camera.
    void synchronizedCapture()
    {
        QFETCH(bool, synchronized);
        open(QStringLiteral("A"));
        FakeDevice* b = open(QStringLiteral("B"));
        open(QStringLiteral("C"));
        m_manager->switchToDevice(itemOf(b));
        QSignalSpy changed(m_manager, &DslrDeviceManager::synchronizedCaptureChanged);
        m_manager->setSynchronizedCapture(synchronized);
        m_manager->setSynchronizedCapture(synchronized);
        QCOMPARE(changed.count(), synchronized ? 1 : 0);

        m_manager->performCapture(0, false);
        const int expected = synchronized ? 3 : 1;
        QVERIFY(lqtest::waitFor([&] { return captures().size() == expected; }, lqtest::scaled(5000), "captures"));
        QTest::qWait(50);
        const QStringList shots = captures();
        QCOMPARE(shots.size(), expected);
        QCOMPARE(shots.first(), QStringLiteral("B"));
        if (synchronized) {
            QCOMPARE(QSet<QString>(shots.begin(), shots.end()),
                     (QSet<QString>{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        }

        // The capture-to-memory switch follows the same rule.
        m_manager->setCaptureToSdram(true);
        int on = 0;
        for (const auto& device : qAsConst(m_devices))
            on += device->deviceSettings()->captureToSdram() ? 1 : 0;
        QCOMPARE(on, expected);
        QVERIFY(b->deviceSettings()->captureToSdram());
    }

    void noCaptureWithoutActiveDevice()
    {
        m_manager->setSynchronizedCapture(true);
        m_manager->performCapture(0, false);
        m_manager->setCaptureToSdram(true);
        QTest::qWait(50);
        QCOMPARE(captures().size(), 0);
    }

    void audioTrigger_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<uint>("busy");
        QTest::addColumn<bool>("fires");
        QTest::newRow("enabled and idle") << true << 0u << true;
        QTest::newRow("enabled, downloading") << true << 0x8u << false;
        QTest::newRow("not enabled") << false << 0u << false;
    }

    // The sound fires only a camera that asked for it and is idle.
    void audioTrigger()
    {
        QFETCH(bool, enabled);
        QFETCH(uint, busy);
        QFETCH(bool, fires);
        FakeDevice* a = open(QStringLiteral("A"));
        a->deviceSettings()->setAudioCaptureEnabled(enabled);
        if (busy)
            QMetaObject::invokeMethod(a, "setBusy", Qt::BlockingQueuedConnection, Q_ARG(uint, busy));
        m_manager->onAudioCaptureLimitReached();
        if (fires) {
            // The capture runs on the camera's thread, whenever a busy
            // machine gets round to it.
            QVERIFY(lqtest::waitFor([&] { return captures().size() == 1; }, lqtest::scaled(5000), "the capture"));
        } else {
            QTest::qWait(100);
        }
        QCOMPARE(captures().size(), fires ? 1 : 0);
    }

    // Another instance takes the active camera over: no active camera until
    // it gives it back.
    void proxyTakeOverAndGiveBack()
    {
        FakeDevice* a = open(QStringLiteral("A"));
        DslrDeviceItem* item = itemOf(a);
        QCOMPARE(m_manager->activeDevice(), a);
        QMetaObject::invokeMethod(a, "setProxy", Qt::BlockingQueuedConnection, Q_ARG(bool, true));
        QVERIFY(lqtest::waitFor([&] { return !m_manager->hasActiveDevice(); }, lqtest::scaled(3000), "taken over"));
        QVERIFY(item->isProxyDevice());
        QVERIFY(!a->isActiveDevice());
        QMetaObject::invokeMethod(a, "setProxy", Qt::BlockingQueuedConnection, Q_ARG(bool, false));
        QVERIFY(lqtest::waitFor([&] { return m_manager->activeDevice() == a; }, lqtest::scaled(3000), "given back"));
        QVERIFY(!item->isProxyDevice());
        QVERIFY(a->isActiveDevice());
    }

    // Only PTP cameras can be shared; these are not.
    void onlyPtpCamerasAreShared()
    {
        open(QStringLiteral("A"));
        QList<DslrDeviceBase*> shared;
        m_manager->availableDevices(shared);
        QCOMPARE(shared.size(), 0);
        QVERIFY(!m_manager->availableDevice(0, 0));
    }
};

LQ_TEST_MAIN_CORE(TestDslrDeviceManager)
#include "tst_dslrdevicemanager.moc"
