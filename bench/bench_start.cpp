// What a user waits for and what the program holds before anything happens:
// the time from starting the program to its window being mapped, and its
// resident memory once it sits idle. The anchor, in the same run: a bare
// ten-line QML window loaded by a plain engine (barewindow/), started alternately with the program
// (a warm-up start of each first, then pairs). Prints the median of the
// pairs and the ratio, with the shared objects each has mapped at idle and
// the program's largest ones by resident size.
//
// Run it under a display inside a private network namespace (the program
// searches for relays when it starts):
//   unshare --net -- sh -c 'ip link set lo up; xvfb-run -a build-bench/bench/bench_start [pairs] [idle seconds]'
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
    double residentMiB = -1;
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

    // True once a window of process `pid` is mapped, within `ms`.
    bool waitForMap(qint64 pid, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    return false;
                QThread::usleep(500);
                continue;
            }
            const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            free(event);
            if (map && windowPid(window) == pid)
                return true;
        }
        return false;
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

Start startOne(MapWatcher& watcher, const QString& program, const QStringList& arguments, int idleSeconds)
{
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
    if (watcher.waitForMap(process.processId(), 60000)) {
        s.mappedMs = timer.nsecsElapsed() / 1e6;
        // Idle: nothing asked of it for a few seconds.
        process.waitForFinished(idleSeconds * 1000);
        if (process.state() == QProcess::Running) {
            s.residentMiB = statusKiB(process.processId(), "VmRSS:") / 1024.0;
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
    std::printf("%-32s ours %8.1f %s  anchor %8.1f %s  ratio %.2fx (goal <= %.1fx) %s\n", what, ours, unit, anchor,
                unit, ratio, goal, ratio <= goal ? "met" : "not met");
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const int idleSeconds = argc > 2 ? qMax(1, atoi(argv[2])) : 3;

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
    const QString program = QStringLiteral(LQ_PROGRAM_PATH);
    const QString scene = QStringLiteral(LQ_BARE_WINDOW_PATH);

    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 1;
    }

    // The first start of each fills the file cache and the program's settings.
    startOne(watcher, program, {}, 1);
    startOne(watcher, scene, {bare}, 1);

    std::vector<double> oursMs, anchorMs, oursMiB, anchorMiB, ratios;
    Start lastOurs, lastAnchor;
    for (int i = 0; i < pairs; ++i) {
        const Start ours = startOne(watcher, program, {}, idleSeconds);
        const Start anchor = startOne(watcher, scene, {bare}, idleSeconds);
        std::printf("pair %d: program %.0f ms %.1f MiB %d objects, bare window %.0f ms %.1f MiB %d objects\n", i + 1,
                    ours.mappedMs, ours.residentMiB, ours.sharedObjects, anchor.mappedMs, anchor.residentMiB,
                    anchor.sharedObjects);
        if (ours.mappedMs > 0 && anchor.mappedMs > 0)
            ratios.push_back(ours.mappedMs / anchor.mappedMs);
        if (ours.mappedMs > 0)
            oursMs.push_back(ours.mappedMs);
        if (anchor.mappedMs > 0)
            anchorMs.push_back(anchor.mappedMs);
        if (ours.residentMiB > 0)
            oursMiB.push_back(ours.residentMiB);
        if (anchor.residentMiB > 0)
            anchorMiB.push_back(anchor.residentMiB);
        lastOurs = ours;
        lastAnchor = anchor;
    }

    std::printf("start and idle, median of %d pairs, %d s idle\n", pairs, idleSeconds);
    row("start to window mapped", lqbench::median(oursMs), lqbench::median(anchorMs), "ms", 2.0);
    std::printf("%-32s median of the pairs' ratios %.2fx\n", "", lqbench::median(ratios));
    row("idle resident memory", lqbench::median(oursMiB), lqbench::median(anchorMiB), "MiB", 1.4);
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
