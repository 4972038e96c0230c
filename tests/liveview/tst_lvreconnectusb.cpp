// Live view of a USB camera unplugged and plugged in again, and of one that
// stops its live view without telling: the simulated Nikon and Canon on the
// umockdev bus, run by their drivers through the device manager. After the
// new connection the live-view button shows what the camera reports and
// frames come after at most one press; frames refused end the program's
// live view, told in the status log. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "lvwatcher.h"
#include "simcamera.h"
#include "simusbdevice.h"
#include "usbcamerafixture.h"

#include "device/dslrdevicemanager.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"

#include <QPointer>

#include <memory>

using namespace lqsim;

class TestLvReconnectUsb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pluggedAgainShowsFrames_data();
    void pluggedAgainShowsFrames();
    void refusedFramesEndLiveView_data();
    void refusedFramesEndLiveView();

private:
    DslrDeviceBase* openInLiveView(const QString& vendor);
    // After a plug (the first or a later one): the camera the manager keeps
    // open, whether this test's connection or the hot-plug search's came
    // first; two openers at once would find the session taken.
    DslrDeviceBase* openAfterPlug(const QString& vendor);
    void addVendorColumn();

    lqtest::UsbCameraFixture m_fx;
    DslrDeviceManager* m_manager = nullptr;
    std::unique_ptr<lqtest::LvWatcher> m_watcher;
};

void TestLvReconnectUsb::initTestCase()
{
    QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "runs under umockdev-wrapper");
    m_manager = DslrDeviceManager::instance();
}

void TestLvReconnectUsb::init()
{
    QVERIFY(m_fx.init());
}

void TestLvReconnectUsb::cleanup()
{
    m_watcher.reset();
    if (m_fx.usb() && !m_fx.usb()->isPlugged())
        m_fx.usb()->plug();
    m_manager->closeAllDevices();
    QVERIFY(lqtest::waitFor([this] { return m_manager->devicesCount() == 0; }, lqtest::scaled(20000),
                            QStringLiteral("every camera closed")));
    QVERIFY(m_fx.cleanup());
}

DslrDeviceBase* TestLvReconnectUsb::openAfterPlug(const QString& vendor)
{
    DslrDeviceManager* manager = m_manager;
    const auto opened = [manager] { return manager->activeDevice() && manager->activeDevice()->isInitialized(); };
    // The hot-plug search opens the camera when the testbed tells it of the
    // plug, which it does not always do; a connection of the test's own
    // follows only when it has not.
    if (QTest::qWaitFor(opened, lqtest::scaled(5000)))
        return manager->activeDevice();
    if (manager->devicesCount() > 0) {
        // Opening, not yet initialised: the hot-plug search's.
    } else if (PtpCommunicatorUsb* transport = m_fx.openTransport()) {
        DslrDeviceBase* device = nullptr;
        if (vendor == QLatin1String("nikon"))
            device = new PtpDeviceNikon(transport);
        else
            device = new PtpDeviceCanon(transport);
        lqtest::placeOnWorker(device);
        m_manager->onDslrDeviceCraeted(device);
    }
    if (!lqtest::waitFor(opened, lqtest::scaled(30000), QStringLiteral("the %1 camera open again").arg(vendor)))
        return nullptr;
    return manager->activeDevice();
}

DslrDeviceBase* TestLvReconnectUsb::openInLiveView(const QString& vendor)
{
    if (!m_fx.plug(vendor == QLatin1String("nikon") ? SimPersonality::nikon(0x0430) : SimPersonality::canon()))
        return nullptr;
    DslrDeviceBase* device = openAfterPlug(vendor);
    if (!device)
        return nullptr;
    m_watcher = std::make_unique<lqtest::LvWatcher>(device);
    return m_watcher->framesAfterAtMostOnePress(vendor) ? device : nullptr;
}

void TestLvReconnectUsb::addVendorColumn()
{
    QTest::addColumn<QString>("vendor");
    QTest::newRow("Nikon, USB") << "nikon";
    QTest::newRow("Canon, USB") << "canon";
}

void TestLvReconnectUsb::pluggedAgainShowsFrames_data()
{
    addVendorColumn();
}

void TestLvReconnectUsb::pluggedAgainShowsFrames()
{
    QFETCH(QString, vendor);
    QVERIFY(openInLiveView(vendor));
    QVERIFY(m_fx.camera()->reportsLiveView());

    QVERIFY(m_fx.usb()->unplug());
    QVERIFY(lqtest::waitForCamerasGone(m_manager));
    m_watcher.reset();
    // Plugged in again and opened as the USB search opens it: a new
    // transport, a new driver, the same camera.
    QVERIFY(m_fx.usb()->plug());
    DslrDeviceBase* device = openAfterPlug(vendor);
    QVERIFY(device);
    const QPointer<DslrDeviceBase> guard(device);
    SimCamera* camera = m_fx.camera();
    QVERIFY(lqtest::waitFor([guard, camera] { return guard && guard->isLiveviewStarted() == camera->reportsLiveView(); },
                            lqtest::scaled(10000), QStringLiteral("the live-view state the camera reports")));
    m_watcher = std::make_unique<lqtest::LvWatcher>(device);
    QVERIFY(m_watcher->framesAfterAtMostOnePress(vendor));
    // The new session ended the camera's live view: one press starts it.
    QCOMPARE(m_watcher->presses(), 1);
    QVERIFY(camera->reportsLiveView());
    QVERIFY2(m_watcher->endedLines().isEmpty(), qPrintable(m_watcher->endedLines().join(QLatin1Char('\n'))));
}

void TestLvReconnectUsb::refusedFramesEndLiveView_data()
{
    addVendorColumn();
}

void TestLvReconnectUsb::refusedFramesEndLiveView()
{
    QFETCH(QString, vendor);
    DslrDeviceBase* device = openInLiveView(vendor);
    QVERIFY(device);
    m_fx.camera()->endLiveViewQuietly();
    lqtest::LvWatcher* watcher = m_watcher.get();
    QVERIFY(watcher->endedAndTold());
    QCOMPARE(watcher->endedLines(), QStringList{lqtest::LvWatcher::notInLiveViewLine(device->productName())});
    QVERIFY(!device->isLiveviewFetchEnabled());
    const int pressed = watcher->presses();
    QVERIFY(watcher->framesAfterAtMostOnePress(vendor));
    QCOMPARE(watcher->presses(), pressed + 1);
}

LQ_TEST_MAIN_CORE(TestLvReconnectUsb)
#include "tst_lvreconnectusb.moc"
