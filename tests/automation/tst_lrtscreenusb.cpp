// The exposure-ramping screen end to end on the simulated Nikon over the real
// USB transport (libusb on the umockdev testbed), in the application's
// window: the camera screen's button opens the screen on the camera the
// device manager made active; "Capture sample" makes the camera take a
// picture of its daylight scene, which the driver fetches for the engine and
// the screen shows decoded with the EXIF the camera wrote; "Reset\nReference"
// sets the reference (a tenth below the sample on a sunset), after which "Auto Holy Grail" can be switched on and is
// lit. A camera unplugged while the screen ramps ends in the camera screen.
// Runs under umockdev-wrapper.

#include "camerarun.h"
#include "lqtest.h"
#include "lrtfakecamera.h"
#include "shellwindow.h"
#include "usbcamerafixture.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtimelapsescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrexifvalue.h"
#include "image/imagerenderer.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include "simcamera.h"
#include "simpersonalitynikonscene.h"

#include <QDir>
#include <QPointer>
#include <QQuickItem>

using namespace lqsim;

namespace {

// Manual exposure, JPEG only, third-stop lists; the scene stays at daylight
// for the frames a test takes.
SimPersonality screenNikon()
{
    SimPersonality p = SimPersonality::nikon(0x0430);
    nikonUseThirdStopLists(p);
    return p;
}

} // namespace

class TestLrtScreenUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    lqtest::UsbCameraFixture m_fx;
    QPointer<PtpDeviceNikon> m_device;
    QStringList m_messages;

    ScreenManager* window() const { return m_shell.window(); }
    DslrDeviceManager* manager() const { return DslrDeviceManager::instance(); }
    QQuickItem* item(const QString& name) const { return lqtest::findNamed(window()->contentItem(), name); }
    ImageRenderer* renderer() const { return qobject_cast<ImageRenderer*>(item(QStringLiteral("lrtImageRenderer"))); }
    LrTimelapseScreen* screen() const { return qobject_cast<LrTimelapseScreen*>(window()->currentScreen()); }
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY2(target->isVisible() && target->isEnabled(), qPrintable(name));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    bool settled() { return lqtest::waitForLayout(window()); }

    // The simulated Nikon through the device manager, active, and the
    // ramping screen opened by the camera screen's button.
    void openScreen()
    {
        QVERIFY(m_fx.plug(screenNikon()));
        nikonSetScene(*m_fx.camera(), SimSceneCurve::sunset(1000, 10.0, 100));
        PtpCommunicatorUsb* transport = m_fx.openTransport();
        QVERIFY(transport);
        m_device = new PtpDeviceNikon(transport);
        m_fx.run().place(m_device);
        QVERIFY(lqtest::handToManager(manager(), m_device));
        QVERIFY(lqtest::waitFor([&] { return manager()->activeDevice() == m_device; }, lqtest::scaled(10000),
                                "the camera to become active"));
        DslrLrTimelapse* engine = m_device->lrTimelapse();
        QVERIFY(engine);
        QVERIFY(lqtest::waitFor([&] { return engine->isInitialized(); }, lqtest::scaled(30000), "the engine"));
        window()->setManagerVisible(false);

        DslrDeviceButtons* buttons = window()->getDeviceButtons(m_device->deviceId());
        QVERIFY(buttons);
        QVERIFY(buttons->getDslrButton(13));
        buttons->getDslrButton(13)->performButtonPress();
        QVERIFY2(lqtest::waitFor(
                     [&] {
                         return screen() && screen()->lrTimelapse() == engine && renderer()
                             && screen()->imageRenderer() == renderer();
                     },
                     lqtest::scaled(30000), "the ramping screen"),
                 qPrintable(m_messages.join('\n')));
        QVERIFY(engine->isLrtMode());
        QVERIFY(settled());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper");
        QVERIFY(m_shell.load());
        window()->resize(1280, 800);
        connect(window(), &ScreenManager::doDisplayMessage, this, [this](QObject* message) {
            if (auto* model = qobject_cast<MessageModel*>(message))
                m_messages << model->message();
        });
    }

    void init()
    {
        QVERIFY(m_fx.init());
        m_messages.clear();
        LrtFakeCamera::forgetLastProfiles();
    }

    void cleanup()
    {
        if (m_device)
            m_device->lrTimelapse()->setIsLrtAutoEnabled(false);
        // The device manager owns the camera: it goes the way a user's
        // does, unplugged, and the manager deletes it.
        if (m_fx.usb() && m_fx.usb()->isPlugged()) {
            QVERIFY(m_fx.usb()->unplug());
            QVERIFY(lqtest::waitForCamerasGone(manager()));
        }
        QVERIFY(m_fx.cleanup());
        LrtFakeCamera::forgetLastProfiles();
    }

    void sampleReferenceAndAuto()
    {
        openScreen();
        if (QTest::currentTestFailed())
            return;
        DslrLrTimelapse* engine = m_device->lrTimelapse();
        LrTimelapseScreen* model = screen();
        // The screen's limit and EV-step buttons come from this camera.
        DslrDeviceButtons* buttons = model->deviceButtons();
        QVERIFY(buttons);
        QCOMPARE(model->slowestShutterBtn()->propertyDisplayValues().size(),
                 buttons->getDslrButton(100)->propertyDisplayValues().size());
        QCOMPARE(model->lrtEvStepBtn()->propertyDisplayValues().size(), 6);
        QCOMPARE(model->lrtEvStepBtn()->title(), QStringLiteral("0.33 EV"));
        QVERIFY(!renderer()->hasImage());
        QVERIFY(!item("lrtAutoBtn")->isEnabled());

        const int before = nikonSceneCaptures(*m_fx.camera()).size();
        click("captureSampleButton");
        QVERIFY(lqtest::waitFor([&] { return nikonSceneCaptures(*m_fx.camera()).size() == before + 1; },
                                lqtest::scaled(20000), "the camera to take the sample"));
        SimNikonScene scene;
        QVERIFY(lqtest::waitFor(
            [&] {
                ImageRenderer* r = renderer();
                return r && r->hasImage() && r->imgWidth() == scene.width && r->imgHeight() == scene.height;
            },
            lqtest::scaled(20000), "the sample on the screen"));
        QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; }, lqtest::scaled(30000), "the analysis"));
        // The sample set the reference; the figures show it.
        QVERIFY(engine->referencePoint() > 0.0);
        QVERIFY(settled());
        QCOMPARE(item("referenceValue")->property("text").toString(),
                 QString::number(engine->referencePoint(), 'f', 0));
        // "Lum" shows the sample's brightness, not a stale 0.
        QVERIFY(engine->calculatedAverage() > 0.0);
        QCOMPARE(item("lumValue")->property("text").toString(), QString::number(engine->calculatedAverage(), 'f', 0));

        // The EXIF the camera wrote, in the small list.
        click("lrtExifBtn");
        QCOMPARE(renderer()->exifDataMode(), 1);
        QStringList entries;
        auto values = renderer()->exifValues();
        for (int i = 0; i < values.count(&values); ++i) {
            DslrExifValue* value = values.at(&values, i);
            entries << value->title() + "=" + value->value();
        }
        QVERIFY2(entries.filter(QRegularExpression("^Camera=.*D7100")).size() == 1, qPrintable(entries.join(", ")));
        QVERIFY2(entries.filter(QRegularExpression("^Shutter=")).size() == 1, qPrintable(entries.join(", ")));
        QVERIFY2(entries.filter(QRegularExpression("^ISO=")).size() == 1, qPrintable(entries.join(", ")));
        QVERIFY(settled());
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(QStringLiteral("lrt-screen-usb-sample.png"))));
        click("lrtExifBtn");
        click("lrtExifBtn");
        QCOMPARE(renderer()->exifDataMode(), 0);

        // Without a reference "Auto Holy Grail" is off limits; "Reset
        // Reference" takes the sample's brightness.
        const double measured = engine->lastAverage();
        QVERIFY(measured > 0.0);
        engine->setReferencePoint(0.0);
        QVERIFY(lqtest::waitFor([&] { return !item("lrtAutoBtn")->isEnabled(); }, lqtest::scaled(10000),
                                "Auto Holy Grail off limits"));
        QVERIFY(settled());
        click("setRefenrecePointBtn");
        // A sunset's reference sits a tenth below the sample, so the ramp
        // starts from a slightly darker picture.
        QCOMPARE(engine->referencePoint(), measured * 0.9);
        QVERIFY(lqtest::waitFor([&] { return item("lrtAutoBtn")->isEnabled(); }, lqtest::scaled(10000),
                                "Auto Holy Grail enabled"));
        QVERIFY(!item("lrtAutoBtn")->property("isChecked").toBool());
        QVERIFY(settled());
        click("lrtAutoBtn");
        QVERIFY(engine->isLrtAutoEnabled());
        QVERIFY(lqtest::waitFor([&] { return item("lrtAutoBtn")->property("isChecked").toBool(); },
                                lqtest::scaled(10000), "Auto Holy Grail lit"));
        QVERIFY(settled());
        QVERIFY(!item("captureSampleButton")->isVisible());
        QVERIFY(!item("regionBtn")->isEnabled());
    }

    // Unplugged while ramping: the camera closes, the screen gives way to the
    // camera screen with the device manager shown, and nothing crashes.
    void unpluggedWhileRamping()
    {
        openScreen();
        if (QTest::currentTestFailed())
            return;
        DslrLrTimelapse* engine = m_device->lrTimelapse();
        engine->setReferencePoint(100.0);
        engine->setIsLrtAutoEnabled(true);
        QVERIFY(lqtest::waitFor([&] { return item("lrtAutoBtn")->property("isChecked").toBool(); },
                                lqtest::scaled(10000), "ramping"));
        QPointer<LrTimelapseScreen> model = screen();
        QVERIFY(m_fx.usb()->unplug());
        QVERIFY(lqtest::waitForCamerasGone(manager()));
        QVERIFY(lqtest::waitFor([&] { return window()->currentScreenType() == UiButtonBase::SCREEN_DEVICE; },
                                lqtest::scaled(30000), "the camera screen"));
        QVERIFY(window()->managerVisible());
        QVERIFY(lqtest::waitFor([&] { return model.isNull() && !item(QStringLiteral("lrtRoot")); },
                                lqtest::scaled(30000), "the ramping screen to go"));
    }
};

LQ_TEST_MAIN(TestLrtScreenUsb)
#include "tst_lrtscreenusb.moc"
