// The live-view frame's BGR-to-RGB swap against the library's conversion:
// rows of every length around the 16-pixel blocks the shuffle takes, views
// into larger pictures, and the types it hands to the library.

#include "lqtest.h"

#include "helper/swaprb.h"

#include <opencv2/imgproc.hpp>

class TestSwapRb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameAsTheLibrary_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::newRow("one pixel") << 1 << 1;
        QTest::newRow("15 pixels") << 15 << 3;
        QTest::newRow("16 pixels") << 16 << 3;
        QTest::newRow("17 pixels") << 17 << 3;
        QTest::newRow("31 pixels") << 31 << 2;
        QTest::newRow("33 pixels") << 33 << 2;
        QTest::newRow("live-view frame") << 1024 << 680;
        QTest::newRow("odd frame") << 1001 << 7;
    }
    void sameAsTheLibrary()
    {
        QFETCH(int, cols);
        QFETCH(int, rows);
        cv::Mat image(rows, cols, CV_8UC3);
        cv::RNG(cols * 31 + rows).fill(image, cv::RNG::UNIFORM, 0, 256);
        cv::Mat expected;
        cv::cvtColor(image, expected, cv::COLOR_BGR2RGB);
        swapRedBlueInPlace(image);
        QCOMPARE(cv::norm(image, expected, cv::NORM_INF), 0.0);
    }

    // A view: its rows are swapped, the pixels around it are left alone.
    void viewSwapsOnlyItsPixels()
    {
        cv::Mat whole(40, 100, CV_8UC3);
        cv::RNG(3).fill(whole, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat before = whole.clone();
        const cv::Rect inside(7, 5, 61, 20);
        cv::Mat view = whole(inside);
        swapRedBlueInPlace(view);
        cv::Mat expected = before.clone();
        cv::Mat target = expected(inside);
        cv::cvtColor(before(inside), target, cv::COLOR_BGR2RGB);
        QCOMPARE(cv::norm(whole, expected, cv::NORM_INF), 0.0);
    }

    void otherTypesGoToTheLibrary()
    {
        cv::Mat bgra(9, 21, CV_8UC4);
        cv::RNG(5).fill(bgra, cv::RNG::UNIFORM, 0, 256);
        cv::Mat expected;
        cv::cvtColor(bgra, expected, cv::COLOR_BGR2RGB);
        swapRedBlueInPlace(bgra);
        QCOMPARE(bgra.type(), CV_8UC3);
        QCOMPARE(cv::norm(bgra, expected, cv::NORM_INF), 0.0);

        cv::Mat deep(9, 21, CV_16UC3);
        cv::RNG(6).fill(deep, cv::RNG::UNIFORM, 0, 65536);
        cv::cvtColor(deep, expected, cv::COLOR_BGR2RGB);
        swapRedBlueInPlace(deep);
        QCOMPARE(cv::norm(deep, expected, cv::NORM_INF), 0.0);
    }
};

LQ_TEST_MAIN_CORE(TestSwapRb)
#include "tst_swaprb.moc"
