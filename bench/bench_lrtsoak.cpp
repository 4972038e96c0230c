// A long exposure-ramping run as a user leaves it overnight: the ramping
// screen open in the application's window with Auto Holy Grail on, the
// simulated Nikon on the umockdev USB testbed drawing a slow sunset, and the
// interval timer taking the frames as fast as it can: its shortest interval,
// 1 s, on a clock that runs four times as fast as the wall's (250 ms asked).
// The timer sleeps half of what is left of an interval in real time before
// it looks at its clock again, so about 500 ms is as short as it gets.
// Every frame goes through the real driver; every correction cycle's sample
// is fetched, analysed and shown on the screen.
//
// Prints
//   frames: asked N, made M, counted C, lost L   (the timer's frames, the
//           camera's captures, the engine's frames; lost = N - C, goal 0)
//   interval: asked 250 ms, mean I ms            (what the machine kept up)
//   RSS: start A MB, end B MB, ratio R            (start after the first 100
//           frames; goal R <= 1.05)
//   sample files left: K (engine folder), S (save folder)   (goal 0)
//
//   bench_lrtsoak [frames (default 2000)]
// Needs a display (xvfb-run) and starts itself again under
// umockdev-wrapper when it is not there already. HOME is a temporary folder.

#include "automation/dslrintervaltimer.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/lrtimelapsescreen.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrdevicemanager.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"
#include "shell/qmlregistry.h"
#include "shell/screenmanager.h"

#include "benchusbcamera.h"
#include "simcamera.h"
#include "simpersonalitynikonscene.h"
#include "simusbdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace lqsim;

namespace {

// Resident set size of this process in MB, from /proc.
double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

int fail(const char* what)
{
    std::printf("soak stopped: %s\n", what);
    std::fflush(stdout);
    // The threads of the camera and its transport may still run: leave
    // without tearing them down.
    _exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (!SimUsbDevice::inMockEnvironment())
        return benchusb::reexecUnderWrapper(argv);
    const int frames = argc > 1 ? qMax(150, atoi(argv[1])) : 2000;
    constexpr int rssStartFrames = 100;

    // Never the user's settings, pictures or profiles.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lqsoak-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_LOGGING_RULES", "*.debug=false;qml.debug=false;js.debug=false");

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenquarters"));
    QCoreApplication::setApplicationName(QStringLiteral("qLumenquarters"));
    registerMetaTypes();
    registerQmlTypes();
    const QString saveFolder = home.path() + QStringLiteral("/pictures");
    QDir().mkpath(saveFolder);
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(saveFolder);
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qml/qml/main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<ScreenManager*>(engine.rootObjects().first());
    if (!window)
        return fail("no window (is there a display?)");
    window->resize(1280, 800);

    // The camera: third-stop lists, a sunset of ten stops over the run.
    SimPersonality personality = SimPersonality::nikon(0x0430);
    nikonUseThirdStopLists(personality);
    SimCamera camera(personality);
    nikonSetScene(camera, SimSceneCurve::sunset(frames / 5, 10.0, frames / 2));
    SimUsbDevice usb(&camera);
    QString error;
    if (!usb.start(&error))
        return fail(qPrintable(error));

    PtpCommunicatorUsb* transport = benchusb::openTransport(personality.usbVendorId, personality.usbProductId);
    if (!transport)
        return fail("the USB transport did not open the camera");
    QPointer<PtpDeviceNikon> device = new PtpDeviceNikon(transport);
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    manager->onDslrDeviceCraeted(device);
    if (!benchusb::spinUntil([&] { return device && manager->activeDevice() == device; }, 30000))
        return fail("the camera did not open");
    DslrLrTimelapse* lrt = device->lrTimelapse();
    DslrIntervalTimer* timer = device->intervalTimer();
    if (!benchusb::spinUntil([&] { return lrt->isInitialized(); }, 20000))
        return fail("the ramping engine did not start");

    window->setManagerVisible(false);
    QPointer<LrTimelapseScreen> screen = new LrTimelapseScreen(window);
    window->openScreen(screen);
    if (!benchusb::spinUntil([&] { return screen && screen->lrTimelapse() == lrt && screen->imageRenderer(); }, 20000))
        return fail("the ramping screen did not open");

    // The reference from one sample taken from the screen, then ramping on.
    screen->captureSampleBtn()->performButtonPress();
    if (!benchusb::spinUntil([&] { return lrt->referencePoint() > 0.0 && lrt->runningTasks() == 0; }, 30000))
        return fail("no reference sample");
    screen->setIsLrtAutoEnabled(true);
    if (!screen->isLrtAutoEnabled())
        return fail("ramping did not start");

    const int capturesBefore = nikonSceneCaptures(camera).size();
    const int framesBefore = lrt->frameCount();
    struct FastClock
    {
        QElapsedTimer wall;
        qint64 epoch = QDateTime::currentMSecsSinceEpoch();
    };
    const auto clock = std::make_shared<FastClock>();
    clock->wall.start();
    timer->setClock([clock] { return clock->epoch + 4 * clock->wall.elapsed(); });
    timer->setInterval(1000);
    timer->setFrameCount(quint32(frames));
    timer->startTimer();
    if (!benchusb::spinUntil([&] { return timer->isStarted(); }, 20000))
        return fail("the interval timer did not start");

    double rssStart = 0.0;
    QElapsedTimer run;
    run.start();
    // The run should take frames / 4 s; it is given four times that.
    const qint64 limitMs = qint64(frames) * 1000 + 60000;
    while (timer->isStarted() && run.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (rssStart == 0.0 && lrt->frameCount() - framesBefore >= rssStartFrames)
            rssStart = rssMb();
    }
    const bool finished = !timer->isStarted();
    const qint64 timedMs = run.elapsed();
    timer->stopTimer();
    // The last frames and their samples.
    benchusb::spinUntil([&] { return lrt->runningTasks() == 0 && !lrt->isSettling() && !device->busyStatus(); }, 30000);
    benchusb::spinUntil([] { return false; }, 2000);
    const qint64 runMs = run.elapsed();
    const double rssEnd = rssMb();

    const int asked = int(timer->currentFrame());
    const int made = nikonSceneCaptures(camera).size() - capturesBefore;
    const int counted = lrt->frameCount() - framesBefore;
    const int engineFiles = QDir(lrt->sampleFolder()).entryList(QDir::Files).size();
    const int savedFiles = QDir(saveFolder).entryList(QDir::Files).size();
    std::printf("exposure-ramping soak: %d frames asked of the interval timer (%s), %.1f s, screen open, "
                "Auto Holy Grail on\n",
                frames, finished ? "finished" : "stopped at the time limit", runMs / 1000.0);
    std::printf("frames: asked %d, made %d, counted %d, lost %d\n", asked, made, counted, asked - counted);
    std::printf("interval: asked 250 ms, mean %.0f ms (the timer sleeps half of what is left of an interval in "
                "real time: about 500 ms is its floor)\n",
                asked > 0 ? double(timedMs) / asked : 0.0);
    std::printf("RSS: start %.1f MB, end %.1f MB, ratio %.3f\n", rssStart, rssEnd,
                rssStart > 0 ? rssEnd / rssStart : 0.0);
    std::printf("sample files left: %d (engine folder), %d (save folder)\n", engineFiles, savedFiles);
    std::fflush(stdout);

    screen->setIsLrtAutoEnabled(false);
    usb.unplug();
    benchusb::spinUntil([&] { return manager->devicesCount() == 0; }, 20000);
    // The window and the camera's threads end with the process.
    _exit(asked == frames && asked == counted && engineFiles == 0 && savedFiles == 0 ? 0 : 2);
}
