// The audio trigger on a real input: Qt's audio input reads the default
// source of a private PulseAudio server, the monitor of a null sink into
// which the test plays generated tones (no sound card, no microphone). The
// simulated PTP camera on the USB testbed records the captures the tone
// triggers. The dialog's view is shown and pictured while a tone plays.
// Runs under umockdev-wrapper.

#include "dialogview.h"
#include "lqtest.h"
#include "pcm.h"
#include "pulseserver.h"

#include "audio/audiocapture.h"
#include "audio/audiocapturedialog.h"
#include "audio/audiobar.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "shell/dslrbuttonmodel.h"

#include "camerarun.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QSignalSpy>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\nleak:libpulse\n";
}

using namespace lqsim;

namespace {

// 2 kHz lies in bar 12 of the default 64 bars over 0 .. 10 kHz.
constexpr int ToneBar = 12;

} // namespace

class TestAudioRealInput : public QObject
{
    Q_OBJECT

private:
    PulseServer m_pulse;
    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimUsbDevice> m_usb;
    DslrDeviceBase* m_device = nullptr;

    AudioCapture* trigger() const { return DslrDeviceManager::instance()->audioCapture(); }

    // The camera the manager holds as active now (a camera that dropped
    // off the testbed and came back is a new object); idle.
    bool refreshDevice()
    {
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        if (!lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera"))
            return false;
        m_device = manager->activeDevice();
        return lqtest::waitFor([&] { return m_device->busyStatus() == 0; }, lqtest::scaled(10000), "an idle camera");
    }

    bool listen(bool on)
    {
        if (trigger()->isStarted() != on)
            trigger()->startStopCapture();
        return lqtest::waitFor([&] { return trigger()->isStarted() == on; }, lqtest::scaled(10000),
                               on ? "the input to start" : "the input to stop");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        QString error;
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/setup installs it)");
        // The server must be up before the device manager opens the input.
        QVERIFY2(m_pulse.start(&error), qPrintable(error));

        SimPersonality personality = SimPersonality::generic();
        personality.usbVendorId = 0x04DA;
        m_camera = std::make_unique<SimCamera>(personality);
        m_usb = std::make_unique<SimUsbDevice>(m_camera.get());
        QVERIFY2(m_usb->start(&error), qPrintable(error));

        // The testbed sets environment variables while it starts: it starts
        // before the device manager's threads, which read the environment.
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        DslrSettings::instance()->setConnectAll(false);
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        QVERIFY2(trigger()->isInitialized(), "the default input of the private server did not open");
        QCOMPARE(trigger()->format().sampleRate(), 44100);

        DslrDeviceDiscovery* discovery = manager->discovery();
        QVERIFY(lqtest::waitFor([&] { return discovery->isInitialized(); }, lqtest::scaled(5000), "discovery ready"));
        manager->discoverUsb();
        QVERIFY(lqtest::waitFor([&] { return manager->hasActiveDevice(); }, lqtest::scaled(20000), "the camera"));
        m_device = manager->activeDevice();
        QVERIFY(lqtest::waitFor([&] { return m_device->busyStatus() == 0; }, lqtest::scaled(10000), "an idle camera"));
        trigger()->barList().at(ToneBar)->setLimit(0.6);
    }

    void cleanupTestCase()
    {
        if (trigger())
            listen(false);
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        manager->closeAllDevices();
        QVERIFY(lqtest::waitFor([&] { return manager->devicesCount() == 0; }, lqtest::scaled(10000),
                                "the camera to close"));
        if (m_usb)
            m_usb->unplug();
        m_pulse.stop();
    }

    // The option off: the trigger hears the tone, the camera shoots nothing.
    void toneWithTheOptionOff()
    {
        QVERIFY(refreshDevice());
        m_device->deviceSettings()->setAudioCaptureEnabled(false);
        const int before = m_camera->capturedHandles().size();
        QSignalSpy reached(trigger(), &AudioCapture::captureLimitReached);
        QVERIFY(listen(true));
        QVERIFY(m_pulse.play(pcm::tone(2000, 0.5, pcm::Rate * 3)));
        QVERIFY(lqtest::waitFor([&] { return reached.count() >= 3; }, lqtest::scaled(15000), "the tone to be heard"));
        // The manager refuses at once, so no capture can still be on its way.
        QCOMPARE(m_camera->capturedHandles().size(), before);
        QVERIFY(m_pulse.waitPlayed(lqtest::scaled(15000)));
        QVERIFY(listen(false));
        for (SpectrumBar* bar : trigger()->barList())
            QCOMPARE(bar->value(), 0.0);
    }

    // The option on and the camera idle: the tone lifts its bar past the
    // limit and the camera records a capture. The dialog's view shows it.
    void toneCapturesWhileIdle()
    {
        QVERIFY(refreshDevice());
        m_device->deviceSettings()->setAudioCaptureEnabled(true);
        const int before = m_camera->capturedHandles().size();
        qmlharness::Window window;
        QVERIFY(window.ready());
        QPointer<AudioCaptureDialog> model(new AudioCaptureDialog(nullptr));
        QPointer<QQuickItem> view(audiotest::showDialog(window, model));
        QVERIFY(view);
        QVERIFY(model->getDslrButton(6)->isChecked());

        model->getDslrButton(0)->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return trigger()->isStarted(); }, lqtest::scaled(10000), "listening"));
        QVERIFY(model->getDslrButton(0)->isChecked());
        QVERIFY(m_pulse.play(pcm::tone(2000, 0.5, pcm::Rate * 3)));
        SpectrumBar* bar = trigger()->barList().at(ToneBar);
        QVERIFY(lqtest::waitFor([&] { return bar->value() >= bar->limit(); }, lqtest::scaled(15000),
                                "the tone's bar over its limit"));
        // The picture is taken while the bar is over its limit: the grab
        // renders the scene as it is, without running the event loop.
        QVERIFY(lqtest::waitFor([&] { return bar->value() >= bar->limit(); }, lqtest::scaled(15000),
                                "the tone's bar over its limit"));
        QVERIFY(audiotest::saveScreenshot(window, QStringLiteral("live-tone")));
        QVERIFY(lqtest::waitFor([&] { return m_camera->capturedHandles().size() > before; }, lqtest::scaled(20000),
                                "a capture on the simulated camera"));
        QVERIFY(m_pulse.waitPlayed(lqtest::scaled(15000)));

        // A stop drops every bar to 0 and unchecks the button.
        model->getDslrButton(0)->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return !trigger()->isStarted(); }, lqtest::scaled(10000), "the stop"));
        QVERIFY(!model->getDslrButton(0)->isChecked());
        for (SpectrumBar* b : trigger()->barList())
            QCOMPARE(b->value(), 0.0);
        QMetaObject::invokeMethod(view, "closeDialog");
        QVERIFY(lqtest::waitFor([&] { return !model; }, lqtest::scaled(5000), "the dialog to go"));
        m_device->deviceSettings()->setAudioCaptureEnabled(false);
    }
};

LQ_TEST_MAIN(TestAudioRealInput)
#include "tst_audiorealinput.moc"
