// The live-view filters on small BGR fixtures made here: which types act,
// the exact results of the arithmetic ones, and what the edge and corner
// effects keep and change; the edge effects on the simulated camera's
// frames against the library's own blur, edges and outlines, and the gray
// conversion, blur, edge finder and outline drawing they use against the
// library.

#include "lqtest.h"
#include "simliveview.h"

#include "device/lvfilter.h"
#include "helper/boxblur3.h"
#include "helper/canny3.h"
#include "helper/rgbgray.h"
#include "helper/thickpolyline.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// Two layers are tested here: applyLvFilter, which changes a frame in place, and the helpers below
// it for gray conversion, blur, edges and outlines, each called alone. The pictures are drawn or
// made from fixed seeds, so a run repeats exactly. Most tests come in pairs: the method ending in
// _data fills a table, and Qt Test runs its partner once per row, handing the cells over through
// QFETCH. Results are judged by diff, where 0.0 means that size, type and pixels all agree. The
// metatype declarations let cv::Scalar and cv::Mat be cells of those tables.
Q_DECLARE_METATYPE(cv::Scalar)
Q_DECLARE_METATYPE(cv::Mat)

namespace {

// The same seed gives the same picture again, so a test can state an exact result or build its
// input twice.
cv::Mat randomBgr(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    // The upper bound is exclusive: 256 lets the bytes run from 0 to 255, which the saturating and
    // inverting filters need to be reached at both ends.
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Input and expected output both come from here, so they share the size of 64 x 48 and diff
// compares pixels instead of reporting a mismatch.
cv::Mat uniform(const cv::Scalar& bgr)
{
    return cv::Mat(48, 64, CV_8UC3, bgr);
}

// Dark left half, bright right half: one vertical edge at x = 32.
cv::Mat verticalEdge()
{
    cv::Mat image(48, 64, CV_8UC3, cv::Scalar(40, 40, 40));
    // Columns 32 to 63 turn bright, so column 31 is the last dark one. The three bright channels
    // differ, which makes a swapped channel visible.
    image(cv::Rect(32, 0, 32, 48)).setTo(cv::Scalar(200, 180, 160));
    return image;
}

// A bright square on black: four corners and four edges.
cv::Mat square()
{
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    // The square covers rows and columns 20 to 43, leaving a black margin of 20 pixels on each
    // side where no outline may appear.
    image(cv::Rect(20, 20, 24, 24)).setTo(cv::Scalar(255, 255, 255));
    return image;
}

// Gives the largest difference found in a channel of a pixel, so a single wrong byte is enough to
// fail a comparison with 0.0.
double diff(const cv::Mat& a, const cv::Mat& b)
{
    // cv::norm raises an error on pictures of different size or type. The value -1.0 turns that
    // into a plain test failure, both where 0.0 is expected and where a test asks for more than
    // 0.0.
    if (a.size() != b.size() || a.type() != b.type())
        return -1.0;
    return cv::norm(a, b, cv::NORM_INF);
}

// Picture n of the simulated camera at `width` x `height`, decoded.
cv::Mat simulatedFrame(int n, int width, int height)
{
    lqsim::SimLiveView source;
    source.setSize(width, height);
    const QByteArray jpeg = source.encode(n);
    // The matrix is only a header over the JPEG bytes and copies nothing, so the byte array has to
    // live until imdecode returns. The cast is there because the constructor takes a non-const
    // pointer; the bytes are just read.
    const cv::Mat bytes(1, jpeg.size(), CV_8UC1, const_cast<char*>(jpeg.constData()));
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// Something like a photograph: smooth noise with a few sharp shapes.
cv::Mat scene(int rows, int cols, int seed)
{
    cv::Mat image = randomBgr(rows, cols, seed);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 3.0);
    cv::circle(image, cv::Point(cols / 3, rows / 2), rows / 4, cv::Scalar(250, 240, 230), -1);
    // Drawn after the circle, the rectangle cuts into it. At 320 x 240 the circle is centred at x
    // = 106 with radius 60 and reaches column 166, while the rectangle starts at column 160, so
    // outlines meet there.
    cv::rectangle(image, cv::Rect(cols / 2, rows / 5, cols / 3, rows / 2), cv::Scalar(10, 20, 30), -1);
    return image;
}

// The edge effects' gray picture and blur, and the outlines, all as the
// library makes them.
cv::Mat libraryBlurredGray(const cv::Mat& frame)
{
    cv::Mat gray, blurred;
    // The weights go to the channels in stored order: 0.299 to channel 0 and 0.114 to channel 2.
    // The exact comparisons hold only while the edge effects weigh the channels in this order too,
    // unlike the gray filter, whose row in pixelArithmetic gives blue the 0.114.
    cv::cvtColor(frame, gray, cv::COLOR_RGB2GRAY);
    cv::blur(gray, blurred, cv::Size(3, 3));
    return blurred;
}

// Repeats the contour effect with library calls: blurred gray, edges, outlines, then each outline
// in its own colour on black. The order in which findContours returns the outlines matters twice,
// as it picks the colour and decides which line lies on top where two cross.
cv::Mat libraryContours(const cv::Mat& frame)
{
    cv::Mat edges;
    cv::Canny(libraryBlurredGray(frame), edges, 50, 100, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // CHAIN_APPROX_SIMPLE keeps just the end points of horizontal, vertical and diagonal runs, so
    // the drawing has to bridge long straight stretches between points.
    cv::findContours(edges, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat drawing = cv::Mat::zeros(frame.size(), CV_8UC3);
    cv::RNG rng(12345);
    for (int i = 0; i < int(contours.size()); ++i) {
        // The three draws are separate statements because C++ leaves the order in which function
        // arguments are evaluated open. Drawn inside the cv::Scalar call, the channels could
        // change places from one compiler to another.
        const int r1 = rng.uniform(0, 255);
        const int r2 = rng.uniform(0, 255);
        const int r3 = rng.uniform(0, 255);
        // The last argument, level 0, draws outline i alone. With a higher level its nested
        // outlines would be drawn in its colour as well.
        cv::drawContours(drawing, contours, i, cv::Scalar(r3, r2, r1), 2, cv::LINE_8, hierarchy, 0);
    }
    return drawing;
}

// Keeps the frame's own colours where an edge was found and leaves the rest black. The thresholds
// 10 and 40 are lower than the 50 and 100 of the contours, so fainter edges count.
cv::Mat libraryCanny(const cv::Mat& frame)
{
    cv::Mat edges;
    cv::Canny(libraryBlurredGray(frame), edges, 10, 40, 3, false);
    cv::Mat out = cv::Mat::zeros(frame.size(), frame.type());
    // The edge picture serves as the mask. The output must be zeroed first, since pixels outside
    // the mask are not written.
    frame.copyTo(out, edges);
    return out;
}

} // namespace

// The class has no data members. Each test builds its own pictures, so the tests depend on no
// order and share no state.
class TestLvFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typesWithoutEffect_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("off") << 0;
        // The effects are numbered 1 to 10, as everyEffectKeepsSizeAndType runs them, so 11 is the
        // first number past the end.
        QTest::newRow("11") << 11;
        QTest::newRow("-1") << -1;
        QTest::newRow("1000") << 1000;
    }
    void typesWithoutEffect()
    {
        QFETCH(int, type);
        const cv::Mat original = randomBgr(30, 40, 1);
        cv::Mat frame = original.clone();
        // The parameter 2 is a colour map that does act, as colourMaps shows. A number that
        // strayed into the colour map effect would therefore change the frame and be noticed.
        applyLvFilter(type, frame, 2);
        QCOMPARE(diff(frame, original), 0.0);
    }

    void everyEffectKeepsSizeAndType_data()
    {
        QTest::addColumn<int>("type");
        for (int t = 1; t <= 10; ++t)
            QTest::newRow(qPrintable(QString::number(t))) << t;
    }
    void everyEffectKeepsSizeAndType()
    {
        QFETCH(int, type);
        // Odd numbers of rows and columns leave a remainder in loops that take several pixels at a
        // time. The type also serves as the seed, so each effect gets its own noise.
        cv::Mat frame = randomBgr(31, 47, type);
        applyLvFilter(type, frame, 5);
        QCOMPARE(frame.rows, 31);
        QCOMPARE(frame.cols, 47);
        QCOMPARE(frame.type(), CV_8UC3);
    }

    void invertTwiceGivesTheFrameBack()
    {
        const cv::Mat original = randomBgr(25, 33, 3);
        cv::Mat frame = original.clone();
        applyLvFilter(LV_FILTER_INVERT, frame, 0);
        // This check between the two calls is needed because a filter that does nothing would also
        // give the frame back. One pixel is enough to show that the first call inverted.
        QCOMPARE(frame.at<cv::Vec3b>(4, 7), cv::Vec3b(255, 255, 255) - original.at<cv::Vec3b>(4, 7));
        applyLvFilter(LV_FILTER_INVERT, frame, 0);
        QCOMPARE(diff(frame, original), 0.0);
    }

    void pixelArithmetic_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<cv::Scalar>("in");
        QTest::addColumn<cv::Scalar>("out");
        // The customary sepia weights, with channel 0 as their first input, lead to these numbers:
        // 0.272 * 100 + 0.534 * 50 + 0.131 * 200 = 80.1 gives 80, and 0.349 * 100 + 0.686 * 50 +
        // 0.168 * 200 = 102.8 gives 103.
        QTest::newRow("sepia") << int(LV_FILTER_SEPIA) << cv::Scalar(100, 50, 200) << cv::Scalar(80, 103, 116);
        // White shows both cases: channel 0 comes to about 0.937 * 255 = 239, while the weights of
        // the other two add up to more than one and must stop at 255 instead of wrapping round.
        QTest::newRow("sepia saturates") << int(LV_FILTER_SEPIA) << cv::Scalar(255, 255, 255)
                                         << cv::Scalar(239, 255, 255);
        // Luma of (B 100, G 50, R 200): 0.114 * 100 + 0.587 * 50 + 0.299 * 200 = 100.55,
        // 101 in the library's fixed point.
        QTest::newRow("gray") << int(LV_FILTER_GRAY) << cv::Scalar(100, 50, 200) << cv::Scalar(101, 101, 101);
        QTest::newRow("invert") << int(LV_FILTER_INVERT) << cv::Scalar(0, 100, 255) << cv::Scalar(255, 155, 0);
        // No edges anywhere: the edge effects leave a uniform frame alone or black.
        QTest::newRow("focus peak on uniform") << int(LV_FILTER_FOCUS_PEAK) << cv::Scalar(90, 120, 150)
                                               << cv::Scalar(90, 120, 150);
        QTest::newRow("laplacian on uniform") << int(LV_FILTER_LAPLACIAN) << cv::Scalar(90, 120, 150)
                                              << cv::Scalar(0, 0, 0);
        QTest::newRow("sobel on uniform") << int(LV_FILTER_SOBEL) << cv::Scalar(90, 120, 150) << cv::Scalar(0, 0, 0);
        QTest::newRow("canny on uniform") << int(LV_FILTER_CANNY) << cv::Scalar(90, 120, 150) << cv::Scalar(0, 0, 0);
        QTest::newRow("contours on uniform") << int(LV_FILTER_CONTOURS) << cv::Scalar(90, 120, 150)
                                             << cv::Scalar(0, 0, 0);
        QTest::newRow("fast on uniform") << int(LV_FILTER_FAST) << cv::Scalar(90, 120, 150)
                                         << cv::Scalar(90, 120, 150);
    }
    void pixelArithmetic()
    {
        QFETCH(int, type);
        QFETCH(cv::Scalar, in);
        QFETCH(cv::Scalar, out);
        cv::Mat frame = uniform(in);
        applyLvFilter(type, frame, 0);
        // The whole frame is compared, its border included. An edge effect that took the outside
        // of the picture for black would find an edge along the border of the uniform frames and
        // fail here.
        QCOMPARE(diff(frame, uniform(out)), 0.0);
    }

    void focusPeakingTintsTheEdgeRed()
    {
        const cv::Mat original = verticalEdge();
        cv::Mat frame = original.clone();
        applyLvFilter(LV_FILTER_FOCUS_PEAK, frame, 0);
        // Beside the edge: red up, blue and green down.
        const cv::Vec3b before = original.at<cv::Vec3b>(24, 31);
        // Column 31 is the last dark one, with all channels at 40, so there is room for red to
        // rise and for blue and green to fall.
        const cv::Vec3b after = frame.at<cv::Vec3b>(24, 31);
        QVERIFY(after[2] > before[2]);
        QVERIFY(after[0] < before[0]);
        QVERIFY(after[1] < before[1]);
        // Far from it nothing changes.
        QCOMPARE(frame.at<cv::Vec3b>(24, 5), original.at<cv::Vec3b>(24, 5));
        // Columns 5 and 58 both lie 26 pixels from the step, on its dark and its bright side, well
        // beyond the reach of a small edge filter.
        QCOMPARE(frame.at<cv::Vec3b>(24, 58), original.at<cv::Vec3b>(24, 58));
    }

    void edgeStrengthIsWhiteOnBlack_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("laplacian") << int(LV_FILTER_LAPLACIAN);
        QTest::newRow("sobel") << int(LV_FILTER_SOBEL);
    }
    void edgeStrengthIsWhiteOnBlack()
    {
        QFETCH(int, type);
        cv::Mat frame = verticalEdge();
        applyLvFilter(type, frame, 0);
        const cv::Vec3b edge = frame.at<cv::Vec3b>(24, 32);
        // Asks for some strength and not for a given value, so the scaling of the effect may
        // change without breaking this test. Equal channels then show that the result is gray.
        QVERIFY(edge[0] > 0);
        QCOMPARE(edge[0], edge[1]);
        QCOMPARE(edge[1], edge[2]);
        QCOMPARE(frame.at<cv::Vec3b>(24, 5), cv::Vec3b(0, 0, 0));
        QCOMPARE(frame.at<cv::Vec3b>(24, 58), cv::Vec3b(0, 0, 0));
    }

    void contourColoursAreStable()
    {
        const cv::Mat original = square();
        cv::Mat first = original.clone();
        cv::Mat second = original.clone();
        applyLvFilter(LV_FILTER_CONTOURS, first, 0);
        applyLvFilter(LV_FILTER_CONTOURS, second, 0);
        QCOMPARE(diff(first, second), 0.0);
        // Contour i is drawn in (r3, r2, r1), the i-th three draws of a
        // generator seeded with 12345: every line pixel has one of them.
        QList<cv::Vec3b> colours;
        // The list is rebuilt by the same draws in the same order as in libraryContours. It holds
        // 64 colours, so a fixture with more contours than that would need a longer list.
        cv::RNG rng(12345);
        for (int i = 0; i < 64; ++i) {
            const int r1 = rng.uniform(0, 255);
            const int r2 = rng.uniform(0, 255);
            const int r3 = rng.uniform(0, 255);
            colours.append(cv::Vec3b{uchar(r3), uchar(r2), uchar(r1)});
        }
        int drawn = 0;
        for (int y = 0; y < first.rows; ++y) {
            for (int x = 0; x < first.cols; ++x) {
                const cv::Vec3b p = first.at<cv::Vec3b>(y, x);
                if (p == cv::Vec3b(0, 0, 0))
                    continue;
                ++drawn;
                QVERIFY(colours.contains(p));
            }
        }
        // Without this the loop above would pass on a black picture, as it skips every black
        // pixel.
        QVERIFY(drawn > 0);
        QCOMPARE(first.at<cv::Vec3b>(2, 2), cv::Vec3b(0, 0, 0));
    }

    // The edge effects draw what the library's blur, edge finder and
    // outline drawing give, pixel for pixel, on the simulated camera's
    // frames and on photograph-like scenes (whose outlines run in every
    // direction and along the picture's edges).
    void edgeEffectsAsTheLibraryDrawsThem_data()
    {
        QTest::addColumn<cv::Mat>("picture");
        // The row's name is made from a temporary string, which is fine because newRow keeps its
        // own copy.
        for (int n : {1, 7, 23})
            QTest::newRow(qPrintable(QString("simulated frame %1").arg(n))) << simulatedFrame(n, 1024, 680);
        QTest::newRow("simulated frame, odd size") << simulatedFrame(5, 333, 221);
        QTest::newRow("scene") << scene(240, 320, 4);
        QTest::newRow("scene, odd size") << scene(97, 131, 5);
        QTest::newRow("square") << square();
        QTest::newRow("vertical edge") << verticalEdge();
        QTest::newRow("noise") << randomBgr(60, 90, 6);
    }
    void edgeEffectsAsTheLibraryDrawsThem()
    {
        QFETCH(cv::Mat, picture);
        cv::Mat contours = picture.clone();
        applyLvFilter(LV_FILTER_CONTOURS, contours, 0);
        const cv::Mat expectedContours = libraryContours(picture);
        // Guards against an empty comparison: two black pictures would be equal too. countNonZero
        // takes one channel, so reshape(1) views the three channels as one wide row of bytes.
        QVERIFY(cv::countNonZero(expectedContours.reshape(1)) > 0);
        QCOMPARE(diff(contours, expectedContours), 0.0);

        // A fresh copy is needed, as the contour effect has already overwritten the first one.
        cv::Mat canny = picture.clone();
        applyLvFilter(LV_FILTER_CANNY, canny, 0);
        QCOMPARE(diff(canny, libraryCanny(picture)), 0.0);
    }

    void boxBlurAsTheLibrary_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::newRow("2 x 2") << 2 << 2;
        QTest::newRow("3 x 2") << 3 << 2;
        // The widths 15, 16, 17 and 33 lie around multiples of 16, where a loop over blocks of 16
        // pixels hands over to its remainder. The smallest sizes and the single row or column
        // consist of border pixels alone.
        QTest::newRow("15 x 3") << 15 << 3;
        QTest::newRow("16 x 4") << 16 << 4;
        QTest::newRow("17 x 5") << 17 << 5;
        QTest::newRow("33 x 9") << 33 << 9;
        QTest::newRow("one row") << 20 << 1;
        QTest::newRow("one column") << 1 << 20;
        QTest::newRow("live-view frame") << 1024 << 680;
    }
    void boxBlurAsTheLibrary()
    {
        QFETCH(int, cols);
        QFETCH(int, rows);
        // Noise reaches every sum, white the largest.
        cv::Mat gray(rows, cols, CV_8UC1);
        cv::RNG(cols * 7 + rows).fill(gray, cv::RNG::UNIFORM, 0, 256);
        // Nine white pixels add up to 9 * 255 = 2295, the largest sum a 3 x 3 window can have.
        // Pictures with two rows or columns or fewer are left as pure noise.
        if (rows > 2 && cols > 2)
            gray(cv::Rect(0, 0, cols / 2 + 1, rows / 2 + 1)).setTo(255);
        cv::Mat expected, blurred;
        cv::blur(gray, expected, cv::Size(3, 3));
        boxBlur3(gray, blurred);
        QCOMPARE(diff(blurred, expected), 0.0);
        // A view into a larger picture reads only its own pixels (the
        // mirrored border is its own), and the result buffer is reused.
        cv::Mat larger(rows + 6, cols + 10, CV_8UC1, cv::Scalar(200));
        // The margin around the view is 200, so a read beyond the view's edge would change the
        // border pixels. The expected blur was taken from the separate picture because cv::blur
        // itself looks past the edge of a view.
        gray.copyTo(larger(cv::Rect(4, 3, cols, rows)));
        const uchar* reused = blurred.data;
        boxBlur3(larger(cv::Rect(4, 3, cols, rows)), blurred);
        QCOMPARE(diff(blurred, expected), 0.0);
        // The size and type are unchanged, so the second call has to write into the buffer it was
        // given. An unchanged address proves that nothing was allocated.
        QCOMPARE(blurred.data, reused);
    }

    void grayAsTheLibrary_data()
    {
        QTest::addColumn<cv::Mat>("picture");
        // Every colour once: 4096 x 4096 pixels.
        cv::Mat every(4096, 4096, CV_8UC3);
        // 4096 * 4096 is 2 to the power 24, the number of colours three bytes can hold. Pixel i
        // stores its own index: 0x010203 becomes 3, 2, 1. Plain pointer steps work because a newly
        // made matrix has no gaps between its rows.
        for (int i = 0; i < 4096 * 4096; ++i) {
            uchar* p = every.data + 3 * i;
            p[0] = uchar(i);
            p[1] = uchar(i >> 8);
            p[2] = uchar(i >> 16);
        }
        QTest::newRow("every colour") << every;
        QTest::newRow("simulated frame") << simulatedFrame(2, 1024, 680);
        for (int cols : {1, 15, 16, 17, 33})
            QTest::newRow(qPrintable(QString("%1 pixels a row").arg(cols))) << randomBgr(3, cols, cols);
        // A view into a larger picture, its rows apart in memory.
        QTest::newRow("view") << cv::Mat(scene(60, 90, 3)(cv::Rect(5, 7, 41, 23)));
    }
    void grayAsTheLibrary()
    {
        QFETCH(cv::Mat, picture);
        cv::Mat expected, gray;
        cv::cvtColor(picture, expected, cv::COLOR_RGB2GRAY);
        rgbToGray(picture, gray);
        QCOMPARE(diff(gray, expected), 0.0);
    }

    void edgesAsTheLibraryFindsThem_data()
    {
        QTest::addColumn<cv::Mat>("gray");
        QTest::addColumn<double>("threshold1");
        QTest::addColumn<double>("threshold2");
        cv::Mat frame;
        cv::cvtColor(simulatedFrame(3, 1024, 680), frame, cv::COLOR_BGR2GRAY);
        cv::Mat photo;
        cv::cvtColor(scene(97, 131, 8), photo, cv::COLOR_BGR2GRAY);
        // Noise has a gradient nearly everywhere, so it exercises many decisions between
        // neighbours; its sides of 41 and 67 leave remainders.
        cv::Mat noise(41, 67, CV_8UC1);
        cv::RNG(9).fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat white = cv::Mat::zeros(30, 30, CV_8UC1);
        // Edges along every border of the picture and a ridge two pixels
        // wide, where the ties between equal neighbours decide.
        white(cv::Rect(0, 0, 30, 4)).setTo(255);
        white(cv::Rect(26, 0, 4, 30)).setTo(255);
        white(cv::Rect(10, 12, 2, 14)).setTo(200);
        cv::Mat dot = cv::Mat::zeros(17, 9, CV_8UC1);
        dot.at<uchar>(8, 4) = 255;
        QTest::newRow("simulated frame, contour thresholds") << frame << 50.0 << 100.0;
        QTest::newRow("simulated frame, canny thresholds") << frame << 10.0 << 40.0;
        // The library exchanges the thresholds when the first is the larger, so this row must give
        // the same edges as 50 and 100.
        QTest::newRow("thresholds swapped") << frame << 100.0 << 50.0;
        QTest::newRow("thresholds equal") << photo << 40.0 << 40.0;
        // With 3 x 3 kernels and the plain sum of absolute values the gradient is a whole number,
        // so being above 50.7 is the same as being above 50.
        QTest::newRow("thresholds with fractions") << photo << 50.7 << 99.9;
        QTest::newRow("low threshold 0") << photo << 0.0 << 60.0;
        QTest::newRow("noise") << noise << 30.0 << 90.0;
        // Each derivative reaches at most 4 * 255 = 1020, so the strength ends at 2040. The two
        // values are also too large for a signed 16-bit and a 32-bit number, which tests how they
        // are narrowed.
        QTest::newRow("thresholds beyond any gradient") << noise << 40000.0 << 1e12;
        QTest::newRow("high threshold beyond any gradient") << noise << 10.0 << 70000.0;
        // Many pixels pass 30 but none reaches 5000. Weak pixels count only when joined to a
        // strong one, so the expected picture is black.
        QTest::newRow("noise, nothing strong enough") << noise << 30.0 << 5000.0;
        QTest::newRow("borders and a flat ridge") << white << 20.0 << 80.0;
        QTest::newRow("one bright pixel") << dot << 10.0 << 40.0;
        QTest::newRow("one row") << noise.rowRange(5, 6).clone() << 10.0 << 40.0;
        QTest::newRow("one column") << noise.colRange(7, 8).clone() << 10.0 << 40.0;
        QTest::newRow("2 x 2") << noise(cv::Rect(0, 0, 2, 2)).clone() << 10.0 << 40.0;
        QTest::newRow("17 x 3") << noise(cv::Rect(3, 3, 17, 3)).clone() << 10.0 << 40.0;
    }
    void edgesAsTheLibraryFindsThem()
    {
        QFETCH(cv::Mat, gray);
        QFETCH(double, threshold1);
        QFETCH(double, threshold2);
        cv::Mat expected;
        cv::Canny(gray, expected, threshold1, threshold2, 3, false);
        // Both the steps this processor takes and those of one without AVX2.
        for (auto find : {canny3, canny3Narrow}) {
            // A busy picture of another size first: nothing of its run is
            // left over in the next one.
            cv::Mat busy(50, 70, CV_8UC1);
            cv::RNG(11).fill(busy, cv::RNG::UNIFORM, 0, 256);
            cv::Mat edges;
            // The low thresholds let many edges through, so the working memory is well filled
            // before the picture under test arrives with another size.
            find(busy, edges, 5, 10);
            find(gray, edges, threshold1, threshold2);
            QCOMPARE(diff(edges, expected), 0.0);
            const uchar* reused = edges.data;
            find(gray, edges, threshold1, threshold2);
            QCOMPARE(diff(edges, expected), 0.0);
            QCOMPARE(edges.data, reused);
        }
    }

    void outlinesAsTheLibraryDrawsThem_data()
    {
        QTest::addColumn<QList<QPoint>>("outline");
        QTest::addColumn<QSize>("canvas");
        // Names a row and gives it a canvas of 64 x 48 unless told otherwise. Points on column 63
        // or row 47 thus lie on the last pixels, where part of a line two pixels wide falls
        // outside.
        auto row = [](const char* name, std::initializer_list<QPoint> points, QSize canvas = QSize(64, 48)) {
            QTest::newRow(name) << QList<QPoint>(points) << canvas;
        };
        row("one point", {{20, 20}});
        row("one point at the corner", {{0, 0}});
        row("two points", {{10, 10}, {14, 14}});
        row("rectangle", {{5, 5}, {40, 5}, {40, 30}, {5, 30}});
        row("rectangle on the picture's edge", {{0, 0}, {63, 0}, {63, 47}, {0, 47}});
        row("one pixel in from the edge", {{1, 1}, {62, 1}, {62, 46}, {1, 46}});
        row("diagonals", {{10, 20}, {20, 10}, {30, 20}, {20, 30}});
        row("stairs", {{10, 10}, {11, 10}, {12, 11}, {12, 12}, {13, 13}, {14, 13}, {14, 14}, {13, 15}, {12, 15}});
        row("run longer than kept", {{1, 2}, {62, 2}, {62, 3}});
        row("other slopes", {{3, 4}, {50, 17}, {20, 44}});
        // Negative coordinates and points beyond the canvas must be clipped as the library clips
        // them, with the visible part of each side unchanged.
        row("points outside", {{-5, 10}, {30, -3}, {70, 60}});
        // Runs several times the longest kept one in all eight directions,
        // some an exact multiple of it, some one pixel past one.
        row("long runs", {{3, 3}, {300, 3}, {300, 131}, {172, 3}, {44, 131}, {44, 260}, {172, 260}, {3, 220}},
            QSize(305, 265));
        // Walking the points backwards turns east into west and the diagonals round, so the two
        // rows together cover the eight directions.
        row("long runs the other way round",
            {{3, 220}, {172, 260}, {44, 260}, {44, 131}, {172, 3}, {300, 131}, {300, 3}, {3, 3}}, QSize(305, 265));
        // From x = 10 to x = 138 is a run of 128 pixels. The closing side from (138, 12) back to
        // (10, 10) is neither straight nor a true diagonal.
        row("run of a multiple of the kept length", {{10, 10}, {138, 10}, {138, 12}}, QSize(150, 30));
    }
    void outlinesAsTheLibraryDrawsThem()
    {
        QFETCH(QList<QPoint>, outline);
        QFETCH(QSize, canvas);
        std::vector<cv::Point> points;
        for (const QPoint& p : outline)
            points.emplace_back(p.x(), p.y());
        // Twice: the second time with the runs kept from the first.
        for (int pass = 0; pass < 2; ++pass) {
            // The background is not black, so a pixel wrongly cleared shows up as well as one
            // wrongly coloured.
            cv::Mat expected(canvas.height(), canvas.width(), CV_8UC3, cv::Scalar(1, 2, 3));
            cv::Mat drawn = expected.clone();
            cv::polylines(expected, points, true, cv::Scalar(200, 100, 50), 2, cv::LINE_8);
            drawClosedOutline2(drawn, points, cv::Scalar(200, 100, 50));
            QCOMPARE(diff(drawn, expected), 0.0);
        }
    }

    void cannyKeepsColoursOnEdgesOnly()
    {
        const cv::Mat original = verticalEdge();
        cv::Mat frame = original.clone();
        applyLvFilter(LV_FILTER_CANNY, frame, 0);
        int edgePixels = 0;
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
                if (p == cv::Vec3b(0, 0, 0))
                    continue;
                ++edgePixels;
                QCOMPARE(p, original.at<cv::Vec3b>(y, x));
                // The step lies between columns 31 and 32, and the blur spreads it by one pixel to
                // each side, so edges may be found in columns 30 to 33 and nowhere else.
                QVERIFY(x >= 30 && x <= 33);
            }
        }
        // No pixel of the fixture is black, so each black one in the result means no edge. At
        // least 24 edge pixels are asked for, half the rows, which leaves room for gaps at the
        // border.
        QVERIFY(edgePixels >= frame.rows / 2);
    }

    void fastMarksCornersRed()
    {
        // A soft-edged triangle: its corners stand out from their
        // neighbours, which FAST's non-maximum suppression needs.
        cv::Mat original(64, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        const std::vector<cv::Point> corners{{10, 50}, {50, 45}, {25, 12}};
        cv::fillConvexPoly(original, corners, cv::Scalar(255, 255, 255), cv::LINE_AA);
        cv::Mat frame = original.clone();
        applyLvFilter(LV_FILTER_FAST, frame, 0);
        QVERIFY(diff(frame, original) > 0.0);
        // The marks are anti-aliased circles: red, possibly blended.
        int red = 0;
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
                // The triangle is drawn in grays, whose channels are equal. A lead of more than 50
                // for red over both other channels can therefore come only from a mark.
                red += (p[2] > p[0] + 50 && p[2] > p[1] + 50) ? 1 : 0;
            }
        }
        QVERIFY(red > 0);
        // Away from the corners nothing is marked.
        QCOMPARE(frame.at<cv::Vec3b>(40, 30), original.at<cv::Vec3b>(40, 30));
        QCOMPARE(frame.at<cv::Vec3b>(2, 2), original.at<cv::Vec3b>(2, 2));
    }

    void colourMaps_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("applied");
        QTest::newRow("autumn") << 0 << true;
        QTest::newRow("jet") << 2 << true;
        QTest::newRow("hot") << 11 << true;
        // The ids 0 to 11 are applied. 12 is the first one past them, and it must leave the frame
        // alone instead of raising an error.
        QTest::newRow("12") << 12 << false;
        QTest::newRow("-1") << -1 << false;
    }
    void colourMaps()
    {
        QFETCH(int, id);
        QFETCH(bool, applied);
        const cv::Mat original = randomBgr(20, 30, 9);
        cv::Mat frame = original.clone();
        applyLvFilter(LV_FILTER_COLOR_MAP, frame, id);
        if (applied) {
            cv::Mat expected;
            cv::applyColorMap(original, expected, id);
            QCOMPARE(diff(frame, expected), 0.0);
            // Makes sure that the map changes the picture at all; otherwise an effect that did
            // nothing could agree with an expectation that did nothing.
            QVERIFY(diff(frame, original) > 0.0);
        } else {
            QCOMPARE(diff(frame, original), 0.0);
        }
    }
};

LQ_TEST_MAIN_CORE(TestLvFilter)
#include "tst_lvfilter.moc"
