// The live-view item in the application's real window with the simulated
// Nikon on the USB testbed: frames drawn upright (the simulator marks each
// frame's first rows with a band of its marker colour), the binding rules of
// the item as a table of steps, a tap that reaches the camera as an AF-area
// move, and the camera unplugged while its frames are shown. Runs under
// umockdev-wrapper, once per Qt Quick render loop (basic and threaded).

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/lvfbo.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "shell/screenmanager.h"

#include "camerafakes.h"
#include "simcamera.h"
#include "simusbdevice.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

constexpr quint16 kOpChangeAfArea = 0x9205;

bool isMarker(QRgb c)
{
    const QRgb m = SimLiveView::markerColour();
    return qAbs(qRed(c) - qRed(m)) < 40 && qAbs(qGreen(c) - qGreen(m)) < 40 && qAbs(qBlue(c) - qBlue(m)) < 40;
}

enum class Step {
    SameButtons,
    SecondItemBound,
    FirstItemUnbound,
    FirstItemBack,
    SecondItemDeleted,
    OtherCamera,
    BackToCamera,
    Unbound,
    Rebound,
};

} // namespace

Q_DECLARE_METATYPE(Step)

class TestLvFboUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimUsbDevice> m_usb;
    QTemporaryDir m_saveDir;
    QPointer<DslrDeviceButtons> m_buttons;
    QPointer<DslrDeviceBase> m_device;
    QPointer<LvFbo> m_item;   // the camera screen's own item
    QPointer<LvFbo> m_second; // an item of another screen, made by the test
    std::unique_ptr<camtest::FakeCamera> m_otherCamera;
    QPointer<DslrDeviceButtons> m_otherButtons;

    ScreenManager* window() const { return m_shell.window(); }
    DeviceScreen* cameraScreen() const { return qobject_cast<DeviceScreen*>(window()->currentScreen()); }

    LvFbo* makeSecondItem()
    {
        QQmlComponent component(m_shell.engine());
        component.setData("import QtQuick 2.12\nimport lvfbo 1.0\nLvFbo { width: 320; height: 240 }\n", QUrl());
        auto* item = qobject_cast<LvFbo*>(component.create());
        if (!item)
            return nullptr;
        QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
        item->setParentItem(window()->contentItem());
        return item;
    }

    // Frames keep coming: the camera publishes a newer one within the limit.
    bool framesKeepComing()
    {
        const qint64 before = m_device->lvFrameTime();
        return lqtest::waitFor([&] { return m_device->lvFrameTime() > before && !m_device->lvFrame().empty(); },
                               lqtest::scaled(10000), QStringLiteral("a newer frame"));
    }

    // The item as the window shows it.
    QImage grabItem(QQuickItem* item)
    {
        const QImage shot = window()->grabWindow();
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal dpr = window()->effectiveDevicePixelRatio();
        return shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        qInfo() << "render loop:" << qgetenv("QSG_RENDER_LOOP");
        QVERIFY(m_saveDir.isValid());
        lqtest::prepareCameraSettings(m_saveDir.path());
        DslrSettings::instance()->setConnectAll(false);
        DslrSettings::instance()->setLiveViewAFAfterFocus(false);
        QVERIFY(m_shell.load());

        m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
        m_camera->liveView().setSize(640, 424);
        m_camera->liveView().setMarkerBand(true);
        m_usb.reset(new SimUsbDevice(m_camera.get()));
        QString error;
        QVERIFY2(m_usb->start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"));
        m_device = manager->activeDevice();
        QVERIFY(lqtest::waitFor([&] { return cameraScreen() && cameraScreen()->deviceButtons(); }, lqtest::scaled(5000),
                                "the screen to bind the camera"));
        m_buttons = cameraScreen()->deviceButtons();
        m_item = qobject_cast<LvFbo*>(lqtest::findNamed(window()->contentItem(), QStringLiteral("lvItem")));
        QVERIFY(m_item);
        QCOMPARE(m_item->deviceButtons(), m_buttons.data());
        QCOMPARE(m_item->device(), m_device.data());

        // Live view as the screen's button starts it: the item starts the
        // fetch when the camera reports live view, and repaints from then on.
        m_device->changeLiveviewMode(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewFetchEnabled(); }, lqtest::scaled(15000),
                                "the fetch started by the item"));
        QVERIFY(lqtest::waitFor([&] { return m_item->isRepaintTimerActive(); }, lqtest::scaled(5000),
                                "the item's repaint timer"));
        QVERIFY(framesKeepComing());

        m_otherCamera.reset(new camtest::FakeCamera(0x04B0, camtest::CapLiveview));
        m_otherButtons = new DslrDeviceButtons(window(), m_otherCamera.get());
    }

    void cleanupTestCase()
    {
        delete m_second.data();
        delete m_otherButtons.data();
        if (m_usb && m_device) {
            QVERIFY(m_usb->unplug());
            QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        }
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
        m_shell.unload();
        m_otherCamera.reset();
        m_usb.reset();
        m_camera.reset();
    }

    // The marker band is the frame's first rows: it must be at the top of
    // the picture on the screen, with the picture's lower half free of it.
    void frameIsUpright()
    {
        // The device bar slides up out of the window for 300 ms once the
        // camera is open, across the top rows of the picture: a frame that
        // comes sooner is judged under the bar's lower edge. Wait until the
        // bar has gone.
        QQuickItem* managerBar = lqtest::findNamed(window()->contentItem(), QStringLiteral("managerFlickable"));
        QVERIFY(managerBar);
        QVERIFY(lqtest::waitFor([&] { return !window()->managerVisible() && !managerBar->isVisible(); },
                                lqtest::scaled(5000), QStringLiteral("the device bar out of the window")));
        QVERIFY(framesKeepComing());
        QImage picture;
        int firstMarkerRow = -1;
        const bool found = lqtest::waitFor(
            [&] {
                picture = grabItem(m_item);
                const int x = picture.width() / 2;
                for (int y = 0; y < picture.height(); ++y) {
                    if (isMarker(picture.pixel(x, y))) {
                        firstMarkerRow = y;
                        return true;
                    }
                }
                return false;
            },
            lqtest::scaled(15000), QStringLiteral("the marker band on the screen"));
        picture.save(lqtest::screenshotPath(QStringLiteral("lvfbo-%1.png").arg(QString::fromLatin1(qgetenv("QSG_RENDER_LOOP")))));
        QVERIFY(found);
        // The fitted picture starts where the black above it ends; the band is
        // its top, a few rows high.
        int pictureTop = 0;
        while (pictureTop < picture.height() && qGray(picture.pixel(picture.width() / 2, pictureTop)) < 8)
            ++pictureTop;
        QVERIFY2(firstMarkerRow - pictureTop <= 2, qPrintable(QStringLiteral("band at row %1, picture from row %2")
                                                                  .arg(firstMarkerRow).arg(pictureTop)));
        for (int y = picture.height() / 2; y < picture.height(); ++y)
            QVERIFY2(!isMarker(picture.pixel(picture.width() / 2, y)), qPrintable(QStringLiteral("marker at row %1").arg(y)));
    }

    // Steps run in order on the screen's item (and a second item of another
    // screen). Each says whether the item reports a new binding, whether the
    // camera keeps fetching and whether the item repaints.
    void bindingRules_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<bool>("fetching");
        QTest::addColumn<bool>("repainting");
        QTest::newRow("the same buttons again: nothing") << Step::SameButtons << false << true << true;
        QTest::newRow("a second item of the camera repaints at once") << Step::SecondItemBound << false << true << true;
        QTest::newRow("the first item let go: the second keeps its frames") << Step::FirstItemUnbound << true << true << false;
        QTest::newRow("the first item back") << Step::FirstItemBack << true << true << true;
        QTest::newRow("the second item gone") << Step::SecondItemDeleted << false << true << true;
        QTest::newRow("another camera: the first one stops fetching") << Step::OtherCamera << true << false << false;
        QTest::newRow("back to a camera in live view: it fetches again") << Step::BackToCamera << true << true << true;
        QTest::newRow("null: unbound, the fetch stops") << Step::Unbound << true << false << false;
        QTest::newRow("bound again") << Step::Rebound << true << true << true;
    }
    void bindingRules()
    {
        QFETCH(Step, step);
        QFETCH(bool, signalled);
        QFETCH(bool, fetching);
        QFETCH(bool, repainting);
        QVERIFY(m_item && m_device);
        QSignalSpy changed(m_item.data(), &LvFbo::deviceButtonsChanged);
        switch (step) {
        case Step::SameButtons:
            m_item->setDeviceButtons(m_buttons);
            break;
        case Step::SecondItemBound:
            m_second = makeSecondItem();
            QVERIFY(m_second);
            m_second->setDeviceButtons(m_buttons);
            // The fetch was already on: no report comes, the item starts anyway.
            QVERIFY(m_second->isRepaintTimerActive());
            break;
        case Step::FirstItemUnbound:
            m_item->setDeviceButtons(nullptr);
            QVERIFY(!m_item->device());
            break;
        case Step::FirstItemBack:
        case Step::BackToCamera:
        case Step::Rebound:
            m_item->setDeviceButtons(m_buttons);
            QCOMPARE(m_item->device(), m_device.data());
            break;
        case Step::SecondItemDeleted:
            delete m_second.data();
            break;
        case Step::OtherCamera:
            m_item->setDeviceButtons(m_otherButtons);
            QCOMPARE(m_item->device(), static_cast<DslrDeviceBase*>(m_otherCamera.get()));
            break;
        case Step::Unbound:
            m_item->setDeviceButtons(nullptr);
            QVERIFY(!m_item->device());
            break;
        }
        QCOMPARE(changed.count(), signalled ? 1 : 0);
        if (fetching) {
            QVERIFY(lqtest::waitFor([&] { return m_device->isLiveviewFetchEnabled(); }, lqtest::scaled(10000),
                                    QStringLiteral("the camera fetching")));
            QVERIFY(framesKeepComing());
            // A stop asked by mistake would arrive after the frames: look again
            // once the camera has worked through what was queued.
            QVERIFY(framesKeepComing());
            QVERIFY(m_device->isLiveviewFetchEnabled());
        } else {
            QVERIFY(lqtest::waitFor([&] { return !m_device->isLiveviewFetchEnabled(); }, lqtest::scaled(10000),
                                    QStringLiteral("the camera's fetch stopped")));
        }
        QVERIFY(lqtest::waitFor([&] { return m_item->isRepaintTimerActive() == repainting; }, lqtest::scaled(5000),
                                QStringLiteral("the item's repaint timer %1").arg(repainting ? "on" : "off")));
    }

    // A tap on the picture becomes an AF-area move on the camera.
    void tapReachesCamera()
    {
        QVERIFY(m_item->isRepaintTimerActive());
        const int before = m_camera->operationCount(kOpChangeAfArea);
        const QPointF centre = m_item->mapToScene(QPointF(m_item->width() / 2, m_item->height() / 4));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(kOpChangeAfArea) > before; },
                                lqtest::scaled(10000), QStringLiteral("0x9205 from the tap")));
    }

    // Unplugged while the frames are drawn: the item lets go of the camera
    // before it is deleted and shows black; nothing reads a camera that is gone.
    void unplugDuringLiveView()
    {
        QVERIFY(m_device->isLiveviewFetchEnabled());
        QVERIFY(m_usb->unplug());
        QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        QVERIFY(lqtest::waitFor([&] { return !m_item || !m_item->device(); }, lqtest::scaled(5000),
                                QStringLiteral("the item unbound")));
        if (m_item) {
            QVERIFY(!m_item->isRepaintTimerActive());
            // Frames keep being drawn (black) without a camera.
            m_item->update();
            QVERIFY(lqtest::waitForLayout(window()));
        }
        // The manager hands the camera to its own thread to be deleted.
        QVERIFY(lqtest::waitFor([&] { return !m_device; }, lqtest::scaled(10000), QStringLiteral("the camera deleted")));
    }
};

LQ_TEST_MAIN(TestLvFboUsb)
#include "tst_lvfbousb.moc"
