// The timeline graph: its inputs from the view (the visible range, the frame
// width and the controller; each setter signals only a change, and none of
// them repaints by itself) and what it paints for a program. Pixels are read
// from a QImage; texts and their places from a paint device that records
// every text drawn with the pen it was drawn with.

#include "../qml/paintrecorder.h"
#include "lqtest.h"

#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollergraph.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

using paintrecorder::DrawnText;
using RecordingDevice = paintrecorder::Device;

// A program with the interval channel at position 0 (yellow), a camera
// channel that takes operators at 1 (red), one that takes none at 2 (green)
// and one starting at -5 at 3 (blue). Channel 1 ramps from 100 to 400 over
// frames 3..8.
struct Program
{
    IntervalController controller;
    IntervalFrame* first = controller.intervalFrame();

    Program()
    {
        auto* manager = IntervalManager::instance();
        first->setDuration(60000); // 60 frames of 1 s
        first->addChannel(manager->registerChannel(QStringLiteral("ramp"), IntervalChannel::IC_DSLR_CAMERA,
                                                   nullptr, 100, true));
        first->addChannel(manager->registerChannel(QStringLiteral("fixed"), IntervalChannel::IC_DSLR_CAMERA,
                                                   nullptr, 7, false));
        first->addChannel(manager->registerChannel(QStringLiteral("negative"), IntervalChannel::IC_DSLR_CAMERA,
                                                   nullptr, -5, true));
        auto* op = new IntervalOperator(first);
        op->setTargetChannel(1);
        op->setTargetFrame(first->frameAt(3));
        QVERIFY(first->applyOperatorEdit(op, 5000, int(QEasingCurve::Linear), 400));
    }
};

void paintInto(IntervalControllerGraph& graph, QPaintDevice* device)
{
    QPainter painter(device);
    graph.paint(&painter);
}

QList<DrawnText> textsIn(const QList<DrawnText>& texts, const QColor& colour)
{
    QList<DrawnText> result;
    for (const DrawnText& t : texts) {
        if (t.colour == colour)
            result.append(t);
    }
    return result;
}

int pixelsOf(const QImage& image, QRgb colour, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += line[x] == colour;
    }
    return count;
}

} // namespace

class TestIntervalControllerGraph : public QObject
{
    Q_OBJECT

private slots:
    void settersSignalOnlyChanges_data();
    void settersSignalOnlyChanges();
    void controllerSignalsOnlyChanges();
    void nothingPaintedWithoutAPlace_data();
    void nothingPaintedWithoutAPlace();
    void walkEndsForAnyPlace_data();
    void walkEndsForAnyPlace();
    void segmentsInTheChannelsColours();
    void labelsAtTheEndsAndAtOperators();
    void scaleEntries_data();
    void scaleEntries();
    void scaleTexts_data();
    void scaleTexts();
    void textsLieWithinTheGraph_data();
    void textsLieWithinTheGraph();
};

void TestIntervalControllerGraph::settersSignalOnlyChanges_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<double>("value");
    for (const char* name : {"xStart", "xWidth", "itemWidth"}) {
        QTest::newRow(QByteArray(name) + " 0 stays") << QByteArray(name) << 0.0;
        QTest::newRow(QByteArray(name) + " 6.5") << QByteArray(name) << 6.5;
        QTest::newRow(QByteArray(name) + " negative") << QByteArray(name) << -2.0;
    }
}

void TestIntervalControllerGraph::settersSignalOnlyChanges()
{
    QFETCH(QByteArray, property);
    QFETCH(double, value);

    IntervalControllerGraph graph;
    QSignalSpy changed(&graph, QByteArray("2" + property + "Changed()").constData());
    QVERIFY(changed.isValid());
    QVERIFY(graph.setProperty(property.constData(), value));
    QVERIFY(graph.setProperty(property.constData(), value));
    QCOMPARE(graph.property(property.constData()).toDouble(), value);
    QCOMPARE(changed.count(), value == 0.0 ? 0 : 1);
}

void TestIntervalControllerGraph::controllerSignalsOnlyChanges()
{
    IntervalControllerGraph graph;
    QSignalSpy changed(&graph, &IntervalControllerGraph::intervalControllerChanged);
    IntervalController first;
    graph.setIntervalController(&first);
    graph.setIntervalController(&first);
    QCOMPARE(graph.intervalController(), &first);
    QCOMPARE(changed.count(), 1);
    {
        IntervalController second;
        graph.setIntervalController(&second);
        QCOMPARE(changed.count(), 2);
    }
    // A controller that goes is not left behind as a dangling pointer.
    QVERIFY(!graph.intervalController());
    graph.setIntervalController(nullptr);
    QCOMPARE(changed.count(), 2);
}

void TestIntervalControllerGraph::nothingPaintedWithoutAPlace_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<bool>("controller");
    QTest::addColumn<double>("xStart");
    QTest::addColumn<double>("xWidth");
    QTest::addColumn<double>("itemWidth");
    QTest::newRow("no controller") << false << 0.0 << 800.0 << 20.0;
    QTest::newRow("xStart NaN") << true << nan << 800.0 << 20.0;
    QTest::newRow("xStart infinite") << true << inf << 800.0 << 20.0;
    QTest::newRow("xStart -infinite") << true << -inf << 800.0 << 20.0;
    QTest::newRow("xWidth NaN") << true << 0.0 << nan << 20.0;
    QTest::newRow("xWidth infinite") << true << 0.0 << inf << 20.0;
    QTest::newRow("itemWidth 0") << true << 0.0 << 800.0 << 0.0;
    QTest::newRow("itemWidth -1") << true << 0.0 << 800.0 << -1.0;
    QTest::newRow("itemWidth NaN") << true << 0.0 << 800.0 << nan;
}

void TestIntervalControllerGraph::nothingPaintedWithoutAPlace()
{
    QFETCH(bool, controller);
    QFETCH(double, xStart);
    QFETCH(double, xWidth);
    QFETCH(double, itemWidth);

    Program program;
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(800, 300));
    if (controller)
        graph.setIntervalController(&program.controller);
    graph.setXStart(xStart);
    graph.setXWidth(xWidth);
    graph.setItemWidth(itemWidth);

    QImage image(800, 300, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    paintInto(graph, &image);
    // Not even the "Qt" mark: the screen behind shows through untouched.
    QCOMPARE(pixelsOf(image, qRgba(0, 0, 0, 0), 0, image.height()), image.width() * image.height());
}

void TestIntervalControllerGraph::walkEndsForAnyPlace_data()
{
    QTest::addColumn<double>("xStart");
    QTest::addColumn<double>("xWidth");
    QTest::addColumn<double>("itemWidth");
    QTest::addColumn<bool>("segments");
    QTest::newRow("tiny frames") << 0.0 << 1920.0 << 1e-9 << true;
    QTest::newRow("tiny frames, huge width") << 0.0 << 1e300 << 1e-9 << true;
    QTest::newRow("huge start") << 1e300 << 1920.0 << 2.0 << false;
    QTest::newRow("start past the frame index range") << 1e12 << 1920.0 << 1e-3 << false;
    QTest::newRow("huge negative start") << -1e300 << 1920.0 << 2.0 << false;
    QTest::newRow("huge negative start reaching the program") << -1e15 << 2e15 << 1.0 << true;
    QTest::newRow("a little before the start") << -50.0 << 1920.0 << 20.0 << true;
}

// Whatever the scroll position and frame width, a paint walks at most the
// program's frames and returns; the test would hang otherwise.
void TestIntervalControllerGraph::walkEndsForAnyPlace()
{
    QFETCH(double, xStart);
    QFETCH(double, xWidth);
    QFETCH(double, itemWidth);
    QFETCH(bool, segments);

    Program program;
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(1920, 400));
    graph.setIntervalController(&program.controller);
    graph.setXStart(xStart);
    graph.setXWidth(xWidth);
    graph.setItemWidth(itemWidth);
    RecordingDevice device(1920, 400);
    paintInto(graph, &device);
    // Three channels take operators: at most one segment each per frame.
    QVERIFY(device.engine.lines <= 3 * program.first->frameCount() + program.first->frameCount());
    QCOMPARE(device.engine.lines > 0, segments);
    QCOMPARE(device.engine.texts.value(0).text, QStringLiteral("Qt"));
}

void TestIntervalControllerGraph::segmentsInTheChannelsColours()
{
    Program program;
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(1000, 400));
    graph.setIntervalController(&program.controller);
    graph.setXWidth(1000);
    graph.setItemWidth(20);

    QImage image(1000, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    paintInto(graph, &image);

    // The segments lie in the band from 10 % to 70 % of the height (plus
    // 10 % per position); the scale's texts are below 340.
    const int top = 20;
    const int bottom = 330;
    QVERIFY(pixelsOf(image, QColor(Qt::yellow).rgba(), top, bottom) > 100); // interval channel
    QVERIFY(pixelsOf(image, QColor(Qt::red).rgba(), top, bottom) > 100); // ramp
    QVERIFY(pixelsOf(image, QColor(Qt::blue).rgba(), top, bottom) > 100); // negative
    // The channel that takes no operators draws nothing, yet keeps its colour.
    QCOMPARE(pixelsOf(image, QColor(Qt::green).rgba(), 0, image.height()), 0);

    // The ramp rises: its line is higher (smaller y) at the end than at the start.
    auto redRow = [&](int x) {
        for (int y = top; y < bottom; ++y) {
            if (image.pixel(x, y) == QColor(Qt::red).rgba())
                return y;
        }
        return -1;
    };
    QVERIFY(redRow(10) > 0);
    QVERIFY(redRow(200) > 0);
    QVERIFY(redRow(200) < redRow(10));
}

void TestIntervalControllerGraph::labelsAtTheEndsAndAtOperators()
{
    Program program;
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(1000, 400));
    graph.setIntervalController(&program.controller);
    graph.setXWidth(1000);
    graph.setItemWidth(20); // frames 0..49 visible
    RecordingDevice device(1000, 400);
    paintInto(graph, &device);

    const QList<DrawnText> ramp = textsIn(device.engine.texts, Qt::red);
    QStringList rampTexts;
    for (const DrawnText& t : ramp)
        rampTexts << t.text;
    // The first visible frame, the operator's start and end, and the last
    // visible frame, which stands left of its frame.
    QVERIFY2(rampTexts.size() >= 3, qPrintable(rampTexts.join(QLatin1Char(','))));
    QCOMPARE(rampTexts.first(), QStringLiteral("100"));
    QVERIFY(rampTexts.contains(QStringLiteral("400")));
    QCOMPARE(rampTexts.last(), QString::number(program.first->frameAt(49)->channelValue(1)));
    QVERIFY(ramp.last().baseline.x() < 49 * 20);
    // Labels of one channel never overlap: each starts right of the last.
    for (int i = 1; i < ramp.size(); ++i)
        QVERIFY(ramp.at(i).baseline.x() > ramp.at(i - 1).baseline.x());

    const QList<DrawnText> blue = textsIn(device.engine.texts, Qt::blue);
    QVERIFY(blue.size() >= 2);
    QCOMPARE(blue.first().text, QStringLiteral("Qt"));
    QCOMPARE(blue.at(1).text, QStringLiteral("-5"));
    // The channel without operators has no label either.
    QVERIFY(textsIn(device.engine.texts, Qt::green).isEmpty());
}

void TestIntervalControllerGraph::scaleEntries_data()
{
    QTest::addColumn<double>("xStart");
    QTest::addColumn<double>("itemWidth");
    QTest::newRow("wide frames") << 0.0 << 200.0;
    QTest::newRow("wide frames, scrolled") << 430.0 << 200.0;
    QTest::newRow("narrow frames") << 0.0 << 2.0;
    QTest::newRow("narrow frames, scrolled") << 37.0 << 3.0;
}

void TestIntervalControllerGraph::scaleEntries()
{
    QFETCH(double, xStart);
    QFETCH(double, itemWidth);

    Program program;
    program.controller.setTargetFps(25);
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(1000, 400));
    graph.setIntervalController(&program.controller);
    graph.setXStart(xStart);
    graph.setXWidth(1000);
    graph.setItemWidth(itemWidth);
    RecordingDevice device(1000, 400);
    paintInto(graph, &device);

    QPainter measure(&device);
    measure.setFont(QFont(QStringLiteral("Arial"), 12));
    const double tw = measure.fontMetrics().boundingRect(QStringLiteral("00:00:00.000")).width();
    measure.end();

    const QList<DrawnText> numbers = textsIn(device.engine.texts, Qt::white);
    const QList<DrawnText> movie = textsIn(device.engine.texts, QColor(255, 160, 47));
    QVERIFY(!numbers.isEmpty());
    QCOMPARE(movie.size(), numbers.size());
    const int firstFrame = int(xStart / itemWidth);
    double last = -1e9;
    for (const DrawnText& entry : numbers) {
        const double px = entry.baseline.x() - 5;
        // Every entry fits before the right edge and keeps the box's width
        // plus 10 to the one before.
        QVERIFY(1000 > px + tw);
        QVERIFY(px - last >= tw + 10 || last < 0);
        last = px;
        const int frame = firstFrame + qRound(px / itemWidth);
        QCOMPARE(entry.text, QString::number(program.first->frameAt(uint(frame))->frameNumber()));
    }
    if (itemWidth >= tw + 10) {
        // Wide frames: every frame that fits has an entry.
        int fitting = 0;
        for (double px = 0; px + tw < 1000; px += itemWidth)
            ++fitting;
        QCOMPARE(numbers.size(), fitting);
    }
}

void TestIntervalControllerGraph::scaleTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("fps");
    QTest::addColumn<QString>("text");
    QTest::newRow("shooting 3,723,000 ms") << "shooting" << quint64(3723000) << 0 << "01:02:03";
    QTest::newRow("shooting midnight") << "shooting" << quint64(0) << 0 << "00:00:00";
    QTest::newRow("shooting 24 h") << "shooting" << quint64(86400000) << 0 << "";
    QTest::newRow("shooting past 32 bits") << "shooting" << (quint64(1) << 32) + 1000 << 0 << "00:00:01";
    QTest::newRow("movie 48 at 24") << "movie" << quint64(48) << 24 << "00:02.000";
    QTest::newRow("movie 90000 at 25") << "movie" << quint64(90000) << 25 << "01:00:00.000";
    QTest::newRow("movie 1 at 30") << "movie" << quint64(1) << 30 << "00:00.033";
    QTest::newRow("movie without a frame rate") << "movie" << quint64(48) << 0 << "";
    QTest::newRow("movie of a day") << "movie" << quint64(24 * 3600 * 25) << 25 << "";
    // Every digit place, at the last millisecond of the day and one hour in.
    QTest::newRow("shooting last millisecond") << "shooting" << quint64(86399999) << 0 << "23:59:59";
    QTest::newRow("shooting 10:09:08.765") << "shooting" << quint64(36548765) << 0 << "10:09:08";
    QTest::newRow("movie last millisecond") << "movie" << quint64(86399999) << 1000 << "23:59:59.999";
    QTest::newRow("movie 59:59.999") << "movie" << quint64(3599999) << 1000 << "59:59.999";
    QTest::newRow("movie 10:09:08.765") << "movie" << quint64(36548765) << 1000 << "10:09:08.765";
}

void TestIntervalControllerGraph::scaleTexts()
{
    QFETCH(QString, kind);
    QFETCH(quint64, value);
    QFETCH(int, fps);
    QFETCH(QString, text);
    if (kind == QLatin1String("shooting"))
        QCOMPARE(IntervalControllerGraph::shootingTimeText(value), text);
    else
        QCOMPARE(IntervalControllerGraph::movieTimeText(value, fps), text);
}

void TestIntervalControllerGraph::textsLieWithinTheGraph_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("height");
    QTest::newRow("96 dpi") << 96 << 300;
    QTest::newRow("144 dpi, low") << 144 << 150;
}

// The scene shows the graph's picture only within the item: a text that
// reaches past an edge is cut there, half a word nobody can read.
void TestIntervalControllerGraph::textsLieWithinTheGraph()
{
    QFETCH(int, dpi);
    QFETCH(int, height);
    Program program;
    IntervalControllerGraph graph;
    graph.setSize(QSizeF(1000, height));
    graph.setIntervalController(&program.controller);
    graph.setXWidth(1000);
    graph.setItemWidth(20);
    RecordingDevice device(1000, height, dpi);
    paintInto(graph, &device);
    QVERIFY(!device.engine.texts.isEmpty());
    const QRectF area(0, 0, 1000, height);
    for (const DrawnText& text : qAsConst(device.engine.texts)) {
        QVERIFY2(area.contains(text.box), qPrintable(QStringLiteral("\"%1\" at (%2, %3, %4 x %5)")
                                                         .arg(text.text)
                                                         .arg(text.box.x())
                                                         .arg(text.box.y())
                                                         .arg(text.box.width())
                                                         .arg(text.box.height())));
    }
}

LQ_TEST_MAIN(TestIntervalControllerGraph)
#include "tst_intervalcontrollergraph.moc"
