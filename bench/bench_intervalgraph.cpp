// The interval controller's timeline graph painting one screen of a long
// program: 120,001 frames of 1 s with the interval channel and three channels
// ramped by eased operators, drawn into a 1920x400 image at 2 pixels per frame
// with antialiasing, at the start, middle and end of the timeline.
//
// Anchors in the same run: a bare QPainter on the same image and hints
// drawing one polyline per channel through the same points; and the same
// visible window of a 1,201-frame program (the paint's cost follows the
// visible frames, not the program's length).

#include "intervalbenchprogram.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollergraph.h"
#include "lqbenchratio.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>
#include <memory>

namespace {

constexpr int Width = 1920;
constexpr int Height = 400;
constexpr double FrameWidth = 2.0;

struct Program
{
    IntervalController controller;
    IntervalFrame* first = controller.intervalFrame();

    explicit Program(int frames) { fillBenchProgram(first, frames); }

    double lastStart() const { return double(first->frameCount()) * FrameWidth - Width; }
};

Program& longProgram()
{
    static Program program(120001);
    return program;
}

Program& shortProgram()
{
    static Program program(1201);
    return program;
}

void paintGraph(benchmark::State& state, Program& program, double xStart)
{
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(Width, Height));
    graph.setIntervalController(&program.controller);
    graph.setXStart(xStart);
    graph.setXWidth(Width);
    graph.setItemWidth(FrameWidth);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        graph.paint(&painter);
    }
}

// The same segments as one polyline per channel, with no labels or scale.
void paintPolylines(benchmark::State& state, Program& program, double xStart)
{
    IntervalFrame* chain = program.first;
    const int firstFrame = int(xStart / FrameWidth);
    const int visible = int(Width / FrameWidth) + 1;
    QList<QPolygonF> lines;
    for (int c = 0; c < chain->channelCount(); ++c) {
        QPolygonF line;
        for (int k = firstFrame; k < firstFrame + visible && k < chain->frameCount(); ++k)
            line << QPointF((k - firstFrame) * FrameWidth, chain->calculateGraphValue(k, c, Height));
        lines << line;
    }
    const Qt::GlobalColor colours[] = {Qt::yellow, Qt::red, Qt::green, Qt::blue};
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int c = 0; c < lines.size(); ++c) {
            painter.setPen(colours[c % 4]);
            painter.drawPolyline(lines.at(c));
        }
    }
}

void BM_GraphStart(benchmark::State& state) { paintGraph(state, longProgram(), 0); }
void BM_GraphMiddle(benchmark::State& state) { paintGraph(state, longProgram(), longProgram().lastStart() / 2); }
void BM_GraphEnd(benchmark::State& state) { paintGraph(state, longProgram(), longProgram().lastStart()); }
void BM_PolylineStart(benchmark::State& state) { paintPolylines(state, longProgram(), 0); }
void BM_PolylineMiddle(benchmark::State& state) { paintPolylines(state, longProgram(), longProgram().lastStart() / 2); }
void BM_PolylineEnd(benchmark::State& state) { paintPolylines(state, longProgram(), longProgram().lastStart()); }
void BM_GraphShortProgram(benchmark::State& state) { paintGraph(state, shortProgram(), 0); }

BENCHMARK(BM_GraphStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolylineStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolylineMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolylineEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphShortProgram)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Painting into images needs fonts, not a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Build both programs before timing anything.
    std::printf("programs: %d and %d frames\n", longProgram().first->frameCount(), shortProgram().first->frameCount());
    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("graph vs polylines, start (goal <= 1.5)", "BM_GraphStart", "BM_PolylineStart");
    reporter.printRatio("graph vs polylines, middle (goal <= 1.5)", "BM_GraphMiddle", "BM_PolylineMiddle");
    reporter.printRatio("graph vs polylines, end (goal <= 1.5)", "BM_GraphEnd", "BM_PolylineEnd");
    reporter.printRatio("120,001 vs 1,201 frames, same window (goal <= 1.1)", "BM_GraphStart", "BM_GraphShortProgram");
    return 0;
}
