// The camera editor of the interval program in the real window, on a camera
// the program found on the USB testbed (the simulator's Nikon D7100), opened
// from the interval-controller screen by clicks. Out of bulb mode the channel
// editor shows the camera's two options only and the operator editor shows
// nothing; the options act at once ("Cancel" does not take them back) and
// stay with the program: the camera hears nothing of them. Turned to bulb on
// the camera, both editors show the bulb time, picked by clicks in the time
// selector to the millisecond; saved, it is how long the program's next
// frame keeps the camera's shutter open, as the camera's operation log shows.
// Runs under umockdev-wrapper.

#include "../interval/intervalwindowdriver.h"
#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "interval/intervalchannel.h"
#include "interval/intervalchanneldialog.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerscreen.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"
#include "shell/screenmanager.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QPointer>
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

constexpr quint32 kBulb = 0xFFFFFFFFu;
constexpr quint32 kQuarter = 0x000100FAu; // 1/250 s

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

IntervalFrame* chain()
{
    return IntervalManager::instance()->intervalController()->intervalFrame();
}

void flushDeferredDeletes()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The operations of the log by code and first parameter, e.g. "9207(ffffffff)".
QStringList operations(const QVector<SimOpRecord>& log)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        QString line = QString::number(r.code, 16);
        if (!r.params.isEmpty())
            line += QStringLiteral("(%1)").arg(r.params.first(), 0, 16);
        out << line;
    }
    return out;
}

} // namespace

class TestIntervalDslrEditorUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimUsbDevice> m_usb;
    QPointer<DslrDeviceBase> m_device;
    QPointer<IntervalChannel> m_channel;
    QString m_product;
    int m_warningsSeen = 0;

    lqtest::IntervalWindowDriver m_ui;

    QQuickItem* named(const QString& name, const QString& text = QString()) const { return m_ui.named(name, text); }
    QQuickItem* waitNamed(const QString& name, const char* what) { return m_ui.waitNamed(name, what); }
    bool waitClosed(const QString& name) { return m_ui.waitClosed(name); }
    bool laidOut() { return m_ui.laidOut(); }
    void click(QQuickItem* target) { m_ui.click(target); }
    IntervalControllerScreen* screen() const
    {
        return qobject_cast<IntervalControllerScreen*>(m_window->currentScreen());
    }
    int position() const { return chain()->channelPosition(m_channel); }
    // The camera's row on the timeline opens its channel editor.
    void openChannelEditor()
    {
        click(named(QStringLiteral("channelName"), m_product));
        QVERIFY(waitNamed(QStringLiteral("chkEnableCapture"), "the camera's channel editor"));
    }
    // A ramp of the camera's channel from frame 10; its marker opens the
    // operator editor.
    void openOperatorEditor()
    {
        auto* op = new IntervalOperator(chain());
        op->setTargetChannel(position());
        op->setTargetFrame(chain()->frameAt(10));
        QVERIFY(chain()->applyOperatorEdit(op, 5000, 0, 3000));
        QQuickItem* marker = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (marker = named(QStringLiteral("opDragArea"))) != nullptr; },
                                lqtest::scaled(5000), "the operator's marker"));
        click(marker);
        QVERIFY(waitNamed(QStringLiteral("operatorFrameText"), "the operator editor"));
        QCOMPARE(textOf(named(QStringLiteral("operatorChannelText"))), m_product);
    }
    QQuickItem* inOperatorEditor(const char* name) const
    {
        QQuickItem* holder = named(QStringLiteral("loaderOuter"));
        return holder ? lqtest::findNamed(holder, QString::fromLatin1(name)) : nullptr;
    }
    void shoot(const QString& name)
    {
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(name)));
    }
    // The camera turns its dial; the driver has the new shutter speed.
    bool cameraShutter(quint32 value)
    {
        m_camera->setPropertyValue(0xD100, value);
        return lqtest::waitFor([&] { return m_device && m_device->isBulbModeEnabled() == (value == kBulb); },
                               lqtest::scaled(5000), QStringLiteral("the bulb flag to follow the camera"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        m_ui.setWindow(m_window);

        m_camera = std::make_unique<SimCamera>(SimPersonality::nikon(0x0430));
        m_product = m_camera->personality().model;
        m_usb = std::make_unique<SimUsbDevice>(m_camera.get());
        QString error;
        QVERIFY2(m_usb->start(&error), qPrintable(error));
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        QVERIFY(lqtest::waitFor([&] { return manager->discovery()->isInitialized(); }, lqtest::scaled(5000),
                                "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000),
                                "the camera to open"));
        m_device = manager->activeDevice();
        QVERIFY(m_device);
        m_channel = m_device->intervalChannel();
        QVERIFY(m_channel);
        QVERIFY(lqtest::waitFor([&] { return m_channel->channelName() == m_product; }, lqtest::scaled(5000),
                                "the channel to take the camera's name"));
        QVERIFY(chain()->addChannel(m_channel));
        QCOMPARE(position(), 1);
        // A frame every three seconds: the program's first frame is over long
        // before the second is due.
        chain()->setChannelValue(0, 3000);

        // The "IC" button of the device-manager bar.
        m_window->setManagerVisible(true);
        QVERIFY(laidOut());
        QQuickItem* icButton = lqtest::findItem(m_window->contentItem(), [](QQuickItem* candidate) {
            return candidate->property("hasIcon").isValid() && textOf(candidate) == QLatin1String("IC");
        });
        click(icButton);
        QVERIFY(lqtest::waitFor([&] { return screen() && named(QStringLiteral("channelName"), m_product); },
                                lqtest::scaled(5000), "the camera's row on the interval-controller screen"));
    }

    void cleanup()
    {
        // An editor a failed row left open would stand in the next row's way.
        for (int i = 0; i < 3 && m_window; ++i) {
            QPointer<QQuickItem> cancel = named(QStringLiteral("cancelButton"));
            if (!cancel)
                break;
            QMetaObject::invokeMethod(cancel, "clicked");
            lqtest::waitFor([&] { return cancel.isNull(); }, lqtest::scaled(5000), "an editor to close");
            flushDeferredDeletes();
        }
        IntervalController* controller = IntervalManager::instance()->intervalController();
        if (controller->isStarted()) {
            controller->stopTimer();
            lqtest::waitFor([&] { return !controller->isStarted(); }, lqtest::scaled(10000), "the run to stop");
        }
        for (QObject* op : chain()->operators())
            chain()->removeOperator(qobject_cast<IntervalOperator*>(op));
        flushDeferredDeletes();
        const QStringList warnings = m_shell.warnings()->messages().mid(m_warningsSeen);
        m_warningsSeen += warnings.size();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void cleanupTestCase()
    {
        if (m_channel)
            chain()->removeChannel(m_channel);
        if (m_usb) {
            QVERIFY(m_usb->unplug());
            QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        }
        m_usb.reset();
        m_camera.reset();
        m_shell.unload();
        m_window = nullptr;
    }

    // Out of bulb mode: the two options only; "Enable capture" acts at once,
    // "Cancel" leaves it switched, and none of it goes to the camera. The
    // operator editor of the same channel shows nothing.
    void outOfBulbModeTheOptionsOnly()
    {
        QVERIFY(cameraShutter(kQuarter));
        m_camera->clearLog();
        openChannelEditor();
        QVERIFY(!QTest::currentTestFailed());
        QQuickItem* capture = named(QStringLiteral("chkEnableCapture"));
        QVERIFY(named(QStringLiteral("chkCaptureNotification"))->isVisible());
        QVERIFY(!named(QStringLiteral("bulbTimeLabel"))->isVisible());
        QVERIFY(!named(QStringLiteral("targetBulbTimeBnt"))->isVisible());
        auto* dialog = m_window->findChild<IntervalChannelDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->channel(), 1);
        QVERIFY(dialog->channelModel());
        QSignalSpy finished(dialog, &IntervalChannelDialog::editFinished);

        const bool before = m_device->icPerformCapture();
        QCOMPARE(capture->property("checked").toBool(), before);
        shoot(QStringLiteral("ic-channel-editor-usb-camera.png"));
        click(capture);
        QCOMPARE(m_device->icPerformCapture(), !before);
        QCOMPARE(capture->property("checked").toBool(), !before);
        click(named(QStringLiteral("cancelButton")));
        QVERIFY(waitClosed(QStringLiteral("chkEnableCapture")));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(m_device->icPerformCapture(), !before);
        QCOMPARE(chain()->channelValue(uchar(position())), qint64(0));

        // Opened again, the box shows the option as it is now.
        openChannelEditor();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(named(QStringLiteral("chkEnableCapture"))->property("checked").toBool(), !before);
        click(named(QStringLiteral("cancelButton")));
        QVERIFY(waitClosed(QStringLiteral("chkEnableCapture")));
        if (m_device->icPerformCapture() != before) // leave the camera as found
            m_device->setIcPerformCapture(before);

        openOperatorEditor();
        QVERIFY(!QTest::currentTestFailed());
        for (const char* name : {"chkEnableCapture", "chkCaptureNotification", "bulbTimeLabel", "targetBulbTimeBnt"}) {
            QQuickItem* item = inOperatorEditor(name);
            QVERIFY2(item, name);
            QVERIFY2(!item->isVisible(), name);
        }
        click(named(QStringLiteral("cancelButton")));
        QVERIFY(waitClosed(QStringLiteral("operatorFrameText")));

        // The options are the program's: the camera was neither written to
        // nor released.
        const QVector<SimOpRecord> log = m_camera->operationLog();
        for (const SimOpRecord& r : log)
            QVERIFY2(r.code != 0x1016 && r.code != 0x9207 && r.code != 0x100E && r.code != 0x90C0,
                     qPrintable(operations(log).join(' ')));
    }

    // The camera turned to bulb: the bulb time shows in both editors; picked
    // by clicks (one second and one millisecond, the milliseconds as three
    // digits) and saved, it is the channel's starting value, and the run's
    // first frame holds the camera's shutter open at least that long.
    void bulbTimeReachesTheCamera()
    {
        QVERIFY(cameraShutter(kBulb));
        openChannelEditor();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(waitNamed(QStringLiteral("bulbTimeLabel"), "the bulb time row"));
        QCOMPARE(textOf(named(QStringLiteral("bulbTimeLabel"))), QStringLiteral("Bulb time"));
        QQuickItem* timeButton = named(QStringLiteral("targetBulbTimeBnt"));
        QVERIFY(timeButton->isVisible());
        QVERIFY(!timeButton->property("showHours").toBool());
        QVERIFY(timeButton->property("showMilis").toBool());
        QCOMPARE(timeButton->property("timeInMilis").toInt(), 0);
        QVERIFY(named(QStringLiteral("chkEnableCapture"))->isVisible());
        auto* dialog = m_window->findChild<IntervalChannelDialog*>();
        QVERIFY(dialog);
        QSignalSpy finished(dialog, &IntervalChannelDialog::editFinished);
        // The run must release the camera at its frames.
        QQuickItem* capture = named(QStringLiteral("chkEnableCapture"));
        if (!capture->property("checked").toBool())
            click(capture);
        QVERIFY(m_device->icPerformCapture());

        click(timeButton);
        QQuickItem* secondsUp = waitNamed(QStringLiteral("secondsUp"), "the time selector");
        QVERIFY(secondsUp);
        click(secondsUp);
        click(named(QStringLiteral("milisUp")));
        click(named(QStringLiteral("setButton")));
        QVERIFY(waitClosed(QStringLiteral("setButton")));
        QCOMPARE(dialog->channelValue(), qint64(1001));
        QCOMPARE(named(QStringLiteral("targetBulbTimeBnt"))->property("timeInMilis").toInt(), 1001);
        shoot(QStringLiteral("ic-channel-editor-usb-camera-bulb.png"));
        click(named(QStringLiteral("saveButton")));
        QVERIFY(waitClosed(QStringLiteral("chkEnableCapture")));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toInt(), 1);
        QCOMPARE(finished.first().at(2).toLongLong(), qint64(1001));
        QCOMPARE(chain()->channelValue(uchar(position())), qint64(1001));

        // The operator editor shows the bulb time, still without the options.
        openOperatorEditor();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(inOperatorEditor("targetBulbTimeBnt")->isVisible());
        QVERIFY(inOperatorEditor("bulbTimeLabel")->isVisible());
        QVERIFY(!inOperatorEditor("chkEnableCapture")->isVisible());
        QVERIFY(!inOperatorEditor("chkCaptureNotification")->isVisible());
        QCOMPARE(inOperatorEditor("targetBulbTimeBnt")->property("timeInMilis").toInt(), 3000);
        click(named(QStringLiteral("cancelButton")));
        QVERIFY(waitClosed(QStringLiteral("operatorFrameText")));
        flushDeferredDeletes();
        for (QObject* op : chain()->operators())
            chain()->removeOperator(qobject_cast<IntervalOperator*>(op));

        // The run's first frame: a bulb release ended no sooner than the
        // saved time after it opened.
        m_camera->clearLog();
        click(named(QStringLiteral("startButton")));
        qint64 openedNs = -1;
        qint64 closedNs = -1;
        QVERIFY(lqtest::waitFor([&] {
            for (const SimOpRecord& r : m_camera->operationLog()) {
                if (r.code == 0x9207 && r.params.value(0) == kBulb && openedNs < 0)
                    openedNs = r.receivedNs;
                if (r.code == 0x920C && openedNs >= 0)
                    closedNs = r.receivedNs;
            }
            return closedNs >= 0;
        }, lqtest::scaled(20000), "the bulb exposure of the first frame"));
        QVERIFY2(closedNs - openedNs >= 1001 * 1000000LL,
                 qPrintable(QStringLiteral("shutter open %1 ns").arg(closedNs - openedNs)));
        click(named(QStringLiteral("stopButton")));
        IntervalController* controller = IntervalManager::instance()->intervalController();
        QVERIFY(lqtest::waitFor([&] { return !controller->isStarted(); }, lqtest::scaled(10000), "the run to stop"));
        QVERIFY(cameraShutter(kQuarter));
    }
};

LQ_TEST_MAIN(TestIntervalDslrEditorUsb)
#include "tst_intervaldslreditorusb.moc"
