// The image viewer's item in a real window: view geometry (zoom limits,
// pan bounds, zoom about a point), gestures with their thresholds (mouse
// flings, clicks, touch taps and double taps, wheel notches), quarter turns
// between every pair of modes, the kept view, the property clamps, the EXIF
// list, the composed frame (fitting, black bars, panels and their places),
// the load job (newest request wins, pictures stepped past are not read,
// the viewer's own threads, loading signals pair up, items that go while a
// job runs), the exact picture at 1:1 and the drawn picture. Pictures for a
// person to look at go to screenshots/viewer-item-*.png.

#include "lqtest.h"

#include "exiffixtures.h"
#include "globalpoolhold.h"
#include "jpegencodefixtures.h"
#include "logcounter.h"

#include "image/dslrexifreader.h"
#include "image/dslrexifvalue.h"
#include "image/dslrimageobject.h"
#include "image/imagerenderer.h"
#include "image/picturereaderpool.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThreadPool>
#include <QTouchDevice>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <thread>
#include <vector>

using namespace exiffixtures;

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

// A picture of one colour with a single marked pixel.
cv::Mat marked(int width, int height, cv::Point at)
{
    cv::Mat img = cv::Mat::zeros(height, width, CV_8UC3);
    img.at<cv::Vec3b>(at) = cv::Vec3b(1, 2, 3);
    return img;
}

// Where the marked pixel is; (-1, -1) unless there is exactly one.
cv::Point markOf(const cv::Mat& img)
{
    cv::Mat mask;
    cv::inRange(img, cv::Scalar(1, 2, 3), cv::Scalar(1, 2, 3), mask);
    std::vector<cv::Point> points;
    cv::findNonZero(mask, points);
    return points.size() == 1 ? points.front() : cv::Point(-1, -1);
}

// Where a pixel (x, y) of a W x H picture lands after turning by a mode.
cv::Point turned(cv::Point p, int W, int H, int mode)
{
    switch (mode) {
    case 1:
        return {H - 1 - p.y, p.x};
    case 2:
        return {p.y, W - 1 - p.x};
    case 3:
        return {W - 1 - p.x, H - 1 - p.y};
    default:
        return p;
    }
}

QStringList titles(ImageRenderer& item)
{
    QQmlListProperty<DslrExifValue> list = item.exifValues();
    QStringList out;
    for (int i = 0; i < list.count(&list); ++i)
        out << list.at(&list, i)->title();
    return out;
}

// The bounding box of the pixels where two frames differ.
cv::Rect differing(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff, grey;
    cv::absdiff(a, b, diff);
    cv::cvtColor(diff, grey, cv::COLOR_RGB2GRAY);
    std::vector<cv::Point> points;
    cv::findNonZero(grey, points);
    return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

cv::Vec3b at(const cv::Mat& frame, double fx, double fy)
{
    return frame.at<cv::Vec3b>(int(fy * (frame.rows - 1)), int(fx * (frame.cols - 1)));
}

// Lends every reader of the shared pool to threads that hold it until
// released (or gone), as other reads of the program would.
class ReadersHeld
{
public:
    ~ReadersHeld()
    {
        m_go.release(int(m_threads.size()));
        for (std::thread& t : m_threads)
            t.join();
    }
    bool hold()
    {
        for (int i = 0; i < PictureReaderPool::Readers; ++i) {
            m_threads.emplace_back([this] {
                PictureReaderPool::shared().with([this](PictureReader&) {
                    m_held.release();
                    m_go.acquire();
                    return 0;
                });
            });
        }
        return lqtest::waitFor([this] { return m_held.available() >= PictureReaderPool::Readers; },
                               lqtest::scaled(10000), QStringLiteral("every reader held"));
    }

private:
    QSemaphore m_held;
    QSemaphore m_go;
    std::vector<std::thread> m_threads;
};

} // namespace

Q_DECLARE_METATYPE(jpegencodefixtures::Layout)

class TestImageRenderer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<ImageRenderer> m_item;
    qint64 m_clock = 1'000'000;
    QTouchDevice* m_touch = nullptr;

    ImageRenderer& item() { return *m_item; }

    void sendMouse(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
    {
        const QPointF scene = m_item->mapToScene(pos);
        QMouseEvent ev(type, scene, scene, m_window->mapToGlobal(scene.toPoint()),
                       type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier,
                       Qt::MouseEventSynthesizedByApplication);
        QCoreApplication::sendEvent(m_window.get(), &ev);
    }
    void drag(QPointF from, QPointF to)
    {
        sendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        sendMouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        sendMouse(QEvent::MouseMove, to, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    void click(QPointF at)
    {
        sendMouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // One touch event straight to the window: no event loop runs between
    // two of them, so the double-tap timer cannot end between two taps.
    void touch(Qt::TouchPointState state, const QList<QPointF>& points, const QList<QPointF>& starts = {})
    {
        QList<QTouchEvent::TouchPoint> list;
        Qt::TouchPointStates states;
        for (int i = 0; i < points.size(); ++i) {
            QTouchEvent::TouchPoint p(i);
            const QPointF scene = m_item->mapToScene(points.at(i));
            p.setState(state);
            p.setPos(scene);
            p.setScenePos(scene);
            p.setScreenPos(m_window->mapToGlobal(scene.toPoint()));
            const QPointF start = m_item->mapToScene(starts.isEmpty() ? points.at(i) : starts.at(i));
            p.setStartPos(start);
            p.setStartScenePos(start);
            p.setStartScreenPos(m_window->mapToGlobal(start.toPoint()));
            list << p;
            states |= state;
        }
        QTouchEvent ev(state == Qt::TouchPointPressed ? QEvent::TouchBegin
                       : state == Qt::TouchPointReleased ? QEvent::TouchEnd : QEvent::TouchUpdate,
                       m_touch, Qt::NoModifier, states, list);
        ev.setWindow(m_window.get());
        QCoreApplication::sendEvent(m_window.get(), &ev);
        // The window holds touch moves back until its next frame.
        if (state == Qt::TouchPointMoved)
            QVERIFY(lqtest::waitForLayout(m_window.get()));
    }
    void wheel(QPointF pos, int deltaY)
    {
        const QPointF scene = m_item->mapToScene(pos);
        QWheelEvent ev(scene, m_window->mapToGlobal(scene.toPoint()), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window.get(), &ev);
    }
    void key(int k, bool press)
    {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &ev);
    }
    // Waits until every load job has ended and its result has been applied.
    bool settle()
    {
        ImageRenderer::loadPool().waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return lqtest::waitFor([&] { return !m_item->isLoading(); }, lqtest::scaled(10000), "the load to end");
    }
    DslrImageObject* objectFor(const QString& name)
    {
        auto* object = new DslrImageObject(m_item);
        object->setImageObjectType(DslrImageObject::OBJ_IMAGE);
        object->setFilePath(m_dir.filePath(name));
        return object;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_touch = QTest::createTouchDevice();
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(600, 400);
        m_window->setColor(Qt::darkGray);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), lqtest::scaled(5000)));
    }

    void cleanupTestCase()
    {
        m_window.reset();
    }

    // A fresh item for every test, in the one window.
    void init()
    {
        m_item = new ImageRenderer(m_window->contentItem());
        m_item->setSize(QSizeF(600, 400));
        m_item->setFocus(true);
        m_item->setTimeSource([this] { return m_clock; });
        // Other tests' windows share the virtual display and may take the
        // activation meanwhile: ask again until this window has it.
        QVERIFY(lqtest::waitFor([&] {
            if (!m_item->hasActiveFocus())
                m_window->requestActivate();
            return m_item->hasActiveFocus();
        }, lqtest::scaled(5000), "the item's focus"));
    }

    void cleanup()
    {
        if (m_item)
            settle();
        delete m_item;
        // Class-wide: put back what the program starts with.
        ImageRenderer fresh;
        fresh.setHistogramMode(1);
        fresh.setRegionHistogramMode(1);
    }

    void zoomStaysWithinLimitsAndCentreHeldAtOne_data()
    {
        QTest::addColumn<QList<double>>("factors");
        QTest::addColumn<double>("zoom");
        QTest::newRow("below one") << QList<double>{0.5} << 1.0;
        QTest::newRow("up then far down") << QList<double>{4.0, 0.01} << 1.0;
        QTest::newRow("far up") << QList<double>{100.0} << 32.0;
        QTest::newRow("steps up") << QList<double>{8.0, 8.0} << 32.0;
        QTest::newRow("between") << QList<double>{2.0, 1.5} << 3.0;
    }
    void zoomStaysWithinLimitsAndCentreHeldAtOne()
    {
        QFETCH(QList<double>, factors);
        QFETCH(double, zoom);
        item().setImageData(marked(600, 400, {0, 0}), QByteArray());
        for (double f : factors)
            item().zoomAt(f, 0.9, 0.1);
        QCOMPARE(item().zoom(), zoom);
        QVERIFY(item().centerX() >= item().minCenterX() && item().centerX() <= item().maxCenterX());
        if (zoom == 1.0) {
            QCOMPARE(item().centerX(), 0.5);
            QCOMPARE(item().centerY(), 0.5);
            item().panBy(0.3, -0.2);
            drag({300, 200}, {100, 100});
            QCOMPARE(item().centerX(), 0.5);
            QCOMPARE(item().centerY(), 0.5);
        }
    }

    // The image point under the fixed point stays there.
    void zoomKeepsThePointUnderItsFixedPoint()
    {
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        const double fx = 0.6, fy = 0.3;
        const double beforeX = item().centerX() + (fx - 0.5) / item().zoomX(item().zoom());
        const double beforeY = item().centerY() + (fy - 0.5) / item().zoomY(item().zoom());
        item().zoomAt(4.0, fx, fy);
        QCOMPARE(item().zoom(), 4.0);
        QVERIFY(qAbs(item().centerX() + (fx - 0.5) / item().zoomX(4.0) - beforeX) < 1e-12);
        QVERIFY(qAbs(item().centerY() + (fy - 0.5) / item().zoomY(4.0) - beforeY) < 1e-12);
        // Panned to the edge, the centre stops at its bound.
        item().panBy(10.0, 10.0);
        QCOMPARE(item().centerX(), item().maxCenterX());
        QCOMPARE(item().maxCenterX(), 0.5 + 3.0 / 4.0 * 0.5);
    }

    void mouseDragFlings_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("51 right") << 51.0 << 1.0 << 1 << 0;
        QTest::newRow("51 left") << -51.0 << 1.0 << 0 << 1;
        QTest::newRow("50 right") << 50.0 << 1.0 << 0 << 0;
        QTest::newRow("50 left") << -50.0 << 1.0 << 0 << 0;
        QTest::newRow("200 right zoomed") << 200.0 << 2.0 << 0 << 0;
        QTest::newRow("200 left zoomed") << -200.0 << 2.0 << 0 << 0;
    }
    void mouseDragFlings()
    {
        QFETCH(double, distance);
        QFETCH(double, zoom);
        QFETCH(int, left);
        QFETCH(int, right);
        item().setImageData(marked(600, 400, {0, 0}), QByteArray());
        item().zoomAt(zoom, 0.5, 0.5);
        QSignalSpy flingLeft(&item(), &ImageRenderer::flingLeft);
        QSignalSpy flingRight(&item(), &ImageRenderer::flingRight);
        drag({300, 200}, {300 + distance, 200});
        QCOMPARE(flingLeft.count(), left);
        QCOMPARE(flingRight.count(), right);
        QCOMPARE(item().zoom(), zoom); // a drag never toggles the zoom
        QCOMPARE(item().mouseState(), int(ImageRenderer::MouseIdle));
        if (zoom > 1.0) // dragging right shows what lies left of the centre
            QVERIFY(distance > 0 ? item().centerX() < 0.5 : item().centerX() > 0.5);
    }

    void clickZoomsByRowsOverHeight_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("zoom");
        QTest::newRow("1000 rows in 400") << QString() << QSize(1500, 1000) << QSizeF(600, 400) << 2.5;
        QTest::newRow("2000 rows in 100") << QString() << QSize(3000, 2000) << QSizeF(150, 100) << 20.0;
        QTest::newRow("20000 rows, capped") << QString() << QSize(300, 20000) << QSizeF(600, 400) << 32.0;
        // A raw file is shown at half size: its rows count double.
        QTest::newRow("raw, 80 rows shown") << QStringLiteral("click.nef") << QSize(120, 80) << QSizeF(600, 400)
                                            << 0.4;
    }
    void clickZoomsByRowsOverHeight()
    {
        QFETCH(QString, file);
        QFETCH(QSize, image);
        QFETCH(QSizeF, size);
        QFETCH(double, zoom);
        item().setSize(size);
        if (file.isEmpty()) {
            item().setImageData(cv::Mat(image.height(), image.width(), CV_8UC3, cv::Scalar(40, 80, 120)),
                                QByteArray());
        } else {
            QVERIFY(writeFile(m_dir.filePath(file), dngBytes(DngOptions{image.width() * 2, image.height() * 2})));
            item().setImageObject(objectFor(file));
            QVERIFY(settle());
            QVERIFY(item().isRawImage());
            QCOMPARE(QSize(item().imgWidth(), item().imgHeight()), image);
        }
        // Zoom factor below 1 is clamped: a small raw shows as it was.
        const double expected = qBound(1.0, zoom, 32.0);
        click({size.width() * 0.7, size.height() * 0.3});
        QCOMPARE(item().zoom(), expected);
        if (file.isEmpty() && expected < 32.0) {
            QVERIFY(qAbs(item().centerX() - (0.5 + (1.0 / item().zoomX(1.0) - 1.0 / item().zoomX(expected)) * 0.2))
                    < 1e-9 || item().centerX() == item().maxCenterX());
        }
        click({size.width() / 6, size.height() * 0.75});
        QCOMPARE(item().zoom(), 1.0);
        QCOMPARE(item().centerX(), 0.5);
        QCOMPARE(item().centerY(), 0.5);
    }

    void rawClickDoublesTheRows()
    {
        // 80 rows shown of a 160-row raw in an item 40 high: 160 / 40.
        QVERIFY(writeFile(m_dir.filePath("double.nef"), dngBytes(DngOptions{240, 160})));
        item().setSize(QSizeF(60, 40));
        item().setImageObject(objectFor("double.nef"));
        QVERIFY(settle());
        QCOMPARE(item().imgHeight(), 80);
        click({30, 20});
        QCOMPARE(item().zoom(), 4.0);
    }

    void doubleClickEmitsAfterTheFirstClickToggled()
    {
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        QSignalSpy dbl(&item(), &ImageRenderer::mouseDoubleClick);
        // Through the platform's input path, which tells a double click
        // (and marks its second press) as the application would see it.
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
        QCOMPARE(dbl.count(), 1);
        // The first click toggled; neither the double click nor its second
        // press toggles again.
        QCOMPARE(item().zoom(), 2.0);
        QCOMPARE(item().mouseState(), int(ImageRenderer::MouseIdle));
    }

    void touchTapWaitsForTheDoubleTapWindow()
    {
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        QSignalSpy dbl(&item(), &ImageRenderer::mouseDoubleClick);
        auto* timer = item().findChild<QTimer*>(QStringLiteral("dblClickTimer"));
        QVERIFY(timer);

        // A short tap: nothing until the window has passed, then the zoom.
        touch(Qt::TouchPointPressed, {{300, 200}});
        m_clock += 60;
        touch(Qt::TouchPointReleased, {{300, 200}});
        QCOMPARE(item().zoom(), 1.0);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), ImageRenderer::DoubleTapMs);
        QVERIFY(lqtest::waitFor([&] { return item().zoom() == 2.0; }, lqtest::scaled(5000), "the single tap"));
        QCOMPARE(dbl.count(), 0);
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchIdle));

        // A second tap within the window: a double tap, no toggle.
        m_clock += 1000;
        touch(Qt::TouchPointPressed, {{300, 200}});
        m_clock += 40;
        touch(Qt::TouchPointReleased, {{300, 200}});
        touch(Qt::TouchPointPressed, {{300, 200}});
        QCOMPARE(dbl.count(), 1);
        QVERIFY(!timer->isActive());
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchDoubleTap));
        touch(Qt::TouchPointReleased, {{300, 200}});
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchIdle));
        QCOMPARE(item().zoom(), 2.0);

        // A long tap toggles at once.
        m_clock += 1000;
        touch(Qt::TouchPointPressed, {{300, 200}});
        m_clock += 100;
        touch(Qt::TouchPointReleased, {{300, 200}});
        QCOMPARE(item().zoom(), 1.0);
        QVERIFY(!timer->isActive());
    }

    void touchSwipeFlingsOnlyWhenQuick_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("quick right") << 200 << 80.0 << 1.0 << 1 << 0;
        QTest::newRow("quick left, zoomed") << 200 << -80.0 << 3.0 << 0 << 1;
        QTest::newRow("quick, 50 px") << 200 << 50.0 << 1.0 << 0 << 0;
        QTest::newRow("slow right") << 300 << 80.0 << 1.0 << 0 << 0;
    }
    void touchSwipeFlingsOnlyWhenQuick()
    {
        QFETCH(int, ms);
        QFETCH(double, distance);
        QFETCH(double, zoom);
        QFETCH(int, left);
        QFETCH(int, right);
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        item().zoomAt(zoom, 0.5, 0.5);
        QSignalSpy flingLeft(&item(), &ImageRenderer::flingLeft);
        QSignalSpy flingRight(&item(), &ImageRenderer::flingRight);
        touch(Qt::TouchPointPressed, {{300, 200}});
        m_clock += 60;
        touch(Qt::TouchPointMoved, {{300 + distance / 2, 200}});
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchDragging));
        m_clock += ms - 60;
        touch(Qt::TouchPointReleased, {{300 + distance, 200}});
        QCOMPARE(flingLeft.count(), left);
        QCOMPARE(flingRight.count(), right);
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchIdle));
    }

    void pinchZoomsFromTheGesturesStart()
    {
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        const QList<QPointF> start{{200, 200}, {400, 200}};
        touch(Qt::TouchPointPressed, start);
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchPinching));
        // Twice the distance: 1 + (2 - 1) / 10 per move.
        touch(Qt::TouchPointMoved, {{100, 200}, {500, 200}}, start);
        QVERIFY(qAbs(item().zoom() - 1.1) < 1e-12);
        touch(Qt::TouchPointMoved, {{100, 200}, {500, 200}}, start);
        QVERIFY(qAbs(item().zoom() - 1.21) < 1e-12);
        touch(Qt::TouchPointReleased, {{100, 200}, {500, 200}}, start);
        QCOMPARE(item().touchState(), int(ImageRenderer::TouchIdle));
    }

    void wheelNotches_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("factor");
        QTest::newRow("one notch up") << 120 << 1.2;
        QTest::newRow("one notch down") << -120 << 0.8;
        QTest::newRow("half a notch") << 60 << 1.1;
    }
    void wheelNotches()
    {
        QFETCH(int, delta);
        QFETCH(double, factor);
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        item().zoomAt(4.0, 0.5, 0.5);
        wheel({150, 100}, delta);
        QVERIFY2(qAbs(item().zoom() - 4.0 * factor) < 1e-12, qPrintable(QString::number(item().zoom())));
    }

    void keysPanAndZoom()
    {
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        QSignalSpy modes(&item(), &ImageRenderer::histogramModeChanged);
        key(Qt::Key_Left, true); // at zoom 1 nothing moves
        QCOMPARE(item().centerX(), 0.5);
        key(Qt::Key_F4, true);
        QVERIFY(qAbs(item().zoom() - 1.1) < 1e-12);
        key(Qt::Key_F4, true);
        key(Qt::Key_F3, true);
        QVERIFY(qAbs(item().zoom() - 1.089) < 1e-12);
        item().zoomAt(4.0 / item().zoom(), 0.5, 0.5);
        key(Qt::Key_Right, true);
        QVERIFY(qAbs(item().centerX() - (0.5 + 50.0 / 600.0 / 4.0)) < 1e-12);
        key(Qt::Key_Down, true);
        QVERIFY(qAbs(item().centerY() - (0.5 + 50.0 / 400.0 / 4.0)) < 1e-12);
        const int mode = item().histogramMode();
        key(Qt::Key_Return, false);
        QCOMPARE(item().histogramMode(), (mode + 1) % 3);
        QCOMPARE(modes.count(), 1);
    }

    void everyTurnBetweenModes_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("by");
        const int table[4][4] = {{0, 1, 2, 3}, {2, -1, 3, 1}, {1, 3, -1, 2}, {3, 2, 1, -1}};
        for (int from = 0; from < 4; ++from)
            for (int to = 0; to < 4; ++to)
                if (from != to)
                    QTest::newRow(qPrintable(QString("%1 to %2").arg(from).arg(to))) << from << to << table[from][to];
    }
    void everyTurnBetweenModes()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, by);
        QCOMPARE(ImageRenderer::rotationBetween(from, to), by);

        // A picture of a camera's 3:2 shape, larger than the item so that it
        // is scaled down to be shown; a camera's full 24 MP would only slow
        // every row down, checking nothing more.
        const int w = 1200;
        const int h = 800;
        // Histograms per row would only slow this down as well.
        item().setHistogramMode(0);
        item().setRegionHistogramMode(0);
        const cv::Point mark(10, 20);
        item().setImgRotationMode(from); // no image yet: only stored
        QCOMPARE(item().imgRotationMode(), from);
        item().setImageData(marked(w, h, mark), QByteArray());
        const cv::Point shown = turned(mark, w, h, from);
        QCOMPARE(markOf(item().image()).x, shown.x);
        QCOMPARE(markOf(item().image()).y, shown.y);

        QSignalSpy widths(&item(), &ImageRenderer::imgWidthChanged);
        QSignalSpy aspect(&item(), &ImageRenderer::aspectWidthChanged);
        item().zoomAt(3.0, 0.2, 0.2);
        item().setImgRotationMode(to);
        QCOMPARE(item().imgRotationMode(), to);
        const bool quarter = to == 1 || to == 2;
        QCOMPARE(item().imgWidth(), quarter ? h : w);
        QCOMPARE(item().imgHeight(), quarter ? w : h);
        const cv::Point expected = turned(mark, w, h, to);
        const cv::Point found = markOf(item().image());
        QCOMPARE(found.x, expected.x);
        QCOMPARE(found.y, expected.y);
        QCOMPARE(widths.count(), 1);
        QCOMPARE(aspect.count(), 1);
        QCOMPARE(item().zoom(), 1.0); // another size: the view starts afresh
        QCOMPARE(item().aspectHeight(), 400.0);
        QCOMPARE(item().aspectWidth(), quarter ? 400.0 * h / w : 600.0);
    }

    void keptViewFollowsTheSize_data()
    {
        QTest::addColumn<QSize>("next");
        QTest::addColumn<int>("turn");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same size") << QSize(1200, 800) << 0 << true;
        QTest::newRow("other size") << QSize(1000, 800) << 0 << false;
        // A quarter turn makes the shown picture another size.
        QTest::newRow("same size, turned") << QSize(1200, 800) << 1 << false;
    }
    void keptViewFollowsTheSize()
    {
        QFETCH(QSize, next);
        QFETCH(int, turn);
        QFETCH(bool, kept);
        QSignalSpy locks(&item(), &ImageRenderer::lockPanAndZoomChanged);
        item().setLockPanAndZoom(true);
        item().setLockPanAndZoom(true);
        QCOMPARE(locks.count(), 1);
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        item().zoomAt(5.0, 0.8, 0.7);
        const double cx = item().centerX(), cy = item().centerY();
        item().setImgRotationMode(turn);
        item().setImageData(marked(next.width(), next.height(), {0, 0}), QByteArray());
        if (kept) {
            QCOMPARE(item().zoom(), 5.0);
            QCOMPARE(item().centerX(), cx);
            QCOMPARE(item().centerY(), cy);
        } else {
            QCOMPARE(item().zoom(), 1.0);
            QCOMPARE(item().centerX(), 0.5);
        }
    }

    void writesAreClamped()
    {
        ImageRenderer other;
        QSignalSpy histogram(&item(), &ImageRenderer::histogramModeChanged);
        item().setHistogramMode(2);
        QCOMPARE(other.histogramMode(), 2); // one value for every item
        item().setHistogramMode(3);
        QCOMPARE(item().histogramMode(), 0);
        QCOMPARE(histogram.count(), 2);
        item().setRegionHistogramMode(7);
        QCOMPARE(other.regionHistogramMode(), 0);

        QSignalSpy exifMode(&item(), &ImageRenderer::exifDataModeChanged);
        QSignalSpy exifValues(&item(), &ImageRenderer::exifValuesChanged);
        item().setExifDataMode(5);
        QCOMPARE(item().exifDataMode(), 0);
        item().setExifDataMode(2);
        item().setExifDataMode(-1);
        QCOMPARE(item().exifDataMode(), 0);
        QCOMPARE(exifMode.count(), 3);
        QCOMPARE(exifValues.count(), 3);

        QSignalSpy rotation(&item(), &ImageRenderer::imgRotationModeChanged);
        item().setImgRotationMode(4);
        item().setImgRotationMode(-1);
        QCOMPARE(item().imgRotationMode(), 0);
        item().setImgRotationMode(3);
        item().setImgRotationMode(3);
        QCOMPARE(rotation.count(), 1);
    }

    void exifListByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << 0 << QStringList();
        QTest::newRow("short") << 2 << QStringList{"ISO", "Shutter", "fNumber"};
        QTest::newRow("all") << 1
                             << QStringList{"Camera", "Date", "EV", "Flash", "Focal", "ISO", "Image", "Metering",
                                            "Mode", "Orientation", "Program", "Resolution", "Shutter", "WB",
                                            "fNumber"};
    }
    void exifListByMode()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        QVERIFY(makeJpeg(m_dir.filePath("exif.jpg"), 96, 64, false));
        item().setImageObject(objectFor("exif.jpg"));
        QVERIFY(settle());
        item().setExifDataMode(mode);
        QCOMPARE(titles(item()), expected);
        // Every read builds the list afresh, the old entries go later.
        QPointer<DslrExifValue> first;
        {
            QQmlListProperty<DslrExifValue> list = item().exifValues();
            if (list.count(&list))
                first = list.at(&list, 0);
        }
        QCOMPARE(titles(item()), expected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
    }

    void portraitBetweenBlackBars()
    {
        // Left half red, right half blue (BGR in, RGB out).
        cv::Mat img(900, 400, CV_8UC3, cv::Scalar(0, 0, 200));
        img(cv::Rect(200, 0, 200, 900)).setTo(cv::Scalar(200, 0, 0));
        item().setHistogramMode(0);
        item().setImageData(img, QByteArray());
        QVERIFY(item().aspectWidth() < 600);
        QCOMPARE(item().aspectHeight(), 400.0);
        QVERIFY(qAbs(item().aspectWidth() - 400.0 * 400 / 900) < 1e-9);
        const cv::Mat frame = item().displayFrame();
        QCOMPARE(frame.cols, 600);
        QCOMPARE(frame.rows, 400);
        QCOMPARE(at(frame, 0.0, 0.5), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(frame, 1.0, 0.5), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(frame, 0.45, 0.5), cv::Vec3b(200, 0, 0));
        QCOMPARE(at(frame, 0.55, 0.5), cv::Vec3b(0, 0, 200));
        // The picture spans aspectWidth, centred.
        const int bar = int((600 - item().aspectWidth()) / 2);
        QCOMPARE(frame.at<cv::Vec3b>(200, bar - 2), cv::Vec3b(0, 0, 0));
        QCOMPARE(frame.at<cv::Vec3b>(200, bar + 2), cv::Vec3b(200, 0, 0));
    }

    void zoomedFrameShowsTheVisiblePart()
    {
        // Four quadrants; at zoom 2 about the top-left quarter's centre only
        // that quarter is visible.
        cv::Mat img(800, 1200, CV_8UC3, cv::Scalar(0, 0, 0));
        img(cv::Rect(0, 0, 600, 400)).setTo(cv::Scalar(0, 0, 255));
        item().setHistogramMode(0);
        item().setImageData(img, QByteArray());
        item().zoomAt(2.0, 0.0, 0.0);
        QCOMPARE(item().centerX(), 0.25);
        const cv::Mat frame = item().displayFrame();
        for (double f : {0.01, 0.5, 0.99})
            QCOMPARE(at(frame, f, f), cv::Vec3b(255, 0, 0));
    }

    void panelsSitInTheirCorners_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("wide item") << QSizeF(1280, 720);
        QTest::newRow("small item") << QSizeF(400, 200);
    }
    void panelsSitInTheirCorners()
    {
        QFETCH(QSizeF, size);
        item().setSize(size);
        cv::Mat img(800, 1200, CV_8UC3);
        cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::GaussianBlur(img, img, cv::Size(0, 0), 3);
        item().setHistogramMode(0);
        item().setRegionHistogramMode(0);
        item().setImageData(img, QByteArray());
        item().setRegion(100, 100, 300, 200);
        const cv::Mat bare = item().displayFrame();
        item().setHistogramMode(1);
        const cv::Mat whole = item().displayFrame();
        item().setRegionHistogramMode(2);
        const cv::Mat both = item().displayFrame();
        const int CW = int(size.width()), CH = int(size.height());

        // Each panel's place: 5 pixels from its corner's edges, at most 80 %
        // of the frame high and 30 % wide; what changed lies inside it and
        // reaches close to that corner (a panel's own black margin adds
        // nothing).
        const cv::Mat rightPanel = ImageRenderer::fitHistogram(item().histogramImage(), CH, CW);
        const cv::Mat leftPanel = ImageRenderer::fitHistogram(item().regionHistogramImage(), CH, CW);
        for (const cv::Mat* p : {&rightPanel, &leftPanel})
            QVERIFY(p->rows > 0 && p->rows <= 0.8 * CH && p->cols <= 0.3 * CW);
        const cv::Rect rightPlace(CW - 5 - rightPanel.cols, CH - 5 - rightPanel.rows, rightPanel.cols,
                                  rightPanel.rows);
        const cv::Rect leftPlace(5, CH - 5 - leftPanel.rows, leftPanel.cols, leftPanel.rows);
        const cv::Rect right = differing(bare, whole);
        const cv::Rect left = differing(whole, both);
        QVERIFY(!right.empty() && !left.empty());
        QCOMPARE(right & rightPlace, right);
        QCOMPARE(left & leftPlace, left);
        QVERIFY(right.x + right.width > CW - 5 - 15 && right.y + right.height > CH - 5 - 15);
        QVERIFY(left.x < 5 + 15 && left.y + left.height > CH - 5 - 15);

        // Panels only add: nothing gets darker under them.
        cv::Mat darker;
        cv::subtract(bare, both, darker);
        QCOMPARE(cv::countNonZero(darker.reshape(1)), 0);

        // Panning and zooming do not rebuild the panels.
        const cv::Mat panel = item().histogramImage();
        item().zoomAt(2.0, 0.5, 0.5);
        QCOMPARE(item().histogramImage().data, panel.data);
        // Without the region its panel goes, though the mode stays on.
        item().resetPositionAndZoom();
        item().clearRegion();
        const cv::Mat cleared = item().displayFrame();
        item().setRegionHistogramMode(0);
        QVERIFY(differing(cleared, item().displayFrame()).empty());
    }

    void fitting_data()
    {
        QTest::addColumn<QSize>("panel");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("fits") << QSize(100, 200) << QSize(1000, 1000) << QSize(100, 200);
        QTest::newRow("too tall") << QSize(100, 900) << QSize(1000, 1000) << QSize(88, 800);
        QTest::newRow("too wide") << QSize(600, 300) << QSize(1000, 1000) << QSize(300, 150);
        QTest::newRow("tall, then still too wide") << QSize(400, 900) << QSize(1000, 1000) << QSize(300, 675);
        QTest::newRow("canvas of one pixel") << QSize(100, 200) << QSize(1, 1) << QSize(0, 0);
    }
    void fitting()
    {
        QFETCH(QSize, panel);
        QFETCH(QSize, canvas);
        QFETCH(QSize, fitted);
        const cv::Mat out = ImageRenderer::fitHistogram(cv::Mat(panel.height(), panel.width(), CV_8UC3,
                                                                cv::Scalar::all(9)),
                                                        canvas.height(), canvas.width());
        QCOMPARE(QSize(out.cols, out.rows), fitted);
    }

    // A region partly or wholly outside the picture, a region of no size, and
    // an item of no size: nothing outside a matrix is read or written (ASan
    // watches), and the frame shows no wrong part.
    void oddRegionsAndSizes_data()
    {
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("framed");
        QTest::newRow("inside") << QRectF(10, 10, 50, 50) << QSizeF(600, 400) << true;
        QTest::newRow("over the right edge") << QRectF(1100, 700, 500, 500) << QSizeF(600, 400) << true;
        QTest::newRow("wholly outside") << QRectF(5000, -900, 100, 100) << QSizeF(600, 400) << true;
        QTest::newRow("negative size") << QRectF(100, 100, -50, -50) << QSizeF(600, 400) << true;
        QTest::newRow("huge numbers") << QRectF(-1e12, -1e12, 3e12, 3e12) << QSizeF(600, 400) << true;
        QTest::newRow("no width") << QRectF(10, 10, 50, 50) << QSizeF(0, 400) << false;
        QTest::newRow("no height") << QRectF(10, 10, 50, 50) << QSizeF(600, 0) << false;
        QTest::newRow("under a pixel") << QRectF(10, 10, 50, 50) << QSizeF(0.5, 0.5) << false;
    }
    void oddRegionsAndSizes()
    {
        QFETCH(QRectF, region);
        QFETCH(QSizeF, size);
        QFETCH(bool, framed);
        item().setSize(size);
        item().setImageData(marked(1200, 800, {0, 0}), QByteArray());
        item().setRegion(region.x(), region.y(), region.width(), region.height());
        const cv::Rect used = item().usedRegion();
        QVERIFY((used & cv::Rect(0, 0, 1200, 800)) == used);
        item().zoomAt(32.0, 0.99, 0.01);
        item().panBy(5, -5);
        item().toggleZoom();
        item().calcAspectSize();
        const cv::Mat frame = item().displayFrame();
        QCOMPARE(frame.empty(), !framed);
        if (framed) {
            QCOMPARE(frame.cols, int(size.width()));
            QCOMPARE(frame.rows, int(size.height()));
        } else if (size.width() == 0 || size.height() == 0) {
            QCOMPARE(item().aspectWidth(), 0.0);
        }
    }

    void tinyPictureAtHighestZoom()
    {
        item().setImageData(cv::Mat(3, 2, CV_8UC3, cv::Scalar(10, 20, 30)), QByteArray());
        item().zoomAt(32.0, 1.0, 1.0);
        const cv::Mat frame = item().displayFrame();
        QCOMPARE(frame.cols, 600);
        QCOMPARE(at(frame, 0.5, 0.5), cv::Vec3b(30, 20, 10));
    }

    void noImageMeansNoSize()
    {
        item().calcAspectSize();
        QCOMPARE(item().aspectWidth(), 0.0);
        QCOMPARE(item().aspectHeight(), 0.0);
        item().setImageData(marked(100, 100, {0, 0}), QByteArray());
        QCOMPARE(item().aspectWidth(), 400.0);
        // An empty image clears the picture; the panels are not shown.
        QSignalSpy has(&item(), &ImageRenderer::hasImageChanged);
        item().setImageData(cv::Mat(), QByteArray());
        QCOMPARE(has.count(), 1);
        QVERIFY(!item().hasImage());
        QVERIFY(item().displayFrame().empty());
        QCOMPARE(item().imgWidth(), 0);
        // A picture of another type is refused, not drawn wrongly.
        item().setImageData(cv::Mat(10, 10, CV_16UC1, cv::Scalar(5)), QByteArray());
        QVERIFY(!item().hasImage());
    }

    void loadSignalsPairAndAFailureClears_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        QTest::newRow("jpeg") << "good.jpg" << jpegBytes(patches(240, 160)) << true;
        QTest::newRow("broken jpeg") << "broken.jpg" << jpegBytes(patches(240, 160)).left(300) << false;
        QTest::newRow("not a raw") << "broken.nef" << QByteArray(500, 'x') << false;
    }
    void loadSignalsPairAndAFailureClears()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        QVERIFY(writeFile(m_dir.filePath(name), bytes));
        item().setImageData(marked(50, 50, {0, 0}), QByteArray());
        QSignalSpy progress(&item(), &ImageRenderer::imageLoadProgress);
        item().setImageObject(objectFor(name));
        QVERIFY(settle());
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(0), QList<QVariant>({true, name}));
        QCOMPARE(progress.at(1), QList<QVariant>({false, QString()}));
        QCOMPARE(item().hasImage(), shown);
        if (shown)
            QCOMPARE(item().imgWidth(), 240);
    }

    void fastChangesEndOnTheLastImage()
    {
        // Raw files (slow) and JPEGs of distinct widths, asked for in quick
        // succession: whatever order the jobs end in, the last one is shown.
        QList<DslrImageObject*> objects;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("fast%1.%2").arg(i).arg(i % 2 ? "jpg" : "nef");
            const QByteArray bytes = i % 2 ? jpegBytes(patches(100 + i, 60)) : dngBytes(DngOptions{400, 300});
            QVERIFY(writeFile(m_dir.filePath(name), bytes));
            objects << objectFor(name);
        }
        QSignalSpy progress(&item(), &ImageRenderer::imageLoadProgress);
        for (int round = 0; round < 3; ++round)
            for (DslrImageObject* object : objects)
                item().setImageObject(object);
        QVERIFY(settle());
        QCOMPARE(item().imgWidth(), 105);
        QVERIFY(!item().isRawImage());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toBool(), false);
        int open = 0;
        bool started = false;
        for (const QList<QVariant>& args : progress) {
            open += args.at(0).toBool() ? 1 : 0;
            // No end without a start since the previous end, even where a
            // request was dropped before its job began.
            QVERIFY(args.at(0).toBool() || started);
            started = args.at(0).toBool();
        }
        QVERIFY(open >= 1);
    }

    void loadingFromTheRequestUntilThePictureIsThere()
    {
        // From the request on, before any job has run, the item is loading:
        // the picture still shown is the previous one. It stops loading only
        // with the new picture in place.
        QVERIFY(writeFile(m_dir.filePath("next.jpg"), jpegBytes(patches(160, 60))));
        item().setImageData(marked(50, 50, {0, 0}), QByteArray());
        QVERIFY(!item().isLoading());
        QList<int> widthsAtEnd;
        QObject watch;
        connect(&item(), &ImageRenderer::isLoadingChanged, &watch, [&] {
            if (!item().isLoading())
                widthsAtEnd << item().imgWidth();
        });
        item().setImageObject(objectFor("next.jpg"));
        QVERIFY(item().isLoading());
        QVERIFY(settle());
        QCOMPARE(widthsAtEnd, QList<int>{160});
    }

    void aSlowRawEndingLaterNeverReplacesANewerJpeg()
    {
        // The raw's job is under way (its start has been reported) when the
        // JPEG is asked for; the small JPEG decodes in a fraction of the
        // raw's time, so the raw's result comes last, and is dropped.
        QVERIFY(writeFile(m_dir.filePath("slow.nef"), dngBytes(DngOptions{3000, 2000})));
        QVERIFY(writeFile(m_dir.filePath("quick.jpg"), jpegBytes(patches(90, 60))));
        QSignalSpy progress(&item(), &ImageRenderer::imageLoadProgress);
        // The JPEG is asked for as the raw's start is reported, before the
        // event loop can take anything else: on a busy machine a wait that
        // only looked for the start could see the raw's end with it.
        DslrImageObject* quick = objectFor("quick.jpg");
        QObject watch;
        connect(&item(), &ImageRenderer::imageLoadProgress, &watch, [&](bool started) {
            if (started && progress.count() == 1)
                item().setImageObject(quick);
        });
        item().setImageObject(objectFor("slow.nef"));
        QVERIFY(lqtest::waitFor([&] { return !progress.isEmpty(); }, lqtest::scaled(10000), "the raw's start"));
        QCOMPARE(progress.first(), QList<QVariant>({true, QStringLiteral("slow.nef")}));
        QCOMPARE(item().imageObject(), quick);
        QVERIFY(settle());
        QCOMPARE(item().imgWidth(), 90);
        QVERIFY(!item().isRawImage());
        QVERIFY(!item().isLoading());
        // One end for the two starts, after both.
        QCOMPARE(progress.count(), 3);
        QCOMPARE(progress.last(), QList<QVariant>({false, QString()}));
    }

    void oneToOneIsTheExactDecode_data()
    {
        QTest::addColumn<jpegencodefixtures::Layout>("layout");
        // As cameras write them (restart markers: decoded in strips), and
        // as editors export them.
        QTest::newRow("camera's baseline") << jpegencodefixtures::Layout{2, 2, 150, false, 95};
        QTest::newRow("progressive") << jpegencodefixtures::Layout{2, 2, 0, true, 98};
    }
    void oneToOneIsTheExactDecode()
    {
        // Sharp colour edges and coloured letters, where a fast transform
        // and blocky colours put stairs and fringes: the picture the viewer
        // shows at 1:1 is the exact decode of the file, as OpenCV makes it.
        QFETCH(jpegencodefixtures::Layout, layout);
        const QByteArray jpeg = jpegencodefixtures::encode(jpegencodefixtures::colourEdges(2400, 1600), layout);
        QVERIFY(writeFile(m_dir.filePath("edges.jpg"), jpeg));
        item().setImageObject(objectFor("edges.jpg"));
        QVERIFY(settle());
        QVERIFY(item().hasImage());
        const cv::Mat exact = cv::imdecode(cv::Mat(1, jpeg.size(), CV_8UC1, const_cast<char*>(jpeg.constData())),
                                           cv::IMREAD_COLOR);
        QCOMPARE(item().image().size(), exact.size());
        const double off = cv::norm(item().image(), exact, cv::NORM_INF);
        QVERIFY2(off <= 1, qPrintable(QStringLiteral("the viewer's 1:1 picture is off by %1 levels").arg(off)));
    }

    void steppingPastPicturesReadsOnlyWhatIsShown()
    {
        // Every reader is busy (another part of the program reads) while
        // the person steps through ten pictures: once the readers are free,
        // the pictures stepped past are not read, only the last one is, and
        // it shows.
        const int count = 10;
        QList<DslrImageObject*> objects;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("step%1.jpg").arg(i);
            QVERIFY(writeFile(m_dir.filePath(name), jpegBytes(patches(200 + i, 100))));
            objects << objectFor(name);
        }
        QLoggingCategory::setFilterRules(QStringLiteral("lq.image.renderer.debug=true"));
        lqtest::LogCounter pictureReads(QStringLiteral("viewer reads the picture of"));
        lqtest::LogCounter exifReads(QStringLiteral("viewer reads the EXIF of"));
        {
            ReadersHeld held;
            QVERIFY(held.hold());
            for (DslrImageObject* object : objects) {
                item().setImageObject(object);
                // Each step's job gets as far as it can meanwhile.
                QTest::qWait(20);
            }
            QCOMPARE(pictureReads.count(), 0);
        }
        QVERIFY(settle());
        QLoggingCategory::setFilterRules(QStringLiteral("lq.*.debug=false"));
        QCOMPARE(item().imgWidth(), 200 + count - 1);
        QVERIFY2(pictureReads.count() <= 2, qPrintable(QStringLiteral("%1 pictures read").arg(pictureReads.count())));
        QVERIFY2(exifReads.count() <= 2, qPrintable(QStringLiteral("%1 EXIF reads").arg(exifReads.count())));
    }

    void loadsNeedNoThreadOfTheSharedPool()
    {
        // Downloads and the bulk job hold every thread of the program's
        // shared pool: the viewer still shows the picture asked for.
        QVERIFY(writeFile(m_dir.filePath("busy.jpg"), jpegBytes(patches(180, 90))));
        lqtest::GlobalPoolHold pool;
        QVERIFY(pool.hold());
        item().setImageObject(objectFor("busy.jpg"));
        QVERIFY(lqtest::waitFor([&] { return item().imgWidth() == 180 && !item().isLoading(); },
                                lqtest::scaled(10000), "the picture with the shared pool held"));
    }

    void itemGoneWhileItsJobRuns()
    {
        QVERIFY(writeFile(m_dir.filePath("gone.nef"), dngBytes(DngOptions{400, 300})));
        item().setImageObject(objectFor("gone.nef"));
        delete m_item;
        ImageRenderer::loadPool().waitForDone();
        QCoreApplication::sendPostedEvents();
        QVERIFY(!m_item);
    }

    void drawnInTheWindow()
    {
        // Portrait picture between black bars, with both panels and a region.
        cv::Mat img = patches(400, 900);
        item().setHistogramMode(1);
        item().setRegionHistogramMode(2);
        item().setImageData(img, QByteArray());
        item().setRegion(50, 100, 200, 300);
        QVERIFY(lqtest::waitForLayout(m_window.get()));
        const QImage grab = m_window->grabWindow();
        QVERIFY(grab.save(lqtest::screenshotPath("viewer-item-portrait.png")));
        QCOMPARE(grab.size(), QSize(600, 400) * m_window->devicePixelRatio());
        QCOMPARE(QColor(grab.pixel(2, 200)), QColor(Qt::black));
        const QColor red = grab.pixel(int(300 - item().aspectWidth() / 2 + 20), 60);
        QVERIFY2(red.red() > 180 && red.green() < 60 && red.blue() < 60, qPrintable(red.name()));

        // A grey JPEG is shown as it is, through the load job.
        QVERIFY(makeJpeg(m_dir.filePath("grey.jpg"), 300, 200, true, {}));
        item().setImageObject(objectFor("grey.jpg"));
        QVERIFY(settle());
        QVERIFY(item().hasImage());
        QVERIFY(lqtest::waitForLayout(m_window.get()));
        const QImage greyGrab = m_window->grabWindow();
        QVERIFY(greyGrab.save(lqtest::screenshotPath("viewer-item-grey.png")));
        const QColor grey = greyGrab.pixel(100, 100);
        QVERIFY2(grey.red() == grey.green() && grey.green() == grey.blue() && grey.red() > 30, qPrintable(grey.name()));
    }
};

LQ_TEST_MAIN(TestImageRenderer)
#include "tst_imagerenderer.moc"
