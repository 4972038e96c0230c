// What a user feels scrolling the interval-controller screen's timeline in
// the application's real window: the screen opened on the default program
// (601 frames, the interval channel only), every step repainted, and then
// on a 120,001-frame program of 1 s frames with three channels ramped by
// eased operators, scrolled in equal steps from its first frame to its last.
// Each step's frame time runs from moving the timeline until the window has
// swapped the frame that shows it. Prints the mean and worst frame time of
// both and the long program's over the default's.
//
// Run it under a display (xvfb-run); it writes only below a temporary HOME.

#include "intervalbenchprogram.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollerscreen.h"
#include "shell/qmlregistry.h"
#include "shell/screenmanager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWarmSteps = 20;
constexpr int kSteps = 400;
constexpr int kFrameLimitMs = 10000;

QQuickItem* findNamed(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Figures
{
    double meanMs = 0;
    double worstMs = 0;
    int worstStep = 0;
    int steps = 0;
    double contentWidth = 0;
};

// Moves the timeline through `kSteps` equal steps from its start to the end
// of what can be scrolled, each step until its frame has been swapped.
bool scroll(QQuickWindow* window, QQuickItem* flickable, QQuickItem* graph, Figures* out)
{
    std::atomic<int> swaps{0};
    auto connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++swaps; }, Qt::DirectConnection);
    const double width = flickable->width();
    const double contentWidth = flickable->property("contentWidth").toDouble();
    const double range = std::max(0.0, contentWidth - width);
    std::vector<double> times;
    bool ok = true;
    for (int i = -kWarmSteps; i <= kSteps && ok; ++i) {
        const double x = range * std::max(0, i) / kSteps;
        const int before = swaps.load();
        QElapsedTimer timer;
        timer.start();
        flickable->setProperty("contentX", x);
        // The default program cannot scroll: its graph is repainted all the same.
        QMetaObject::invokeMethod(graph, "update");
        ok = waitUntil([&] { return swaps.load() > before; }, kFrameLimitMs);
        if (i > 0)
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    QObject::disconnect(connection);
    if (!ok || times.empty())
        return false;
    double sum = 0;
    for (double t : times)
        sum += t;
    out->meanMs = sum / double(times.size());
    const auto worst = std::max_element(times.begin(), times.end());
    out->worstMs = *worst;
    out->worstStep = int(worst - times.begin()) + 1;
    out->steps = int(times.size());
    out->contentWidth = contentWidth;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit() + "/.config");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit() + "/.local/share");
    qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit() + "/.cache");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenquarters"));
    QCoreApplication::setApplicationName(QStringLiteral("qLumenquarters"));
    registerMetaTypes();
    registerQmlTypes();

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qml/qml/main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<ScreenManager*>(engine.rootObjects().first());
    if (!window || !waitUntil([&] { return window->isExposed(); }, 20000)) {
        std::fprintf(stderr, "the window did not show (run under a display)\n");
        return 1;
    }
    window->openScreen(new IntervalControllerScreen(window));
    QQuickItem* flickable = nullptr;
    QQuickItem* graph = nullptr;
    if (!waitUntil([&] {
            flickable = findNamed(window->contentItem(), QStringLiteral("graphFlickable"));
            graph = findNamed(window->contentItem(), QStringLiteral("iGraph"));
            return flickable && graph && flickable->width() > 0;
        }, 20000)) {
        std::fprintf(stderr, "the interval-controller screen did not open\n");
        return 1;
    }

    IntervalFrame* chain = IntervalManager::instance()->intervalController()->intervalFrame();
    Figures shortFigures;
    const int shortFrames = chain->frameCount();
    if (!scroll(window, flickable, graph, &shortFigures)) {
        std::fprintf(stderr, "a frame of the default program was never shown\n");
        return 1;
    }

    fillBenchProgram(chain, 120001);
    const double longWidth = 2.0 * chain->frameCount();
    if (!waitUntil([&] { return flickable->property("contentWidth").toDouble() >= longWidth; }, 20000)) {
        std::fprintf(stderr, "the timeline did not take the long program\n");
        return 1;
    }
    Figures longFigures;
    if (!scroll(window, flickable, graph, &longFigures)) {
        std::fprintf(stderr, "a frame of the long program was never shown\n");
        return 1;
    }

    std::printf("window %dx%d, timeline %.0f px wide, %d steps each\n", window->width(), window->height(),
                flickable->width(), kSteps);
    std::printf("default program %7d frames (%8.0f px): mean %6.2f ms  worst %7.2f ms (step %d)\n",
                shortFrames, shortFigures.contentWidth, shortFigures.meanMs, shortFigures.worstMs, shortFigures.worstStep);
    std::printf("long program    %7d frames (%8.0f px): mean %6.2f ms  worst %7.2f ms (step %d)\n",
                chain->frameCount(), longFigures.contentWidth, longFigures.meanMs, longFigures.worstMs,
                longFigures.worstStep);
    std::printf("long vs default: mean %.2fx, worst %.2fx\n", longFigures.meanMs / shortFigures.meanMs,
                longFigures.worstMs / shortFigures.worstMs);
    return 0;
}
