// What a user of a Sony Wi-Fi camera feels, in one run:
//  1. one live-view packet of 1024 x 680 decoded by the Sony driver (JPEG
//     from byte 136, histogram, overlay), beside a bare cv::imdecode of the
//     same JPEG (goal: at most 1.2x with the histogram off, 2x with it on);
//  2. a 6 MB postview picture fetched and stored by the driver from the
//     simulated Sony camera on loopback, beside the curl tool fetching the
//     same URL into a file (goal: at least 0.8 of curl's MB/s, so our time
//     at most 1.25x curl's).
//
//   bench_sonycapture [decode iterations] [download rounds]

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/lvdata.h"
#include "device/ssdpdevice.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"

#include "simsony.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The driver's own decoder and download start, reachable from here.
class BenchSony : public SonyRpcDevice
{
public:
    using SonyRpcDevice::SonyRpcDevice;
    using SonyRpcDevice::decodeLvFrame;
    using SonyRpcDevice::downloadPostviewUrls;
};

// Polls done from this thread and handles its pending Qt events between polls, so queued calls and
// signals aimed here still arrive. The condition is tested before the clock, so one that already
// holds succeeds even with ms at 0. A slow done can overrun ms, as the time is looked at only
// between calls.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

using lqbench::median;

void decodeBench(int iterations)
{
    const QByteArray jpeg = lqsim::SimSony::testJpeg(1024, 680, 3);
    const QByteArray packet = lqsim::SimSony::streamPacket(1, jpeg, 0);
    BenchSony device(nullptr);
    // Wraps the JPEG bytes as a one-row matrix without copying, so jpeg must outlive raw. The
    // const_cast is there because cv::Mat takes a non-const pointer; imdecode only reads through
    // it.
    const cv::Mat raw(1, jpeg.size(), CV_8UC1, const_cast<char*>(jpeg.constData()));

    auto timeBare = [&] {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < iterations; ++i) {
            cv::Mat picture = cv::imdecode(raw, cv::IMREAD_COLOR);
            if (picture.cols != 1024)
                std::printf("bare decode failed\n");
        }
        // Nanoseconds to milliseconds per decode: 200 iterations in 1.2 s give 1.2e9 / 1e6 / 200 =
        // 6 ms.
        return double(clock.nsecsElapsed()) / 1e6 / iterations;
    };
    auto timeOurs = [&](int histogramMode) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < iterations; ++i) {
            // The job and its buffer are built anew inside the timed span, so their cost counts
            // towards our figure.
            LvData job;
            job.frame = new DslrBuffer(packet);
            job.lvHistogramMode = histogramMode;
            cv::Mat image, overlay, panel;
            bool noGhost = false;
            device.decodeLvFrame(&job, image, overlay, panel, noGhost);
            if (image.cols != 1024)
                std::printf("driver decode failed\n");
        }
        return double(clock.nsecsElapsed()) / 1e6 / iterations;
    };
    // This pass is thrown away so that cold caches and first-call setup do not inflate bare, the
    // divisor of both ratios.
    timeBare();
    const double bare = timeBare();
    const double off = timeOurs(0);
    const double on = timeOurs(1);
    std::printf("live-view decode 1024x680: bare imdecode %.3f ms, ours histogram off %.3f ms -> %.3gx "
                "(goal <= 1.2x), histogram on %.3f ms -> %.3gx (goal <= 2x)\n",
                bare, off, off / bare, on, on / bare);
}

// Returns only when the setup fails; once the device is up, it ends the process itself.
void downloadBench(int rounds)
{
    QTemporaryDir home;
    QTemporaryDir saveDir;
    QTemporaryDir curlDir;
    DslrSettings* settings = DslrSettings::instance();
    // These settings decide the file names the rounds wait for, so they are in place before the
    // device exists.
    settings->setSavePath(saveDir.path());
    settings->setLoadSdCardImages(false);
    settings->setImagePrefix(QStringLiteral("Bench"));
    settings->setImageNumber(1);

    lqsim::SimSony sim;
    if (!sim.start()) {
        std::printf("download: simulated camera did not start\n");
        return;
    }
    QByteArray picture(6 * 1024 * 1024, '\0');
    // The low byte of i * 131 repeats every 256 bytes, and i >> 9 changes it from one 512-byte
    // block to the next: byte 0 is 0, byte 512 is 0 ^ 1 = 1. The largest product, about 824
    // million, still fits an int.
    for (int i = 0; i < picture.size(); ++i)
        picture[i] = char((i * 131) ^ (i >> 9));
    sim.setPostview(QStringLiteral("big.jpg"), picture);
    const QString url = sim.postviewUrl(QStringLiteral("big.jpg"));

    QSharedPointer<SsdpDevice> description = SsdpDevice::fromDescription(QString::fromUtf8(sim.description()));
    auto* transport = new SonyRpcCommunicator(description);
    new ThreadWorker(QStringLiteral("sony rpc communicator"), transport);
    // Queued, so it runs from the event loop of the thread that transport lives in.
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!waitFor([transport] { return transport->isInitialized(); }, 10000)) {
        std::printf("download: transport did not start\n");
        return;
    }
    auto* device = new BenchSony(transport);
    // Turns null when the device is deleted, which lets the shutdown wait below test it without
    // touching a dead object.
    QPointer<BenchSony> guarded(device);
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    device->initialize();
    if (!waitFor([device] { return device->isInitialized(); }, 30000)) {
        std::printf("download: camera did not start\n");
        return;
    }

    std::vector<double> ours;
    std::vector<double> curl;
    for (int round = 0; round < rounds; ++round) {
        // The number is padded to four digits: round 0 waits for Bench0001.jpg, matching the image
        // number set to 1 above.
        const QString expected = saveDir.filePath(QStringLiteral("Bench%1.jpg").arg(round + 1, 4, 10, QLatin1Char('0')));
        QElapsedTimer clock;
        clock.start();
        // The lambda copies device and url because it may run after this statement has returned.
        QMetaObject::invokeMethod(device, [device, url] { device->downloadPostviewUrls(QJsonArray{url}); },
                                  Qt::QueuedConnection);
        int pending = 1;
        const bool stored = waitFor(
            [&] {
                // A missing file has size 0, so this cheap test keeps the loop from interrupting
                // the device's thread until the whole picture is on disk. A fresh QFileInfo is
                // made each time because the class caches what it read.
                if (QFileInfo(expected).size() != picture.size())
                    return false;
                // The count is read on the device's own thread. The blocking call returns only
                // after the lambda has run, which makes the reference to pending valid; it would
                // deadlock if device lived on this thread.
                QMetaObject::invokeMethod(device, [&] { pending = device->pendingPictureDownloads(); },
                                          Qt::BlockingQueuedConnection);
                return pending == 0;
            },
            30000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!stored) {
            std::printf("download: the driver did not store the picture\n");
            break;
        }
        // MB means 10^6 bytes here: 6291456 bytes in 0.05 s are about 125.8 MB/s.
        ours.push_back(picture.size() / 1e6 / seconds);

        QProcess tool;
        QElapsedTimer toolClock;
        toolClock.start();
        // The clock already runs, so launching the process counts in curl's time. The noproxy
        // option keeps proxy variables in the environment from diverting the loopback request.
        tool.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                            QStringLiteral("-o"), curlDir.filePath(QStringLiteral("big.jpg")), url});
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
            std::printf("download: curl failed (%s)\n", qPrintable(tool.errorString()));
            break;
        }
        curl.push_back(picture.size() / 1e6 / (double(toolClock.nsecsElapsed()) / 1e9));
    }
    if (!ours.empty() && !curl.empty()) {
        const double a = median(ours);
        // With ours at 100 MB/s and curl at 120 MB/s the printed time ratio is 1.20, within the
        // goal of 1.25.
        const double b = median(curl);
        // Rates: our time over curl's is curl's rate over ours.
        std::printf("postview download 6 MB (median of %d): ours %.1f MB/s, curl %.1f MB/s -> ours/curl time %.2f "
                    "(goal <= %.2f)\n",
                    int(ours.size()), a, b, b / a, 1 / 0.8);
    }
    device->closeDevice(true);
    waitFor([&] { return !guarded || !guarded->isInitialized(); }, 10000);
    // The camera's threads may still run: leave without tearing them down.
    std::fflush(stdout);
    // _Exit runs no destructors or exit handlers and does not flush stdio, hence the flush just
    // before.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before anything asks for a settings or data path, so the run stays away from the user's
    // own files.
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Lumenquarters"));
    app.setApplicationName(QStringLiteral("qLumenquarters sony capture bench"));
    // Text that is not a number gives 0 from atoi and is raised to 1, which also keeps the
    // division by iterations defined.
    const int iterations = argc > 1 ? qMax(1, atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? qMax(1, atoi(argv[2])) : 7;
    std::printf("Sony capture: live-view decode and postview download (%s)\n", lqbench::kDirection);
    decodeBench(iterations);
    // Has to stay last, since nothing after it runs once the download rounds have been reached.
    downloadBench(rounds);
    return 0;
}
