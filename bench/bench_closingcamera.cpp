// The window's thread while a camera closes in the middle of a burst of
// pictures going to a slow disk. The simulated camera (PTP/IP on loopback)
// holds 256 small JPEGs; the program opens it through the device manager,
// lists its card and downloads every picture as the gallery does
// (downloadImageObjectBatched), each picture handed to the save queue. The
// disk is throttled through the save queue's committer: every file costs
// ThrottleMsPerFile of fake flush time before its real commit, so the queue
// fills up behind the transfer. A timer on the window's thread ticks every
// 10 ms (as a frame would be drawn); the longest gap between two ticks is
// the latest frame.
//
// Two sides, each in a process of its own (this program started again with
// "--side close|steady"), set up alike and alternated:
//   close:  once half the pictures are read from the camera it is closed,
//           most of them still waiting in the queue for the disk; timed
//           until the camera is deleted (its pictures committed);
//   steady: the same burst, the camera left open; timed until the burst is
//           committed (the anchor: what the window's thread sees of the
//           burst itself).
// Prints, per side, the median over the rounds of the longest gap, and
// close/steady (below 1 = the close costs the window less than the burst
// itself). Goal: no gap longer than 100 ms on the close side. Each side
// also names the slowest event the window's thread handled, and splits its
// longest gap into the time the thread ran and the time it was ready but
// waited for a CPU (the kernel's count): a gap made of waiting for a CPU is
// the machine's load, one made of running is work to move off the thread.
//
//   bench_closingcamera [rounds (default 3)]

#include "benchusbcamera.h"
#include "lqbenchratio.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/downloadfile.h"
#include "device/saveflusher.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "core/threadworker.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpdevicebase.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace lqsim;

namespace {

constexpr int kPictures = 256;
constexpr int kThrottleMsPerFile = 20;
constexpr double kGoalMs = 100.0;

int fail(const char* why)
{
    std::printf("side: %s\n", why);
    std::fflush(stdout);
    return 1;
}

// Turns the window's event loop (as the program's does) until `done` or
// for `timeoutMs` at most.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return benchusb::spinUntil(done, timeoutMs);
}

void collectImages(DslrImageObject* node, QList<DslrImageObject*>* images)
{
    if (!node)
        return;
    for (DslrImageObject* child : node->itemList()) {
        if (child->isParentFolder())
            continue;
        if (child->isImage())
            images->append(child);
        else
            collectImages(child, images);
    }
}

// The window's application, timing every event it delivers on its own
// thread: the slowest one names what held a frame back.
class TimedApplication : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QGuiApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const QByteArray what =
            QByteArray(receiver->metaObject()->className()) + " event " + QByteArray::number(int(event->type()));
        const bool handled = QGuiApplication::notify(receiver, event);
        const qint64 took = timer.elapsed();
        if (took > slowestMs) {
            slowestMs = took;
            slowest = what;
        }
        return handled;
    }

    qint64 slowestMs = 0;
    QByteArray slowest;
};

// The calling thread's time on a CPU and waiting for one, in ms, as the
// kernel counts them (/proc/thread-self/schedstat); zeros where it does not.
struct CpuTimes
{
    double runningMs = 0;
    double waitingMs = 0;
};
CpuTimes threadCpuTimes()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return {};
    return {fields.at(0).toDouble() / 1e6, fields.at(1).toDouble() / 1e6};
}

// One side: prints "gap <longest ms>" and exits.
int sideMain(int argc, char** argv)
{
    const bool close = argc > 2 && qstrcmp(argv[2], "close") == 0;
    QTemporaryDir home;
    if (!home.isValid())
        return fail("no scratch home");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    TimedApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const QString saveFolder = home.path() + QStringLiteral("/pictures");
    QDir().mkpath(saveFolder);
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(saveFolder);
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);
    settings->setConnectAll(false);

    SimCamera camera(SimPersonality::generic());
    for (int i = 0; i < kPictures; ++i)
        camera.addJpeg(QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), 160, 120, i);
    SimPtpIpServer server(&camera);
    if (!server.start(0, QHostAddress::LocalHost))
        return fail("no PTP/IP front-end");

    // A slow card: every file's flush takes its time before the real one.
    std::atomic<int> committed{0};
    SaveFlusher::instance()->setCommitter(
        [&committed](const std::vector<DownloadFile*>& files, DownloadFile::DiskFlush how) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kThrottleMsPerFile * int(files.size())));
            DownloadFile::commitTogether(files, how);
            committed.fetch_add(int(files.size()));
        });

    // The generic driver over PTP/IP, on their own threads, handed to the
    // device manager as discovery hands a camera over.
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    QPointer<DslrCommunicatorBase> transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), server.port());
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!waitFor([&] { return transport && transport->isInitialized(); }, 60000))
        return fail("the transport did not open the camera");
    QPointer<DslrDeviceBase> device = new PtpDeviceBase(transport);
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    manager->onDslrDeviceCraeted(device);
    if (!waitFor([&] { return device && manager->device(device->deviceId()); }, 60000))
        return fail("the camera did not open");
    QList<DslrImageObject*> images;
    DslrImageObject* store = nullptr;
    if (!waitFor(
            [&] {
                DslrImageObject* folder = DslrImageManager::instance()->cameraFolder(device->deviceId());
                for (DslrImageObject* child : folder ? folder->itemList() : QList<DslrImageObject*>())
                    store = child->imageObjectType() == DslrImageObject::OBJ_STORE ? child : store;
                return store != nullptr;
            },
            60000))
        return fail("the camera's card was not announced");
    store->refresh();
    if (!waitFor(
            [&] {
                images.clear();
                collectImages(store, &images);
                return images.size() == kPictures;
            },
            60000))
        return fail("the card was not listed");
    // The card's listing and its thumbnails settle before the clock starts.
    waitFor([] { return false; }, 2000);

    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(10);
    QElapsedTimer sinceStart;
    qint64 longestEndedAt = 0;
    // Of the longest gap: how long the window's thread ran, and how long it
    // was ready but waited for a CPU (the rest it slept or was blocked).
    CpuTimes atTick = threadCpuTimes();
    CpuTimes inLongest;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        const CpuTimes now = threadCpuTimes();
        if (gap > longest) {
            longest = gap;
            longestEndedAt = sinceStart.elapsed();
            inLongest = {now.runningMs - atTick.runningMs, now.waitingMs - atTick.waitingMs};
        }
        atTick = now;
    });
    std::atomic<int> told{0};
    int atClose = -1;
    qint64 closedAt = -1;
    sinceTick.start();
    sinceStart.start();
    app.slowestMs = 0;
    frames.start();
    for (DslrImageObject* image : qAsConst(images))
        device->downloadImageObjectBatched(image, [&told](const QString&) { told.fetch_add(1); });
    if (close) {
        // Half the pictures read from the camera: most of them still wait
        // for the slow disk.
        if (!waitFor([&] { return camera.operationCount(0x101B) >= kPictures / 2; }, 120000))
            return fail("the burst did not reach its middle");
        atClose = committed.load();
        closedAt = sinceStart.elapsed();
        manager->closeAllDevices();
        if (!waitFor([&] { return device.isNull(); }, 300000))
            return fail("the closed camera was never deleted");
    } else if (!waitFor([&] { return committed.load() >= kPictures; }, 300000)) {
        return fail("the burst was not committed");
    }
    frames.stop();
    longest = std::max(longest, sinceTick.elapsed());
    std::printf("slowest event on the window's thread: %lld ms, %s; in the longest gap it ran %.0f ms and "
                "waited for a CPU %.0f ms\n",
                static_cast<long long>(app.slowestMs), app.slowest.constData(), inLongest.runningMs,
                inLongest.waitingMs);
    std::printf("gap %lld saved %d, %d of them when the camera was closed at %lld ms; longest gap ended at "
                "%lld ms, all done at %lld ms\n",
                static_cast<long long>(longest), committed.load(), atClose, static_cast<long long>(closedAt),
                static_cast<long long>(longestEndedAt), static_cast<long long>(sinceStart.elapsed()));
    std::fflush(stdout);
    if (!close)
        manager->closeAllDevices();
    waitFor([&] { return manager->devicesCount() == 0 && device.isNull(); }, 30000);
    return 0;
}

double runSide(const QString& side, QString* error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--side"), side});
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished(5000);
        *error = QStringLiteral("the %1 side did not end").arg(side);
        return -1;
    }
    const QString out = QString::fromLocal8Bit(process.readAll());
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("slowest ")))
            std::printf("  %s side: %s\n", qPrintable(side), qPrintable(line));
        if (line.startsWith(QLatin1String("gap "))) {
            std::printf("  %s side: %s\n", qPrintable(side), qPrintable(line));
            return line.section(QLatin1Char(' '), 1, 1).toDouble();
        }
    }
    *error = QStringLiteral("the %1 side failed: %2").arg(side, out.right(400));
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--side") == 0)
        return sideMain(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    std::vector<double> closing;
    std::vector<double> steady;
    for (int round = 0; round < rounds; ++round) {
        // The order alternates, so neither side always runs on a machine
        // the other has just warmed or loaded.
        const QStringList order = round % 2 ? QStringList{"steady", "close"} : QStringList{"close", "steady"};
        for (const QString& side : order) {
            QString error;
            const double gap = runSide(side, &error);
            if (gap < 0) {
                std::printf("%s\n", qPrintable(error));
                return 1;
            }
            (side == QLatin1String("close") ? closing : steady).push_back(gap);
            std::printf("round %d %-6s longest gap %.0f ms\n", round + 1, qPrintable(side), gap);
            std::fflush(stdout);
        }
    }
    const double ours = lqbench::median(closing);
    const double anchor = lqbench::median(steady);
    const double worst = *std::max_element(closing.begin(), closing.end());
    std::printf("Camera closed during a %d-picture burst to a disk throttled to %d ms a picture, "
                "median of %d rounds:\n",
                kPictures, kThrottleMsPerFile, rounds);
    std::printf("  longest gap of the window's thread: closing %.0f ms (worst %.0f ms), "
                "burst alone %.0f ms, ratio %.2f (%s)\n",
                ours, worst, anchor, lqbench::ratio(ours, anchor), lqbench::kDirection);
    std::printf("  goal: no gap over %.0f ms while the camera closes: %s\n", kGoalMs,
                worst <= kGoalMs ? "met" : "NOT met");
    return 0;
}
