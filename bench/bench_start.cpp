// What a user waits for and what the program holds before anything happens:
// the time from starting the program to its first screen drawn in its
// window, and its resident memory once it sits idle. The anchor: a bare
// ten-line QML window loaded by a plain engine (barewindow/), started
// alternately with the program (a warm-up start of each first, then pairs,
// which of the two goes first alternating).
//
// Both are timed the same way, from outside, on the display: from starting
// the process to
//  - the first frame showing its first screen: the window's picture is read
//    back from the display every few milliseconds until it has not changed
//    for 2 s; the moment it first showed that settled picture is the first
//    screen drawn (the first frame swapped with everything of the screen in
//    it, not an empty window or half a scene);
//  - the window mapped (a second row: the program may map its window before
//    its screen exists).
// Idle memory is read once it has settled: no growth of the resident size
// for 2 s, at most 15 s after the window was mapped. Prints the median of the pairs and
// the ratios, with the shared objects each has mapped at idle and the
// program's largest ones by resident size.
//
// Run it under a display inside a private network namespace (the program
// searches for relays when it starts):
//   unshare --net -- sh -c 'ip link set lo up; xvfb-run -a build-bench/bench/bench_start [pairs]'
// With LQ_BENCH_PROGRAM set it times that build of the program instead (the
// one before a change, say, its libraries found through LD_LIBRARY_PATH).
// It writes only below a temporary HOME.

#include "lqbenchratio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <xcb/xcb.h>

#include <signal.h>

namespace {

const char* const kBareWindow = R"QML(import QtQuick 2.4
import QtQuick.Window 2.2
Window {
    visible: true
    width: 1280
    height: 800
    color: "#455A64"
    title: "bare"
    Text { anchors.centerIn: parent; text: "bare window"; color: "white" }
}
)QML";

struct Start
{
    double mappedMs = -1;
    // The first frame that showed the settled picture.
    double firstScreenMs = -1;
    // Distinct pictures the window showed before it settled.
    int pictures = 0;
    double residentMiB = -1;
    // When the resident size stopped growing, from the start.
    double settledAfterMs = -1;
    int sharedObjects = 0;
    // Shared object -> resident KiB.
    QMap<QString, long> objects;
};

// Watches the display for top-level windows being mapped.
class MapWatcher
{
public:
    MapWatcher()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (atom) {
            m_pidAtom = atom->atom;
            free(atom);
        }
        xcb_flush(m_connection);
        m_ok = m_pidAtom != XCB_NONE;
    }
    ~MapWatcher()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }

    // Drops what came before a start.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            free(event);
    }

    // A window of process `pid` once it is mapped, within `ms`; 0 if none.
    xcb_window_t waitForMap(qint64 pid, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    return 0;
                QThread::usleep(500);
                continue;
            }
            const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            free(event);
            if (map && windowPid(window) == pid)
                return window;
        }
        return 0;
    }

    // A fingerprint of what `window` shows now (its size and every pixel);
    // 0 when it cannot be read.
    size_t picture(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return 0;
        const uint16_t width = geometry->width, height = geometry->height;
        free(geometry);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection, xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr);
        if (!image)
            return 0;
        const QByteArray pixels = QByteArray::fromRawData(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                                                          xcb_get_image_data_length(image));
        const size_t print = qHash(pixels, uint(width) << 16 | height) | 1;
        free(image);
        return print;
    }

private:
    qint64 windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_NONE;
    bool m_ok = false;
};

long statusKiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Every shared object mapped by `pid`, with the resident KiB of its mappings.
QMap<QString, long> sharedObjects(qint64 pid)
{
    QMap<QString, long> objects;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return objects;
    QString current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(0).contains('-') && !line.startsWith("Rss")) {
            const QString path = QString::fromLocal8Bit(fields.at(5));
            current = path.contains(QLatin1String(".so")) ? path : QString();
            if (!current.isEmpty() && !objects.contains(current))
                objects.insert(current, 0);
        } else if (!current.isEmpty() && line.startsWith("Rss:") && fields.size() >= 2) {
            objects[current] += fields.at(1).toLong();
        }
    }
    return objects;
}

Start startOne(MapWatcher& watcher, const QString& program, const QStringList& arguments)
{
    constexpr int kQuietMs = 2000;
    constexpr int kLongestMs = 15000;
    Start s;
    watcher.drain();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(program));
        return s;
    }
    const xcb_window_t window = watcher.waitForMap(process.processId(), 60000);
    if (window) {
        s.mappedMs = timer.nsecsElapsed() / 1e6;
        // The pictures the window shows, read back until one has stayed for
        // kQuietMs: each new one with the moment it was first seen.
        QVector<QPair<double, size_t>> seen;
        double changedAt = s.mappedMs;
        // Bounded from the window's mapping: a loaded machine may take long
        // to get there.
        const qint64 longest = qint64(s.mappedMs) + kLongestMs;
        while (timer.elapsed() < longest && process.state() == QProcess::Running) {
            const size_t print = watcher.picture(window);
            const double now = timer.nsecsElapsed() / 1e6;
            if (print && (seen.isEmpty() || seen.last().second != print)) {
                seen.append({now, print});
                changedAt = now;
            } else if (!seen.isEmpty() && now - changedAt >= kQuietMs) {
                break;
            }
            QThread::usleep(2000);
        }
        // The first moment the settled picture was shown (the window may
        // show it, change for a moment and show it again).
        for (const auto& p : seen)
            if (!seen.isEmpty() && p.second == seen.last().second) {
                s.firstScreenMs = p.first;
                break;
            }
        s.pictures = seen.size();
        // Idle memory: sampled until it has not grown for kQuietMs.
        long largest = 0;
        double grewAt = timer.elapsed();
        while (process.state() == QProcess::Running) {
            const long kib = statusKiB(process.processId(), "VmRSS:");
            if (kib > largest) {
                largest = kib;
                grewAt = timer.elapsed();
            }
            if (timer.elapsed() - grewAt >= kQuietMs || timer.elapsed() >= longest)
                break;
            process.waitForFinished(100);
        }
        if (process.state() == QProcess::Running) {
            s.residentMiB = statusKiB(process.processId(), "VmRSS:") / 1024.0;
            s.settledAfterMs = grewAt;
            s.objects = sharedObjects(process.processId());
            s.sharedObjects = s.objects.size();
        }
    } else {
        std::fprintf(stderr, "%s: no window mapped\n", qPrintable(program));
    }
    if (process.state() == QProcess::Running) {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    return s;
}

void row(const char* what, double ours, double anchor, const char* unit, double goal)
{
    if (ours <= 0 || anchor <= 0) {
        std::printf("%-32s not measured\n", what);
        return;
    }
    const double ratio = ours / anchor;
    if (goal > 0)
        std::printf("%-32s ours %8.1f %s  anchor %8.1f %s  ratio %.2f (goal <= %.1f: %s)\n", what, ours, unit, anchor,
                    unit, ratio, goal, ratio <= goal ? "met" : "NOT met");
    else
        std::printf("%-32s ours %8.1f %s  anchor %8.1f %s  ratio %.2f\n", what, ours, unit, anchor, unit, ratio);
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral(".config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral(".local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral(".cache")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QString bare = QDir(home.path()).filePath(QStringLiteral("bare.qml"));
    {
        QFile file(bare);
        if (!file.open(QIODevice::WriteOnly) || file.write(kBareWindow) < 0)
            return 1;
    }
    // LQ_BENCH_PROGRAM: another build of the program (the one before a
    // change, say), timed against the same bare window.
    const QString program = qEnvironmentVariableIsSet("LQ_BENCH_PROGRAM") ? qEnvironmentVariable("LQ_BENCH_PROGRAM")
                                                                          : QStringLiteral(LQ_PROGRAM_PATH);
    const QString scene = QStringLiteral(LQ_BARE_WINDOW_PATH);

    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 1;
    }

    // The first start of each fills the file cache and the program's settings.
    startOne(watcher, program, {});
    startOne(watcher, scene, {bare});

    std::vector<double> oursMs, anchorMs, oursMapped, anchorMapped, oursMiB, anchorMiB, ratios;
    Start lastOurs, lastAnchor;
    for (int i = 0; i < pairs; ++i) {
        Start ours, anchor;
        if (i % 2) {
            anchor = startOne(watcher, scene, {bare});
            ours = startOne(watcher, program, {});
        } else {
            ours = startOne(watcher, program, {});
            anchor = startOne(watcher, scene, {bare});
        }
        std::printf("pair %d (%s first): program first screen %.0f ms (mapped %.0f ms, %d pictures), %.1f MiB settled "
                    "at %.1f s, %d objects; bare window first screen %.0f ms (mapped %.0f ms, %d pictures), %.1f MiB "
                    "settled at %.1f s, %d objects\n",
                    i + 1, i % 2 ? "anchor" : "ours", ours.firstScreenMs, ours.mappedMs, ours.pictures,
                    ours.residentMiB, ours.settledAfterMs / 1e3, ours.sharedObjects, anchor.firstScreenMs,
                    anchor.mappedMs, anchor.pictures, anchor.residentMiB, anchor.settledAfterMs / 1e3,
                    anchor.sharedObjects);
        std::fflush(stdout);
        if (ours.firstScreenMs > 0 && anchor.firstScreenMs > 0)
            ratios.push_back(ours.firstScreenMs / anchor.firstScreenMs);
        if (ours.firstScreenMs > 0)
            oursMs.push_back(ours.firstScreenMs);
        if (anchor.firstScreenMs > 0)
            anchorMs.push_back(anchor.firstScreenMs);
        if (ours.mappedMs > 0)
            oursMapped.push_back(ours.mappedMs);
        if (anchor.mappedMs > 0)
            anchorMapped.push_back(anchor.mappedMs);
        if (ours.residentMiB > 0)
            oursMiB.push_back(ours.residentMiB);
        if (anchor.residentMiB > 0)
            anchorMiB.push_back(anchor.residentMiB);
        lastOurs = ours;
        lastAnchor = anchor;
    }

    std::printf("start and idle, median of %d pairs (%s)\n", pairs, lqbench::kDirection);
    row("start to first screen drawn", lqbench::median(oursMs), lqbench::median(anchorMs), "ms", 1.5);
    std::printf("%-32s median of the pairs' ratios %.2f\n", "", lqbench::median(ratios));
    row("start to window mapped", lqbench::median(oursMapped), lqbench::median(anchorMapped), "ms", 0);
    row("settled resident memory", lqbench::median(oursMiB), lqbench::median(anchorMiB), "MiB", 1.4);
    std::printf("%-32s ours %d  anchor %d\n", "shared objects mapped at idle", lastOurs.sharedObjects,
                lastAnchor.sharedObjects);

    // The program's largest shared objects, and those the bare window lacks.
    QList<QPair<long, QString>> largest;
    for (auto it = lastOurs.objects.cbegin(); it != lastOurs.objects.cend(); ++it)
        largest.append({it.value(), it.key()});
    std::sort(largest.begin(), largest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("largest shared objects of the program (resident KiB):\n");
    for (int i = 0; i < qMin(12, largest.size()); ++i)
        std::printf("  %7ld  %s%s\n", largest.at(i).first, qPrintable(largest.at(i).second),
                    lastAnchor.objects.contains(largest.at(i).second) ? "" : "  (not in the bare window)");
    if (qEnvironmentVariableIsSet("LQ_BENCH_LIST_OBJECTS")) {
        std::printf("shared objects of the program not in the bare window:\n");
        for (auto it = lastOurs.objects.cbegin(); it != lastOurs.objects.cend(); ++it)
            if (!lastAnchor.objects.contains(it.key()))
                std::printf("  %7ld  %s\n", it.value(), qPrintable(it.key()));
    }
    return oursMs.empty() || anchorMs.empty() ? 1 : 0;
}
