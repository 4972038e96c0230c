// The interval-controller screen in the real window with a camera that the
// program found on the USB testbed (the simulator's Nikon D7100): its
// channel, renamed to the camera's product name once it has been set up, is
// offered under "Available channels:" and joins the program by a drag onto
// the timeline, with no drop indicator on the way; unplugging it takes it out
// of the program again. A picture of the window is kept under screenshots/.
// Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "shell/screenmanager.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>

#include <memory>

using namespace lqsim;

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

QPoint centre(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

IntervalFrame* chain()
{
    return IntervalManager::instance()->intervalController()->intervalFrame();
}

} // namespace

class TestIntervalControllerScreenUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;

    QQuickItem* item(QQuickItem* root, const QString& name, const QString& text = QString()) const
    {
        return lqtest::findItem(root, [&](QQuickItem* candidate) {
            return candidate->objectName() == name && (text.isNull() || textOf(candidate) == text);
        });
    }
    QQuickItem* screenItem(const char* name, const QString& text = QString()) const
    {
        return item(m_shell.window()->contentItem(), QString::fromLatin1(name), text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
    }

    void cameraJoinsTheProgramByDrag()
    {
        QVERIFY(m_shell.load());
        ScreenManager* window = m_shell.window();

        SimCamera camera(SimPersonality::nikon(0x0430));
        const QString product = camera.personality().model;
        auto usb = std::make_unique<SimUsbDevice>(&camera);
        QString error;
        QVERIFY2(usb->start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        DslrDeviceDiscovery* discovery = manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera to open"));
        QPointer<DslrDeviceBase> device = manager->activeDevice();
        QVERIFY(device);
        QPointer<IntervalChannel> channel = device->intervalChannel();
        QVERIFY(channel);
        QVERIFY(lqtest::waitFor([&] { return channel->channelName() == product; }, lqtest::scaled(5000),
                                "the channel to take the camera's name"));
        QCOMPARE(channel->channelType(), IntervalChannel::IC_DSLR_CAMERA);

        // The "IC" button of the device-manager bar.
        window->setManagerVisible(true);
        QVERIFY(lqtest::waitForLayout(window));
        QQuickItem* icButton = lqtest::findItem(window->contentItem(), [](QQuickItem* candidate) {
            return candidate->property("hasIcon").isValid() && textOf(candidate) == QLatin1String("IC");
        });
        QVERIFY(icButton);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(icButton));
        QQuickItem* root = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            root = screenItem("icUiRoot");
            return root && root->isVisible() && !window->managerVisible();
        }, lqtest::scaled(5000), "the interval-controller screen"));
        QVERIFY(lqtest::waitForLayout(window));

        QQuickItem* offered = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (offered = item(root, "availChannelName", product)) != nullptr; },
                                lqtest::scaled(5000), "the camera under the available channels"));
        QVERIFY(!item(root, "channelName", product));

        // Dragged onto the timeline: no line and no labels on the way.
        const QPoint from = centre(offered);
        const QPoint to = centre(item(root, "iGraph")) + QPoint(26, 26);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 16; ++i) {
            QTest::mouseMove(window, from + (to - from) * i / 16);
            QCoreApplication::processEvents();
        }
        QVERIFY(lqtest::waitForLayout(window));
        QQuickItem* frameRect = item(root, "frameRect");
        QVERIFY(!frameRect->isVisible());
        QCOMPARE(frameRect->property("color").value<QColor>(), QColor(Qt::transparent));
        QVERIFY(!item(root, "dropLabels")->isVisible());
        QVERIFY(!item(root, "trashIcon")->isVisible());
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(lqtest::waitFor([&] { return item(root, "channelName", product) != nullptr; }, lqtest::scaled(5000),
                                "the camera among the program's channels"));
        QVERIFY(!item(root, "availChannelName", product));
        QCOMPARE(chain()->channelPosition(channel), 1);
        QVERIFY(lqtest::waitForLayout(window));
        QVERIFY(window->grabWindow().save(lqtest::screenshotPath(QStringLiteral("ic-camera.png"))));

        // Unplugged, the camera leaves the program and the screen.
        QVERIFY(usb->unplug());
        QVERIFY(lqtest::waitForCamerasGone(manager));
        QVERIFY(lqtest::waitFor([&] { return !channel; }, lqtest::scaled(20000), "the camera's channel to go"));
        QCOMPARE(chain()->channelCount(), 1);
        QVERIFY(lqtest::waitFor([&] { return !item(root, "channelName", product); }, lqtest::scaled(5000),
                                "the name to leave the program's row"));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
        m_shell.unload();
    }
};

LQ_TEST_MAIN(TestIntervalControllerScreenUsb)
#include "tst_intervalcontrollerscreenusb.moc"
