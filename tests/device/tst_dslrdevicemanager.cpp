#include "lqtest.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdeviceitem.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "shell/dslrresourcemanager.h"
#include "shell/singleton.h"

#include <QSignalSpy>
#include <QThread>

namespace {

// A camera whose driver opens at once, living on a thread of its own like
// the real ones.
class FakeDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    explicit FakeDevice(const QString& product)
        : DslrDeviceBase(nullptr)
    {
        setProductName(product);
    }

protected:
    bool initializeDevice() override { return true; }
};

} // namespace

class TestDslrDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void constructsAndDropsCleanly();
    void discoveryReportsUnavailableSearch();
    void closingActiveDevicePicksNeighbour();
};

void TestDslrDeviceManager::constructsAndDropsCleanly()
{
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    QVERIFY(manager);
    QCOMPARE(DslrDeviceManager::instance(), manager);
    QCOMPARE(manager->thread(), QThread::currentThread());
    QCOMPARE(DslrImageManager::instance()->parent(), manager);
    QVERIFY(SingletonHolder<DslrResourceManager>::peek());
    QCOMPARE(manager->devicesCount(), 0);
    QVERIFY(!manager->hasActiveDevice());

    QPointer<DslrDeviceDiscovery> discovery = manager->discovery();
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

    // A second life works the same way.
    DslrDeviceManager* again = DslrDeviceManager::instance();
    QVERIFY(again);
    QVERIFY(again->discovery());
    DslrDeviceManager::dropInstance();
}

void TestDslrDeviceManager::discoveryReportsUnavailableSearch()
{
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    QSignalSpy status(manager, &DslrDeviceManager::statusMessage);
    QSignalSpy added(manager, &DslrDeviceManager::newDslrDeviceAdded);

    manager->discoverUsb();
    QVERIFY(lqtest::waitFor([&] { return status.count() >= 1; }, lqtest::scaled(5000), "status text"));
    QVERIFY(status.at(0).at(0).toString().contains("not available"));
    QCOMPARE(added.count(), 0);
    QCOMPARE(manager->devicesCount(), 0);
    DslrDeviceManager::dropInstance();
}

void TestDslrDeviceManager::closingActiveDevicePicksNeighbour()
{
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    QSignalSpy active(manager, &DslrDeviceManager::activeDeviceChanged);
    QSignalSpy removed(manager, &DslrDeviceManager::dslrDeviceRemoved);
    QSignalSpy lost(manager, &DslrDeviceManager::connectionLost);

    QList<QPointer<FakeDevice>> devices;
    QList<QThread*> threads;
    for (const char* name : {"A", "B"}) {
        auto* device = new FakeDevice(QString::fromLatin1(name));
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("dslr device worker"));
        device->moveToThread(thread);
        thread->start();
        threads.append(thread);
        devices.append(device);
        manager->onDslrDeviceCraeted(device);
        QVERIFY(lqtest::waitFor([&] { return manager->device(device->deviceId()) == device; },
                                lqtest::scaled(5000), "device initialised"));
    }
    QCOMPARE(manager->devicesCount(), 2);
    // Without a batch in progress the newest camera becomes active.
    QCOMPARE(manager->activeDevice(), devices.at(1).data());
    QCOMPARE(manager->deviceItems().size(), 2);

    // Switch to the first through its list entry.
    manager->switchToDevice(manager->deviceItems().at(0));
    QCOMPARE(manager->activeDevice(), devices.at(0).data());
    QVERIFY(manager->isActiveDevice(manager->deviceItems().at(0)));

    // Closing the active one (normal stop) makes the other active and loses no connection.
    manager->closeDevice(manager->deviceItems().at(0));
    QVERIFY(lqtest::waitFor([&] { return removed.count() == 1; }, lqtest::scaled(5000), "device removed"));
    QCOMPARE(manager->activeDevice(), devices.at(1).data());
    QCOMPARE(manager->devicesCount(), 1);
    QCOMPARE(lost.count(), 0);

    // An abnormal stop of the last one reports the lost connection and leaves no active camera.
    devices.at(1)->closeDevice(false);
    QVERIFY(lqtest::waitFor([&] { return removed.count() == 2; }, lqtest::scaled(5000), "second removed"));
    QVERIFY(!manager->hasActiveDevice());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), QString("Dslr B"));

    // Both cameras are deleted later, on their own threads.
    QVERIFY(lqtest::waitFor([&] { return devices.at(0).isNull() && devices.at(1).isNull(); },
                            lqtest::scaled(5000), "devices deleted"));
    for (QThread* thread : threads) {
        thread->quit();
        QVERIFY(thread->wait(lqtest::scaled(5000)));
        delete thread;
    }
    DslrDeviceManager::dropInstance();
}

LQ_TEST_MAIN_CORE(TestDslrDeviceManager)
#include "tst_dslrdevicemanager.moc"
