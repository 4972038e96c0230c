// A Canon camera pushes a 24 MB picture to the computer over PTP/IP on
// loopback (the simulated camera's PTP/IP front-end): our driver takes it in
// 1 MB pieces with its 25 ms event poll running beside the transfer, and,
// as the anchor, the same transfer started directly while the poll is held
// (the camera marked as shared, which skips the poll). Both are timed in the
// camera's own log, from the first piece asked for to the transfer closed
// (0x9117). Prints MB/s of each, medians of the rounds, and the ratio of
// our time to the anchor's; the goal is a ratio of 1/0.9 (1.11) or less.
//
//   bench_canonpush [rounds]

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrdevicesettings.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpobjectinfo.h"

#include "simcamera.h"
#include "simptpipserver.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lqsim;

namespace {

constexpr int kObjectBytes = 24 * 1000 * 1000;

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The PTP/IP transport of a Canon camera found by SSDP: its vendor id makes
// the driver open the Canon PTP/IP session.
class CanonPtpIp : public PtpCommunicatorPtpIp
{
public:
    CanonPtpIp(const QString& host, quint16 port)
        : PtpCommunicatorPtpIp(host, port)
    {
        setUsbIds(0x04A9, SimPersonality::CanonDefaultProduct);
    }
};

class Driver : public PtpDeviceCanon
{
public:
    using PtpDeviceCanon::PtpDeviceCanon;
    using PtpDeviceCanon::transferObject;
};

// Seconds from the first 0x9107 of the handle to its 0x9117, in the camera's log.
double servedSeconds(const SimCamera& camera, quint32 handle)
{
    qint64 first = -1;
    qint64 last = -1;
    for (const SimOpRecord& r : camera.operationLog()) {
        if (r.code == 0x9107 && r.params.value(0) == handle && first < 0)
            first = r.receivedNs;
        if (r.code == 0x9117 && r.params.value(0) == handle)
            last = r.receivedNs;
    }
    return first < 0 || last < first ? -1.0 : (last - first) / 1e9;
}

using lqbench::median;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    QTemporaryDir folder;
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(folder.path());
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);

    SimCamera camera(SimPersonality::canon());
    SimPtpIpServer server(&camera);
    if (!server.start(0, QHostAddress::LocalHost)) {
        std::printf("no PTP/IP port on loopback\n");
        return 1;
    }
    auto* transport = new CanonPtpIp(QStringLiteral("127.0.0.1"), server.port());
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!waitFor([&] { return transport->isInitialized(); }, 20000)) {
        std::printf("our transport did not open the camera\n");
        return 1;
    }
    QPointer<Driver> device = new Driver(transport);
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    QMetaObject::invokeMethod(device, "initialize", Qt::QueuedConnection);
    if (!waitFor([&] { return device && device->isInitialized() && device->deviceSettings(); }, 30000)) {
        std::printf("the camera did not initialise\n");
        return 1;
    }
    device->deviceSettings()->setCaptureToSdram(true);
    const QByteArray data = SimFixtures::raw(kObjectBytes, 5);

    std::vector<double> polled, held;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        // With the poll: the camera's record starts the job.
        const QString pushedName = QStringLiteral("IMG_%1.CR2").arg(2 * round + 1, 4, 10, QLatin1Char('0'));
        const quint32 a = canonPushObject(camera, pushedName, data, Fmt::CanonCr2);
        ok = waitFor([&] { return servedSeconds(camera, a) > 0 && device->runningJobCount() == 0; }, 120000);
        polled.push_back(servedSeconds(camera, a));
        const int polls = camera.operationCount(0x9116);

        // Anchor: the poll held, the same transfer started directly.
        device->setIsProxyDevice(true);
        QThread::msleep(60); // a poll already under way ends
        const QString heldName = QStringLiteral("IMG_%1.CR2").arg(2 * round + 2, 4, 10, QLatin1Char('0'));
        // Held for the computer as a push would hold it, without its record.
        quint32 b = 0;
        camera.runLocked([&] {
            b = camera.store().addFile(0, 0, heldName, data, Fmt::CanonCr2);
            camera.vendor().canonHeld.append(b);
        });
        auto* info = new PtpObjectInfo(b, Fmt::CanonCr2, quint32(data.size()), heldName);
        QPointer<Driver> target = device;
        device->startJob([target, info]() { target->transferObject(info); });
        ok = ok && waitFor([&] { return servedSeconds(camera, b) > 0 && device->runningJobCount() == 0; }, 120000);
        held.push_back(servedSeconds(camera, b));
        const int pollsDuringAnchor = camera.operationCount(0x9116) - polls;
        device->setIsProxyDevice(false);
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        if (pollsDuringAnchor > 1)
            std::printf("note: %d polls ran during the anchor of round %d\n", pollsDuringAnchor, round + 1);
    }
    if (!ok) {
        std::printf("a transfer did not finish\n");
        return 1;
    }
    const double withPoll = median(polled);
    const double withoutPoll = median(held);
    std::printf("Canon pushed %d-byte picture over PTP/IP loopback, median of %d rounds, timed in the camera's log"
                " (%s)\n",
                kObjectBytes, rounds, lqbench::kDirection);
    std::printf("ours, 25 ms poll running      %8.3f s %8.1f MB/s\n", withPoll, kObjectBytes / 1e6 / withPoll);
    std::printf("anchor, poll held             %8.3f s %8.1f MB/s\n", withoutPoll, kObjectBytes / 1e6 / withoutPoll);
    const double ratio = lqbench::ratio(withPoll, withoutPoll);
    std::printf("ratio ours/anchor time = %.3f (goal <= %.2f: %s)\n", ratio, 1 / 0.9,
                ratio > 0 && ratio <= 1 / 0.9 ? "met" : "NOT met");

    QMetaObject::invokeMethod(device, "closeDevice", Qt::QueuedConnection, Q_ARG(bool, true));
    waitFor([&] { return !device || !device->isInitialized(); }, 20000);
    if (device)
        QMetaObject::invokeMethod(device, "deleteLater", Qt::QueuedConnection);
    waitFor([&] { return device.isNull(); }, 30000);
    return 0;
}
