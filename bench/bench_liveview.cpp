// Live view: what a frame costs and how many frames reach the screen.
//
// (1) Per-frame cost: the frame job (decode, filter, overlays, histogram
//     panel, RGB, publishing) on 1024 x 680 frames of the simulated camera,
//     against cv::imdecode of the same bytes in the same run; median and
//     95th percentile over the frames, and the ratio of the medians.
//     Rows: everyday (no filter, no histogram, grid and crop frames on),
//     histogram mode 1, mode 2, and every filter with histogram mode 1; then
//     the same first two rows with the Nikon driver's decoder on the
//     simulated Nikon's own frames (information block and areas included).
// (1b) CPU at 25 frames a second: the Nikon driver's whole frame job
//     (decode, areas, grid and crop frames, histogram panel and filter as the
//     row says, picture-in-picture, RGB, publishing; no screen drawing and no
//     transport) run every 40 ms for a few seconds; the process's CPU
//     seconds per second of wall time (CLOCK_PROCESS_CPUTIME_ID, so the
//     image library's worker threads count, spinning included) beside the
//     job thread's own.
// (2) Frames shown: the simulated camera over USB (umockdev) offering 20
//     and 30 pictures a second for N seconds; distinct pictures published
//     against offered, with the peak queue depth, frames dropped, the age of
//     a frame at publishing and the growth of resident memory; once with the
//     stand-in camera (no event poll) and once with the Nikon driver, whose
//     event poll shares the transport with the frame requests: its note
//     gives the split of the transactions between poll and fetch, and how
//     long a camera event (a property change raised every 300 ms) took to
//     reach the driver. The Nikon driver runs over PTP/IP too (the camera's
//     front-end on a loopback port). Goal: frames shown >= 0.95 x
//     min(offered, 25 a second); events within 200 ms.
//
// Run under umockdev-wrapper:
//   umockdev-wrapper build/bench/bench_liveview [frames per row] [seconds]
//       [CPU seconds per row] [row]
// `seconds` 0 leaves (2) out; `row` runs only the rows whose name holds it.

#include "benchusbcamera.h"

#include "core/dslrsettings.h"
#include "core/heaptuning.h"
#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "device/dslrpropertybase.h"
#include "device/lvdata.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpcommunicatorusb.h"

#include "simcamera.h"
#include "simliveview.h"
#include "simptpipserver.h"
#include "simusbdevice.h"
#include "standinlvcamera.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace lqsim;

namespace {

struct Row
{
    const char* name;
    int histogram;
    int filter;
    double goal; // ratio of the medians; 0: reported only
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

using benchusb::spinUntil;

// One row of (1): the frame job of `camera` on the containers against a
// bare decode of their JPEGs.
// Only the rows whose name holds this text run (all when empty).
std::string g_rowFilter;

bool rowSelected(const char* name)
{
    return g_rowFilter.empty() || std::string(name).find(g_rowFilter) != std::string::npos;
}

LvData* makeJob(const QByteArray& container, const Row& row)
{
    auto* lv = new LvData;
    lv->frame = new DslrBuffer(container);
    lv->showLvOsd = true;
    lv->lvGridDisplayMode = 1;
    lv->lvCropingMode = 1;
    lv->lvHistogramMode = row.histogram;
    lv->lvFilterMode = row.filter;
    lv->lvColorFilterMode = 2;
    return lv;
}

bool measureCostRow(DslrDeviceBase& camera, const std::vector<QByteArray>& containers,
                    const std::vector<QByteArray>& jpegs, const Row& row, int frames, bool* met)
{
    if (!rowSelected(row.name))
        return true;
    std::vector<double> job, decode;
    for (int i = 0; i < frames + 20; ++i) {
        const QByteArray& bytes = jpegs[size_t(i) % jpegs.size()];
        QElapsedTimer t;
        t.start();
        const cv::Mat encoded(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        const cv::Mat bare = cv::imdecode(encoded, cv::IMREAD_COLOR);
        const double decodeMs = t.nsecsElapsed() / 1e6;
        if (bare.empty())
            return false;

        const std::unique_ptr<LvData> task(makeJob(containers[size_t(i) % containers.size()], row));
        LvData& lv = *task;
        camera.processLvImage(&lv);
        if (!lv.published)
            return false;
        if (i >= 20) {
            job.push_back(lv.totalTimeUs / 1000.0);
            decode.push_back(decodeMs);
        }
    }
    const double ratio = percentile(job, 0.5) / percentile(decode, 0.5);
    const bool ok = row.goal <= 0.0 || ratio <= row.goal;
    *met = *met && ok;
    char goal[32] = "reported";
    if (row.goal > 0.0)
        std::snprintf(goal, sizeof goal, "<= %.1f %s", row.goal, ok ? "met" : "NOT met");
    std::printf("%-46s %8.2f %8.2f %8.2f %8.2f %6.2fx %s\n", row.name, percentile(job, 0.5),
                percentile(job, 0.95), percentile(decode, 0.5), percentile(decode, 0.95), ratio, goal);
    return true;
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// (1b) The frame job every 40 ms for `seconds`: CPU seconds per second.
bool measureCpuRow(DslrDeviceBase& camera, const std::vector<QByteArray>& containers, const Row& row,
                   int seconds)
{
    if (!rowSelected(row.name))
        return true;
    // A few frames first, so that buffers and worker threads are there.
    for (int i = 0; i < 10 && row.histogram >= 0; ++i) {
        std::unique_ptr<LvData> job(makeJob(containers[size_t(i) % containers.size()], row));
        camera.processLvImage(job.get());
    }
    // Row "idle": no job, only the pacing, for what the process spends
    // without live view (its other threads).
    const bool idle = row.histogram < 0;
    QElapsedTimer wall;
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    wall.start();
    int frames = 0;
    const qint64 endNs = qint64(seconds) * 1000000000;
    for (qint64 dueNs = 0; dueNs < endNs; dueNs += 40000000) {
        const qint64 restNs = dueNs - wall.nsecsElapsed();
        if (restNs > 0)
            QThread::usleep(ulong(restNs / 1000));
        ++frames;
        if (idle)
            continue;
        std::unique_ptr<LvData> job(makeJob(containers[size_t(frames) % containers.size()], row));
        camera.processLvImage(job.get());
        if (!job->published)
            return false;
    }
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    std::printf("%-46s %5d frames in %5.2f s: process %.3f CPU s/s (%.1f%% of a core), job thread %.3f CPU s/s\n",
                row.name, frames, elapsed, process / elapsed, 100.0 * process / elapsed, thread / elapsed);
    return true;
}

// (1) The frame job against a bare decode.
bool measureCosts(int frames, int cpuSecondsPerRow)
{
    SimLiveView source;
    source.setSize(1024, 680);
    std::vector<QByteArray> containers;
    std::vector<QByteArray> jpegs;
    for (int n = 1; n <= 40; ++n) {
        const QByteArray jpeg = source.encode(n);
        jpegs.push_back(jpeg);
        containers.push_back(QByteArray(12 + StandInLvCamera::JpegOffset, '\0') + jpeg);
    }
    StandInLvCamera camera(nullptr);

    // The simulated Nikon's frames as its 0x9203 answers them: header,
    // information block (AF and detection areas), JPEG.
    // The simulated camera goes before anything is measured: its encoder
    // thread would count in the process's CPU.
    auto nikonSim = std::make_unique<SimCamera>(SimPersonality::nikon(0x0430));
    nikonSim->liveView().setSize(1024, 680);
    nikonSim->openSession(1);
    nikonSim->vendor().liveView = true;
    std::vector<QByteArray> nikonContainers;
    std::vector<QByteArray> nikonJpegs;
    for (int n = 1; n <= 40; ++n) {
        SimRequest request;
        request.code = 0x9203;
        const SimReply reply = nikonSim->handle(request);
        if (!reply.hasData || reply.data.size() <= 384)
            return false;
        nikonContainers.push_back(QByteArray(12, '\0') + reply.data);
        nikonJpegs.push_back(reply.data.mid(384));
    }
    nikonSim.reset();
    // A transport that is never started: the driver only reads its product id.
    auto* nikonTransport = new PtpCommunicatorUsb;
    nikonTransport->setUsbIds(0x04B0, 0x0430);
    PtpDeviceNikon nikon(nikonTransport);

    const Row rows[] = {
        {"everyday (overlays, no filter, no histogram)", 0, 0, 1.3},
        {"histogram mode 1", 1, 0, 1.6},
        {"histogram mode 2", 2, 0, 0.0},
        {"filter 1 gray + histogram 1", 1, 1, 0.0},
        {"filter 2 invert + histogram 1", 1, 2, 0.0},
        {"filter 3 focus peak + histogram 1", 1, 3, 0.0},
        {"filter 4 laplacian + histogram 1", 1, 4, 0.0},
        {"filter 5 sepia + histogram 1", 1, 5, 0.0},
        {"filter 6 contours + histogram 1", 1, 6, 0.0},
        {"filter 7 sobel + histogram 1", 1, 7, 0.0},
        {"filter 8 canny + histogram 1", 1, 8, 0.0},
        {"filter 9 FAST + histogram 1", 1, 9, 0.0},
        {"filter 10 colour map + histogram 1", 1, 10, 0.0},
    };
    std::printf("(1) per-frame cost, 1024 x 680, %d frames a row (times in ms; %s)\n", frames, lqbench::kDirection);
    std::printf("%-46s %8s %8s %8s %8s %7s %s\n", "row", "job p50", "job p95", "dec p50", "dec p95", "ratio",
                "goal");
    bool met = true;
    for (const Row& row : rows) {
        if (!measureCostRow(camera, containers, jpegs, row, frames, &met))
            return false;
    }
    const Row nikonRows[] = {
        {"Nikon decoder: everyday (areas, overlays)", 0, 0, 1.3},
        {"Nikon decoder: histogram mode 1", 1, 0, 1.6},
    };
    for (const Row& row : nikonRows) {
        if (!measureCostRow(nikon, nikonContainers, nikonJpegs, row, frames, &met))
            return false;
    }
    if (cpuSecondsPerRow > 0) {
        std::printf("\n(1b) CPU at 25 frames a second, 1024 x 680, the Nikon driver's frame job, %d s a row\n",
                    cpuSecondsPerRow);
        const Row cpuRows[] = {
            {"25 fps: idle (no frame job, the pacing only)", -1, 0, 0.0},
            {"25 fps: everyday (areas, overlays)", 0, 0, 0.0},
            {"25 fps: histogram mode 1", 1, 0, 0.0},
            {"25 fps: filter 3 focus peak + histogram 1", 1, 3, 0.0},
        };
        for (const Row& row : cpuRows) {
            if (!measureCpuRow(nikon, nikonContainers, row, cpuSecondsPerRow))
                return false;
        }
    }
    return met;
}

enum class Camera { StandIn, Nikon };
enum class Link { Usb, PtpIp };

// The Nikon camera's PTP/IP transport to the simulated camera's front-end,
// started and open; the ids are those the discovery would have given it.
PtpCommunicatorPtpIp* openPtpIpTransport(quint16 port)
{
    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), port);
    transport->setUsbIds(0x04B0, 0x0430);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    QPointer<PtpCommunicatorPtpIp> guarded(transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!spinUntil([&] { return guarded && guarded->isInitialized(); }, 20000)) {
        std::printf("the PTP/IP transport did not open the camera\n");
        return nullptr;
    }
    return transport;
}

// How long camera events take to reach the driver while live view runs: a
// property change (auto ISO, 0xD054, which raises its event) every 300 ms,
// timed until the driver's copy reads the new value.
class EventProbe
{
public:
    static constexpr quint16 Code = 0xD054;
    static constexpr qint64 EveryMs = 300;

    EventProbe(SimCamera& sim, DslrDeviceBase& camera) : m_sim(sim), m_camera(camera) { m_clock.start(); }

    // Call often from the bench's loop.
    void step()
    {
        if (m_pending) {
            const DslrPropertyBase* p = m_camera.dslrProperty(Code);
            if (p && p->currentValue().toUInt() == m_value) {
                m_latencies.push_back(double(m_clock.nsecsElapsed() - m_setNs) / 1e6);
                m_pending = false;
            }
            return;
        }
        if (m_clock.elapsed() < m_nextMs)
            return;
        m_value = m_value == 0 ? 1 : 0;
        m_setNs = m_clock.nsecsElapsed();
        m_nextMs = m_clock.elapsed() + EveryMs;
        m_pending = m_sim.setPropertyValue(Code, m_value);
    }

    const std::vector<double>& latencies() const { return m_latencies; }

private:
    SimCamera& m_sim;
    DslrDeviceBase& m_camera;
    QElapsedTimer m_clock;
    qint64 m_nextMs = 0;
    qint64 m_setNs = 0;
    uint m_value = 0;
    bool m_pending = false;
    std::vector<double> m_latencies;
};

// CPU seconds of each thread of this process so far, by thread id.
struct ThreadCpu
{
    QString name;
    double seconds = 0;
};

QMap<int, ThreadCpu> threadCpu()
{
    QMap<int, ThreadCpu> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the name, which is in parentheses and may hold spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        ThreadCpu t;
        t.name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        t.seconds = (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / tick;
        threads.insert(tid.toInt(), t);
    }
    return threads;
}

// The program's share of the CPU between two readings, in cores: every
// thread but the simulated camera's (named "sim ..."; the USB testbed's
// GLib threads) and this bench's own loop (the main thread, standing in for
// the screen), each listed with its share.
struct ProgramCpu
{
    double ours = 0;
    double others = 0;
    QString oursList;
    QString othersList;
};

ProgramCpu programCpu(const QMap<int, ThreadCpu>& before, const QMap<int, ThreadCpu>& after, double seconds)
{
    ProgramCpu cpu;
    QMap<QString, double> ours, others;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const double used = it->seconds - before.value(it.key()).seconds;
        const QString& name = it->name;
        const bool camera = name.startsWith(QLatin1String("sim ")) || name.startsWith(QLatin1String("gmain"))
                            || name.startsWith(QLatin1String("gdbus")) || name.startsWith(QLatin1String("pool-"));
        if (camera || it.key() == int(getpid()))
            others[it.key() == int(getpid()) ? QStringLiteral("bench loop") : name] += used / seconds;
        else
            ours[name] += used / seconds;
    }
    auto list = [](const QMap<QString, double>& shares, double* total) {
        QStringList parts;
        for (auto it = shares.cbegin(); it != shares.cend(); ++it) {
            *total += it.value();
            if (it.value() >= 0.001)
                parts << QStringLiteral("%1 %2%").arg(it.key()).arg(100.0 * it.value(), 0, 'f', 1);
        }
        return parts.join(QStringLiteral(", "));
    };
    cpu.oursList = list(ours, &cpu.ours);
    cpu.othersList = list(others, &cpu.others);
    return cpu;
}

// (2) Frames shown at an offered rate, with the stand-in camera or the Nikon
// driver, over USB or PTP/IP.
bool measureShown(double fps, int seconds, Camera kind, Link link)
{
    const bool nikon = kind == Camera::Nikon;
    SimCamera simCamera(SimPersonality::nikon(0x0430));
    simCamera.liveView().setSize(1024, 680);
    std::unique_ptr<SimUsbDevice> usb;
    std::unique_ptr<SimPtpIpServer> ptpIp;
    DslrCommunicatorBase* transport = nullptr;
    if (link == Link::Usb) {
        usb.reset(new SimUsbDevice(&simCamera));
        QString error;
        if (!usb->start(&error)) {
            std::printf("simulated USB camera did not start: %s\n", qPrintable(error));
            return false;
        }
        transport = benchusb::openTransport(0x04B0, 0x0430);
    } else {
        ptpIp.reset(new SimPtpIpServer(&simCamera));
        if (!ptpIp->start(0, QHostAddress::LocalHost)) {
            std::printf("simulated PTP/IP camera did not start\n");
            return false;
        }
        transport = openPtpIpTransport(ptpIp->port());
    }
    if (!transport)
        return false;
    DslrDeviceBase* camera = nikon ? static_cast<DslrDeviceBase*>(new PtpDeviceNikon(transport))
                                   : static_cast<DslrDeviceBase*>(new StandInLvCamera(transport));
    QPointer<DslrDeviceBase> guarded(camera);
    if (!benchusb::startCamera(camera))
        return false;
    camera->changeLiveviewMode(true);
    spinUntil([&] { return guarded->isLiveviewStarted(); }, 10000);
    // The everyday overlays: grid and crop frames, no histogram.
    camera->deviceSettings()->setLvHistogramMode(0);
    camera->deviceSettings()->setShowLvOsd(true);
    camera->deviceSettings()->setLvGridDisplayMode(1);
    camera->deviceSettings()->setLvCropingMode(1);
    camera->startStopLiveviewFetch(true);
    // The first frames warm the pipeline; then the rate is set and counted.
    spinUntil([&] { return !guarded->lvFrame().empty(); }, 10000);
    simCamera.liveView().setOfferedFps(fps);
    const LvPipelineStats before = camera->lvStats();
    const int offeredBefore = simCamera.liveView().framesOffered();
    const qint64 residentBefore = residentBytes();
    const int logBefore = simCamera.operationLog().size();
    const int requestsBefore = simCamera.liveView().framesServed();
    const int newBefore = simCamera.liveView().newPicturesServed();
    const int skippedBefore = simCamera.liveView().picturesSkipped();
    const QMap<int, ThreadCpu> threadsBefore = threadCpu();

    EventProbe events(simCamera, *camera);
    std::set<int> shown;
    const int firstNumber = offeredBefore;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        const cv::Mat frame = camera->lvFrame();
        if (!frame.empty()) {
            const int n = SimLiveView::readNumber(frame.data, frame.cols, frame.rows, int(frame.step));
            if (n > firstNumber)
                shown.insert(n);
        }
        if (nikon)
            events.step();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(4);
    }
    const int offered = simCamera.liveView().framesOffered() - offeredBefore;
    const double measuredSeconds = clock.nsecsElapsed() / 1e9;
    const int requests = simCamera.liveView().framesServed() - requestsBefore;
    const int newPictures = simCamera.liveView().newPicturesServed() - newBefore;
    const int skipped = simCamera.liveView().picturesSkipped() - skippedBefore;
    const ProgramCpu cpu = programCpu(threadsBefore, threadCpu(), measuredSeconds);
    const LvPipelineStats after = camera->lvStats();
    const qint64 growth = residentBytes() - residentBefore;
    // The split of the transactions between the event poll (with its level
    // reads) and the frame requests is the split of the transport's time.
    int fetches = 0, polls = 0, others = 0;
    const QVector<SimOpRecord> log = simCamera.operationLog();
    for (int i = logBefore; i < log.size(); ++i) {
        if (log[i].code == 0x9203)
            ++fetches;
        else if (log[i].code == 0x941C || log[i].code == 0x90C7 || log[i].code == 0x1015)
            ++polls;
        else
            ++others;
    }

    camera->startStopLiveviewFetch(false);
    benchusb::closeCamera(camera);
    if (usb)
        usb->stop();
    ptpIp.reset();

    const double cap = std::min(double(offered), 25.0 * seconds);
    const double goal = 0.95 * cap;
    const qint64 published = after.published - before.published;
    const int transactions = std::max(1, fetches + polls + others);
    std::printf("%-9s %-6s %5.0f fps offered %4ds: %5d offered, %5d distinct shown (%.2f/s; goal >= %.0f: %s); "
                "published %lld, peak queue %d, dropped: queue %lld, repeated %lld, empty %lld, stale %lld, failed %lld; "
                "age at publish avg %.1f ms max %.1f ms; resident growth %.1f MB; late encodes %d; "
                "transactions %.1f/s: fetch %d (%.0f%%), event poll %d (%.0f%%), other %d\n",
                nikon ? "Nikon" : "stand-in", link == Link::Usb ? "USB" : "PTP/IP", fps, seconds, offered,
                int(shown.size()), shown.size() / double(seconds), goal,
                double(shown.size()) >= goal ? "met" : "NOT met", published, after.peakQueueDepth,
                after.droppedFromQueue - before.droppedFromQueue, after.droppedRepeated - before.droppedRepeated,
                after.droppedEmpty - before.droppedEmpty,
                after.droppedStale - before.droppedStale, after.droppedFailed - before.droppedFailed,
                published ? double(after.sumAgeUs - before.sumAgeUs) / published / 1000.0 : 0.0,
                after.maxAgeUs / 1000.0, growth / 1048576.0, simCamera.liveView().lateEncodes(),
                transactions / double(seconds), fetches, 100.0 * fetches / transactions, polls,
                100.0 * polls / transactions, others);
    const double perNew = newPictures > 0 ? double(requests) / newPictures : -1.0;
    std::printf("%-16s frame requests %d (%.1f/s) for %d new pictures: %.2f requests per new picture (goal <= 1.3: "
                "%s), %d pictures skipped\n",
                "", requests, requests / measuredSeconds, newPictures, perNew,
                perNew > 0 && perNew <= 1.3 ? "met" : "NOT met", skipped);
    std::printf("%-16s program's own CPU %.1f%% of a core (%s); camera and bench threads %.1f%% (%s)\n", "",
                100.0 * cpu.ours, qPrintable(cpu.oursList), 100.0 * cpu.others, qPrintable(cpu.othersList));
    bool eventsMet = true;
    if (nikon) {
        const std::vector<double>& l = events.latencies();
        const double worst = l.empty() ? -1.0 : *std::max_element(l.begin(), l.end());
        eventsMet = !l.empty() && worst <= 200.0;
        std::printf("%-16s events during live view: %d reached the driver, median %.0f ms, p95 %.0f ms, "
                    "max %.0f ms (goal <= 200 ms: %s)\n",
                    "", int(l.size()), percentile(l, 0.5), percentile(l, 0.95), worst, eventsMet ? "met" : "NOT met");
    }
    return double(shown.size()) >= goal && eventsMet;
}

} // namespace

int main(int argc, char** argv)
{
    // The program's allocator settings, unless the environment asks for the
    // library defaults (LQ_BENCH_DEFAULT_HEAP=1) to show what they cost.
    if (qEnvironmentVariableIsEmpty("LQ_BENCH_DEFAULT_HEAP"))
        keepFrameBuffersInHeap();
    if (!SimUsbDevice::inMockEnvironment()) {
        std::printf("run this under umockdev-wrapper: umockdev-wrapper %s\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? qMax(20, atoi(argv[1])) : 500;
    const int seconds = argc > 2 ? (atoi(argv[2]) == 0 ? 0 : qMax(2, atoi(argv[2]))) : 30;
    const int cpuSecondsPerRow = argc > 3 ? qMax(0, atoi(argv[3])) : 10;
    if (argc > 4)
        g_rowFilter = argv[4];
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(home.path());
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);
    settings->setLiveViewAutoStart(false);

    const bool costs = measureCosts(frames, cpuSecondsPerRow);
    if (seconds == 0) {
        std::printf("\ngoals: per-frame cost %s\n", costs ? "met" : "NOT met");
        return 0;
    }
    std::printf("\n(2) frames shown, 1024 x 680\n");
    bool standIn = true, nikonUsb = true, nikonPtpIp = true;
    for (double fps : {20.0, 30.0}) {
        standIn = measureShown(fps, seconds, Camera::StandIn, Link::Usb) && standIn;
        std::fflush(stdout);
    }
    for (double fps : {20.0, 25.0, 30.0}) {
        nikonUsb = measureShown(fps, seconds, Camera::Nikon, Link::Usb) && nikonUsb;
        std::fflush(stdout);
    }
    for (double fps : {20.0, 30.0}) {
        nikonPtpIp = measureShown(fps, seconds, Camera::Nikon, Link::PtpIp) && nikonPtpIp;
        std::fflush(stdout);
    }
    std::printf("\ngoals: per-frame cost %s; frames shown %s (stand-in, USB), %s (Nikon driver, USB), "
                "%s (Nikon driver, PTP/IP)\n",
                costs ? "met" : "NOT met", standIn ? "met" : "NOT met", nikonUsb ? "met" : "NOT met",
                nikonPtpIp ? "met" : "NOT met");
    return 0;
}
