// What a user feels of the gallery's thumbnail grid on a large folder: a
// 1280 x 800 window on a folder of 5,000 pictures whose thumbnails are
// already cached (this run's local-images sub-folder of the cache is filled
// first). Timed: from handing the folder to the grid until the first
// screenful shows all its thumbnails, and a scroll to the end and back (each
// until the thumbnails shown there are drawn); measured: the memory the
// process grew by, the thumbnails read and the cells alive at the first
// screenful. The anchor, in the same run: a stock GridView over a
// FolderListModel of the same cached thumbnails, with plain Image cells of
// the same size. Prints ours, the anchor's and the ratio of each; the scroll
// is the median of a few round trips (the first argument, 5 by default).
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
#include <QImage>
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
#include <ctime>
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

Figures run(QQmlEngine& engine, QQuickItem* windowRoot, QQuickWindow& window, bool ours, DslrImageObject* folder,
            const QString& thumbFolder, int rounds)
{
    Figures f;
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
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

void ratio(const char* what, double ours, double anchor, const char* unit, double goal)
{
    if (ours < 0 || anchor <= 0) {
        // Resident memory can shrink while a phase runs (the allocator gives
        // pages back): the figures are shown, a ratio would mean nothing.
        std::printf("%-34s ours %9.1f %s  anchor %9.1f %s  no ratio\n", what, ours, unit, anchor, unit);
        return;
    }
    std::printf("%-34s ours %9.1f %s  anchor %9.1f %s  ratio %.2fx (goal <= %.1fx)\n", what, ours, unit, anchor, unit,
                ours / anchor, goal);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    registerMetaTypes();
    registerQmlTypes();
    DslrSettings::instance()->initialize();
    DslrImageManager* manager = DslrImageManager::instance();

    // The folder and this run's cached thumbnails.
    QTemporaryDir pictures;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QImage thumb(160, 120, QImage::Format_RGB32);
    const QString cacheFolder = QDir(DslrSettings::instance()->thumbsFolder()).filePath(manager->localImagesId().toString());
    for (int i = 0; i < kPictures; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        picture.save(QDir(pictures.path()).filePath(name), "JPG");
        thumb.fill(QColor::fromHsv(i % 360, 180, 200));
        thumb.save(DslrThumb::cachePath(manager->localImagesId().toString(), name), "JPG");
    }
    DslrImageObject* local = manager->localFolder();
    local->setFilePath(pictures.path());
    local->refresh();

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

    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const Figures anchor = run(engine, root, window, false, local, cacheFolder, rounds);
    const Figures ours = run(engine, root, window, true, local, cacheFolder, rounds);

    std::printf("gallery grid, %d pictures with cached thumbnails, 1280 x 800\n", kPictures);
    ratio("first screenful with thumbnails", ours.firstMs, anchor.firstMs, "ms", 2.0);
    ratio("scroll to the end and back", ours.scrollMs, anchor.scrollMs, "ms", 1.5);
    ratio("  CPU of the process meanwhile", ours.scrollCpuMs, anchor.scrollCpuMs, "ms", 1.5);
    ratio("memory grown", double(ours.grewKiB), double(anchor.grewKiB), "KiB", 1.5);
    std::printf("%-34s ours %d  anchor %d\n", "thumbnails read at first screenful", ours.thumbnailsRead,
                anchor.thumbnailsRead);
    std::printf("%-34s ours %d  anchor %d\n", "cells alive at first screenful", ours.cellsAlive, anchor.cellsAlive);
    delete root;
    return ours.firstMs < 0 || anchor.firstMs < 0 ? 1 : 0;
}
