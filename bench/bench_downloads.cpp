// Downloads from a camera as a user feels them: files from the simulated
// camera into a folder, through our transport beside gphoto2 (a PTP
// initiator written elsewhere) on the same camera in the same run. Both
// times are read from the camera's own operation log, from the first
// GetObjectInfo to the CloseSession after the last file, so neither
// program's start-up, session opening or card listing counts, while the
// per-file object info, the data phases and the pauses between
// transactions do. Prints MB/s and the ratio of ours to gphoto2's time
// (below 1: ours is faster). Our download runs in a process of its own (this
// program started again with "--ours"), as gphoto2 does, so beside the wall
// time each program's own CPU time per MB (per thousand objects for the
// listing) is printed, read from the system's account of the finished
// process; the simulated camera stays in this process.
//
// Rows (each link beside the same fixtures):
//   USB: the camera on the umockdev testbed, our libusb transport on its
//        "USB communicator" thread against gphoto2 on usb:001,001.
//   PTP/IP: the camera's PTP/IP front-end on 127.0.0.1:15740, our transport
//        on its "ptpip communicator" thread against gphoto2 on
//        ptpip:127.0.0.1. Timed by the front-end's own log, from the arrival
//        of the first request for an object (GetObjectInfo; GetObjectHandles
//        for the listing) to the moment the last byte of the last answer
//        left, so gphoto2's start-up does not count. Wall times are printed
//        too. Beside it a plain TCP copy of the same bytes into a file, a
//        1 GB file (long enough for a steady figure; the camera's front-end
//        sends it from the file mapped in memory, without copies of its
//        own) and the listing of 2,000 objects (objects/s).
// Every row ends with its goal against the anchor and whether it was met.
//
// Last row: what flushing every picture to the disk before it is named
// costs (SaveFlusher: for each batch of pictures that came while the last
// batch was flushed, or in the gathering time, one flush of the disk where that covers them all, else
// each file's fdatasync, and one fsync of the folder, off the transfer
// thread; the download ends when the last picture is flushed),
// our PTP/IP download of
// the small JPEGs with and without it, wall time, into a folder on the disk
// of LQ_BENCH_SAVE_FOLDER (default: the temporary folder's disk).
//
// (LQ_BENCH_ONLY_FLUSH in the environment: that row alone.)
//
// Card row: the listing of a card of 400 objects of mixed kinds over
// PTP/IP with every picture's thumbnail asked as the grid asks for it,
// beside the listing alone (cardThumbsRow; LQ_BENCH_ONLY="card thumbnails").
//
// Window row: the small JPEGs from the simulated Nikon over PTP/IP as a
// user downloads them in the gallery (the card, Select All, Download, Yes),
// through the program's real window, shown (1280 x 800, on the display the
// bench runs under: xvfb-run with LIBGL_ALWAYS_SOFTWARE=1, as the tests
// run), beside the same gallery with its window made but hidden (the
// gallery without its drawing), the headless download above and gphoto2,
// all four on the same camera in turns whose order rotates per round, each
// in a process of its own (gallerywindowdownload.h). Every side is timed
// from the first GetObjectInfo the camera's front-end received to the
// moment its last picture was named in the folder (namingwatch.h): a side
// that names its pictures after the transfer pays for it. Beside it, the
// time to the last answer that carries an object's info, thumbnail or
// bytes (the Nikon's event polls after the download do not count). The
// gallery sides open the camera, list the card and show the grid's
// thumbnails before the clock starts, and press Yes once the log is
// cleared. The goals: the window at most 1.3 times the headless download
// and no slower than gphoto2. Without a display the row says so
// and is skipped (LQ_BENCH_ONLY="window": that row alone). The pictures go
// to the disk of LQ_BENCH_SAVE_FOLDER (default: the temporary folder's).
//
//   bench_downloads [rounds (default 3)] [small JPEGs (default 1000)] [objects to list (default 2000)]
//                   [MB of the big file (default 1000; 0: no such row)]
// LQ_BENCH_OURS_ONLY in the environment: our download alone in every row
// (no ratio), for profiling ours.
// LQ_BENCH_ONLY="PTP/IP small" runs only the rows whose link and fixture
// names, joined by a space, contain that text ("flush" for the last row).
// The program starts itself again under umockdev-wrapper when it is not.

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/downloadfile.h"
#include "device/saveflusher.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"

#include "gphoto2runner.h"
#include "benchusbcamera.h"
#include "cardthumbslisting.h"
#include "gallerywindowdownload.h"
#include "namingwatch.h"
#include "simcamera.h"
#include "simptpipserver.h"
#include "simusbdevice.h"

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace lqsim;

namespace {

constexpr quint16 kOpCloseSession = 0x1003;
constexpr quint16 kOpGetObjectHandles = 0x1007;
constexpr quint16 kOpGetObjectInfo = 0x1008;
constexpr quint16 kOpGetPartialObject = 0x101B;
constexpr quint16 kOpOpenSession = 0x1002;
constexpr quint16 kFormatAssociation = 0x3001;
constexpr quint16 kOpGetObject = 0x1009;
constexpr quint16 kPtpIpPort = 15740;

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QByteArray digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// What a download must leave behind: every file of the camera, byte for
// byte, and nothing else.
QString checkFolder(const SimCamera& camera, const QString& folder)
{
    QVector<QByteArray> expected;
    for (quint32 handle : camera.fileHandles())
        expected.append(digest(camera.objectData(handle)));
    QVector<QByteArray> found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        found.append(file.open(QIODevice::ReadOnly) ? digest(file.readAll()) : QByteArray());
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    return found == expected ? QString()
                             : QStringLiteral("%1 files in the folder, %2 expected, or their bytes differ")
                                   .arg(found.size()).arg(expected.size());
}

// The camera-side time of one run: from the first GetObjectInfo to the
// CloseSession that follows the last object read, and the transactions that
// began inside it. Negative seconds when the log does not hold both.
struct Window
{
    double seconds = -1.0;
    int transactions = 0;
};

Window window(const QVector<SimOpRecord>& log, quint16 firstCode = kOpGetObjectInfo)
{
    int first = -1;
    int close = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (log.at(i).code == firstCode && first < 0)
            first = i;
        if (log.at(i).code == kOpCloseSession && first >= 0)
            close = i;
    }
    Window w;
    if (first < 0 || close < 0 || log.at(close).receivedNs <= log.at(first).receivedNs)
        return w;
    w.seconds = (log.at(close).receivedNs - log.at(first).receivedNs) / 1e9;
    w.transactions = close - first;
    return w;
}

// PTP/IP: from the arrival of the first request of `firstCode` to the moment
// the last answer of the run had left the front-end; with `counts`, the last
// answer of a transaction it accepts.
Window servedWindow(const QVector<SimPtpIpServer::Served>& served, quint16 firstCode,
                    const std::function<bool(quint16)>& counts = {})
{
    int first = -1;
    qint64 end = 0;
    int transactions = 0;
    for (int i = 0; i < served.size(); ++i) {
        const SimPtpIpServer::Served& r = served.at(i);
        if (first < 0 && r.code == firstCode)
            first = i;
        if (first < 0 || r.code == kOpCloseSession || (counts && !counts(r.code)))
            continue;
        ++transactions;
        end = qMax(end, r.answeredNs);
    }
    Window w;
    if (first < 0 || end <= served.at(first).requestNs)
        return w;
    w.seconds = (end - served.at(first).requestNs) / 1e9;
    w.transactions = transactions;
    return w;
}

// One way to reach the simulated camera.
class Link
{
public:
    virtual ~Link() = default;
    virtual QString name() const = 0;
    virtual QString threadName() const = 0;
    // The camera-side time of the run just made.
    virtual Window timed(const SimCamera& camera, quint16 firstCode) const
    {
        return window(camera.operationLog(), firstCode);
    }
    virtual void clearLog(SimCamera& camera) { camera.clearLog(); }
    virtual bool attach(SimCamera* camera, QString* error) = 0;
    virtual void detach() = 0;
    // The link's name on our download's command line.
    virtual QString key() const = 0;
    virtual QStringList gphoto2Port() const = 0;
};

class UsbLink : public Link
{
public:
    QString name() const override { return QStringLiteral("USB"); }
    QString threadName() const override { return QStringLiteral("USB communicator"); }
    bool attach(SimCamera* camera, QString* error) override
    {
        m_device.reset(new SimUsbDevice(camera));
        return m_device->start(error);
    }
    void detach() override { m_device.reset(); }
    QString key() const override { return QStringLiteral("usb"); }
    QStringList gphoto2Port() const override { return {QStringLiteral("--port"), QStringLiteral("usb:001,001")}; }

private:
    std::unique_ptr<SimUsbDevice> m_device;
};

class PtpIpLink : public Link
{
public:
    QString name() const override { return QStringLiteral("PTP/IP"); }
    QString threadName() const override { return QStringLiteral("ptpip communicator"); }
    bool attach(SimCamera* camera, QString* error) override
    {
        m_server.reset(new SimPtpIpServer(camera));
        if (m_server->start(kPtpIpPort, QHostAddress::LocalHost))
            return true;
        *error = QStringLiteral("port %1 is taken").arg(kPtpIpPort);
        m_server.reset();
        return false;
    }
    void detach() override { m_server.reset(); }
    QVector<SimPtpIpServer::Served> servedLog() const { return m_server->servedLog(); }
    QString key() const override { return QStringLiteral("ptpip"); }
    QStringList gphoto2Port() const override { return {QStringLiteral("--port"), QStringLiteral("ptpip:127.0.0.1")}; }
    Window timed(const SimCamera&, quint16 firstCode) const override
    {
        return servedWindow(m_server->servedLog(), firstCode);
    }
    void clearLog(SimCamera& camera) override
    {
        camera.clearLog();
        m_server->clearServedLog();
    }

private:
    std::unique_ptr<SimPtpIpServer> m_server;
};

// Our download of every file, as the camera's gallery download runs it: the
// object info, then the object in chunks through the partial reader into
// the folder. A listing stops after the object infos.
QString downloadWithOurs(DslrCommunicatorBase* created, const QString& threadName, const QString& folder,
                         bool listOnly)
{
    QPointer<DslrCommunicatorBase> transport = created;
    new ThreadWorker(threadName, transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    QString error;
    if (!waitFor([&] { return transport && transport->isInitialized(); }, 20000))
        error = QStringLiteral("our transport did not open the camera");
    const auto run = [&](PtpCommand& command) { return error.isEmpty() && transport->execute(&command); };

    PtpCommand open(kOpOpenSession);
    open.addParam(1);
    PtpCommand handles(kOpGetObjectHandles);
    handles.addParam(0xFFFFFFFF).addParam(0).addParam(0);
    if (!run(open) || !run(handles) || !handles.isResponseOk())
        error = QStringLiteral("no object list");
    QVector<quint32> list;
    if (error.isEmpty()) {
        DslrBuffer* data = handles.dataIn();
        data->setPosition(12);
        QList<quint32> read;
        if (data->readUInt32Array(read))
            list = read.toVector();
    }
    for (quint32 handle : list) {
        if (!error.isEmpty())
            break;
        PtpCommand info(kOpGetObjectInfo);
        info.addParam(handle);
        PtpObjectInfo object(handle);
        if (!run(info) || !info.isResponseOk() || !object.parse(info.dataIn())) {
            error = QStringLiteral("no object info for %1").arg(handle);
            break;
        }
        if (object.objectFormat() == kFormatAssociation || listOnly)
            continue;
        const quint32 chunk = PtpDeviceBase::DownloadChunkSize;
        PtpCommand read(kOpGetPartialObject);
        read.addParam(handle).addParam(0).addParam(qMin(chunk, object.compressedSize()));
        read.setPartialProcessor(new PtpPartialProcessor(&object, object.localFilePath(folder, true), chunk, false));
        // Named and flushed off the transfer path, as the camera's own
        // downloads are.
        // (LQ_BENCH_FLUSH_INLINE: each picture flushed and named on the
        // transfer thread before the next is asked for, for comparison.)
        const bool later = !qEnvironmentVariableIsSet("LQ_BENCH_FLUSH_INLINE");
        read.partialProcessor()->setNameLater(later);
        if (!run(read) || !read.isResponseOk() || !read.partialProcessor())
            error = QStringLiteral("download of %1 failed").arg(object.fileName());
        else if (later)
            SaveFlusher::instance()->commit(read.partialProcessor()->takeFile(), nullptr, SaveFlusher::Done());
    }
    PtpCommand close(kOpCloseSession);
    run(close);
    // Every picture on the disk before the download counts as done.
    SaveFlusher::instance()->drain();

    if (transport) {
        QMetaObject::invokeMethod(transport, "stopCommunicator", Qt::QueuedConnection);
        QMetaObject::invokeMethod(transport, "deleteLater", Qt::QueuedConnection);
        if (!waitFor([&] { return transport.isNull(); }, 30000) && error.isEmpty())
            error = QStringLiteral("our transport did not stop");
    }
    return error;
}

// This program as our download, for the camera behind `link`: the
// transport as the camera's discovery makes it, then downloadWithOurs().
int oursMain(const QStringList& args)
{
    if (args.size() < 6)
        return 2;
    const QString link = args.at(2);
    const QString folder = args.at(5);
    const bool listOnly = args.value(6) == QLatin1String("list");
    DslrCommunicatorBase* transport = nullptr;
    QString thread;
    if (link == QLatin1String("usb")) {
        auto* usb = new PtpCommunicatorUsb;
        usb->setUsbIds(quint16(args.at(3).toUInt(nullptr, 16)), quint16(args.at(4).toUInt(nullptr, 16)));
        usb->setBusPortAddress(0, 0, 0);
        transport = usb;
        thread = QStringLiteral("USB communicator");
    } else {
        transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), kPtpIpPort);
        thread = QStringLiteral("ptpip communicator");
    }
    // The flush row's download without the flush to disk.
    DownloadFile::setFlushToDisk(!qEnvironmentVariableIsSet("LQ_BENCH_NO_FLUSH"));
    const QString error = downloadWithOurs(transport, thread, folder, listOnly);
    if (!error.isEmpty()) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// CPU seconds (user and system) of the finished child processes so far.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString downloadWithOursProcess(Link& link, const SimCamera& camera, const QString& folder, bool listOnly)
{
    QProcess ours;
    ours.setProcessChannelMode(QProcess::MergedChannels);
    ours.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--ours"), link.key(), QString::number(camera.personality().usbVendorId, 16),
                QString::number(camera.personality().usbProductId, 16), folder,
                listOnly ? QStringLiteral("list") : QStringLiteral("download")});
    if (!ours.waitForStarted(10000))
        return QStringLiteral("our download did not start");
    if (!ours.waitForFinished(600000)) {
        ours.kill();
        ours.waitForFinished(5000);
        return QStringLiteral("our download did not finish");
    }
    if (ours.exitStatus() != QProcess::NormalExit || ours.exitCode() != 0)
        return QStringLiteral("our download failed: %1").arg(QString::fromLocal8Bit(ours.readAll()).right(400));
    return QString();
}

QString downloadWithGphoto2(Link& link, const QString& folder, bool listOnly)
{
    const QString what = listOnly ? QStringLiteral("--list-files") : QStringLiteral("--get-all-files");
    const Gphoto2Result r = runGphoto2(link.gphoto2Port() << what, folder, 600000);
    if (!r.finished || r.exitCode != 0)
        return QStringLiteral("gphoto2 failed: %1").arg(r.output.right(400));
    return QString();
}

struct Fixture
{
    QString name;
    std::function<void(SimCamera&)> fill;
    bool listOnly = false; // list the objects (GetObjectHandles, every GetObjectInfo), download nothing
    bool ptpIpOnly = false;
    // Ours against gphoto2 (our time over gphoto2's) at most this, over USB and over PTP/IP.
    double usbGoal = 0.0;
    double ptpIpGoal = 0.0;
};

struct Sample
{
    std::vector<double> ours;
    std::vector<double> gphoto2;
    std::vector<double> oursWall;
    std::vector<double> gphoto2Wall;
    // Each program's own CPU seconds, user and system.
    std::vector<double> oursCpu;
    std::vector<double> gphoto2Cpu;
    int objects = 0;
    // Our transactions in the window.
    int ourTransactions = 0;
};

// A ratio of times meets its goal when it is at most the goal.
const char* verdict(double ratio, double goal)
{
    return ratio > 0 && ratio <= goal ? "met" : "NOT met";
}

using lqbench::median;

// Where each turn downloads to. Deleting a thousand pictures right before
// the next turn is not a photographer's moment, and it is not equal work:
// on a file system without a journal (ext4 mounted so) every file created
// near inodes freed in the last seconds costs the kernel a look at each of
// them, and far more for a program that flushes its files than for one
// that does not (up to 0.4 s of kernel time per thousand pictures here), so
// the side that flushes paid for the other side's deletions. So the
// folders of a row stay until the row ends; then they go, the disk is
// flushed and the bench waits until the kernel no longer counts them as
// just deleted (5 s once written) before the next row begins.
class TurnFolders
{
public:
    explicit TurnFolders(const QString& base = QString())
        : m_base(base)
    {
    }
    ~TurnFolders() { release(); }
    // A new empty folder for the next turn.
    QString next()
    {
        m_folders.emplace_back(m_base.isEmpty() ? new QTemporaryDir
                                                : new QTemporaryDir(m_base + QStringLiteral("/bench-XXXXXX")));
        return m_folders.back()->path();
    }
    void release()
    {
        if (m_folders.empty())
            return;
        int files = 0;
        for (const auto& folder : m_folders)
            files += QDir(folder->path()).entryList(QDir::Files | QDir::Hidden).size();
        const QByteArray base = QFile::encodeName(QFileInfo(m_folders.front()->path()).absolutePath());
        m_folders.clear();
        if (files < kManyFiles)
            return;
        const int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        QThread::msleep(kRecentlyDeletedMs);
    }

private:
    static constexpr int kManyFiles = 100;
    // The kernel's window for an inode freed on a block that is written out,
    // and a margin.
    static constexpr unsigned long kRecentlyDeletedMs = 6000;
    QString m_base;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
};

// Runs both initiators `rounds` times on a fresh camera of the fixture,
// each time into an empty folder; the order alternates per round.
bool measure(Link& link, const Fixture& fixture, int rounds, Sample* sample, qint64* bytes)
{
    SimCamera camera(SimPersonality::generic());
    fixture.fill(camera);
    *bytes = 0;
    for (quint32 h : camera.fileHandles())
        *bytes += camera.objectData(h).size();
    sample->objects = camera.fileHandles().size();
    const quint16 firstCode = fixture.listOnly ? kOpGetObjectHandles : kOpGetObjectInfo;
    QString error;
    if (!link.attach(&camera, &error)) {
        std::printf("%s: the simulated camera could not be attached: %s\n", qPrintable(link.name()), qPrintable(error));
        return false;
    }
    bool ok = true;
    TurnFolders folders;
    for (int round = 0; round < rounds && ok; ++round) {
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool oursNow = (round + turn) % 2 == 0;
            // LQ_BENCH_OURS_ONLY: our turns alone, to look into ours
            // (perf, strace) without touching the anchor.
            if (!oursNow && qEnvironmentVariableIsSet("LQ_BENCH_OURS_ONLY"))
                continue;
            const QString folder = folders.next();
            link.clearLog(camera);
            QElapsedTimer wall;
            wall.start();
            const double cpuBefore = childrenCpuSeconds();
            error = oursNow ? downloadWithOursProcess(link, camera, folder, fixture.listOnly)
                            : downloadWithGphoto2(link, folder, fixture.listOnly);
            const double wallSeconds = wall.nsecsElapsed() / 1e9;
            const double cpuSeconds = childrenCpuSeconds() - cpuBefore;
            const Window timed = link.timed(camera, firstCode);
            const double seconds = timed.seconds;
            if (error.isEmpty() && !fixture.listOnly)
                error = checkFolder(camera, folder);
            if (error.isEmpty() && fixture.listOnly
                && camera.operationCount(kOpGetObjectInfo) < sample->objects)
                error = QStringLiteral("only %1 object infos read of %2").arg(camera.operationCount(kOpGetObjectInfo)).arg(sample->objects);
            if (error.isEmpty() && seconds <= 0)
                error = QStringLiteral("no GetObjectInfo ... CloseSession in the camera's log");
            if (!error.isEmpty()) {
                std::printf("%s %s, %s: %s\n", qPrintable(link.name()), qPrintable(fixture.name),
                            oursNow ? "ours" : "gphoto2", qPrintable(error));
                ok = false;
                break;
            }
            (oursNow ? sample->ours : sample->gphoto2).push_back(seconds);
            (oursNow ? sample->oursWall : sample->gphoto2Wall).push_back(wallSeconds);
            (oursNow ? sample->oursCpu : sample->gphoto2Cpu).push_back(cpuSeconds);
            if (oursNow)
                sample->ourTransactions = timed.transactions;
        }
    }
    link.detach();
    folders.release();
    return ok;
}

void printRow(const Link& link, const Fixture& fixture, const Sample& sample, qint64 bytes, double goal)
{
    const double ours = median(sample.ours);
    const double theirs = median(sample.gphoto2);
    const double mb = bytes / 1e6;
    if (fixture.listOnly) {
        const double n = sample.objects;
        std::printf("%-10s %-28s ours %8.3f s %7.0f objects/s   gphoto2 %8.3f s %7.0f objects/s   ours/gphoto2 %.2f",
                    qPrintable(link.name()), qPrintable(fixture.name), ours, n / ours, theirs, n / theirs, ours / theirs);
    } else {
        std::printf("%-10s %-28s ours %8.3f s %7.1f MB/s   gphoto2 %8.3f s %7.1f MB/s   ours/gphoto2 %.2f",
                    qPrintable(link.name()), qPrintable(fixture.name), ours, mb / ours, theirs, mb / theirs,
                    ours / theirs);
    }
    std::printf(" (goal <= %.2f: %s)\n", goal, verdict(ours / theirs, goal));
    std::printf("%-10s %-28s wall: ours %8.3f s   gphoto2 %8.3f s (start-up and session included); "
                "ours %d transactions, %.0f per second\n",
                "", "", median(sample.oursWall), median(sample.gphoto2Wall), sample.ourTransactions,
                sample.ourTransactions / ours);
    // Each program's own CPU time (its whole run: start, session, listing
    // and transfer) per MB moved, or per thousand objects listed.
    const double per = fixture.listOnly ? sample.objects / 1000.0 : mb;
    const double oursCpu = median(sample.oursCpu), theirCpu = median(sample.gphoto2Cpu);
    std::printf("%-10s %-28s CPU: ours %8.2f ms/%s   gphoto2 %8.2f ms/%s   ours/gphoto2 %.2f\n", "", "",
                oursCpu * 1e3 / per, fixture.listOnly ? "1000 objects" : "MB", theirCpu * 1e3 / per,
                fixture.listOnly ? "1000 objects" : "MB", lqbench::ratio(oursCpu, theirCpu));
}

// A handful of distinct small pictures, repeated under their own names, so
// setting up a thousand files does not cost a thousand encodings.
void fillSmallJpegs(SimCamera& camera, int count)
{
    QVector<QByteArray> pictures;
    for (int i = 0; i < 8; ++i) {
        const quint32 h = camera.addJpeg(QStringLiteral("SEED_%1.JPG").arg(i), 640, 426, 100 + i);
        pictures.append(camera.objectData(h));
    }
    // The seeds themselves are downloaded too: they count as pictures.
    for (int i = pictures.size(); i < count; ++i)
        camera.addObject(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), pictures.at(i % pictures.size()),
                         0x3801);
}

// The same bytes over a plain loopback TCP connection into a file, timed from
// the connection to the file's last byte written: what the download cannot
// beat. The sender runs on a thread of its own, as the camera's front-end
// does.
double plainTcpCopy(const QByteArray& bytes, const QString& path)
{
    QThread sender;
    QTcpServer* server = new QTcpServer;
    server->listen(QHostAddress::LocalHost, 0);
    const quint16 port = server->serverPort();
    server->moveToThread(&sender);
    QObject::connect(server, &QTcpServer::newConnection, server, [server, &bytes] {
        QTcpSocket* s = server->nextPendingConnection();
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        s->write(bytes);
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
            if (s->bytesToWrite() == 0)
                s->disconnectFromHost();
        });
    });
    QObject::connect(&sender, &QThread::finished, server, &QObject::deleteLater);
    sender.start();

    QElapsedTimer clock;
    clock.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QFile file(path);
    double seconds = -1;
    if (client.waitForConnected(5000) && file.open(QIODevice::WriteOnly)) {
        qint64 written = 0;
        while (written < bytes.size()) {
            if (client.bytesAvailable() == 0 && !client.waitForReadyRead(10000))
                break;
            const QByteArray piece = client.readAll();
            written += file.write(piece);
        }
        file.flush();
        file.close();
        if (written == bytes.size())
            seconds = clock.nsecsElapsed() / 1e9;
    }
    client.abort();
    sender.quit();
    sender.wait();
    return seconds;
}

// Our download of `smallFiles` small JPEGs over PTP/IP without the flush to
// disk, with each picture flushed on the transfer thread before the next is
// asked for, and with the flushes batched off the transfer thread as the
// program does; alternating, `rounds` each. The program's flush may cost at
// most 25 %.
bool flushCostRow(int rounds, int smallFiles)
{
    const QString base = qEnvironmentVariableIsSet("LQ_BENCH_SAVE_FOLDER")
        ? qEnvironmentVariable("LQ_BENCH_SAVE_FOLDER")
        : QDir::tempPath();
    SimCamera camera(SimPersonality::generic());
    fillSmallJpegs(camera, smallFiles);
    PtpIpLink link;
    QString error;
    if (!link.attach(&camera, &error)) {
        std::printf("flush to disk: the simulated camera could not be attached: %s\n", qPrintable(error));
        return false;
    }
    enum Mode { Without, Inline, Batched, Modes };
    std::vector<double> times[Modes];
    TurnFolders folders(base);
    for (int round = 0; round < rounds && error.isEmpty(); ++round) {
        for (int turn = 0; turn < Modes && error.isEmpty(); ++turn) {
            const int mode = (round + turn) % Modes;
            const QString folder = folders.next();
            // Our download runs in a process of its own, which reads these.
            if (mode == Without)
                qputenv("LQ_BENCH_NO_FLUSH", "1");
            else
                qunsetenv("LQ_BENCH_NO_FLUSH");
            if (mode == Inline)
                qputenv("LQ_BENCH_FLUSH_INLINE", "1");
            else
                qunsetenv("LQ_BENCH_FLUSH_INLINE");
            QElapsedTimer wall;
            wall.start();
            error = downloadWithOursProcess(link, camera, folder, false);
            const double seconds = wall.nsecsElapsed() / 1e9;
            if (error.isEmpty())
                error = checkFolder(camera, folder);
            times[mode].push_back(seconds);
        }
    }
    qunsetenv("LQ_BENCH_NO_FLUSH");
    qunsetenv("LQ_BENCH_FLUSH_INLINE");
    link.detach();
    folders.release();
    if (!error.isEmpty()) {
        std::printf("flush to disk: %s\n", qPrintable(error));
        return false;
    }
    const QStorageInfo disk(base);
    const double without = median(times[Without]);
    const double inlined = median(times[Inline]);
    const double batched = median(times[Batched]);
    const double inlineCost = (inlined / without - 1.0) * 100.0;
    const double cost = (batched / without - 1.0) * 100.0;
    std::printf("%-10s %-28s flush to disk (%s, %s): without %8.3f s   each on the transfer thread %8.3f s (%+.1f %%)"
                "   batched %8.3f s   flush costs %+.1f %% (goal <= +25 %%: %s)\n",
                "PTP/IP", qPrintable(QStringLiteral("%1 small JPEGs").arg(smallFiles)),
                qPrintable(disk.device()), disk.fileSystemType().constData(), without, inlined, inlineCost, batched,
                cost, cost <= 25.0 ? "met" : "NOT met");
    return true;
}

// The camera-side time of a download by any side of the window row: from
// the arrival of the first GetObjectInfo to the moment the last answer that
// carries an object's info, thumbnail or bytes had left (GetObjectInfo,
// GetObject, GetThumb, GetPartialObject and the Nikon's high-speed read),
// so a camera's event polls after the download do not count.
Window transferWindow(const QVector<SimPtpIpServer::Served>& served)
{
    static const QSet<quint16> transfer{kOpGetObjectInfo, kOpGetObject, 0x100A, kOpGetPartialObject, 0x9400};
    return servedWindow(served, kOpGetObjectInfo, [](quint16 code) { return transfer.contains(code); });
}

// When the first request of `code` arrived; 0 when none did.
qint64 firstRequestNs(const QVector<SimPtpIpServer::Served>& served, quint16 code)
{
    for (const SimPtpIpServer::Served& r : served) {
        if (r.code == code)
            return r.requestNs;
    }
    return 0;
}

// One gallery side of the window row (see gallerywindowdownload.h): the
// log is cleared when the side is ready to press Yes; `yesToEnd` is the
// side's own time from Yes to the job's end, `cpu` the CPU time its process
// took meanwhile (its drawing included).
QString downloadWithGalleryProcess(PtpIpLink& link, SimCamera& camera, const QString& folder, bool shown,
                                   double* yesToEnd, double* cpu)
{
    QProcess side;
    side.setProcessChannelMode(QProcess::MergedChannels);
    side.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gallery"), shown ? QStringLiteral("shown") : QStringLiteral("hidden"), folder,
                QString::number(camera.fileHandles().size()), QString::number(camera.personality().usbVendorId, 16),
                QString::number(camera.personality().usbProductId, 16)});
    if (!side.waitForStarted(10000))
        return QStringLiteral("the gallery did not start");
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("\nready") && !out.startsWith("ready")) {
        if (side.state() == QProcess::NotRunning || waited.elapsed() > 300000) {
            side.kill();
            side.waitForFinished(5000);
            return QStringLiteral("the gallery never got ready: %1").arg(QString::fromLocal8Bit(out).right(400));
        }
        side.waitForReadyRead(1000);
        out += side.readAll();
    }
    link.clearLog(camera);
    side.write("go\n");
    side.waitForBytesWritten(5000);
    if (!side.waitForFinished(600000)) {
        side.kill();
        side.waitForFinished(5000);
        return QStringLiteral("the gallery's download did not finish");
    }
    out += side.readAll();
    const int done = out.lastIndexOf("done ");
    if (side.exitStatus() != QProcess::NormalExit || side.exitCode() != 0 || done < 0)
        return QStringLiteral("the gallery's download failed: %1").arg(QString::fromLocal8Bit(out).right(400));
    const QList<QByteArray> figures = out.mid(done + 5).split('\n').first().trimmed().split(' ');
    *yesToEnd = figures.value(0).toDouble();
    *cpu = figures.value(1).toDouble();
    return QString();
}

// The window row: the four sides on one simulated Nikon, the order of the
// turns rotating per round.
bool galleryWindowRow(int rounds, int smallFiles)
{
    const QString name = QStringLiteral("%1 small JPEGs").arg(smallFiles);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("%-10s %-28s window: no display (run the bench under xvfb-run); not measured\n", "PTP/IP",
                    qPrintable(name));
        return true;
    }
    SimCamera camera(SimPersonality::nikon(0x0430));
    fillSmallJpegs(camera, smallFiles);
    qint64 bytes = 0;
    for (quint32 h : camera.fileHandles())
        bytes += camera.objectData(h).size();
    PtpIpLink link;
    QString error;
    if (!link.attach(&camera, &error)) {
        std::printf("window: the simulated camera could not be attached: %s\n", qPrintable(error));
        return false;
    }
    enum Side { Gphoto2, Headless, Hidden, Shown, Sides };
    const char* const names[Sides] = {"gphoto2", "headless", "gallery hidden", "gallery window"};
    std::vector<double> times[Sides];
    // From the first GetObjectInfo to the last picture named in the folder.
    std::vector<double> named[Sides];
    std::vector<double> yesToEnd[Sides];
    std::vector<double> cpu[Sides];
    // LQ_BENCH_SAVE_FOLDER: the disk the pictures go to, as in the flush row.
    TurnFolders folders(qEnvironmentVariable("LQ_BENCH_SAVE_FOLDER"));
    for (int round = 0; round < rounds && error.isEmpty(); ++round) {
        for (int turn = 0; turn < Sides && error.isEmpty(); ++turn) {
            const int side = (round + turn) % Sides;
            const QString folder = folders.next();
            link.clearLog(camera);
            benchnaming::NamingWatch naming(folder);
            if (!naming.isWatching()) {
                error = QStringLiteral("the folder cannot be watched");
                break;
            }
            double ownTime = -1;
            double ownCpu = -1;
            switch (side) {
            case Gphoto2:
                error = downloadWithGphoto2(link, folder, false);
                break;
            case Headless:
                error = downloadWithOursProcess(link, camera, folder, false);
                break;
            default:
                error = downloadWithGalleryProcess(link, camera, folder, side == Shown, &ownTime, &ownCpu);
                break;
            }
            if (error.isEmpty())
                error = checkFolder(camera, folder);
            const Window timed = transferWindow(link.servedLog());
            if (error.isEmpty() && timed.seconds <= 0)
                error = QStringLiteral("no download in the camera's log");
            const qint64 start = firstRequestNs(link.servedLog(), kOpGetObjectInfo);
            // The last name may show an instant after the side ended.
            benchusb::spinUntil([&] { return naming.namesSeen() >= smallFiles; }, 2000);
            if (error.isEmpty() && (naming.namesSeen() < smallFiles || start <= 0))
                error = QStringLiteral("%1 of %2 pictures seen named").arg(naming.namesSeen()).arg(smallFiles);
            if (!error.isEmpty()) {
                std::printf("PTP/IP %s, %s: %s\n", qPrintable(name), names[side], qPrintable(error));
                break;
            }
            times[side].push_back(timed.seconds);
            named[side].push_back((naming.lastNamedNs() - start) / 1e9);
            yesToEnd[side].push_back(ownTime);
            cpu[side].push_back(ownCpu);
        }
    }
    link.detach();
    folders.release();
    if (!error.isEmpty())
        return false;
    double t[Sides];
    double n[Sides];
    for (int s = 0; s < Sides; ++s) {
        t[s] = median(times[s]);
        n[s] = median(named[s]);
    }
    const double mb = bytes / 1e6;
    std::printf("%-10s %-28s Nikon, through the gallery, to the last picture named: gphoto2 %8.3f s   headless %8.3f s"
                "   gallery hidden %8.3f s   gallery window %8.3f s (%.1f MB/s)\n",
                "PTP/IP", qPrintable(name), n[Gphoto2], n[Headless], n[Hidden], n[Shown], mb / n[Shown]);
    const double goal = 1.3;
    const double gphoto2Goal = 1.0;
    std::printf("%-10s %-28s window/headless %.2f (goal <= %.2f: %s)   window/gphoto2 %.2f (goal <= %.2f: %s)"
                "   headless/gphoto2 %.2f   window/hidden %.2f   hidden/headless %.2f\n",
                "", "", n[Shown] / n[Headless], goal, verdict(n[Shown] / n[Headless], goal), n[Shown] / n[Gphoto2],
                gphoto2Goal, verdict(n[Shown] / n[Gphoto2], gphoto2Goal), n[Headless] / n[Gphoto2],
                n[Shown] / n[Hidden], n[Hidden] / n[Headless]);
    // The spread: each side's fastest and slowest round, and the window's
    // time over the headless one's within each round (the two ran one
    // after the other on the same camera).
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? QStringLiteral("-") : QStringLiteral("%1-%2").arg(v.front(), 0, 'f', 3).arg(v.back(), 0, 'f', 3);
    };
    std::vector<double> perRound;
    for (size_t r = 0; r < named[Shown].size() && r < named[Headless].size(); ++r)
        perRound.push_back(named[Shown][r] / named[Headless][r]);
    std::printf("%-10s %-28s spread over %d rounds: gphoto2 %s s   headless %s s   gallery hidden %s s"
                "   gallery window %s s   window/headless in each round %s\n",
                "", "", int(named[Shown].size()), qPrintable(range(named[Gphoto2])), qPrintable(range(named[Headless])),
                qPrintable(range(named[Hidden])), qPrintable(range(named[Shown])), qPrintable(range(perRound)));
    std::printf("%-10s %-28s to the last transfer answered: gphoto2 %8.3f s   headless %8.3f s   gallery hidden %8.3f s"
                "   gallery window %8.3f s   window/headless %.2f   window/gphoto2 %.2f\n",
                "", "", t[Gphoto2], t[Headless], t[Hidden], t[Shown], t[Shown] / t[Headless], t[Shown] / t[Gphoto2]);
    std::printf("%-10s %-28s Yes to the gallery's end of the job (its own clock): window %8.3f s   hidden %8.3f s\n",
                "", "", median(yesToEnd[Shown]), median(yesToEnd[Hidden]));
    // The window's own part in the machine: what drawing it added to the
    // gallery's process over the same download.
    const double cpuShown = median(cpu[Shown]), cpuHidden = median(cpu[Hidden]);
    std::printf("%-10s %-28s CPU from Yes to the end: window %8.3f s   hidden %8.3f s   window/hidden %.2f\n", "", "",
                cpuShown, cpuHidden, lqbench::ratio(cpuShown, cpuHidden));
    return true;
}

// A card as cameras fill it: JPEGs, raws whose files begin with a TIFF
// header, and files whose heads hold no EXIF header to read an orientation
// from (HEIF, CR3, movies), the non-JPEG ones listed as of undefined
// format as many cameras list them. Every thumbnail is a bare JPEG without
// an orientation tag of its own, as cameras send them.
void fillMixedCard(SimCamera& camera, int count)
{
    struct Kind
    {
        const char* extension;
        quint16 format;
    };
    static const Kind kinds[] = {{"JPG", 0x3801}, {"NEF", 0x3000}, {"JPG", 0x3801}, {"HIF", 0x3000},
                                 {"JPG", 0x3801}, {"NEF", 0x3000}, {"CR3", 0x3000}, {"JPG", 0x3801},
                                 {"MP4", 0x3000}, {"JPG", 0x3801}, {"HIF", 0x3000}, {"NEF", 0x3000},
                                 {"JPG", 0x3801}, {"MOV", 0x300D}, {"JPG", 0x3801}, {"HIF", 0x3000},
                                 {"NEF", 0x3000}, {"CR3", 0x3000}, {"JPG", 0x3801}, {"MP4", 0x3000}};
    constexpr int kKinds = int(sizeof kinds / sizeof kinds[0]);
    const QByteArray jpeg = SimFixtures::jpeg(640, 426, 7);
    const QByteArray other = SimFixtures::raw(64 * 1024, 7);
    const QByteArray thumb = SimFixtures::jpeg(160, 120, 7);
    for (int i = 0; i < count; ++i) {
        const Kind& kind = kinds[i % kKinds];
        camera.addObject(QStringLiteral("DSC_%1.%2").arg(i + 1, 4, 10, QLatin1Char('0')).arg(QLatin1String(kind.extension)),
                         kind.format == 0x3801 ? jpeg : other, kind.format, thumb);
    }
}

// The card-listing row: our listing of a mixed card over PTP/IP with every
// picture's thumbnail asked as the grid asks it, beside the same listing
// without thumbnails (the anchor), alternating, each in a process of its
// own (cardthumbslisting.h). Timed in the front-end's log from the first
// GetObjectHandles to the last answer; the requests of each kind counted.
bool cardThumbsRow(int rounds, int objects)
{
    SimCamera camera(SimPersonality::generic());
    fillMixedCard(camera, objects);
    PtpIpLink link;
    QString error;
    if (!link.attach(&camera, &error)) {
        std::printf("card listing: the simulated camera could not be attached: %s\n", qPrintable(error));
        return false;
    }
    std::vector<double> times[2];
    QVector<SimPtpIpServer::Served> lastLog[2];
    for (int round = 0; round < rounds && error.isEmpty(); ++round) {
        for (int turn = 0; turn < 2 && error.isEmpty(); ++turn) {
            const bool thumbs = (round + turn) % 2 == 1;
            QProcess side;
            side.setProcessChannelMode(QProcess::MergedChannels);
            side.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--cardthumbs"), thumbs ? QStringLiteral("thumbs") : QStringLiteral("list"),
                        QString::number(objects), QString::number(camera.personality().usbVendorId, 16),
                        QString::number(camera.personality().usbProductId, 16)});
            QByteArray out;
            while (!out.contains("ready") && side.state() != QProcess::NotRunning && side.waitForReadyRead(30000))
                out += side.readAll();
            if (!out.contains("ready")) {
                error = QStringLiteral("the card side never got ready: %1").arg(QString::fromLocal8Bit(out).right(300));
                side.kill();
                side.waitForFinished(5000);
                break;
            }
            link.clearLog(camera);
            side.write("go\n");
            side.waitForBytesWritten(5000);
            if (!side.waitForFinished(600000)) {
                side.kill();
                side.waitForFinished(5000);
            }
            out += side.readAll();
            if (side.exitStatus() != QProcess::NormalExit || side.exitCode() != 0 || !out.contains("done")) {
                error = QStringLiteral("the card side failed: %1").arg(QString::fromLocal8Bit(out).right(300));
                break;
            }
            lastLog[thumbs] = link.servedLog();
            const Window timed = servedWindow(lastLog[thumbs], kOpGetObjectHandles);
            if (timed.seconds <= 0) {
                error = QStringLiteral("no listing in the camera's log");
                break;
            }
            times[thumbs].push_back(timed.seconds);
        }
    }
    link.detach();
    if (!error.isEmpty()) {
        std::printf("PTP/IP card listing: %s\n", qPrintable(error));
        return false;
    }
    auto count = [](const QVector<SimPtpIpServer::Served>& log, int code) {
        int n = 0;
        for (const SimPtpIpServer::Served& r : log)
            n += (code < 0 && r.code != kOpCloseSession) || r.code == code ? 1 : 0;
        return n;
    };
    const double without = median(times[0]);
    const double with = median(times[1]);
    std::printf("%-10s %-28s listing %8.3f s (%d requests)   with every thumbnail %8.3f s (%d requests: %d GetThumb,"
                " %d GetPartialObject)   with/without %.2f\n",
                "PTP/IP", qPrintable(QStringLiteral("mixed card of %1").arg(objects)), without, count(lastLog[0], -1),
                with, count(lastLog[1], -1), count(lastLog[1], 0x100A), count(lastLog[1], kOpGetPartialObject),
                lqbench::ratio(with, without));
    return true;
}

// Whether the row named `row` is to run (LQ_BENCH_ONLY unset, or part of it).
bool selected(const QString& row)
{
    const QString only = qEnvironmentVariable("LQ_BENCH_ONLY");
    return only.isEmpty() || row.contains(only, Qt::CaseInsensitive);
}

} // namespace

int main(int argc, char** argv)
{
    if (!SimUsbDevice::inMockEnvironment())
        return benchusb::reexecUnderWrapper(argv);
    // A gallery side of the window row makes its own application.
    if (argc > 1 && qstrcmp(argv[1], "--gallery") == 0)
        return gallerybench::galleryMain(argc, argv);
    // So does the card-listing side.
    if (argc > 1 && qstrcmp(argv[1], "--cardthumbs") == 0)
        return cardthumbs::cardMain(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--ours") == 0)
        return oursMain(app.arguments());
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const int smallFiles = argc > 2 ? qMax(8, atoi(argv[2])) : 1000;
    const int listed = argc > 3 ? qMax(1, atoi(argv[3])) : 2000;
    const int bigMegabytes = argc > 4 ? qMax(0, atoi(argv[4])) : 1000;
    if (gphoto2Program().isEmpty()) {
        std::printf("gphoto2 is not installed (scripts/setup installs it)\n");
        return 1;
    }

    const std::vector<Fixture> fixtures{
        {QStringLiteral("one 25 MB raw"),
         [](SimCamera& c) { c.addRaw(QStringLiteral("IMG_0001.RAW"), 25 * 1000 * 1000, 1); }, false, false, 1.0, 1 / 2.0},
        {QStringLiteral("one %1 MB raw").arg(bigMegabytes),
         [bigMegabytes](SimCamera& c) { c.addRaw(QStringLiteral("IMG_0002.RAW"), bigMegabytes * 1000 * 1000, 2); },
         false, true, 1.0, 1 / 2.0},
        {QStringLiteral("%1 small JPEGs").arg(smallFiles), [smallFiles](SimCamera& c) { fillSmallJpegs(c, smallFiles); },
         false, false, 1.0, 1 / 1.6},
        {QStringLiteral("listing %1 objects").arg(listed),
         [listed](SimCamera& c) { SimPtpIpServer::addQuickObjects(&c, listed); }, true, true, 0.0, 1 / 2.0},
    };
    // The 25 MB download against a plain TCP copy of the same bytes (our time
    // over the copy's).
    constexpr double kPlainCopyGoal = 1 / 0.6;
    std::vector<std::unique_ptr<Link>> links;
    links.emplace_back(new UsbLink);
    links.emplace_back(new PtpIpLink);

    std::printf("Downloads from the simulated camera, median of %d rounds, timed in the camera's log (%s)\n", rounds,
                lqbench::kDirection);
    bool ok = true;
    // LQ_BENCH_ONLY_FLUSH: the last row alone.
    if (qEnvironmentVariableIsSet("LQ_BENCH_ONLY_FLUSH"))
        links.clear();
    for (const auto& link : links) {
        const bool ptpIp = link->threadName() == QLatin1String("ptpip communicator");
        for (const Fixture& fixture : fixtures) {
            if (fixture.ptpIpOnly && !ptpIp)
                continue;
            if (fixture.name.startsWith(QLatin1String("one 0 MB")))
                continue;
            if (!selected(link->name() + QLatin1Char(' ') + fixture.name))
                continue;
            Sample sample;
            qint64 bytes = 0;
            if (measure(*link, fixture, rounds, &sample, &bytes))
                printRow(*link, fixture, sample, bytes, ptpIp ? fixture.ptpIpGoal : fixture.usbGoal);
            else
                ok = false;
            // The 25 MB download beside a plain copy of the same bytes.
            if (ptpIp && &fixture == &fixtures.front() && !sample.ours.empty()) {
                const QByteArray raw = SimFixtures::raw(25 * 1000 * 1000, 1);
                QTemporaryDir folder;
                std::vector<double> copies;
                // The first copy pays for the file's first allocation; it is not counted.
                plainTcpCopy(raw, folder.filePath(QStringLiteral("copy.bin")));
                for (int i = 0; i < rounds; ++i)
                    copies.push_back(plainTcpCopy(raw, folder.filePath(QStringLiteral("copy.bin"))));
                const double copy = median(copies);
                const double ours = median(sample.ours);
                std::printf("%-10s %-28s plain TCP copy into a file %8.3f s %7.1f MB/s   ours/copy %.2f"
                            " (goal <= %.2f: %s)\n",
                            qPrintable(link->name()), qPrintable(fixture.name), copy, raw.size() / 1e6 / copy,
                            ours / copy, kPlainCopyGoal, verdict(ours / copy, kPlainCopyGoal));
            }
            std::fflush(stdout);
        }
    }
    if (!qEnvironmentVariableIsSet("LQ_BENCH_ONLY_FLUSH")
        && selected(QStringLiteral("PTP/IP %1 small JPEGs window").arg(smallFiles))) {
        ok = galleryWindowRow(rounds, smallFiles) && ok;
        std::fflush(stdout);
    }
    if (!qEnvironmentVariableIsSet("LQ_BENCH_ONLY_FLUSH") && selected(QStringLiteral("PTP/IP card thumbnails")))
        ok = cardThumbsRow(rounds, 400) && ok;
    if (selected(QStringLiteral("flush")))
        ok = flushCostRow(rounds, smallFiles) && ok;
    return ok ? 0 : 1;
}
