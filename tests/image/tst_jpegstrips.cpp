// A JPEG decoded in strips on several threads gives every pixel the whole
// exact decode gives, for each sampling of the colours, restart intervals
// that do and do not line up with rows of blocks, sizes that are no
// multiple of a block; pictures that cannot be split (no markers, markers
// out of their turn, several scans) are declined, and damaged data is left
// to the whole decode, whose picture the viewer's decode then is. The
// viewer's decode is the exact one: the same as OpenCV's decoder gives.

#include "lqtest.h"

#include "jpegencodefixtures.h"

#include "picturefile/jpegcodec.h"
#include "picturefile/jpegstrips.h"

#include <opencv2/imgcodecs.hpp>

using jpegencodefixtures::Layout;

Q_DECLARE_METATYPE(Layout)

namespace {

const uchar* bytesOf(const QByteArray& jpeg)
{
    return reinterpret_cast<const uchar*>(jpeg.constData());
}

// The largest difference of any sample; -1 when the sizes differ.
double largestDifference(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return -1;
    return cv::norm(a, b, cv::NORM_INF);
}

cv::Mat whole(const QByteArray& jpeg)
{
    jpegcodec::Request request;
    request.strips = 1;
    cv::Mat out;
    QString error;
    if (!jpegcodec::decode(jpeg, out, request, &error))
        qWarning("whole decode: %s", qPrintable(error));
    return out;
}

cv::Mat openCv(const QByteArray& jpeg)
{
    const cv::Mat in(1, jpeg.size(), CV_8UC1, const_cast<char*>(jpeg.constData()));
    return cv::imdecode(in, cv::IMREAD_COLOR);
}

} // namespace

class TestJpegStrips : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stripsGiveTheWholeDecode_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<int>("strips");
        // 2400 wide at 4:2:0 has 150 units of blocks a row.
        QTest::newRow("4:2:0, a row an interval") << 2400 << 1608 << Layout{2, 2, 150, false, 95} << 4;
        QTest::newRow("4:2:0, 7 units an interval") << 2400 << 1608 << Layout{2, 2, 7, false, 95} << 4;
        QTest::newRow("4:2:0, 8 strips") << 2400 << 1608 << Layout{2, 2, 150, false, 97} << 8;
        QTest::newRow("4:2:0, odd size") << 2001 << 1203 << Layout{2, 2, 126, false, 92} << 4;
        QTest::newRow("4:2:2") << 2400 << 1608 << Layout{2, 1, 150, false, 95} << 4;
        QTest::newRow("4:4:0") << 2400 << 1608 << Layout{1, 2, 300, false, 95} << 3;
        QTest::newRow("4:4:4") << 2400 << 1608 << Layout{1, 1, 300, false, 95} << 4;
        QTest::newRow("grey") << 2400 << 1608 << Layout{0, 0, 300, false, 95} << 4;
        QTest::newRow("two strips") << 2400 << 1608 << Layout{2, 2, 150, false, 95} << 2;
    }
    void stripsGiveTheWholeDecode()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(Layout, layout);
        QFETCH(int, strips);
        const QByteArray jpeg = jpegencodefixtures::encode(jpegencodefixtures::colourEdges(width, height), layout);
        const cv::Mat expected = whole(jpeg);
        QVERIFY(!expected.empty());
        cv::Mat target(height, width, CV_8UC3, cv::Scalar::all(77));
        QVERIFY2(jpegstrips::decode(bytesOf(jpeg), jpeg.size(), target, false, strips, 64L << 20),
                 "the picture was not split");
        QCOMPARE(largestDifference(target, expected), 0.0);
        // And through the decoder's front door, as the viewer asks it.
        cv::Mat viewer;
        QVERIFY(jpegcodec::decode(jpeg, viewer, jpegcodec::Request::viewer()));
        QCOMPARE(largestDifference(viewer, expected), 0.0);
    }

    void theViewerDecodesAsOpenCvDoes_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::newRow("baseline in strips") << Layout{2, 2, 150, false, 95};
        QTest::newRow("baseline without markers") << Layout{2, 2, 0, false, 98};
        QTest::newRow("progressive") << Layout{2, 2, 0, true, 95};
    }
    void theViewerDecodesAsOpenCvDoes()
    {
        // OpenCV's decoder takes the library's exact defaults: the viewer's
        // picture must be that one, where the fast transform and blocky
        // colours were off by tens of levels on colour edges.
        QFETCH(Layout, layout);
        const QByteArray jpeg = jpegencodefixtures::encode(jpegencodefixtures::colourEdges(2400, 1608), layout);
        cv::Mat viewer;
        QVERIFY(jpegcodec::decode(jpeg, viewer, jpegcodec::Request::viewer()));
        const double off = largestDifference(viewer, openCv(jpeg));
        QVERIFY2(off >= 0 && off <= 1, qPrintable(QStringLiteral("off by %1").arg(off)));
    }

    void picturesThatCannotBeSplitAreDeclined_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        const cv::Mat picture = jpegencodefixtures::colourEdges(2400, 1608);
        QByteArray outOfTurn = jpegencodefixtures::encode(picture, Layout{2, 2, 150, false, 95});
        // The fifth restart marker made a second RST0.
        int seen = 0;
        for (int at = outOfTurn.indexOf(char(0xDA)); at + 1 < outOfTurn.size(); ++at) {
            if (uchar(outOfTurn[at]) == 0xFF && uchar(outOfTurn[at + 1]) >= 0xD0 && uchar(outOfTurn[at + 1]) <= 0xD7
                && ++seen == 5) {
                outOfTurn[at + 1] = char(0xD0);
                break;
            }
        }
        QCOMPARE(seen, 5);
        QTest::newRow("no restart markers") << jpegencodefixtures::encode(picture, Layout{2, 2, 0, false, 95});
        QTest::newRow("progressive") << jpegencodefixtures::encode(picture, Layout{2, 2, 150, true, 95});
        QTest::newRow("marker out of its turn") << outOfTurn;
        QTest::newRow("cut short")
            << jpegencodefixtures::encode(picture, Layout{2, 2, 150, false, 95}).left(600'000);
    }
    void picturesThatCannotBeSplitAreDeclined()
    {
        QFETCH(QByteArray, jpeg);
        cv::Mat target(1608, 2400, CV_8UC3);
        QVERIFY(!jpegstrips::decode(bytesOf(jpeg), jpeg.size(), target, false, 4, 64L << 20));
    }

    void damagedDataIsLeftToTheWholeDecode_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("refused") << int(jpegcodec::Damage::Refuse);
        QTest::newRow("kept") << int(jpegcodec::Damage::Accept);
    }
    void damagedDataIsLeftToTheWholeDecode()
    {
        // Bytes of one interval's data overwritten with ones (stuffed 0xFF
        // bytes: no code of a Huffman table is all ones): the strip that
        // meets them is told by the library, and the whole decode decides,
        // in strips or not, to the same picture or refusal.
        QFETCH(int, damage);
        QByteArray jpeg = jpegencodefixtures::encode(jpegencodefixtures::colourEdges(2400, 1608),
                                                     Layout{2, 2, 150, false, 95});
        for (int at = jpeg.size() / 2; at < jpeg.size() / 2 + 40; at += 2) {
            jpeg[at] = char(0xFF);
            jpeg[at + 1] = 0;
        }
        jpegcodec::Request oneAtATime, inStrips = jpegcodec::Request::viewer();
        oneAtATime.damage = inStrips.damage = jpegcodec::Damage(damage);
        cv::Mat a, b;
        const bool decodedWhole = jpegcodec::decode(jpeg, a, oneAtATime);
        QCOMPARE(jpegcodec::decode(jpeg, b, inStrips), decodedWhole);
        QCOMPARE(decodedWhole, jpegcodec::Damage(damage) == jpegcodec::Damage::Accept);
        if (decodedWhole)
            QCOMPARE(largestDifference(a, b), 0.0);
    }
};

LQ_TEST_MAIN_CORE(TestJpegStrips)
#include "tst_jpegstrips.moc"
