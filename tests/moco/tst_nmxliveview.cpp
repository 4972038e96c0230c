// The NMX screen with a camera: the simulated controller on a
// pseudo-terminal and the simulated Nikon on the USB testbed, both found by
// the application as a user would. The live-view button lays the camera's
// live view over the screen and starts it; the close button leaves the
// overlay first (stopping live view) and then the screen; a camera that is
// unplugged takes the overlay and the button with it. A picture of the
// overlay is kept under screenshots/. Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "moco/mocodevicenmx.h"
#include "moco/mocoitem.h"
#include "moco/mocomanager.h"
#include "moco/nmxscreen.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include "nmxreplytime.h"
#include "nmxsimulator.h"
#include "simcamera.h"
#include "simusbdevice.h"

#include <QQuickItem>

#include <memory>

using namespace lqsim;

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

QPoint centre(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TestNmxLiveView : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;

    QQuickItem* find(const QString& name) const
    {
        return lqtest::findItem(m_shell.window()->contentItem(), [&](QQuickItem* candidate) {
            return candidate->objectName() == name && candidate->isVisible();
        });
    }
    bool click(QQuickItem* item)
    {
        if (!item || !lqtest::waitForLayout(m_shell.window()))
            return false;
        QTest::mouseClick(m_shell.window(), Qt::LeftButton, Qt::NoModifier, centre(item));
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
    }

    void liveViewOverTheScreen()
    {
        QVERIFY(m_shell.load());
        ScreenManager* window = m_shell.window();

        SimCamera camera(SimPersonality::nikon(0x0430));
        auto usb = std::make_unique<SimUsbDevice>(&camera);
        QString error;
        QVERIFY2(usb->start(&error), qPrintable(error));
        DslrDeviceManager* cameras = DslrDeviceManager::instance();
        QVERIFY(lqtest::waitFor([&] { return cameras->discovery()->isInitialized(); }, lqtest::scaled(5000),
                                "discovery ready"));
        cameras->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return cameras->hasActiveDevice(); }, lqtest::scaled(20000),
                                "the camera to open"));

        NmxSimulator sim(3);
        QVERIFY2(sim.start(&error), qPrintable(error));
        MocoManager* manager = MocoManager::instance();
        manager->setLinkTimeout(nmxtest::relaxedReplyTimeMs());
        QVERIFY(manager->connectBus(QStringLiteral("nmx"), QStringLiteral("simulated"), sim.slavePath(), 0, 3,
                                    QString()));
        QVERIFY(lqtest::waitFor([&] { return !manager->busDevices().isEmpty(); }, lqtest::scaled(20000),
                                "the controller"));
        auto* controller = qobject_cast<MocoDeviceNmx*>(manager->busDevices().first()->object());
        QVERIFY(controller);

        auto* screen = new NmxScreen(window, controller);
        QVERIFY(screen->hasDslrDevice());
        QVERIFY(screen->deviceButtons());
        QVERIFY(screen->dslrBtn()->isVisible());
        window->openScreen(screen);
        QQuickItem* liveViewButton = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (liveViewButton = find(QStringLiteral("nmxLiveViewButton"))) != nullptr; },
                                lqtest::scaled(5000), "the live-view button"));
        QVERIFY(click(liveViewButton));
        QVERIFY(lqtest::waitFor([&] { return find(QStringLiteral("lvOverlay")) != nullptr; }, lqtest::scaled(5000),
                                "the overlay"));
        QVERIFY(screen->isDslrActive());
        DslrDeviceButtons* buttons = screen->deviceButtons();
        QVERIFY(lqtest::waitFor([&] { return buttons->isLiveviewStarted(); }, lqtest::scaled(20000),
                                "live view to start"));
        QVERIFY(find(QStringLiteral("lvSlider")) && find(QStringLiteral("lvPan")) && find(QStringLiteral("lvTilt")));
        QVERIFY(find(QStringLiteral("bottomDisplay")));
        QVERIFY(find(QStringLiteral("sliderStartBtn"))->isEnabled());
        QVERIFY(lqtest::waitForLayout(window));
        QVERIFY(window->grabWindow().save(lqtest::screenshotPath(QStringLiteral("nmx-overlay.png"))));

        // Close: first the overlay and live view, the screen stays.
        QVERIFY(click(find(QStringLiteral("nmxCloseButton"))));
        QVERIFY(lqtest::waitFor([&] { return !find(QStringLiteral("lvOverlay")); }, lqtest::scaled(5000),
                                "the overlay to go"));
        QVERIFY(!screen->isDslrActive());
        QVERIFY(lqtest::waitFor([&] { return !buttons->isLiveviewStarted(); }, lqtest::scaled(20000),
                                "live view to stop"));
        QCOMPARE(window->currentScreenType(), int(UiButtonBase::SCREEN_NMX));

        // A camera that goes takes the overlay and its button with it.
        QVERIFY(click(find(QStringLiteral("nmxLiveViewButton"))));
        QVERIFY(lqtest::waitFor([&] { return find(QStringLiteral("lvOverlay")) != nullptr; }, lqtest::scaled(5000),
                                "the overlay again"));
        QVERIFY(usb->unplug());
        QVERIFY(lqtest::waitForCamerasGone(cameras));
        QVERIFY(lqtest::waitFor([&] { return !find(QStringLiteral("lvOverlay")) && !screen->hasDslrDevice(); },
                                lqtest::scaled(20000), "the overlay to go with the camera"));
        QVERIFY(!find(QStringLiteral("nmxLiveViewButton")));
        // The lost camera is told in a message over the screen; the user
        // closes it before going on.
        QVERIFY(lqtest::waitFor([&] { return window->property("isMessageDisplayed").toBool(); }, lqtest::scaled(5000),
                                "the lost camera's message"));
        auto* lost = qobject_cast<MessageModel*>(window->property("displayedMessage").value<QObject*>());
        QVERIFY(lost);
        QVERIFY(lost->message().contains(QStringLiteral("was lost")));
        lost->cancelMessage();
        QVERIFY(lqtest::waitFor([&] { return !window->property("isMessageDisplayed").toBool(); }, lqtest::scaled(5000),
                                "the message to close"));

        // Then the close button opens the camera screen.
        QVERIFY(click(find(QStringLiteral("nmxCloseButton"))));
        QVERIFY(lqtest::waitFor([&] { return window->currentScreenType() == UiButtonBase::SCREEN_DEVICE; },
                                lqtest::scaled(5000), "the camera screen"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
        m_shell.unload();
    }
};

LQ_TEST_MAIN(TestNmxLiveView)
#include "tst_nmxliveview.moc"
