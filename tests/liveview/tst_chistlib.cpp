// The histogram library and the live-view histogram panel on small fixtures
// made here: computed counts, graph geometry, panel layout by mode and view
// height, the combined graph's colour mixing, and the library's errors.

#include "lqtest.h"

#include "helper/chistlib.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

cv::Vec3b px(const cv::Mat& image, int x, int y)
{
    return image.at<cv::Vec3b>(y, x);
}

// A 256 x 1 histogram with the given entries, the rest 0.
cv::Mat histogram(int type, const QVector<QPair<int, double>>& entries)
{
    cv::Mat h = cv::Mat::zeros(256, 1, type);
    for (const auto& e : entries) {
        if (type == CV_32S)
            h.at<int>(e.first) = int(e.second);
        else if (type == CV_32F)
            h.at<float>(e.first) = float(e.second);
        else
            h.at<double>(e.first) = e.second;
    }
    return h;
}

cv::Mat randomBgr(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

} // namespace

class TestCHistLib : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void graphHeightFromHint_data()
    {
        QTest::addColumn<int>("hint");
        QTest::addColumn<int>("height");
        QTest::newRow("no hint") << 0 << 133;
        QTest::newRow("720") << 720 << 129;
        QTest::newRow("79 gives 0") << 79 << 150;
        QTest::newRow("80 gives 1") << 80 << 1;
        QTest::newRow("10 gives a negative height") << 10 << 150;
        QTest::newRow("10000") << 10000 << 1985;
        QTest::newRow("above 2048") << 11000 << 150;
        QTest::newRow("negative hint") << -100 << 150;
    }
    void graphHeightFromHint()
    {
        QFETCH(int, hint);
        QFETCH(int, height);
        QCOMPARE(CHistLib::panelGraphHeight(hint), height);
        // The panel built for that hint has graphs of that height.
        cv::Mat source(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
        cv::Mat panel;
        drawHistogramOverlay(source, panel, 2, hint);
        QCOMPARE(panel.rows, 2 * (height + 10) + 10);
        QCOMPARE(panel.cols, 276);
    }

    void panelLayout_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("hint");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::newRow("separate, no hint") << 1 << 0 << 582 << 276;
        QTest::newRow("separate, 720") << 1 << 720 << 566 << 276;
        QTest::newRow("combined, 720") << 2 << 720 << 288 << 276;
        QTest::newRow("combined, no hint") << 2 << 0 << 296 << 276;
        QTest::newRow("mode 3 is combined") << 3 << 720 << 288 << 276;
    }
    void panelLayout()
    {
        QFETCH(int, mode);
        QFETCH(int, hint);
        QFETCH(int, rows);
        QFETCH(int, cols);
        cv::Mat panel;
        drawHistogramOverlay(randomBgr(40, 30, 1), panel, mode, hint);
        QCOMPARE(panel.rows, rows);
        QCOMPARE(panel.cols, cols);
        QCOMPARE(panel.type(), CV_8UC3);
    }

    void separateGraphsStartAtTheirRows()
    {
        // Every channel's largest bin at a different value, so each graph
        // has one full-height bar in its own colour.
        cv::Mat source(10, 10, CV_8UC3, cv::Scalar(40, 80, 120));
        cv::Mat panel;
        drawHistogramOverlay(source, panel, 1, 0);
        QCOMPARE(panel.rows, 582);
        const int starts[4] = {5, 148, 291, 434};
        const cv::Vec3b colours[4] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        // Luminance of (40, 80, 120) BGR is 87; the bars stand at 5 + 5 + value.
        const int values[4] = {87, 40, 80, 120};
        for (int k = 0; k < 4; ++k) {
            const int top = starts[k] + 5;        // frame's top line, and the tallest bar's tip
            const int base = starts[k] + 5 + 133; // the bars' base row
            QVERIFY2(px(panel, 10 + 1, top) == cv::Vec3b(255, 255, 255), qPrintable(QString::number(k)));
            QCOMPARE(px(panel, 10 + 1, top - 1), cv::Vec3b(0, 0, 0));
            const int x = 10 + values[k];
            QCOMPARE(px(panel, x, top + 1), colours[k]);
            QCOMPARE(px(panel, x, base - 1), colours[k]);
            // The column next to it has no bar.
            QCOMPARE(px(panel, x + 1, top + 1), cv::Vec3b(0, 0, 0));
        }
    }

    void modeZeroLeavesPanelAlone()
    {
        cv::Mat panel(7, 9, CV_8UC3, cv::Scalar(1, 2, 3));
        const cv::Mat before = panel.clone();
        drawHistogramOverlay(randomBgr(20, 20, 2), panel, 0, 720);
        QCOMPARE(cv::norm(panel, before, cv::NORM_INF), 0.0);
        cv::Mat h = histogram(CV_32F, {{3, 5}});
        drawHistogramPanel(randomBgr(20, 20, 2), panel, h, h, h, h, 0, 0);
        QCOMPARE(cv::norm(panel, before, cv::NORM_INF), 0.0);
    }

    void barHeights_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("32-bit integers") << int(CV_32S);
        QTest::newRow("32-bit floats") << int(CV_32F);
        QTest::newRow("64-bit floats") << int(CV_64F);
    }
    void barHeights()
    {
        QFETCH(int, type);
        CHistLib lib;
        lib.showFrame = false;
        lib.lineColor = cv::Scalar(0, 200, 0);
        // 1000 is the largest: 150 px. 3 scales to 0.45 and draws nothing;
        // 7 to 1.05, one pixel; 500 to 75.
        cv::Mat h = histogram(type, {{0, 1000}, {1, 3}, {2, 7}, {3, 500}});
        cv::Mat graph;
        lib.DrawNormalizedHistogram(h, graph, true);
        QCOMPARE(graph.rows, 160);
        QCOMPARE(graph.cols, 266);
        const int base = 155;
        const cv::Vec3b bar(0, 200, 0);
        QCOMPARE(px(graph, 5, base - 150), bar);
        QCOMPARE(px(graph, 5, base - 151), cv::Vec3b(0, 0, 0));
        QCOMPARE(px(graph, 6, base), cv::Vec3b(0, 0, 0));
        // A bar of height h is a line from the base row up to h rows above it.
        QCOMPARE(px(graph, 7, base), bar);
        QCOMPARE(px(graph, 7, base - 1), bar);
        QCOMPARE(px(graph, 7, base - 2), cv::Vec3b(0, 0, 0));
        QCOMPARE(px(graph, 8, base - 75), bar);
        QCOMPARE(px(graph, 8, base - 76), cv::Vec3b(0, 0, 0));
        // The histogram itself was scaled in place.
        cv::Mat h64;
        h.convertTo(h64, CV_64F);
        QCOMPARE(h64.at<double>(0), 150.0);
    }

    void integerPanelInput()
    {
        // A camera's own histogram data: 256 x 1 integers.
        cv::Mat lum = histogram(CV_32S, {{100, 7000}, {101, 3500}});
        cv::Mat b = histogram(CV_32S, {{10, 2}});
        cv::Mat g = histogram(CV_32S, {{20, 2}});
        cv::Mat r = histogram(CV_32S, {{30, 2}});
        cv::Mat panel;
        drawHistogramPanel(cv::Mat(8, 8, CV_8UC3), panel, lum, r, g, b, 1, 0);
        QCOMPARE(panel.rows, 582);
        // Luminance: 7000 full height (133), 3500 half (66, truncated).
        QCOMPARE(px(panel, 110, 10 + 1), cv::Vec3b(255, 255, 255));
        QCOMPARE(px(panel, 111, 143 - 66), cv::Vec3b(255, 255, 255));
        QCOMPARE(px(panel, 111, 143 - 67), cv::Vec3b(0, 0, 0));
        QCOMPARE(lum.at<int>(101), 66);
        QCOMPARE(px(panel, 20, 148 + 5 + 1), cv::Vec3b(255, 0, 0));
        QCOMPARE(px(panel, 30, 291 + 5 + 1), cv::Vec3b(0, 255, 0));
        QCOMPARE(px(panel, 40, 434 + 5 + 1), cv::Vec3b(0, 0, 255));
    }

    void combinedColoursMix()
    {
        CHistLib lib;
        cv::Mat b = histogram(CV_32F, {{10, 100}, {20, 100}, {30, 50}});
        cv::Mat g = histogram(CV_32F, {{10, 100}, {20, 100}});
        cv::Mat r = histogram(CV_32F, {{10, 100}, {40, 100}});
        cv::Mat graph(160, 266, CV_8UC3, cv::Scalar(9, 9, 9));
        lib.DrawCombinedHistogram(b, g, r, graph, true);
        const int base = 155;
        QCOMPARE(px(graph, 15, base - 10), cv::Vec3b(255, 255, 255)); // all three: white
        QCOMPARE(px(graph, 25, base - 10), cv::Vec3b(255, 255, 0));   // blue and green: cyan
        QCOMPARE(px(graph, 35, base - 10), cv::Vec3b(255, 0, 0));     // blue alone
        QCOMPARE(px(graph, 35, base - 80), cv::Vec3b(0, 0, 0));       // above its 75 px
        QCOMPARE(px(graph, 45, base - 10), cv::Vec3b(0, 0, 255));
        QCOMPARE(px(graph, 50, base - 10), cv::Vec3b(0, 0, 0));       // cleared background
    }

    void tooShortHistogramDrawsNothing_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::newRow("1 x 1") << 1 << 1;
        QTest::newRow("2 x 2") << 2 << 2;
        QTest::newRow("empty") << 0 << 0;
    }
    void tooShortHistogramDrawsNothing()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        CHistLib lib;
        cv::Mat h(rows, cols, CV_32F, cv::Scalar(5));
        cv::Mat graph(3, 3, CV_8UC3, cv::Scalar(7, 7, 7));
        lib.DrawNormalizedHistogram(h, graph, true);
        QCOMPARE(graph.rows, 3);
        QCOMPARE(px(graph, 1, 1), cv::Vec3b(7, 7, 7));
    }

    void rowVectorDrawsOneBarPerColumn()
    {
        CHistLib lib;
        lib.showFrame = false;
        cv::Mat h = cv::Mat::zeros(1, 4, CV_32F);
        h.at<float>(0, 1) = 10;
        h.at<float>(0, 3) = 20;
        cv::Mat graph;
        lib.DrawNormalizedHistogram(h, graph, true);
        QCOMPARE(graph.cols, 14);
        QCOMPARE(px(graph, 6, 155 - 75), cv::Vec3b(255, 255, 255));
        QCOMPARE(px(graph, 6, 155 - 76), cv::Vec3b(0, 0, 0));
        QCOMPARE(px(graph, 8, 5), cv::Vec3b(255, 255, 255));
    }

    void allZeroHistogramDrawsNoBars()
    {
        CHistLib lib;
        cv::Mat h = cv::Mat::zeros(256, 1, CV_32F);
        cv::Mat graph;
        lib.DrawNormalizedHistogram(h, graph, true);
        QCOMPARE(graph.rows, 160);
        // The frame only: inside it everything stays black, and the
        // histogram is still all zero (no NaN from a division by 0).
        QCOMPARE(cv::countNonZero(graph(cv::Rect(6, 6, 255, 149)).reshape(1)), 0);
        QCOMPARE(px(graph, 5, 5), cv::Vec3b(255, 255, 255));
        QCOMPARE(cv::countNonZero(h), 0);
        cv::Mat b = h.clone(), g = h.clone(), r = h.clone();
        cv::Mat combined;
        lib.DrawCombinedHistogram(b, g, r, combined, true);
        QCOMPARE(cv::countNonZero(combined(cv::Rect(6, 6, 255, 149)).reshape(1)), 0);
        // An empty picture's panel: graphs without bars.
        cv::Mat panel;
        cv::Mat empty(0, 0, CV_8UC3);
        drawHistogramOverlay(empty, panel, 1, 0);
        QCOMPARE(panel.rows, 582);
        QCOMPARE(cv::countNonZero(panel(cv::Rect(11, 11, 255, 132)).reshape(1)), 0);
    }

    void onePassCountsMatchTheLibrary_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::newRow("odd width") << 37 << 53;
        QTest::newRow("one column") << 20 << 1;
        QTest::newRow("frame sized") << 424 << 640;
    }
    void onePassCountsMatchTheLibrary()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        const cv::Mat image = randomBgr(rows, cols, rows * cols);
        CHistLib lib;
        cv::Mat b, g, r, lum;
        lib.ComputeHistogramBGR(image, b, g, r);
        cv::Mat gray;
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        lib.ComputeHistogramValue(gray, lum);
        cv::Mat b1, g1, r1, lum1;
        CHistLib::ComputeHistogramsBGRLuma(image, b1, g1, r1, lum1);
        QCOMPARE(b1.type(), CV_32F);
        QCOMPARE(b1.rows, 256);
        QCOMPARE(cv::norm(b, b1, cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(g, g1, cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(r, r1, cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(lum, lum1, cv::NORM_INF), 0.0);
    }

    // A large picture is counted on a grid: its graphs, scaled to their
    // largest bar at the panel's height, stand within a pixel or two of the
    // graphs of every pixel counted, for photographs and for the patterns
    // a regular grid could fall in step with. Pure noise, where every bar
    // stands near the top and each is off by the counting noise of the
    // grid's share of the pixels, is the case furthest off.
    void gridBarsMatchExactBars_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("photo-like live-view frame") << "photo" << QSize(1024, 680) << 2;
        QTest::newRow("photo-like 3000x2000") << "photo" << QSize(3000, 2000) << 2;
        QTest::newRow("columns of two colours") << "columns" << QSize(1024, 680) << 2;
        QTest::newRow("rows of two colours") << "rows" << QSize(1024, 680) << 2;
        QTest::newRow("checks of four pixels") << "checks" << QSize(1024, 680) << 2;
        QTest::newRow("noise") << "noise" << QSize(960, 640) << 20;
    }
    void gridBarsMatchExactBars()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        QFETCH(int, tolerance);
        cv::Mat image(size.height(), size.width(), CV_8UC3);
        if (kind == QLatin1String("photo")) {
            for (int y = 0; y < image.rows; ++y)
                for (int x = 0; x < image.cols; ++x)
                    image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / image.cols), uchar(y * 255 / image.rows),
                                                          uchar(128 + 100 * std::sin(x * 0.01 + y * 0.02)));
            cv::circle(image, cv::Point(image.cols / 3, image.rows / 2), image.rows / 4, cv::Scalar(30, 200, 250), -1);
            cv::Mat noise(image.size(), CV_8UC3);
            cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 8);
            cv::add(image, noise, image);
        } else if (kind == QLatin1String("noise")) {
            image = randomBgr(image.rows, image.cols, 11);
        } else {
            for (int y = 0; y < image.rows; ++y)
                for (int x = 0; x < image.cols; ++x) {
                    const int phase = kind == QLatin1String("columns") ? x % 2
                                      : kind == QLatin1String("rows")  ? y % 2
                                                                       : (x / 2 + y / 2) % 2;
                    image.at<cv::Vec3b>(y, x) = phase ? cv::Vec3b(200, 40, 90) : cv::Vec3b(20, 160, 250);
                }
        }
        const int stride = CHistLib::panelSampleStride(image.cols, image.rows);
        QVERIFY(stride > 1);
        cv::Mat exact[4], grid[4];
        CHistLib::ComputeHistogramsBGRLuma(image, exact[0], exact[1], exact[2], exact[3], 1);
        CHistLib::ComputeHistogramsBGRLuma(image, grid[0], grid[1], grid[2], grid[3], stride);
        const int height = CHistLib::panelGraphHeight(0);
        for (int c = 0; c < 4; ++c) {
            double exactMax = 0, gridMax = 0;
            cv::minMaxLoc(exact[c], nullptr, &exactMax);
            cv::minMaxLoc(grid[c], nullptr, &gridMax);
            for (int v = 0; v < 256; ++v) {
                const int e = cvRound(height * exact[c].at<float>(v) / exactMax);
                const int g = cvRound(height * grid[c].at<float>(v) / gridMax);
                QVERIFY2(qAbs(e - g) <= tolerance, qPrintable(QString("graph %1 bin %2: %3 exact, %4 on the grid (stride %5)")
                                                          .arg(c)
                                                          .arg(v)
                                                          .arg(e)
                                                          .arg(g)
                                                          .arg(stride)));
            }
        }

        // And the panel drawn from the picture is the one of the grid.
        cv::Mat panel, expected;
        drawHistogramOverlay(image, panel, 1, 0);
        drawHistogramPanel(image, expected, grid[3], grid[2], grid[1], grid[0], 1, 0);
        QCOMPARE(cv::norm(panel, expected, cv::NORM_INF), 0.0);
    }

    // A picture of hundreds of megabytes (the viewer's, mapped from the
    // reader) is counted from a few of its pages, not from a sample in
    // every row, which read every page of it. Counted in shared memory,
    // whose pages come into being as they are first read.
    void largePictureIsReadInAFewOfItsPages()
    {
        const int cols = 20000, rows = 10000;
        const size_t bytes = size_t(cols) * rows * 3;
        const int fd = ::memfd_create("histogram-picture", MFD_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, off_t(bytes)), 0);
        void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        QVERIFY(at != MAP_FAILED);
        const cv::Mat picture(rows, cols, CV_8UC3, at);
        cv::Mat panel;
        drawHistogramOverlay(picture, panel, 1, 0);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident((bytes + size_t(pageSize) - 1) / size_t(pageSize));
        const int asked = ::mincore(at, bytes, resident.data());
        ::munmap(at, bytes);
        QCOMPARE(asked, 0);
        const size_t read = size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; }));
        QVERIFY(!panel.empty());
        QVERIFY2(read * 8 <= resident.size(),
                 qPrintable(QStringLiteral("%1 of the picture's %2 pages read").arg(read).arg(resident.size())));
    }

    void smallPicturesAreCountedWhole()
    {
        QCOMPARE(CHistLib::panelSampleStride(640, 424), 1);
        QCOMPARE(CHistLib::panelSampleStride(0, 0), 1);
        QVERIFY(CHistLib::panelSampleStride(1024, 680) > 1);
        QVERIFY(CHistLib::panelSampleStride(6000, 4000) <= 6000);
        QCOMPARE(CHistLib::panelSampleStride(1, 1000000), 1);
    }

    // Bars written straight into a BGR graph are the pixels of the library's
    // vertical line, clipped the same way, for every height and column.
    void barsAreTheLibraryLine_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("x");
        for (int height : {1, 7, 150, 151, 400, -1, -30, -400}) {
            for (int x : {-6, -5, 0, 100, 255, 261, 300})
                QTest::addRow("height %d at %d", height, x) << height << x;
        }
    }
    void barsAreTheLibraryLine()
    {
        QFETCH(int, height);
        QFETCH(int, x);
        CHistLib lib;
        const cv::Mat background = randomBgr(2 * lib.margin + lib.histHeight, 2 * lib.margin + 256, 3);
        cv::Mat ours = background.clone();
        cv::Mat theirs = background.clone();
        const cv::Scalar colour(17, 300, -4); // saturated like the library does
        lib.DrawBar(ours, height, x, colour);
        const int base = lib.margin + lib.histHeight;
        cv::line(theirs, cv::Point(x + lib.margin, base), cv::Point(x + lib.margin, base - height), colour, 1,
                 cv::LINE_8, 0);
        QCOMPARE(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
    }

    void valueHistogramOfColourIsHsvValue()
    {
        // Value is the largest channel: (10, 200, 30) counts at 200.
        cv::Mat image(3, 5, CV_8UC3, cv::Scalar(10, 200, 30));
        cv::Mat h;
        CHistLib().ComputeHistogramValue(image, h);
        QCOMPARE(h.at<float>(200), 15.0f);
        cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 200, 30, 0));
        CHistLib().ComputeHistogramValue(bgra, h);
        QCOMPARE(h.at<float>(200), 15.0f);
    }

    void unsupportedSourcesRaise_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("function");
        QTest::newRow("BGR of 16UC3") << int(CV_16UC3) << false << "CHistLib::DrawHistogramGray"
                                      << "CHistLib::ComputeHistogramBGR";
        QTest::newRow("BGR of gray") << int(CV_8UC1) << false << "CHistLib::DrawHistogramGray"
                                     << "CHistLib::ComputeHistogramBGR";
        QTest::newRow("value of 16UC3") << int(CV_16UC3) << true << "CHistLib::DrawHistogramValue"
                                        << "CHistLib::ComputeHistogramValue";
        QTest::newRow("value of 32FC1") << int(CV_32FC1) << true << "CHistLib::DrawHistogramValue"
                                        << "CHistLib::ComputeHistogramValue";
    }
    void unsupportedSourcesRaise()
    {
        QFETCH(int, type);
        QFETCH(bool, value);
        QFETCH(QString, text);
        QFETCH(QString, function);
        cv::Mat source(4, 4, type, cv::Scalar::all(1));
        cv::Mat b, g, r;
        bool raised = false;
        try {
            if (value)
                CHistLib().ComputeHistogramValue(source, b);
            else
                CHistLib().ComputeHistogramBGR(source, b, g, r);
        } catch (const cv::Exception& e) {
            raised = true;
            QCOMPARE(e.code, -210);
            QCOMPARE(QString::fromStdString(e.err), text);
            QCOMPARE(QString::fromStdString(e.func), function);
            QVERIFY(QString::fromStdString(e.file).contains(QLatin1String("src/dslr/helper/chistlib")));
        }
        QVERIFY(raised);
    }

    void panelOfAnotherTypeHoldsNoGraphs()
    {
        // A 4-channel source gives a 4-channel panel; its graph views are not
        // CV_8UC3, so nothing is drawn into it.
        cv::Mat source(6, 6, CV_8UC4, cv::Scalar(40, 80, 120, 255));
        cv::Mat panel;
        drawHistogramOverlay(source, panel, 1, 0);
        QCOMPARE(panel.type(), CV_8UC4);
        QCOMPARE(panel.rows, 582);
        QCOMPARE(cv::countNonZero(panel.reshape(1)), 0);
    }
};

LQ_TEST_MAIN_CORE(TestCHistLib)
#include "tst_chistlib.moc"
