// The exposure-ramping screen's view in the application's window, over a
// recording camera whose engine analyses the JPEG samples the test writes:
// which controls are live while ramping or not, for each direction and with
// the automatic reversal; the correction cycle shown one-based; the
// night-time compensation rows; drawing the measuring region (a press
// outside the fitted picture starts nothing, a drag that leaves it stops at
// the last point inside, "Use" measures the rectangle in picture pixels for
// pictures and windows of several sizes, a
// "Use" before any rectangle is clipped or ignored); the EXIF list cycling
// small, large, off; and Escape by ramping state.

#include "../qml/layoutcheck.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtimelapsescreen.h"
#include "camera/devicescreen.h"
#include "device/dslrdevicemanager.h"
#include "image/imagerenderer.h"
#include "lrtfakecamera.h"
#include "shell/screenmanager.h"

#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>

#include <cmath>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A JPEG sample of that size (a gradient with a bright box) with the EXIF
// entries the large list shows.
bool writeSample(const QString& path, int width, int height)
{
    // cv::Mat takes rows before columns, so height comes first here and y comes first in at()
    // below.
    cv::Mat image(height, width, CV_8UC3);
    // The integer divisions keep the channels within a byte. In a 600 x 400 sample blue runs from
    // 0 at the left to 199 at x = 599, and green from 60 at the top to 179 at y = 399. Red stays
    // at 90, as OpenCV stores blue, green, red.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 200 / width), uchar(60 + y * 120 / height), 90);
    }
    // The box covers the second quarter in each direction: in a 600 x 400 sample it starts at
    // (150, 100) and is 150 x 100.
    cv::rectangle(image, cv::Rect(width / 4, height / 4, width / 4, height / 4), cv::Scalar(240, 240, 240),
                  cv::FILLED);
    // The file has to exist before the EXIF step, which opens it again and edits it in place.
    if (!cv::imwrite(path.toStdString(), image))
        return false;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr file = Exiv2::ImageFactory::open(path.toStdString());
#pragma GCC diagnostic pop
        file->readMetadata();
        // A new, empty set replaces whatever EXIF the file held, so exactly the four entries below
        // are written.
        Exiv2::ExifData exif;
        exif["Exif.Image.Model"] = "Sample camera";
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
        // EXIF stores the aperture as a fraction: 40/10 is f/4.
        exif["Exif.Photo.FNumber"] = Exiv2::URational(40, 10);
        // The cast selects Exiv2's unsigned short assignment, the type EXIF gives this tag; a
        // plain int would be stored as a signed long.
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
        file->setExifData(exif);
        file->writeMetadata();
        return true;
    } catch (const std::exception&) {
        // An Exiv2 failure becomes a plain false, on which feedSample() gives up before the engine
        // sees the file.
        return false;
    }
}

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so every one gets a new
// fake camera and a new ramping screen, while the window is loaded once and shared. A test usually
// feeds a JPEG to the engine, waits until the renderer shows it, clicks controls found by object
// name, and compares the engine's state with what the items show. Layout has to settle between a
// change and the next click or visibility check, because both depend on the items' current
// geometry.
class TestLrtScreenView : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests, so a test that changes the window's size relies on cleanup() to put it
    // back.
    lqtest::ShellWindow m_shell;
    // No code here deletes the camera. The guarded pointer turns null when it is destroyed, and
    // cleanup() waits for exactly that.
    QPointer<LrtFakeCamera> m_camera;
    QPointer<LrTimelapseScreen> m_screen;
    // Never reset, so no two samples of one run share a file name, even across tests.
    int m_samples = 0;

    ScreenManager* window() const { return m_shell.window(); }
    // Dereferences the camera without a check, so it may be called only while m_camera is set;
    // cleanup() tests that first.
    DslrLrTimelapse* engine() const { return m_camera->lrTimelapse(); }
    // Looked up again on each call, because the view's items come and go with the screen. The
    // result is null when no item has the name.
    QQuickItem* item(const QString& name) const { return lqtest::findNamed(window()->contentItem(), name); }
    ImageRenderer* renderer() const { return qobject_cast<ImageRenderer*>(item(QStringLiteral("lrtImageRenderer"))); }
    static QPoint centre(QQuickItem* target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    // A left click at the middle of the control, scrolled into view first
    // as a person would on a display too small for the whole column.
    void click(const QString& name)
    {
        // A failed QVERIFY returns from click() only: the calling test runs on with the failure
        // recorded.
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        // After scrolling, the layout has to settle first, or the rectangles below would describe
        // the control's old place.
        if (layoutcheck::scrollIntoView(target))
            QVERIFY(settled());
        // The part of the control left after clipping by its ancestors and the window. If the
        // centre is not in it, the click would land on something else, so the test fails with the
        // control's name instead.
        const QRectF seen = layoutcheck::sceneRect(target)
            & layoutcheck::clipRect(target, QRectF(0, 0, window()->width(), window()->height()));
        QVERIFY2(seen.contains(centre(target)), qPrintable(name + QStringLiteral(" cannot be reached")));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre(target));
    }
    // A point of the overlay in window coordinates.
    QPoint overlayPoint(double x, double y) const
    {
        // The overlay must exist. The tests pass in offsets worked out from the renderer's size,
        // which holds as long as overlay and renderer share their top left corner.
        return item(QStringLiteral("regionSelectorOverlay"))->mapToScene(QPointF(x, y)).toPoint();
    }
    bool settled() { return lqtest::waitForLayout(window()); }

    // A sample of that size, analysed by the engine and shown.
    bool feedSample(int width, int height)
    {
        // The counter is raised before use, so the first file is sample1.jpg.
        const QString path = engine()->samplePath(QStringLiteral("sample%1.jpg").arg(++m_samples));
        if (path.isEmpty() || !writeSample(path, width, height))
            return false;
        // The picture reaches the screen some time after this call, so the result is polled for
        // rather than read at once.
        engine()->processSampleImage(path);
        return lqtest::waitFor(
                   [&] {
                       // Comparing the size as well keeps an earlier picture from passing for the
                       // new one. Two samples of equal size in a row could not be told apart this
                       // way; each test feeds one.
                       ImageRenderer* r = renderer();
                       return r && r->hasImage() && r->imgWidth() == width && r->imgHeight() == height;
                   },
                   lqtest::scaled(30000), "the sample on the screen")
            && settled();
    }
    void setRamping(bool on)
    {
        // A reference already set by a sample is kept. Without a sample, as in
        // escapeWhileRamping(), it is still 0 and 100 stands in.
        if (on && engine()->referencePoint() == 0.0)
            engine()->setReferencePoint(100.0);
        engine()->setIsLrtAutoEnabled(on);
    }
    // False for a missing item as well as for a hidden or disabled one, so a negative result alone
    // does not prove that the control exists. Visibility and enabling include those of the
    // parents.
    bool live(const QString& name) const
    {
        QQuickItem* target = item(name);
        return target && target->isVisible() && target->isEnabled();
    }
    // Unlike live(), this accepts a disabled control: the exposure rows stay on view while ramping
    // but cannot be used.
    bool shown(const QString& name) const
    {
        QQuickItem* target = item(name);
        return target && target->isVisible();
    }
    // The marker for a missing item makes a failed comparison name the item instead of showing an
    // empty text.
    QString text(const QString& name) const
    {
        QQuickItem* target = item(name);
        return target ? target->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void screenshot(const QString& name)
    {
        QVERIFY(settled());
        QVERIFY(window()->grabWindow().save(lqtest::screenshotPath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        window()->resize(1280, 800);
        LrtFakeCamera::forgetLastProfiles();
    }

    void init()
    {
        window()->setManagerVisible(false);
        m_camera = new LrtFakeCamera(0x04B0, LrtLists::nikon());
        // From here the camera is in the device manager's hands; the tests reach it through the
        // guarded pointer.
        DslrDeviceManager::instance()->onDslrDeviceCraeted(m_camera);
        QVERIFY(lqtest::waitFor([&] { return DslrDeviceManager::instance()->activeDevice() == m_camera; },
                                lqtest::scaled(20000), "the camera to become active"));
        // Items are found by name in the whole window, so the old screen has to be destroyed
        // before a lookup is sure to hit the new view. The guarded pointer shows when that has
        // happened; with no earlier screen it is null from the start.
        QPointer<UiScreenBase> previous = window()->currentScreen();
        m_screen = new LrTimelapseScreen(window());
        window()->openScreen(m_screen);
        QVERIFY(lqtest::waitFor(
            [&] { return m_screen && m_screen->imageRenderer() == renderer() && renderer() && !previous; },
                                lqtest::scaled(20000), "the screen's view"));
        // Hidden once more after the screen has opened, since the tests start from a hidden
        // manager: escapeWhileRamping() checks that Escape is what shows it.
        window()->setManagerVisible(false);
        QVERIFY(settled());
    }

    void cleanup()
    {
        // layoutFitsTheWindow() and useConverts() leave the window at other sizes.
        window()->resize(1280, 800);
        if (m_camera) {
            // Several tests end while still ramping, so it is switched off before the camera
            // closes.
            engine()->setIsLrtAutoEnabled(false);
            m_camera->closeDevice(false);
        }
        // The camera and then its view must be gone before the next init(), which would otherwise
        // find the old items under the same names.
        QVERIFY(lqtest::waitFor([&] { return m_camera.isNull(); }, lqtest::scaled(30000), "the camera to go"));
        QVERIFY(lqtest::waitFor([&] { return !item(QStringLiteral("lrtRoot")); }, lqtest::scaled(20000),
                                "the screen to go"));
        LrtFakeCamera::forgetLastProfiles();
    }

    void enableTable_data()
    {
        QTest::addColumn<bool>("ramping");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("reversal");
        QTest::addColumn<QStringList>("liveLimits");
        // Falling light calls for longer, wider and more sensitive settings, so a sunset is
        // bounded by these three limits; a sunrise is bounded by the other two. The spellings must
        // match the items' object names.
        const QStringList sunset{"slowestShutterButton", "wideApertureButton", "maxIsoButtton"};
        const QStringList sunrise{"smallApertureButton", "minIsoButtton"};
        const QStringList all = sunset + sunrise;
        // Two states times four combinations give eight rows, named for example "idle sunset
        // reversal".
        for (bool ramping : {false, true}) {
            const char* r = ramping ? "ramping" : "idle";
            QTest::addRow("%s sunset", r) << ramping << 0 << false << sunset;
            QTest::addRow("%s sunrise", r) << ramping << 1 << false << sunrise;
            QTest::addRow("%s sunset reversal", r) << ramping << 0 << true << all;
            QTest::addRow("%s sunrise reversal", r) << ramping << 1 << true << all;
        }
    }

    void enableTable()
    {
        QFETCH(bool, ramping);
        QFETCH(int, direction);
        QFETCH(bool, reversal);
        QFETCH(QStringList, liveLimits);
        QVERIFY(feedSample(600, 400));
        // Switched on because the table expects the aperture limits to be live too.
        engine()->setUseAperture(true);
        engine()->setLrtAutoDirection(direction);
        // One column drives both switches: the correction may reverse and the direction may change
        // by itself. Either direction can then occur, so all five limits are expected live.
        engine()->setReverseCorrection(reversal);
        engine()->setAutoDirectionEnabled(reversal);
        // Ramping starts last, with direction and reversal already in place.
        setRamping(ramping);
        QVERIFY(settled());

        const QStringList limits{"slowestShutterButton", "wideApertureButton", "smallApertureButton",
                                 "maxIsoButtton", "minIsoButtton"};
        // Runs parallel to the list of limits: label i belongs to button i, so both lists must
        // keep the same order.
        const QStringList labels{"slowestShutterLabel", "wideApertureLabel", "smallApertureLabel", "maxIsoLabel",
                                 "minIsoLabel"};
        for (int i = 0; i < limits.size(); ++i) {
            // Checked first because live() would also be false for a button that is missing or
            // hidden, whereas a limit that does not apply should be visible and disabled.
            QVERIFY2(shown(limits.at(i)), qPrintable(limits.at(i)));
            QCOMPARE(live(limits.at(i)), liveLimits.contains(limits.at(i)));
            QCOMPARE(item(labels.at(i))->isEnabled(), liveLimits.contains(limits.at(i)));
        }
        // The ramping rules.
        QCOMPARE(shown("captureSampleButton"), !ramping);
        // While ramping this button only has to stop being usable; the capture button above has to
        // disappear.
        QCOMPARE(live("displayNextJpgButton"), !ramping);
        for (const char* row : {"shutterRow", "apertureRow", "isoRow"})
            QVERIFY2(shown(row) && item(row)->isEnabled() == !ramping, row);
        QCOMPARE(live("shutterMinusBtn"), !ramping);
        QCOMPARE(live("aperturePlusBtn"), !ramping);
        QCOMPARE(live("isoPlusBtn"), !ramping);
        QCOMPARE(live("regionBtn"), !ramping);
        // These three stay usable in all eight rows, so ramping can be stopped and the reference
        // or sequence renewed at any time.
        QVERIFY(live("lrtAutoBtn"));
        QCOMPARE(item("lrtAutoBtn")->property("isChecked").toBool(), ramping);
        QVERIFY(live("setRefenrecePointBtn"));
        QVERIFY(live("newSequenceButton"));
        QCOMPARE(shown("reverseCorrectionBtn"), reversal);
        // The test sets no percentage, so the text also pins the engine's default of 40.
        if (reversal)
            QCOMPARE(text("reverseCorrectionBtn"), QStringLiteral("Auto Direction ( 40% )"));
        QCOMPARE(text("lrtAutoDirectionBtn"), direction == 0 ? QStringLiteral("Sunset") : QStringLiteral("Sunrise"));
        if (ramping && direction == 0 && !reversal)
            screenshot(QStringLiteral("lrt-screen-ramping.png"));
    }

    // "Auto Holy Grail" needs a reference to be switched on, and can always
    // be switched off.
    void autoNeedsReference()
    {
        // A new camera has no reference, and 0 stands for that state.
        QCOMPARE(engine()->referencePoint(), 0.0);
        QVERIFY(!item("lrtAutoBtn")->isEnabled());
        engine()->setReferencePoint(120.0);
        QVERIFY(lqtest::waitFor([&] { return item("lrtAutoBtn")->isEnabled(); }, lqtest::scaled(10000), "enabled"));
        QVERIFY(settled());
        click("lrtAutoBtn");
        QVERIFY(engine()->isLrtAutoEnabled());
        // Taking the reference away during ramping must not disable the button, or ramping could
        // no longer be stopped from the screen.
        engine()->setReferencePoint(0.0);
        QVERIFY(settled());
        QVERIFY(item("lrtAutoBtn")->isEnabled());
        click("lrtAutoBtn");
        QVERIFY(!engine()->isLrtAutoEnabled());
    }

    void infoPanel()
    {
        QVERIFY(feedSample(600, 400));
        // Both figures are shown one higher than stored: frame 0 with a correction count of 2
        // reads (1 / 3).
        engine()->setCurrentFrame(0);
        engine()->setCorrectionFrameCount(2);
        engine()->setFrameCount(17);
        QVERIFY(settled());
        QCOMPARE(text("frameCycleValue"), QStringLiteral("(1 / 3)"));
        QCOMPARE(text("frameCountValue"), QStringLiteral("17"));
        // Rounded before formatting, so halves go away from zero: 119.5 is expected as 120.
        QCOMPARE(text("referenceValue"), QString::number(std::round(engine()->referencePoint()), 'f', 0));
        QVERIFY(engine()->referencePoint() > 0);
        // Only the hours are compared, as the rest of the text changes while the test runs.
        QCOMPARE(text("runningValue").left(4), QStringLiteral("0h :"));
        screenshot(QStringLiteral("lrt-screen-sample.png"));
    }

    // At the window's default size and at 800 x 600 no control lies outside
    // the window or on another, no button breaks its word ("Region"), and
    // the column of controls shows no row cut at its foot.
    void layoutFitsTheWindow_data()
    {
        layoutcheck::addWindowSizes();
    }
    void layoutFitsTheWindow()
    {
        QFETCH(QSize, size);
        QVERIFY(feedSample(600, 400));
        window()->resize(size);
        QVERIFY(lqtest::waitFor([&] { return item(QStringLiteral("lrtRoot"))->size() == QSizeF(size); },
                                lqtest::scaled(5000), "the screen at its size"));
        // Taken before the checks, so a picture of the layout exists even when they fail.
        screenshot(QStringLiteral("lrt-layout-%1x%2.png").arg(size.width()).arg(size.height()));
        // Findings are collected and reported together at the end, so one failure lists every
        // problem at that size.
        QStringList findings =
            layoutcheck::check(item(QStringLiteral("lrtRoot")), window(), {QStringLiteral("lrtImageRenderer")});
        findings << layoutcheck::unmarkedScrolling(item(QStringLiteral("lrtRoot")), item(QStringLiteral("lrtRoot")));
        // The column of controls, where it scrolls, ends at rest on a whole
        // row above the bottom strip: none is cut in part, and none lies on
        // the strip.
        QQuickItem* column = item(QStringLiteral("lrtLeftColumn"));
        QQuickItem* strip = item(QStringLiteral("lrtBottomDisplay"));
        QVERIFY(column && strip);
        // Found by class name because QQuickFlickable is not part of Qt's public headers.
        QQuickItem* controls = lqtest::findItem(column, [](QQuickItem* i) { return i->inherits("QQuickFlickable"); });
        QVERIFY(controls);
        // The following checks concern the column at rest, so it must not have been scrolled.
        QCOMPARE(controls->property("contentY").toReal(), 0.0);
        findings << layoutcheck::cutAtRest(controls);
        const QRectF stripRect = layoutcheck::sceneRect(strip);
        QList<QQuickItem*> shownControls;
        layoutcheck::collect(controls, shownControls);
        for (QQuickItem* control : qAsConst(shownControls)) {
            const QRectF seen = layoutcheck::sceneRect(control)
                & layoutcheck::clipRect(control, QRectF(0, 0, window()->width(), window()->height()));
            const QRectF on = seen & stripRect;
            // Overlaps of up to one pixel in either direction count as touching, which allows for
            // fractional positions.
            if (on.width() > 1 && on.height() > 1)
                findings << QStringLiteral("%1 lies on the bottom strip").arg(layoutcheck::describe(control));
            // Drawn in part, whatever clips it.
            const QRectF whole = layoutcheck::sceneRect(control);
            // A control scrolled wholly out of sight is fine; one partly in sight must be whole to
            // within half a pixel per edge. With 40 pixels of height, losing 0.4 at the foot
            // passes and losing 1 is reported.
            if (seen.width() >= 1 && seen.height() >= 1 && !seen.adjusted(-0.5, -0.5, 0.5, 0.5).contains(whole))
                findings << QStringLiteral("%1 is shown cut at the column's foot").arg(layoutcheck::describe(control));
        }
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }

    void ntcRows()
    {
        const QStringList rows{"ntcLabel", "ntcStatusValue", "ntcReferenceValue", "ntcFactorRow"};
        QVERIFY(!engine()->isAutoNightTimeComp());
        for (const QString& name : rows)
            QVERIFY2(!shown(name), qPrintable(name));
        QVERIFY(shown("autoNightTimeCompBtn"));
        // The factor row steps the factor.
        engine()->setIsAutoNightTimeComp(true);
        engine()->setNightTimeCompFactor(2.0);
        QVERIFY(settled());
        // The engine may turn compensation off again by itself when no position is known; the rows
        // then have nothing to show, so the test is skipped rather than failed.
        if (!engine()->isAutoNightTimeComp())
            QSKIP("the sun calculator found no position here and switched compensation off");
        for (const QString& name : rows)
            QVERIFY2(shown(name), qPrintable(name));
        QCOMPARE(text("setNightCompBtn"), QStringLiteral("NTC 2.0"));
        click("ntcMinusBtn");
        // One click takes off 0.1, and the tolerance absorbs binary rounding.
        QVERIFY(std::abs(engine()->nightTimeCompFactor() - 1.9) < 1e-9);
        QVERIFY(settled());
        QCOMPARE(text("setNightCompBtn"), QStringLiteral("NTC 1.9"));
    }

    // Drawing a region: presses outside the fitted picture start nothing,
    // a drag that leaves it stops at the last point inside, and "Use"
    // measures the rectangle in picture pixels.
    void regionSelection()
    {
        // A tall picture in a wide item: bars left and right.
        QVERIFY(feedSample(300, 600));
        ImageRenderer* r = renderer();
        click("regionBtn");
        QVERIFY(m_screen->isFullScreen());
        QVERIFY(lqtest::waitFor([&] { return shown("regionSelectorOverlay"); }, lqtest::scaled(30000), "the overlay"));
        QVERIFY(settled());
        QVERIFY(!shown("lrtLeftColumn"));
        QVERIFY(!shown("lrtInfoGrid"));
        // Half the space the fitted picture leaves free, which is where it starts. In an item of
        // 1280 x 800 a 300 x 600 picture is drawn 400 x 800, giving hW = 440 and hH = 0.
        const double hW = (r->width() - r->aspectWidth()) / 2;
        const double hH = (r->height() - r->aspectHeight()) / 2;
        // Makes sure the bar is wide enough for the presses at hW / 2 to lie well outside the
        // picture.
        QVERIFY(hW > 20);

        QQuickItem* rect = item("regionRect");
        QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, overlayPoint(hW / 2, r->height() / 2));
        QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, overlayPoint(hW / 2, r->height() / 2));
        QVERIFY(!rect->isVisible());

        const QPointF start(hW + 40, hH + 50);
        QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, overlayPoint(start.x(), start.y()));
        QVERIFY(rect->isVisible());
        // A press alone already gives a rectangle 10 wide, before any movement.
        QCOMPARE(rect->width(), 10.0);
        const QPointF inside(hW + 140, hH + 170);
        QTest::mouseMove(window(), overlayPoint(inside.x(), inside.y()));
        // Out to the left bar: the rectangle keeps the last point inside.
        QTest::mouseMove(window(), overlayPoint(hW / 2, hH + 300));
        QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, overlayPoint(hW / 2, hH + 300));
        QCOMPARE(rect->x(), std::round(start.x()));
        QCOMPARE(rect->y(), std::round(start.y()));
        // About 100 wide, and 120 high below: the distance from the start to the last inside
        // point, unaffected by the move into the bar.
        QCOMPARE(rect->width(), std::round(inside.x()) - std::round(start.x()));
        QCOMPARE(rect->height(), std::round(inside.y()) - std::round(start.y()));
        screenshot(QStringLiteral("lrt-screen-region.png"));

        // Picture pixels per item pixel, 300 / 400 = 0.75 in the example above. A rectangle
        // starting 40 pixels inside the picture then begins at picture column 30.
        const double aw = r->imgWidth() / r->aspectWidth();
        const double ah = r->imgHeight() / r->aspectHeight();
        // Worked out before "Use" is clicked, because that leaves full screen and the renderer's
        // size changes with it.
        const QRectF expected((rect->x() - hW) * aw, (rect->y() - hH) * ah, rect->width() * aw,
                              rect->height() * ah);
        click("regionUseBtn");
        QVERIFY(engine()->regionEnabled());
        const QRectF used = engine()->region();
        QCOMPARE(used, LrTimelapseScreen::clipToImage(expected, 300, 600));
        // The comparison above runs through clipToImage() itself; these two bounds check that it
        // did not move the rectangle noticeably.
        QVERIFY(std::abs(used.left() - expected.left()) < 1.0);
        QVERIFY(std::abs(used.width() - expected.width()) < 2.0);
        QVERIFY(r->hasRegion());
        QVERIFY(!m_screen->isFullScreen());
        QVERIFY(settled());
        QVERIFY(!shown("regionSelectorOverlay"));
        QVERIFY(item("regionBtn")->property("isChecked").toBool());
        QVERIFY(shown("lrtRegionHistogramBtn"));

        // A lit "Region" clears it.
        click("regionBtn");
        QVERIFY(!engine()->regionEnabled());
        QVERIFY(!r->hasRegion());
        QVERIFY(!m_screen->isFullScreen());
    }

    // "Use" turns the rectangle drawn on the overlay into picture pixels,
    // whatever the item's and the picture's sizes: the fit is worked out
    // here from the sizes alone, and the drag runs between two points given
    // as fractions of the fitted picture.
    void useConverts_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRectF>("drag"); // from (x, y) to (right, bottom), fractions
        QTest::newRow("tall picture, bars left and right") << QSize(1280, 800) << QSize(300, 600)
                                                           << QRectF(QPointF(0.1, 0.1), QPointF(0.6, 0.5));
        // This drag runs from bottom right to top left, so the QRectF has a negative width and
        // height. The minimum and absolute values in the test exist for this row.
        QTest::newRow("wide picture, bars above and below") << QSize(1280, 800) << QSize(1200, 300)
                                                            << QRectF(QPointF(0.9, 0.8), QPointF(0.2, 0.2));
        QTest::newRow("small window, 4:3") << QSize(900, 700) << QSize(640, 480)
                                           << QRectF(QPointF(0.05, 0.5), QPointF(0.5, 0.95));
        QTest::newRow("picture larger than the item") << QSize(1280, 800) << QSize(2000, 1500)
                                                      << QRectF(QPointF(0.3, 0.3), QPointF(0.7, 0.6));
    }

    void useConverts()
    {
        QFETCH(QSize, windowSize);
        QFETCH(QSize, picture);
        QFETCH(QRectF, drag);
        window()->resize(windowSize);
        QVERIFY(settled());
        QVERIFY(feedSample(picture.width(), picture.height()));
        click("regionBtn");
        QVERIFY(settled());
        ImageRenderer* r = renderer();
        // Read after the overlay has opened, since full screen changes the item's size.
        const double rw = r->width(), rh = r->height();
        const double ratio = double(picture.width()) / picture.height();
        // Fits by width first and falls back to the height. For 300 x 600 in 1280 x 800 the ratio
        // is 0.5, the first try is 1280 x 2560, too tall, and the result is 400 x 800.
        double aw = rw, ah = rw / ratio;
        if (ah > rh) {
            ah = rh;
            aw = rh * ratio;
        }
        QVERIFY(std::abs(r->aspectWidth() - aw) < 1e-6);
        QVERIFY(std::abs(r->aspectHeight() - ah) < 1e-6);
        const double hW = (rw - aw) / 2, hH = (rh - ah) / 2;
        const QPointF from(hW + drag.left() * aw, hH + drag.top() * ah);
        const QPointF to(hW + drag.right() * aw, hH + drag.bottom() * ah);
        QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, overlayPoint(from.x(), from.y()));
        QTest::mouseMove(window(), overlayPoint(to.x(), to.y()));
        QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, overlayPoint(to.x(), to.y()));
        QQuickItem* rect = item("regionRect");
        // Mouse positions are whole pixels, so the rectangle may differ from the fractional points
        // by up to one.
        QVERIFY(std::abs(rect->x() - std::min(from.x(), to.x())) <= 1.0);
        QVERIFY(std::abs(rect->width() - std::abs(to.x() - from.x())) <= 1.0);
        QVERIFY(std::abs(rect->height() - std::abs(to.y() - from.y())) <= 1.0);

        const double sx = picture.width() / aw, sy = picture.height() / ah;
        // Starts from the rectangle as drawn rather than as asked for, so mouse rounding does not
        // enter the exact comparison.
        const QRectF expected((rect->x() - hW) * sx, (rect->y() - hH) * sy, rect->width() * sx, rect->height() * sy);
        click("regionUseBtn");
        QVERIFY(engine()->regionEnabled());
        QCOMPARE(engine()->region(), LrTimelapseScreen::clipToImage(expected, picture.width(), picture.height()));
        // Within a pixel or two of the fractions asked for.
        const QRectF asked(std::min(drag.left(), drag.right()) * picture.width(),
                           std::min(drag.top(), drag.bottom()) * picture.height(),
                           std::abs(drag.width()) * picture.width(), std::abs(drag.height()) * picture.height());
        // Two item pixels expressed in picture pixels, plus one for rounding. At a scale of 0.75
        // that is 2.5; width and height get twice as much because both edges can be off.
        const double tolerance = 2.0 * std::max(sx, sy) + 1.0;
        QVERIFY2(std::abs(engine()->region().left() - asked.left()) <= tolerance
                     && std::abs(engine()->region().top() - asked.top()) <= tolerance
                     && std::abs(engine()->region().width() - asked.width()) <= 2 * tolerance
                     && std::abs(engine()->region().height() - asked.height()) <= 2 * tolerance,
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(engine()->region().left())
                                .arg(engine()->region().top())
                                .arg(engine()->region().width())
                                .arg(engine()->region().height())));
        QVERIFY(r->hasRegion());
    }

    // "Use" before any rectangle: the initial box at the overlay's corner is
    // outside the fitted picture (bars left and right), so nothing is
    // measured; "Cancel" leaves without a region.
    void useBeforeDrawing()
    {
        QVERIFY(feedSample(300, 600));
        click("regionBtn");
        QVERIFY(settled());
        click("regionUseBtn");
        QVERIFY(!engine()->regionEnabled());
        QVERIFY(!renderer()->hasRegion());
        // "Use" closes the overlay even when nothing was measured.
        QVERIFY(!m_screen->isFullScreen());
        QVERIFY(settled());
        // With no region set, this opens the overlay again; had one been set, the click would have
        // cleared it.
        click("regionBtn");
        QVERIFY(settled());
        QVERIFY(shown("regionSelectorOverlay"));
        click("regionCancelBtn");
        QVERIFY(!engine()->regionEnabled());
        QVERIFY(!m_screen->isFullScreen());
    }

    // A picture a little wider than the item fills its width with a thin
    // bar above: the initial 20 x 20 box at the overlay's corner lies partly
    // in that bar, and only its part inside the picture is measured.
    void useBeforeDrawingPartlyOutside()
    {
        ImageRenderer* r = renderer();
        // Full screen is entered briefly just to learn the item's size there, the size it will
        // have when the overlay is up.
        m_screen->setIsFullScreen(true);
        QVERIFY(settled());
        const int width = 1200;
        // Eight rows short of the item's own proportions. For an item of 1280 x 800 that is 750 -
        // 8 = 742 rows, drawn about 791.5 high, which leaves a bar of about 4.3 above.
        const int height = int(std::floor(width * r->height() / r->width())) - 8;
        m_screen->setIsFullScreen(false);
        QVERIFY(feedSample(width, height));
        click("regionBtn");
        QVERIFY(settled());
        const double hH = (r->height() - r->aspectHeight()) / 2;
        // Guards the setup: only with a bar between 0 and 20 high does the initial box straddle
        // the picture's upper edge.
        QVERIFY2(hH > 0 && hH < 20, qPrintable(QString::number(hH)));
        QCOMPARE(r->aspectWidth(), r->width());
        click("regionUseBtn");
        QVERIFY(engine()->regionEnabled());
        const double scale = r->imgWidth() / r->aspectWidth();
        // In the example the scale is 0.9375, so the box starts 4 picture pixels above the picture
        // and is 18.75 square; clipping brings its top to 0.
        QCOMPARE(engine()->region(),
                 LrTimelapseScreen::clipToImage(QRectF(0, -hH * scale, 20 * scale, 20 * scale), width, height));
        QCOMPARE(engine()->region().top(), 0.0);
        QVERIFY(renderer()->hasRegion());
    }

    void exifCycles()
    {
        QVERIFY(feedSample(600, 400));
        ImageRenderer* r = renderer();
        QVERIFY(!shown("lrtExifList"));
        // Title sizes of the small and large list, indexed by mode - 1.
        const int fonts[] = {14, 20};
        for (int mode = 1; mode <= 2; ++mode) {
            click("lrtExifBtn");
            QCOMPARE(r->exifDataMode(), mode);
            QVERIFY(settled());
            QVERIFY(shown("lrtExifList"));
            QVERIFY(item("lrtExifBtn")->property("isChecked").toBool());
            QQuickItem* title = item("exifTitle");
            QVERIFY(title);
            QCOMPARE(title->property("fontSize").toInt(), fonts[mode - 1]);
        }
        // The large list holds the exposure only.
        QStringList titles;
        QQuickItem* column = item("exifColumn");
        for (QQuickItem* row : column->childItems()) {
            // Children without children of their own are not rows and are passed over.
            if (!row->childItems().isEmpty())
                titles << row->childItems().first()->property("text").toString();
        }
        // Sorting makes the check independent of row order; capitals sort before small letters, so
        // fNumber comes last. The camera model that writeSample() stores must not appear.
        titles.sort();
        QCOMPARE(titles, (QStringList{"ISO", "Shutter", "fNumber"}));
        click("lrtExifBtn");
        QCOMPARE(r->exifDataMode(), 0);
        QVERIFY(settled());
        QVERIFY(!shown("lrtExifList"));
        QVERIFY(!item("lrtExifBtn")->property("isChecked").toBool());
    }

    void escapeWhileRamping()
    {
        setRamping(true);
        QVERIFY(settled());
        // Key events go to the item with active focus, so the view needs it before Escape is sent.
        item("lrtRoot")->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(window()->managerVisible());
        QCOMPARE(window()->currentScreen(), m_screen.data());
        // While the overlay is up the screen takes no keys; closed again,
        // the next Escape brings it back, and the screen stays.
        window()->setManagerVisible(false);
        QVERIFY(settled());
        // Focus is set again because the overlay had the keys in between.
        item("lrtRoot")->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(window()->managerVisible());
        QCOMPARE(window()->currentScreen(), m_screen.data());
        QVERIFY(engine()->isLrtMode());
    }

    void escapeWhenIdleCloses()
    {
        item("lrtRoot")->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Escape);
        // Without ramping, Escape leaves the screen instead of showing the manager, and the engine
        // has to drop its ramping mode along with it.
        QVERIFY(lqtest::waitFor([&] { return window()->currentScreenType() == UiButtonBase::SCREEN_DEVICE; },
                                lqtest::scaled(20000), "the camera screen"));
        QVERIFY(!engine()->isLrtMode());
        QVERIFY(lqtest::waitFor([&] { return !item(QStringLiteral("lrtRoot")); }, lqtest::scaled(20000),
                                "the view to go"));
    }
};

// The .moc file has to be included at the end because the class with Q_OBJECT is declared in this
// source file rather than in a header.
LQ_TEST_MAIN(TestLrtScreenView)
#include "tst_lrtscreenview.moc"
