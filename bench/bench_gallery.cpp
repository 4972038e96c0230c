// What a user feels of the gallery's thumbnail grid on a large folder: a
// 1280 x 800 window on a folder of 5,000 pictures whose thumbnails are
// already cached. Timed: from handing the folder to the grid (its listing
// included) until the first screenful shows all its thumbnails, and a scroll
// to the end and back (each until the thumbnails shown there are drawn);
// measured: the memory the process grew by from the folder handed over to
// the end of the scrolls, the thumbnails read and the cells alive at the
// first screenful. The anchor: a stock GridView over a FolderListModel of the
// same cached thumbnails (its listing likewise inside the clock), with plain
// Image cells of the same size.
//
// Each side runs in a fresh process of its own (this program started again
// with "--side ours|anchor"), so neither loads the image plugin, compiles
// QML or fills Qt's pixmap cache for the other; the pairs alternate which
// side goes first. Both processes set up the same application, settings,
// window and engine before their clock starts. The files are written once,
// by this process, so both read them from the same warm page cache. Prints
// each pair and the medians of the pairs with the ratio of each.
//
//   bench_gallery [pairs (default 3)] [scroll round trips (default 5)]
//
// Run it under a display (xvfb-run); it writes only below a temporary HOME.

#include "core/dslrsettings.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "shell/qmlregistry.h"

#include "lqbenchratio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>
#include <functional>
#include <vector>

namespace {

constexpr int kPictures = 5000;

const char* const kRoot = R"QML(
import QtQuick 2.4
Item {
    id: windowRoot
    property real scaleFactor: 1.0
    property color colorBackground: "#222222"
    property color colorPrimaryLight: "#CFD8DC"
    property color colorAccent: "#FF9800"
    property color colorText: "#ffffff"
    property color colorTextSecondary: "#727272"
    property color colorTextStyle: "black"
    property color colorChecked: "red"
    property color colorDisabled: "silver"
    property bool showFocus: false
    function filePrefix() { return "file://" }
}
)QML";

const char* const kOurs = R"QML(
import QtQuick 2.4
import "qrc:/qml/qml/image"
GalleryControl { objectName: "grid"; anchors.fill: parent }
)QML";

// Cells of the same size and pitch as ours (170 x 136, 5 apart), each a
// plain Image of the cached thumbnail.
const char* const kAnchor = R"QML(
import QtQuick 2.4
import Qt.labs.folderlistmodel 2.1
GridView {
    objectName: "grid"
    anchors.fill: parent
    anchors.margins: 5
    cellWidth: 175
    cellHeight: 141
    model: FolderListModel { folder: thumbFolderUrl; nameFilters: ["*.jpg"]; showDirs: false; sortField: FolderListModel.Name }
    delegate: Image {
        objectName: "anchorCell"
        width: 170; height: 136
        asynchronous: true
        source: fileURL
    }
}
)QML";

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * 4 : 0;
}

// Sleeps between events rather than polling: a polling loop would count its
// own spinning in the process's CPU and take a core from the render threads.
// Every condition waited for changes with an event (an image read, a model
// filled, a frame swapped posts one); the deadline's timer ends the wait if
// none comes.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The images below `root` that are in view and have a source.
QList<QQuickItem*> shownImages(QQuickItem* root, QQuickItem* viewport)
{
    QList<QQuickItem*> found;
    const QRectF view = viewport->mapRectToScene(QRectF(0, 0, viewport->width(), viewport->height()));
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty()
            && item->objectName() != QLatin1String("galleryLock")) {
            const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (at.intersects(view))
                found << item;
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);
    return found;
}

bool allReady(const QList<QQuickItem*>& images)
{
    for (QQuickItem* image : images)
        if (image->property("status").toInt() != 1)
            return false;
    return !images.isEmpty();
}

// CPU time of the whole process (every thread: the GUI, the render loop, the
// image readers), in ms.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures
{
    double firstMs = -1;
    double scrollMs = -1;
    double scrollCpuMs = -1;
    long grewKiB = 0;
    int thumbnailsRead = 0;
    int cellsAlive = 0;
};

// Waits for a frame that shows the thumbnails in view: the first swapped
// after a synchronisation that began once they were ready. A frame already
// on its way then was synchronised before and shows the last place; its
// swap would end the wait before the view is drawn. The render thread
// reports both, while this thread waits.
bool drawnWithThumbnails(QQuickWindow* window, QQuickItem* root, QQuickItem* viewport)
{
    if (!waitUntil([&] { return allReady(shownImages(root, viewport)); }, 60000))
        return false;
    std::atomic<bool> synced { false };
    std::atomic<bool> swapped { false };
    const auto onSync = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window,
                                         [&] { synced = true; }, Qt::DirectConnection);
    const auto onSwap = QObject::connect(window, &QQuickWindow::frameSwapped, window,
                                         [&] {
                                             swapped = swapped || synced;
                                             // Wakes the wait.
                                             QMetaObject::invokeMethod(window, [] {}, Qt::QueuedConnection);
                                         },
                                         Qt::DirectConnection);
    window->update();
    const bool ok = waitUntil([&] { return swapped.load(); }, 10000);
    QObject::disconnect(onSync);
    QObject::disconnect(onSwap);
    return ok;
}

Figures run(QQmlEngine& engine, QQuickItem* windowRoot, QQuickWindow& window, bool ours, const QString& pictures,
            const QString& thumbFolder, int rounds)
{
    Figures f;
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    // Ours lists the folder the way the gallery does when a folder is
    // opened; the anchor's model lists it on its own thread, waited for below.
    DslrImageObject* folder = nullptr;
    if (ours) {
        folder = DslrImageManager::instance()->localFolder();
        folder->setFilePath(pictures);
        folder->refresh();
    }
    QQmlComponent component(&engine);
    component.setData(ours ? kOurs : kAnchor, QUrl(QStringLiteral("qrc:/bench/View.qml")));
    QQmlContext* context = new QQmlContext(engine.contextForObject(windowRoot), windowRoot);
    context->setContextProperty(QStringLiteral("thumbFolderUrl"), QUrl::fromLocalFile(thumbFolder));
    auto* view = qobject_cast<QQuickItem*>(component.create(context));
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return f;
    }
    view->setParentItem(windowRoot);
    if (ours)
        QMetaObject::invokeMethod(view, "setImageObject", Q_ARG(QVariant, QVariant::fromValue<QObject*>(folder)));
    else
        waitUntil([&] { return view->property("count").toInt() == kPictures; }, 60000);
    if (!drawnWithThumbnails(&window, view, view))
        return f;
    f.firstMs = timer.nsecsElapsed() / 1e6;
    f.thumbnailsRead = shownImages(view, view).size();
    f.cellsAlive = 0;
    std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("galleryCell") || item->objectName() == QLatin1String("anchorCell"))
            ++f.cellsAlive;
        for (QQuickItem* child : item->childItems())
            count(child);
    };
    count(view);

    // To the end and back, each until what is shown there is drawn; the
    // median of a few round trips, as a busy machine makes single ones vary.
    QQuickItem* flick = ours ? view->findChild<QQuickItem*>(QStringLiteral("galleryFlickable")) : view;
    std::vector<double> wall, cpu;
    for (int round = 0; round < rounds; ++round) {
        const double cpuBefore = processCpuMs();
        timer.restart();
        const double end = flick->property("contentHeight").toDouble() - flick->height();
        flick->setProperty("contentY", end + (ours ? 0 : flick->property("originY").toDouble()));
        drawnWithThumbnails(&window, view, view);
        flick->setProperty("contentY", ours ? 0.0 : flick->property("originY").toDouble());
        drawnWithThumbnails(&window, view, view);
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back(processCpuMs() - cpuBefore);
    }
    f.scrollMs = lqbench::median(wall);
    f.scrollCpuMs = lqbench::median(cpu);
    f.grewKiB = residentKiB() - before;
    delete view;
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return f;
}

// One side in this process: sets up what both sides share, then runs the
// side and prints its figures on one line for the parent.
int runSide(int argc, char** argv, bool ours, const QString& pictures, const QString& thumbMaster, int rounds)
{
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    registerMetaTypes();
    registerQmlTypes();
    DslrSettings::instance()->initialize();
    DslrImageManager* manager = DslrImageManager::instance();

    // The cache folder of this process's local images holds the files the
    // parent made (hard links: the same bytes, in the same page cache),
    // under the folder and file names the gallery looks them up by.
    const QString cacheFolder = QDir(DslrSettings::instance()->thumbsFolder()).filePath(manager->localImagesId().toString());
    if (ours) {
        QDir().mkpath(cacheFolder);
        for (const QString& name : QDir(thumbMaster).entryList(QDir::Files)) {
            if (::link(QFile::encodeName(QDir(thumbMaster).filePath(name)).constData(),
                       QFile::encodeName(QDir(cacheFolder).filePath(DslrThumb::cacheFileName(name))).constData())
                != 0) {
                std::fprintf(stderr, "cannot link the thumbnails into %s\n", qPrintable(cacheFolder));
                return 1;
            }
        }
    }

    QQuickWindow window;
    window.resize(1280, 800);
    window.show();
    QQmlEngine engine;
    QQmlComponent rootComponent(&engine);
    rootComponent.setData(kRoot, QUrl(QStringLiteral("qrc:/bench/Root.qml")));
    auto* root = qobject_cast<QQuickItem*>(rootComponent.create());
    root->setSize(QSizeF(1280, 800));
    root->setParentItem(window.contentItem());
    waitUntil([&] { return window.isExposed(); }, 10000);

    const Figures f = run(engine, root, window, ours, pictures, thumbMaster, rounds);
    std::printf("figures %.3f %.3f %.3f %ld %d %d\n", f.firstMs, f.scrollMs, f.scrollCpuMs, f.grewKiB,
                f.thumbnailsRead, f.cellsAlive);
    std::fflush(stdout);
    delete root;
    if (ours)
        QDir(cacheFolder).removeRecursively();
    if (f.firstMs < 0)
        std::fprintf(stderr, "the %s side's first screenful was not drawn\n", ours ? "ours" : "anchor");
    return f.firstMs < 0 ? 1 : 0;
}

// Starts this program for one side and reads its figures; false when it
// failed.
bool runProcess(const QString& program, bool ours, const QString& pictures, const QString& thumbMaster, int rounds,
                Figures* f)
{
    QProcess side;
    side.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    side.start(program, {QStringLiteral("--side"), ours ? QStringLiteral("ours") : QStringLiteral("anchor"), pictures,
                         thumbMaster, QString::number(rounds)});
    if (!side.waitForFinished(600000) || side.exitCode() != 0) {
        std::fprintf(stderr, "the %s side failed (%s)\n", ours ? "ours" : "anchor",
                     side.state() == QProcess::Running ? "still running after 10 minutes" : "it said why above");
        side.kill();
        side.waitForFinished(5000);
        return false;
    }
    for (const QByteArray& line : side.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("figures "))
            continue;
        const QList<QByteArray> v = line.mid(8).split(' ');
        if (v.size() < 6)
            return false;
        f->firstMs = v.at(0).toDouble();
        f->scrollMs = v.at(1).toDouble();
        f->scrollCpuMs = v.at(2).toDouble();
        f->grewKiB = v.at(3).toLong();
        f->thumbnailsRead = v.at(4).toInt();
        f->cellsAlive = v.at(5).toInt();
        return f->firstMs >= 0;
    }
    return false;
}

void ratio(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, const char* unit,
           double goal)
{
    const double o = lqbench::median(ours), a = lqbench::median(anchor);
    if (o < 0 || a <= 0) {
        // Resident memory can shrink while a phase runs (the allocator gives
        // pages back): the figures are shown, a ratio would mean nothing.
        std::printf("%-34s ours %9.1f %s  anchor %9.1f %s  no ratio\n", what, o, unit, a, unit);
        return;
    }
    std::printf("%-34s ours %9.1f %s  anchor %9.1f %s  ratio %.2f (goal <= %.1f: %s)\n", what, o, unit, a, unit,
                o / a, goal, o / a <= goal ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 5 && std::strcmp(argv[1], "--side") == 0)
        return runSide(argc, argv, std::strcmp(argv[2], "ours") == 0, QString::fromLocal8Bit(argv[3]),
                       QString::fromLocal8Bit(argv[4]), qMax(1, atoi(argv[5])));

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const int rounds = argc > 2 ? qMax(1, atoi(argv[2])) : 5;

    // The folder and the cached thumbnails, once for both sides.
    QTemporaryDir pictures;
    QTemporaryDir thumbs;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QImage thumb(160, 120, QImage::Format_RGB32);
    for (int i = 0; i < kPictures; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        picture.save(QDir(pictures.path()).filePath(name), "JPG");
        thumb.fill(QColor::fromHsv(i % 360, 180, 200));
        thumb.save(QDir(thumbs.path()).filePath(name), "JPG");
    }

    std::printf("gallery grid, %d pictures with cached thumbnails, 1280 x 800, each side in its own process, "
                "median of %d pairs (%s)\n", kPictures, pairs, lqbench::kDirection);
    std::vector<double> first[2], scroll[2], cpu[2], grew[2];
    Figures last[2];
    for (int pair = 0; pair < pairs; ++pair) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (pair + turn) % 2 == 1;
            Figures f;
            if (!runProcess(QCoreApplication::applicationFilePath(), ours, pictures.path(), thumbs.path(), rounds,
                            &f))
                return 1;
            first[ours].push_back(f.firstMs);
            scroll[ours].push_back(f.scrollMs);
            cpu[ours].push_back(f.scrollCpuMs);
            grew[ours].push_back(double(f.grewKiB));
            last[ours] = f;
        }
        std::printf("pair %d (%s first): first screenful ours %.1f ms anchor %.1f ms; scroll ours %.1f ms anchor "
                    "%.1f ms; grown ours %.0f KiB anchor %.0f KiB\n",
                    pair + 1, pair % 2 ? "ours" : "anchor", first[1].back(), first[0].back(), scroll[1].back(),
                    scroll[0].back(), grew[1].back(), grew[0].back());
    }
    ratio("first screenful with thumbnails", first[1], first[0], "ms", 2.0);
    ratio("scroll to the end and back", scroll[1], scroll[0], "ms", 1.5);
    ratio("  CPU of the process meanwhile", cpu[1], cpu[0], "ms", 1.5);
    ratio("memory grown", grew[1], grew[0], "KiB", 1.5);
    std::printf("%-34s ours %d  anchor %d\n", "thumbnails read at first screenful", last[1].thumbnailsRead,
                last[0].thumbnailsRead);
    std::printf("%-34s ours %d  anchor %d\n", "cells alive at first screenful", last[1].cellsAlive,
                last[0].cellsAlive);
    return 0;
}
