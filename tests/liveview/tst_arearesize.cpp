// The area shrink of the picture-in-picture against the library's own area
// interpolation: the same pixels, byte for byte, for histogram panels shrunk
// into live-view frames, for noise (every output column changes from row to
// row), for views into larger pictures and for every channel count; and the
// cases it hands back to the library still come out as the library makes them.

#include "lqtest.h"

#include "helper/arearesize.h"
#include "helper/chistlib.h"

#include <opencv2/imgproc.hpp>

namespace {

// A picture of `type` and size: uniform noise, or (`panel`) a histogram panel
// of a smooth picture, with its channels taken in turn.
cv::Mat fixture(bool panel, cv::Size size, int type, int seed)
{
    cv::RNG rng(seed);
    if (!panel) {
        cv::Mat noise(size, type);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        return noise;
    }
    cv::Mat picture(680, 1024, CV_8UC3);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(picture, picture, cv::Size(31, 31), 9);
    cv::Mat drawn;
    drawHistogramOverlay(picture, drawn, 1, 0);
    if (drawn.size() != size)
        cv::resize(drawn, drawn, size, 0, 0, cv::INTER_NEAREST);
    std::vector<cv::Mat> planes;
    cv::split(drawn, planes);
    std::vector<cv::Mat> chosen;
    for (int c = 0; c < CV_MAT_CN(type); ++c)
        chosen.push_back(planes[size_t(c % 3)]);
    cv::Mat out;
    cv::merge(chosen, out);
    return out;
}

} // namespace

class TestAreaResize : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameAsTheLibrary_data()
    {
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<int>("type");
        // The panels of modes 1 and 2 into a 1024 x 680 frame, and of a small
        // frame (0.4 of its height).
        QTest::newRow("separate graphs into 1024 x 680") << true << QSize(276, 582) << QSize(256, 544) << int(CV_8UC3);
        QTest::newRow("combined graph into 1024 x 680") << true << QSize(276, 288) << QSize(256, 544) << int(CV_8UC3);
        QTest::newRow("336-row picture into 800 x 600") << true << QSize(276, 336) << QSize(200, 240) << int(CV_8UC3);
        QTest::newRow("panel, one channel") << true << QSize(276, 582) << QSize(250, 500) << int(CV_8UC1);
        QTest::newRow("panel, four channels") << true << QSize(276, 582) << QSize(256, 544) << int(CV_8UC4);
        QTest::newRow("noise, three channels") << false << QSize(276, 582) << QSize(256, 544) << int(CV_8UC3);
        QTest::newRow("noise, two channels") << false << QSize(640, 480) << QSize(123, 77) << int(CV_8UC2);
        QTest::newRow("noise, odd factors") << false << QSize(101, 99) << QSize(33, 70) << int(CV_8UC3);
        QTest::newRow("noise, one pixel less") << false << QSize(50, 40) << QSize(49, 39) << int(CV_8UC1);
        QTest::newRow("noise, whole factor across only") << false << QSize(300, 200) << QSize(150, 77) << int(CV_8UC3);
        QTest::newRow("noise, to one pixel") << false << QSize(7, 5) << QSize(1, 1) << int(CV_8UC3);
        // Handed to the library: whole factors, enlargements, one axis up.
        QTest::newRow("whole factor") << false << QSize(300, 200) << QSize(150, 100) << int(CV_8UC3);
        QTest::newRow("same size") << false << QSize(30, 20) << QSize(30, 20) << int(CV_8UC3);
        QTest::newRow("enlargement") << true << QSize(276, 582) << QSize(480, 864) << int(CV_8UC3);
        QTest::newRow("one axis up") << false << QSize(276, 300) << QSize(256, 400) << int(CV_8UC3);
        QTest::newRow("16-bit") << false << QSize(276, 582) << QSize(256, 544) << int(CV_16UC3);
    }
    void sameAsTheLibrary()
    {
        QFETCH(bool, panel);
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(int, type);
        const cv::Mat source = fixture(panel, cv::Size(from.width(), from.height()), type, 41);
        const cv::Size size(to.width(), to.height());
        cv::Mat expected, shrunk;
        cv::resize(source, expected, size, 0, 0, cv::INTER_AREA);
        resizeArea(source, shrunk, size);
        QCOMPARE(shrunk.type(), type);
        QCOMPARE(shrunk.cols, size.width);
        QCOMPARE(shrunk.rows, size.height);
        QCOMPARE(cv::norm(shrunk, expected, cv::NORM_INF), 0.0);
    }

    // A view into a larger picture (rows not back to back), an output that
    // already holds a picture of another size, and the source as its own
    // output.
    void viewsAndReusedOutputs()
    {
        const cv::Mat whole = fixture(false, cv::Size(400, 700), CV_8UC3, 7);
        const cv::Mat view = whole(cv::Rect(31, 17, 276, 582));
        cv::Mat expected;
        cv::resize(view, expected, cv::Size(256, 544), 0, 0, cv::INTER_AREA);

        cv::Mat out(10, 10, CV_8UC1, cv::Scalar(9));
        resizeArea(view, out, cv::Size(256, 544));
        QCOMPARE(cv::norm(out, expected, cv::NORM_INF), 0.0);

        cv::Mat same = view.clone();
        resizeArea(same, same, cv::Size(256, 544));
        QCOMPARE(cv::norm(same, expected, cv::NORM_INF), 0.0);
    }

    // Rows that repeat the row before reuse its horizontal sums: a picture
    // whose one changed row is the last keeps nothing stale from the rows
    // above it.
    void aChangedRowAfterRepeatsIsWorkedOut()
    {
        cv::Mat source(582, 276, CV_8UC3, cv::Scalar(10, 20, 30));
        source.row(300).setTo(cv::Scalar(200, 100, 0));
        source.at<cv::Vec3b>(581, 275) = cv::Vec3b(255, 255, 255);
        source.at<cv::Vec3b>(580, 0) = cv::Vec3b(0, 255, 0);
        cv::Mat expected, shrunk;
        cv::resize(source, expected, cv::Size(256, 544), 0, 0, cv::INTER_AREA);
        resizeArea(source, shrunk, cv::Size(256, 544));
        QCOMPARE(cv::norm(shrunk, expected, cv::NORM_INF), 0.0);
    }

    void emptySourceGivesWhatTheLibraryGives()
    {
        cv::Mat out;
        bool threw = false;
        try {
            resizeArea(cv::Mat(), out, cv::Size(10, 10));
        } catch (const cv::Exception&) {
            threw = true;
        }
        QVERIFY(threw);
    }
};

LQ_TEST_MAIN_CORE(TestAreaResize)
#include "tst_arearesize.moc"
