/*
 * Tests on two levels how a picture's brightness becomes a camera correction. The brightness
 * figure and the correction plan are called directly, driven by tables of inputs and expected
 * results. The other tests open a fake camera and work through its engine: some feed it pictures
 * or averages by hand, others write a sample to the path the engine names and hand that path over.
 * The engine decides and analyses in background tasks, so tests that start them wait until
 * runningTasks() is zero before they read positions, writes or notices.
 */
#include "lqtest.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtbrightness.h"
#include "automation/lrtdata.h"
#include "automation/lrtexposureplan.h"
#include "lrtfakecamera.h"
#include "peakmemory.h"
#include "signallog.h"
#include "textlog.h"

#include "../image/claimfixtures.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

// The measuring and deciding half of exposure ramping: the brightness figure,
// the averages pool, the correction plan and the samples the driver hands
// over, hostile ones included.
class TestLrtSample : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void uniformImages_data();
    void uniformImages();
    void regionMeasuresLess();
    void unmeasurable_data();
    void unmeasurable();
    void increasePlan_data();
    void increasePlan();
    void decreasePlan_data();
    void decreasePlan();
    void decision_data();
    void decision();
    void pool_data();
    void pool();
    void sampleFiles_data();
    void sampleFiles();
    void samplePathIsPrivate();
    void regionRemeasures();
    void unanalysedSamplesHoldTheRamp();
    void refusedSampleIsTold_data();
    void refusedSampleIsTold();

private:
    LrtFakeCamera* open(quint16 vendor = 0x04B0);
    // Held by the test object and not by the test function, because a failing QVERIFY returns from
    // the function at once and cleanup() must still find the camera to close it.
    std::unique_ptr<LrtFakeCamera> m_camera;
};

// Gives a test a freshly initialised camera, or null when initialisation leaves it without an
// engine, which is why callers check the result first. Vendor 0x04A9 gets the Canon lists, all
// other ids the Nikon ones. The pointer is borrowed from m_camera and dies with the next open() or
// cleanup().
LrtFakeCamera* TestLrtSample::open(quint16 vendor)
{
    // Called on the class and before the new camera is made, so that nothing remembered from an
    // earlier test's camera reaches this one.
    LrtFakeCamera::forgetLastProfiles();
    m_camera.reset(new LrtFakeCamera(vendor, vendor == 0x04A9 ? LrtLists::canon() : LrtLists::nikon()));
    m_camera->initialize();
    return m_camera->lrTimelapse() ? m_camera.get() : nullptr;
}

// Qt Test runs this after each test function and after each row of a table, also when the test
// failed half way. The measure and plan tests open no camera, hence the null check. The device is
// closed before its object is destroyed.
void TestLrtSample::cleanup()
{
    if (m_camera)
        m_camera->closeDevice(false);
    m_camera.reset();
}

// The expected value is given per pixel because the brightness figure is a sum over the picture,
// not a mean: twice the pixels give twice the figure. Black still counts a little, so a black
// picture does not measure zero.
void TestLrtSample::uniformImages_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("perPixel");
    QTest::newRow("white BGR") << 255 << CV_8UC3 << 1.0 / 256.0;
    QTest::newRow("black BGR") << 0 << CV_8UC3 << 1.0 / 65536.0;
    QTest::newRow("white BGRA") << 255 << CV_8UC4 << 1.0 / 256.0;
    // A greyscale picture is measured as its BGR copy.
    QTest::newRow("white grey") << 255 << CV_8UC1 << 1.0 / 256.0;
    QTest::newRow("black grey") << 0 << CV_8UC1 << 1.0 / 65536.0;
}

void TestLrtSample::uniformImages()
{
    QFETCH(int, value);
    QFETCH(int, type);
    QFETCH(double, perPixel);
    const cv::Mat image(40, 50, type, cv::Scalar::all(value));
    double average = -1.0;
    QVERIFY(LrtBrightness::measure(image, false, QRectF(), average));
    // 40 x 50 is 2000 pixels, so white must give 2000 / 256 = 7.8125 and black 2000 / 65536, about
    // 0.0305.
    QVERIFY(qAbs(average - 2000 * perPixel) < 1e-9);
}

// On a picture of one colour the figure depends on the number of pixels alone, so the share a
// region covers can be checked exactly, whatever a pixel of grey 128 is worth.
void TestLrtSample::regionMeasuresLess()
{
    cv::Mat image(100, 300, CV_8UC3, cv::Scalar::all(128));
    double whole = 0.0, part = 0.0, clipped = 0.0;
    QVERIFY(LrtBrightness::measure(image, false, QRectF(), whole));
    // The fractions must not widen the region: a width of 100.7 counts as 100 columns, which with
    // 100 rows is 10000 of 30000 pixels, the third checked below. With 101 columns the check would
    // fail.
    QVERIFY(LrtBrightness::measure(image, true, QRectF(10.9, 0, 100.7, 100), part));
    QVERIFY(part < whole);
    QVERIFY(qAbs(part - whole / 3.0) < 1e-9);
    // Reaching past the picture: only the part on it counts.
    QVERIFY(LrtBrightness::measure(image, true, QRectF(200, 50, 500, 500), clipped));
    // Columns 200 to 299 and rows 50 to 99 remain of the region: 100 x 50 = 5000 of 30000 pixels,
    // a sixth.
    QVERIFY(qAbs(clipped - whole / 6.0) < 1e-9);
}

void TestLrtSample::unmeasurable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<bool>("useRegion");
    QTest::newRow("empty") << CV_8UC3 << 0 << QRectF() << false;
    QTest::newRow("16 bit") << CV_16UC3 << 10 << QRectF() << false;
    QTest::newRow("two channels") << CV_8UC2 << 10 << QRectF() << false;
    QTest::newRow("region outside") << CV_8UC3 << 10 << QRectF(500, 500, 20, 20) << true;
    // From -50 a side of 20 ends at -30, so no part of this region touches the picture and there
    // is nothing to clip to.
    QTest::newRow("region negative") << CV_8UC3 << 10 << QRectF(-50, -50, 20, 20) << true;
    QTest::newRow("region empty") << CV_8UC3 << 10 << QRectF(2, 2, 0, 0) << true;
}

// A picture or region that can't be measured makes measure() return false and leaves the caller's
// number alone. The 42.0 set beforehand shows that the output was not written, not even with zero.
void TestLrtSample::unmeasurable()
{
    QFETCH(int, type);
    QFETCH(int, rows);
    QFETCH(QRectF, region);
    QFETCH(bool, useRegion);
    // Zero rows stand for a picture without data, for which a default cv::Mat is used; the row's
    // type plays no part then.
    const cv::Mat image = rows > 0 ? cv::Mat(rows, 10, type, cv::Scalar::all(9)) : cv::Mat();
    double average = 42.0;
    QVERIFY(!LrtBrightness::measure(image, useRegion, region, average));
    QCOMPARE(average, 42.0);
}

// Brightening uses the shutter first, up to its slowest position; the rest of the step goes to the
// aperture if it may be used, and what is left after that to ISO. Canon and Nikon shutter lists
// run in opposite directions: a longer time is a lower position on Canon and a higher one on
// Nikon. A wider aperture is a lower position on both.
void TestLrtSample::increasePlan_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("useAperture");
    QTest::addColumn<QList<int>>("from");   // shutter, ISO, aperture
    QTest::addColumn<QList<int>>("limits"); // slowest, maxIso, minIso, wide, small
    QTest::addColumn<QList<int>>("expected");
    const int canon = LrtExposurePlan::VendorCanon, nikon = LrtExposurePlan::VendorNikon;
    QTest::newRow("canon shutter takes all") << canon << 1 << false << QList<int>{10, 3, 4}
                                             << QList<int>{8, 6, 1, 0, 6} << QList<int>{9, 3, 4};
    // Of three positions the shutter can take two, from 10 to its limit 8; the third raises ISO
    // from 3 to 4. In the next row the aperture may be used and takes that third position instead,
    // from 4 to 3.
    QTest::newRow("canon carry to ISO") << canon << 3 << false << QList<int>{10, 3, 4}
                                        << QList<int>{8, 6, 1, 0, 6} << QList<int>{8, 4, 4};
    QTest::newRow("canon carry to aperture") << canon << 3 << true << QList<int>{10, 3, 4}
                                             << QList<int>{8, 6, 1, 0, 6} << QList<int>{8, 3, 3};
    QTest::newRow("nikon shutter at slowest") << nikon << 1 << false << QList<int>{14, 2, 3}
                                              << QList<int>{14, 6, 1, 0, 7} << QList<int>{14, 3, 3};
    // The shutter already stands at its limit 14, so the step of three passes on whole: the
    // aperture takes one position, from 1 to its widest 0, and ISO the other two, from 2 to 4.
    QTest::newRow("nikon carry past wide aperture") << nikon << 3 << true << QList<int>{14, 2, 1}
                                                    << QList<int>{14, 6, 1, 0, 7} << QList<int>{14, 4, 0};
    // At the slowest shutter an ISO above its limit is pulled to it, and an
    // aperture wider than its limit up to it.
    QTest::newRow("limit pulls") << nikon << 1 << true << QList<int>{14, 8, 0}
                                 << QList<int>{14, 6, 1, 2, 7} << QList<int>{14, 6, 2};
    // For a vendor that is neither Canon nor Nikon the plan returns the positions it was given,
    // although the shutter is still two away from its limit here.
    QTest::newRow("other vendor") << int(LrtExposurePlan::VendorOther) << 1 << false << QList<int>{10, 3, 4}
                                  << QList<int>{8, 6, 1, 0, 6} << QList<int>{10, 3, 4};
}

// Turns a table row into positions. The order in the row is the only thing that tells the numbers
// apart: swapped values still compile and merely test something else. The same goes for limitsOf()
// below.
static LrtExposurePlan::Positions positions(const QList<int>& values)
{
    LrtExposurePlan::Positions p;
    p.shutter = values.at(0);
    p.iso = values.at(1);
    p.aperture = values.at(2);
    return p;
}

static LrtExposurePlan::Limits limitsOf(const QList<int>& values)
{
    LrtExposurePlan::Limits l;
    l.slowestShutter = values.at(0);
    l.maxIso = values.at(1);
    l.minIso = values.at(2);
    l.wideAperture = values.at(3);
    l.smallAperture = values.at(4);
    return l;
}

void TestLrtSample::increasePlan()
{
    QFETCH(int, vendor);
    QFETCH(int, step);
    QFETCH(bool, useAperture);
    QFETCH(QList<int>, from);
    QFETCH(QList<int>, limits);
    QFETCH(QList<int>, expected);
    const auto to = LrtExposurePlan::increase(LrtExposurePlan::Vendor(vendor), positions(from), limitsOf(limits),
                                              step, useAperture);
    // The inner parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into extra macro arguments.
    QCOMPARE((QList<int>{to.shutter, to.iso, to.aperture}), expected);
}

// Darkening goes the other way round: ISO first, down to its minimum, then the aperture if it may
// be used, then the shutter. The slowest shutter position is no bound here, since the shutter
// moves away from it.
void TestLrtSample::decreasePlan_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("useAperture");
    QTest::addColumn<QList<int>>("from");
    QTest::addColumn<QList<int>>("limits");
    QTest::addColumn<QList<int>>("expected");
    const int canon = LrtExposurePlan::VendorCanon, nikon = LrtExposurePlan::VendorNikon;
    QTest::newRow("ISO first") << nikon << 1 << false << QList<int>{10, 3, 4} << QList<int>{14, 6, 1, 0, 7}
                               << QList<int>{10, 2, 4};
    // Nikon darkening at the lowest ISO: the shutter takes the whole step,
    // down to position 0 at most.
    QTest::newRow("nikon ISO at min") << nikon << 2 << false << QList<int>{10, 1, 4} << QList<int>{14, 6, 1, 0, 7}
                                      << QList<int>{8, 1, 4};
    QTest::newRow("nikon shutter floor") << nikon << 3 << false << QList<int>{1, 1, 4}
                                         << QList<int>{14, 6, 1, 0, 7} << QList<int>{0, 1, 4};
    QTest::newRow("canon shutter shorter") << canon << 2 << false << QList<int>{10, 1, 4}
                                           << QList<int>{4, 6, 1, 0, 6} << QList<int>{12, 1, 4};
    // 10 + 9 would be position 19; the shutter stops at 15, one below the 16 that the test passes
    // to decrease().
    QTest::newRow("canon shutter end") << canon << 9 << false << QList<int>{10, 1, 4}
                                       << QList<int>{4, 6, 1, 0, 6} << QList<int>{15, 1, 4};
    // Each part takes what it can: ISO one position, from 2 to its minimum 1, and the aperture
    // two, from 5 to its smallest 7. That uses up the step of three and the shutter stays at 10.
    QTest::newRow("aperture before shutter") << nikon << 3 << true << QList<int>{10, 2, 5}
                                             << QList<int>{14, 6, 1, 0, 7} << QList<int>{10, 1, 7};
}

void TestLrtSample::decreasePlan()
{
    QFETCH(int, vendor);
    QFETCH(int, step);
    QFETCH(bool, useAperture);
    QFETCH(QList<int>, from);
    QFETCH(QList<int>, limits);
    QFETCH(QList<int>, expected);
    const auto to = LrtExposurePlan::decrease(LrtExposurePlan::Vendor(vendor), positions(from), limitsOf(limits),
                                              step, useAperture, 16);
    QCOMPARE((QList<int>{to.shutter, to.iso, to.aperture}), expected);
}

// The reference is 100 in all rows. A change along the chosen direction needs no threshold; one
// against it needs reversal switched on and a deviation past the percentage. The deviation is
// counted against the average, not the reference: (150 - 100) / 150 is 33 %, (200 - 100) / 200 is
// 50 %, and (60 - 100) / 60 is -67 %.
void TestLrtSample::decision_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("average");
    QTest::addColumn<bool>("reversal");
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("change"); // +1 brighter, -1 darker, 0 none

    QTest::newRow("sunset darker scene") << int(LRT_SUNSET) << 80.0 << false << 40.0 << 1;
    QTest::newRow("sunset brighter, no reversal") << int(LRT_SUNSET) << 200.0 << false << 40.0 << 0;
    QTest::newRow("sunset 33 % under 40 %") << int(LRT_SUNSET) << 150.0 << true << 40.0 << 0;
    QTest::newRow("sunset 50 % over 40 %") << int(LRT_SUNSET) << 200.0 << true << 40.0 << -1;
    QTest::newRow("sunset at the reference") << int(LRT_SUNSET) << 100.0 << true << 40.0 << 0;
    QTest::newRow("sunrise brighter scene") << int(LRT_SUNRISE) << 120.0 << false << 40.0 << -1;
    // During a sunrise the deviation must lie below the percentage, sign included. -11 % is below
    // +40 %, so this row corrects; in the next row the same average against -40 % does not.
    QTest::newRow("sunrise darker, 40 %") << int(LRT_SUNRISE) << 90.0 << true << 40.0 << 1;
    QTest::newRow("sunrise -11 % above -40 %") << int(LRT_SUNRISE) << 90.0 << true << -40.0 << 0;
    QTest::newRow("sunrise -67 % below -40 %") << int(LRT_SUNRISE) << 60.0 << true << -40.0 << 1;
    QTest::newRow("sunrise darker, no reversal") << int(LRT_SUNRISE) << 60.0 << false << 40.0 << 0;
}

// Tests the decision by itself: no picture is measured, the average is set by hand and
// evaluateExposure() is called directly. The engine's step is left at its default, for which the
// checks expect a move of one position.
void TestLrtSample::decision()
{
    QFETCH(int, direction);
    QFETCH(double, average);
    QFETCH(bool, reversal);
    QFETCH(double, percent);
    QFETCH(int, change);
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    engine->setLrtAutoDirection(direction);
    engine->setReverseCorrection(reversal);
    engine->setAutoDirectionEnabled(true);
    engine->setReversePercentage(percent);
    engine->setReferencePoint(100.0);
    engine->setIsLrtAutoEnabled(true);
    camera->iso->setCurrent(400u); // position 3, room both ways
    // The positions are read after ISO has been moved to 400 and before the decision, so that the
    // comparison below sees the engine's own change alone.
    const int shutterBefore = camera->positionOf(camera->shutter);
    const int isoBefore = camera->positionOf(camera->iso);
    engine->setLastAverage(average);
    engine->evaluateExposure();
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; }, lqtest::scaled(5000), "settle end"));
    const int shutterAfter = camera->positionOf(camera->shutter);
    const int isoAfter = camera->positionOf(camera->iso);
    if (change > 0) {
        // Brighter: a longer shutter first.
        QCOMPARE(shutterAfter, shutterBefore + 1);
        QCOMPARE(isoAfter, isoBefore);
    } else if (change < 0) {
        // Darker: a lower ISO first.
        QCOMPARE(isoAfter, isoBefore - 1);
        QCOMPARE(shutterAfter, shutterBefore);
    } else {
        // Stricter than comparing positions: no write may have reached the camera since it was
        // opened, so the setters above must not cause one either.
        QVERIFY(camera->writes().isEmpty());
    }
}

void TestLrtSample::pool_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("expected");
    QTest::newRow("off") << 0 << 70.0;
    QTest::newRow("three") << 3 << 60.0;
    QTest::newRow("one") << 1 << 70.0;
}

void TestLrtSample::pool()
{
    QFETCH(int, size);
    QFETCH(double, expected);
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    // Far above the four samples, which measure 70 at most, so each of them lies well below the
    // reference.
    engine->setReferencePoint(1000.0);
    engine->setIsLrtAutoEnabled(true);
    engine->setPoolSize(size);
    // White samples measure 10, 50, 60 and 70 (a white pixel counts 1/256):
    // a pool of three averages the last three, no pool gives the last one.
    for (int pixels : {2560, 12800, 15360, 17920}) {
        const cv::Mat image(1, pixels, CV_8UC3, cv::Scalar::all(255));
        QVERIFY(engine->calculateBrightness(image));
    }
    // The pool doesn't touch the last average, which stays the newest sample's own figure in all
    // rows. calculatedAverage() is the pooled one: (50 + 60 + 70) / 3 = 60 for a pool of three.
    QCOMPARE(engine->lastAverage(), 70.0);
    QCOMPARE(engine->calculatedAverage(), expected);
    // The samples were measured with automatic ramping on and may have started a correction; it
    // has to end before cleanup() closes the camera.
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; }, lqtest::scaled(5000), "settle end"));
}

void TestLrtSample::sampleFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("measured");
    QTest::newRow("colour JPEG") << "colour" << true;
    QTest::newRow("greyscale JPEG") << "grey" << true;
    QTest::newRow("truncated JPEG") << "truncated" << false;
    QTest::newRow("not a JPEG") << "text" << false;
    QTest::newRow("damaged EXIF") << "badexif" << true;
    QTest::newRow("empty file") << "empty" << false;
}

// Takes one sample file through the whole path: named by the engine, written, analysed and
// deleted. A file that can't be decoded must travel the same path to its end, with an empty image
// and an unchanged average; damaged EXIF alone must not cost the measurement.
void TestLrtSample::sampleFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, measured);
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    const QString path = engine->samplePath("DSC_0001.JPG");
    QVERIFY(!path.isEmpty());

    std::vector<uchar> jpeg;
    const cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(255));
    cv::imencode(".jpg", kind == "grey" ? grey : colour, jpeg);
    QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size()));
    // The nonsense segment goes in at offset 2, right behind the JPEG's two-byte start marker. Its
    // length of 18 is given by hand because the bytes contain zeros, at which a plain C string
    // would end. The literal is split before "Exif" because E is a hex digit and would be read as
    // part of the escape before it.
    if (kind == "truncated")
        bytes.truncate(bytes.size() / 3);
    else if (kind == "text")
        bytes = "this is no picture\n";
    else if (kind == "empty")
        bytes.clear();
    else if (kind == "badexif")
        // An APP1 segment that claims to be EXIF and holds nonsense.
        bytes.insert(2, QByteArray("\xFF\xE1\x00\x10" "Exif\x00\x00" "II*\x00\xFF\xFF\xFF\x7F", 18));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    // No sample measures below zero, so -1 still standing at the end proves that nothing was
    // measured.
    engine->setLastAverage(-1.0);
    // Connected before the sample is handed over, so that the signal can't be missed. It is
    // expected exactly once for each kind of file, the undecodable ones included.
    lqtest::SignalLog rendered(engine, &DslrLrTimelapse::renderLrtImage);
    engine->processSampleImage(path);
    QVERIFY(lqtest::waitFor([&] { return rendered.count() == 1 && engine->runningTasks() == 0; },
                            lqtest::scaled(10000), "the analysed sample"));
    // The engine removes the sample whether or not it could be measured; otherwise the folder
    // would fill up during a long sequence.
    QVERIFY(!QFile::exists(path));
    // The analysis runs in a background task, so its data is read under the engine's mutex, held
    // here until the function returns.
    QMutexLocker locker(engine->lrtDataMutex());
    LrtData* data = engine->lrtData();
    QVERIFY(data);
    QCOMPARE(!data->image().empty(), measured);
    // The reader hands the sample's EXIF on in Qt's binary JSON, as written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QVERIFY(QJsonDocument::fromBinaryData(data->exif()).isObject());
#pragma GCC diagnostic pop
    if (measured) {
        // 48 x 64 white pixels measure 3072 / 256 = 12. The margin of 1 leaves room for the lossy
        // JPEG coding.
        QVERIFY(qAbs(engine->lastAverage() - 48 * 64 / 256.0) < 1.0);
        // The test sets no reference, so a value above zero must have come from this sample.
        QVERIFY(engine->referencePoint() > 0.0);
    } else {
        QCOMPARE(engine->lastAverage(), -1.0);
    }
}

// The name comes from outside, so samplePath() keeps just its last part: "../../DSC_0002.JPG" must
// end up inside the sample folder and not two levels above it.
void TestLrtSample::samplePathIsPrivate()
{
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    const QString path = engine->samplePath("../../DSC_0002.JPG");
    QCOMPARE(QFileInfo(path).fileName(), QString("DSC_0002.JPG"));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(engine->sampleFolder()).absoluteFilePath());
    QVERIFY(!engine->sampleFolder().startsWith(lqtest::homePath()));
    // A name that leaves no file name gives an empty path, not the folder itself, so a caller has
    // to check for empty before writing.
    QVERIFY(engine->samplePath("..").isEmpty());
    QVERIFY(engine->samplePath("").isEmpty());
    // A sample never replaces the user's picture of the same name.
    QTemporaryDir pictures;
    const QString own = pictures.filePath("DSC_0002.JPG");
    QFile mine(own);
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    QFile sample(path);
    QVERIFY(sample.open(QIODevice::WriteOnly));
    sample.write("x");
    sample.close();
    engine->processSampleImage(path);
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0 && !QFile::exists(path); },
                            lqtest::scaled(10000), "sample gone"));
    QCOMPARE(lqtest::fileBytes(own), QByteArray("mine"));
}

// With a picture passed along, setting or clearing the region measures it within the call. That is
// why the signals and averages are checked without waiting.
void TestLrtSample::regionRemeasures()
{
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    DslrLrTimelapse* engine = camera->lrTimelapse();
    const cv::Mat image(100, 300, CV_8UC3, cv::Scalar::all(255));
    QSignalSpy enabled(engine, &DslrLrTimelapse::regionEnabledChanged);
    QSignalSpy region(engine, &DslrLrTimelapse::regionChanged);
    engine->setRegion(QRectF(0, 0, 100, 100), &image);
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(region.count(), 1);
    QCOMPARE(engine->lastAverage(), 10000 / 256.0);
    // A new region also moves the reference, to nine tenths of the new average: 10000 / 256 =
    // 39.0625 gives 35.15625. Without this the region's smaller sum would be compared with a
    // reference from the whole picture.
    QCOMPARE(engine->referencePoint(), 0.9 * 10000 / 256.0);
    engine->clearRegion(&image);
    QVERIFY(!engine->regionEnabled());
    QCOMPARE(engine->lastAverage(), 30000 / 256.0);
}

// While samples are missing the ramp must hold the exposure, tell the user once, and start again
// with an empty pool when a usable sample arrives. Both ways of losing a sample are tried: a file
// that is no picture, and none at all.
void TestLrtSample::unanalysedSamplesHoldTheRamp()
{
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    camera->setProductName(QStringLiteral("D850"));
    DslrLrTimelapse* engine = camera->lrTimelapse();
    lqtest::TextLog notices;
    notices.listen(camera, &DslrDeviceBase::sequenceNotice);
    lqtest::TextLog lines;
    lines.listen(camera, &DslrDeviceBase::statusMessage);
    engine->setLrtAutoDirection(LRT_SUNSET);
    engine->setPoolSize(3);
    engine->setReferencePoint(1000.0);
    engine->setIsLrtAutoEnabled(true);
    camera->iso->setCurrent(400u);

    // Two dark samples in the pool, then the temporary folder fills: a
    // sample that is only text (what a full disk leaves of a copy that went
    // on) and one that never came.
    for (int pixels : {2560, 2560}) {
        // White pixels, but few of them: 2560 / 256 = 10 against a reference of 1000 is a dark
        // scene to the engine, because the figure is a sum.
        const cv::Mat image(1, pixels, CV_8UC3, cv::Scalar::all(255));
        QVERIFY(engine->calculateBrightness(image));
    }
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0; }, lqtest::scaled(5000), "settle end"));
    // Counted after the two good samples have settled, since these may already have changed the
    // exposure. Just the writes from here on matter.
    const int writesBefore = camera->writes().size();
    const QString path = engine->samplePath("DSC_0003.JPG");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("no picture\n");
    file.close();
    engine->processSampleImage(path);
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0 && !QFile::exists(path); },
                            lqtest::scaled(10000), "the sample taken"));
    // For a sample that never became a file there is no path to process, so the failure is
    // reported directly, with its reason.
    engine->sampleNotAnalysed(QStringLiteral("it could not be written to /tmp/x: No space left on device"));

    // Told once, with the camera, what happened and what the ramp does.
    QCOMPARE(notices.texts().size(), 1);
    const QString text = notices.texts().at(0);
    QVERIFY2(text.contains("D850") && text.contains("could not be analysed") && text.contains("held"),
             qPrintable(text));
    QVERIFY(lines.texts().size() >= 1);
    // Nothing was decided while samples were missing.
    QCOMPARE(camera->writes().size(), writesBefore);

    // Samples again: the ramp measures afresh (the averages from before the
    // gap are gone) and decides, and the log says so.
    const cv::Mat dark(1, 5120, CV_8UC3, cv::Scalar::all(255));
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", dark, jpeg);
    QFile again(engine->samplePath("DSC_0004.JPG"));
    QVERIFY(again.open(QIODevice::WriteOnly));
    again.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    again.close();
    engine->processSampleImage(again.fileName());
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0 && !again.exists(); }, lqtest::scaled(10000),
                            "the good sample taken"));
    // The new sample alone measures 5120 / 256 = 20. Had the two averages of 10 stayed in the
    // pool, the result would be (10 + 10 + 20) / 3 = 13.3, outside the margin of 1.
    QVERIFY2(qAbs(engine->calculatedAverage() - 20.0) < 1.0, qPrintable(QString::number(engine->calculatedAverage())));
    QVERIFY(camera->writes().size() > writesBefore);
    // The recovery is told as a status line and not as a second notice, so the count stays at one.
    QCOMPARE(notices.texts().size(), 1);
    QVERIFY(lines.texts().last().contains("analysed again"));
}

// A sample whose size check passed while its decoder took gigabytes (and
// kept them while the sample was shown) is refused before any decode; the
// notice says why in plain words.
void TestLrtSample::refusedSampleIsTold_data()
{
    // The expected words are compared as a fragment of the notice; several stop before the sizes
    // that follow, so those may change without breaking a row.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("words");
    QTest::newRow("TIFF giving its size twice, 9 kB")
        << claimfixtures::tiffGivingSizeTwice(30000, 16) << "its TIFF header gives the picture's layout twice";
    // A check of the picture's size alone would see 256 pixels here, while the one tile claims
    // over 268 million.
    QTest::newRow("TIFF of 16x16 in one 16384x16368 tile, 1 MB")
        << claimfixtures::tiffWithOneTile(16, 16, 16384, 16368, 1'000'000)
        << "it is 16 x 16 pixels but claims to be stored in tiles of 16384 x 16368 pixels";
    QTest::newRow("TIFF claiming 9000x9000") << claimfixtures::tiffClaiming(9000, 9000)
                                             << "it claims to be 9000 x 9000 pixels, far more than its";
    // Within the pixels its bytes allow, but its decoder would keep 1.2 GB
    // of coefficients.
    QTest::newRow("progressive 4:4:4 JPEG claiming 14000x14000, 193 kB")
        << claimfixtures::jpegClaiming(14000, 14000, true, true, 197'632)
        << "it claims to be 14000 x 14000 pixels in several scans (progressive), which would take";
    // 14000 x 14000 pixels with three components and two bytes per coefficient come to 1.176
    // billion bytes, as in the row above. Here the JPEG sits inside a TIFF, so the check has to
    // look into the strip as well.
    QTest::newRow("TIFF of one progressive JPEG strip of 14000x14000, 200 kB")
        << claimfixtures::tiffWithJpegStrip(14000, 14000, claimfixtures::jpegClaiming(14000, 14000, true, true),
                                            true, 204'800)
        << "it is 14000 x 14000 pixels stored as JPEG strips that would take";
}

// Hands over a file that claims far more than it holds and checks that it is refused without the
// memory being taken, that the average stays unchanged and that the one notice names the camera
// and the reason.
void TestLrtSample::refusedSampleIsTold()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, words);
    LrtFakeCamera* camera = open();
    QVERIFY(camera);
    camera->setProductName(QStringLiteral("Z 8"));
    DslrLrTimelapse* engine = camera->lrTimelapse();
    lqtest::TextLog notices;
    notices.listen(camera, &DslrDeviceBase::sequenceNotice);
    // The name ends in TIF in all rows, also for the one that holds a plain JPEG, so that refusal
    // has to come from the content and not from the extension.
    const QString path = engine->samplePath("DSC_0005.TIF");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    engine->setLastAverage(-1.0);
    // A peak doesn't fall by itself: without the reset a high mark left by an earlier row would
    // hide growth in this one.
    lqtest::resetPeakRss();
    const qint64 before = lqtest::peakRssMiB();
    engine->processSampleImage(path);
    QVERIFY(lqtest::waitFor([&] { return engine->runningTasks() == 0 && !QFile::exists(path); },
                            lqtest::scaled(20000), "the sample taken"));
    const qint64 grown = lqtest::peakRssMiB() - before;
    // 64 MiB leaves room for ordinary work but not for a decode: 9000 x 9000 pixels at three bytes
    // each would already need about 231 MiB.
    QVERIFY2(grown < 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
    {
        QMutexLocker locker(engine->lrtDataMutex());
        QVERIFY(engine->lrtData() && engine->lrtData()->image().empty());
    }
    QCOMPARE(engine->lastAverage(), -1.0);
    QCOMPARE(notices.texts().size(), 1);
    const QString text = notices.texts().at(0);
    QVERIFY2(text.contains("Z 8") && text.contains("the sample picture could not be used: " + words), qPrintable(text));
}

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header; its generated code has to be compiled where the class is visible.
LQ_TEST_MAIN_CORE(TestLrtSample)
#include "tst_lrtsample.moc"
