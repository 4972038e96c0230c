// Canon live-view frames read from hand-written record lists: the record
// walk and what it keeps, the JPEG and raw UYVY pictures and the fixed-point
// colours, the zoom crop, the click and arrow-key positions sent to the
// camera, the zoom and AF frames drawn on the overlay, and hostile frames
// that must give a clear "nothing" instead of a read past their bytes.

#include "ptp/canon/canonlvframe.h"

#include <QtEndian>
#include <cstring>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The same values as Qt::Key_Left, Key_Up, Key_Right and Key_Down. key_data passes them on as
// plain ints, which is what keyTarget is given.
constexpr int kLeft = 0x01000012;
constexpr int kUp = 0x01000013;
constexpr int kRight = 0x01000014;
constexpr int kDown = 0x01000015;

// Packs the values as consecutive little-endian 32-bit words whatever the host's byte order: {8,
// 1} becomes 08 00 00 00 01 00 00 00.
QByteArray u32s(const QVector<quint32>& values)
{
    // Sized in full before the loop, because the loop writes through the raw pointer and nothing
    // there grows the array.
    QByteArray out(values.size() * 4, '\0');
    for (int i = 0; i < values.size(); ++i)
        qToLittleEndian<quint32>(values[i], reinterpret_cast<uchar*>(out.data()) + 4 * i);
    return out;
}

// Each int is cut down to its low byte, so a test can write signed chroma as it reads: -128 is
// stored as 0x80, and 255 as 0xFF.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The size word counts its own eight header bytes as well as the payload. An empty payload
// therefore gives size 8, the smallest size the walk accepts as a record.
QByteArray rec(quint32 type, const QByteArray& payload)
{
    return u32s({quint32(8 + payload.size()), type}) + payload;
}

// A whole 0x9153 data-in: the container header, then the records.
QByteArray frameOf(const QByteArray& records)
{
    // The PTP container header is 12 bytes: total length including itself, type 2 for data, the
    // code 0x9153 low byte first, and transaction 1. The explicit length 4 matters, since the
    // literal holds a zero byte and would otherwise be cut off after its first character.
    const QByteArray header = u32s({quint32(12 + records.size())}) + QByteArray("\x02\x00\x53\x91", 4) + u32s({1});
    return header + records;
}

// A raw record: width at 12, height at 16, pixel data from offset 40.
QByteArray rawRecord(quint32 width, quint32 height, const QByteArray& pixels)
{
    // The eight bytes from rec put the leading 0 at offset 8, width at 12 and height at 16. Those
    // words end at 20, so 20 zero bytes bring the pixels to 40. The dimensions are not checked
    // against the pixels here, which lets tests claim more than they supply.
    return rec(9, u32s({0, width, height}) + QByteArray(20, '\0') + pixels);
}

// Fills the whole picture with one colour, given blue first as OpenCV stores it. JPEG is lossy, so
// callers compare the decoded colour with a tolerance.
QByteArray jpegOf(int width, int height, const cv::Scalar& bgr)
{
    cv::Mat picture(height, width, CV_8UC3, bgr);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Four tables of 256 words, 4096 bytes in all. Each value tells its own place: 3007 can only be
// entry 7 of table 3, so a wrong table or offset shows up in the comparison.
QByteArray histogramTables()
{
    QVector<quint32> values;
    for (int table = 0; table < 4; ++table)
        for (int i = 0; i < 256; ++i)
            values << quint32(table * 1000 + i);
    return u32s(values);
}

// The sensor space is the coordinate system that click, key and frame positions are expressed in.
QByteArray sensor(quint32 w, quint32 h) { return rec(14, u32s({w, h})); }
// The x and y are the frame's top left corner in sensor coordinates. An x of 0 is treated by the
// reader as a position that is not known, so tests that want a usable frame start above 0.
QByteArray zoomFrame(quint32 x, quint32 y, quint32 w, quint32 h) { return rec(13, u32s({x, y, w, h})); }

// The order of the members matters: they are destroyed in reverse, so the frame goes before the
// bytes it points into.
struct Read
{
    QByteArray bytes;
    CanonLvFrame frame;
    bool ok = false;
};

// The frame keeps pointers into the bytes: both live together.
std::unique_ptr<Read> readFrame(const QByteArray& records)
{
    auto r = std::make_unique<Read>();
    // The bytes are stored in the result before they are read. Reading from the temporary that
    // frameOf returns would leave the frame pointing at released memory.
    r->bytes = frameOf(records);
    // constData does not detach, so the pointers the frame takes are into this very buffer. They
    // hold as long as no test changes r->bytes afterwards.
    r->ok = r->frame.read(r->bytes.constData(), r->bytes.size());
    return r;
}

// Takes x before y, while cv::Mat::at takes the row first, so the two are swapped inside.
bool colourAt(const cv::Mat& bgr, int x, int y, const cv::Vec3b& wanted)
{
    return bgr.at<cv::Vec3b>(y, x) == wanted;
}

// Counts exact matches only; a blended or slightly different shade adds nothing.
int countColour(const cv::Mat& bgr, const cv::Vec3b& wanted)
{
    int n = 0;
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            n += bgr.at<cv::Vec3b>(y, x) == wanted ? 1 : 0;
    return n;
}

} // namespace

// Lets the enum travel through QVariant, which addColumn and QFETCH need for the kind column. It
// has to stand at global scope and before the first use.
Q_DECLARE_METATYPE(CanonLvFrame::PictureKind)

class TestCanonLvFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ---- The walk and its pictures ----

    void walk_data()
    {
        QTest::addColumn<QByteArray>("records");
        // This is the return value of read, and it judges only the record list. A picture that
        // cannot be decoded still gives true with an empty picture, while a broken list gives
        // false and may still keep a good picture.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<CanonLvFrame::PictureKind>("kind");
        QTest::addColumn<QSize>("picture");
        // The JPEG is 64 x 48 and the raw picture 4 x 2, so the decoded size alone tells which
        // record was used when a row holds both.
        const QByteArray jpeg = jpegOf(64, 48, cv::Scalar(10, 200, 30));
        // UYVY takes two bytes a pixel, so 4 x 2 needs exactly these 16 bytes.
        const QByteArray raw4x2 = rawRecord(4, 2, QByteArray(16, '\x10'));
        QTest::newRow("header only") << QByteArray() << true << CanonLvFrame::PictureKind::None << QSize(0, 0);
        QTest::newRow("JPEG in type 1") << rec(1, jpeg) << true << CanonLvFrame::PictureKind::Jpeg << QSize(64, 48);
        // The content decides here, not the type: the JPEG start marker FF D8 overrides the raw
        // layout that type 9 otherwise has.
        QTest::newRow("type 9 starting FF D8 is a JPEG")
            << rec(9, jpeg) << true << CanonLvFrame::PictureKind::Jpeg << QSize(64, 48);
        QTest::newRow("raw in type 9") << raw4x2 << true << CanonLvFrame::PictureKind::Raw << QSize(4, 2);
        // Size 0 is a regular end mark, so the result is true, but the good JPEG behind it must
        // not be reached.
        QTest::newRow("first record of size 0 ends the frame")
            << (u32s({0, 1}) + rec(1, jpeg)) << true << CanonLvFrame::PictureKind::None << QSize(0, 0);
        QTest::newRow("records skipped around the picture")
            << (rec(0, u32s({1})) + rec(2, u32s({1, 2})) + rec(0xFFFFFFFF, QByteArray()) + rec(1, jpeg)
                + rec(18, u32s({5})))
            << true << CanonLvFrame::PictureKind::Jpeg << QSize(64, 48);
        QTest::newRow("the last picture record counts")
            << (rec(1, jpeg) + raw4x2) << true << CanonLvFrame::PictureKind::Raw << QSize(4, 2);
        // Size 8 and size 0 differ: the empty record is stepped over, and only the zero size ends
        // the walk.
        QTest::newRow("an empty record then the end") << (rec(0, {}) + u32s({0, 0}))
                                                       << true << CanonLvFrame::PictureKind::None << QSize(0, 0);
        // A size of 4 does not even cover the record's own header. The walk cannot step on from
        // there, so the raw picture behind it is not seen and the JPEG before it stays the result.
        QTest::newRow("size under 8 ends the walk, kept before")
            << (rec(1, jpeg) + u32s({4, 1}) + raw4x2) << false << CanonLvFrame::PictureKind::Jpeg << QSize(64, 48);
        // The record claims far more bytes than follow it. It is dropped whole, so not even its
        // kind is kept.
        QTest::newRow("record past the end") << (u32s({0x7FFFFFF0, 1}) + jpeg) << false
                                             << CanonLvFrame::PictureKind::None << QSize(0, 0);
        // Taken as a signed 32-bit number this size would be -1, which a plain check against the
        // end would let through. It must be refused like any other record that does not fit.
        QTest::newRow("size 0xFFFFFFFF") << (u32s({0xFFFFFFFF, 1}) + jpeg) << false
                                         << CanonLvFrame::PictureKind::None << QSize(0, 0);
        // A record header needs eight bytes, so four left over are an error and not a quiet end.
        // What was read before them remains usable.
        QTest::newRow("four bytes left after a record")
            << (rec(1, jpeg) + u32s({100})) << false << CanonLvFrame::PictureKind::Jpeg << QSize(64, 48);
        // 100 x 100 would need 20000 bytes and 16 are there. The kind is still Raw, and the
        // shortage shows only when the picture is decoded.
        QTest::newRow("raw dimensions beyond its bytes")
            << rawRecord(100, 100, QByteArray(16, '\x10')) << true << CanonLvFrame::PictureKind::Raw << QSize(0, 0);
        // Multiplied in 32 bits, these dimensions wrap round to 1 pixel, which would seem to fit
        // in 16 bytes. The size check has to survive that and give no picture.
        QTest::newRow("raw of 4G x 4G") << rawRecord(0xFFFFFFFF, 0xFFFFFFFF, QByteArray(16, '\x10')) << true
                                        << CanonLvFrame::PictureKind::Raw << QSize(0, 0);
        // No pixels means no bytes are missing, so a check on length alone would pass; a zero
        // dimension must still give an empty picture.
        QTest::newRow("raw of 0 x 2") << rawRecord(0, 2, QByteArray(16, '\x10')) << true
                                      << CanonLvFrame::PictureKind::Raw << QSize(0, 0);
        // The record is 16 bytes long and ends before the pixel offset 40, so the height at 16 is
        // already outside it.
        QTest::newRow("raw record without its header") << rec(9, u32s({4, 2})) << true
                                                       << CanonLvFrame::PictureKind::Raw << QSize(0, 0);
        QTest::newRow("JPEG that does not decode")
            << rec(1, QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(300, '\x55')) << true
            << CanonLvFrame::PictureKind::Jpeg << QSize(0, 0);
        // A cut-off JPEG must give an empty picture, not one that is partly filled.
        QTest::newRow("half a JPEG") << rec(1, jpeg.left(jpeg.size() / 3)) << true
                                     << CanonLvFrame::PictureKind::Jpeg << QSize(0, 0);
        // With no bytes to look at, the kind comes from the record type alone.
        QTest::newRow("empty JPEG record") << rec(1, {}) << true << CanonLvFrame::PictureKind::Jpeg << QSize(0, 0);
    }
    void walk()
    {
        QFETCH(QByteArray, records);
        QFETCH(bool, ok);
        QFETCH(CanonLvFrame::PictureKind, kind);
        QFETCH(QSize, picture);
        auto r = readFrame(records);
        QCOMPARE(r->ok, ok);
        QCOMPARE(r->frame.pictureKind(), kind);
        // Decoding is tried even when read returned false, since a frame with a broken tail must
        // still be able to hand out the picture before it.
        const cv::Mat decoded = r->frame.decodePicture();
        // An empty cv::Mat has 0 columns and 0 rows, which is why the rows without a picture
        // expect QSize(0, 0).
        QCOMPARE(QSize(decoded.cols, decoded.rows), picture);
        if (!decoded.empty())
            QCOMPARE(decoded.type(), CV_8UC3);
    }

    void jpegColours()
    {
        auto r = readFrame(rec(1, jpegOf(64, 48, cv::Scalar(10, 200, 30))));
        const cv::Scalar mean = cv::mean(r->frame.decodePicture());
        // The three levels are far apart, so swapped channels cannot pass within the tolerance of
        // 4 that the lossy coding needs.
        QVERIFY2(qAbs(mean[0] - 10) < 4 && qAbs(mean[1] - 200) < 4 && qAbs(mean[2] - 30) < 4,
                 "decoded in BGR order");
    }

    // One raw group (U, Y0, V, Y1) and the BGR of its first pixel.
    void rawColours_data()
    {
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("v");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("r");
        QTest::newRow("Y 0 is black") << 0 << 0 << 0 << 0 << 0 << 0;
        // 219 is the first Y to reach full white: 76310 * 219 >> 16 is 255, while 218 gives 253.
        QTest::newRow("Y 219 is white") << 0 << 219 << 0 << 255 << 255 << 255;
        // Red and blue exceed 255 and are clamped. Green stays in range: (76310 * 255 - 53294 *
        // 127) >> 16 is 193.
        QTest::newRow("Y 255, V 127: red through the clamp") << 0 << 255 << 127 << 255 << 193 << 255;
        QTest::newRow("Y 100") << 0 << 100 << 0 << 116 << 116 << 116;
        // V and U are signed: 0x80 is -128.
        QTest::newRow("V -128 takes red to 0") << 0 << 100 << -128 << 116 << 220 << 0;
        QTest::newRow("U 40") << 40 << 100 << 0 << 197 << 100 << 116;
        // Both chroma terms act on green with opposite signs: (7631000 - 53294 * 40 + 25690 * 40)
        // >> 16 is 99. Blue falls to 35 and red rises to 180.
        QTest::newRow("U -40, V 40") << -40 << 100 << 40 << 35 << 99 << 180;
    }
    void rawColours()
    {
        QFETCH(int, u);
        QFETCH(int, y);
        QFETCH(int, v);
        QFETCH(int, b);
        QFETCH(int, g);
        QFETCH(int, r);
        // Both Y bytes are the same, so the group's two pixels share all their inputs and must
        // come out equal, as the last check demands.
        const QByteArray group = bytesOf({u, y, v, y});
        auto read = readFrame(rawRecord(2, 1, group));
        const cv::Mat picture = read->frame.decodePicture();
        // QCOMPARE leaves the test on a mismatch, so an empty picture stops here before its pixels
        // are accessed.
        QCOMPARE(picture.cols, 2);
        const cv::Vec3b px = picture.at<cv::Vec3b>(0, 0);
        QCOMPARE(int(px[0]), b);
        QCOMPARE(int(px[1]), g);
        QCOMPARE(int(px[2]), r);
        QCOMPARE(picture.at<cv::Vec3b>(0, 1), px);
    }

    // Width 5: three groups (12 bytes) per row, the last one half used.
    void rawOddWidth()
    {
        QByteArray pixels;
        // Y climbs by 30 along the row: 10, 40, 70, 100, 130 and then 160, which belongs to the
        // unused half of the last group. The second row is 20 higher. A reader that stepped 10
        // bytes per row instead of 12 would take the second row from the wrong place.
        for (int row = 0; row < 2; ++row)
            for (int g = 0; g < 3; ++g)
                pixels += bytesOf({0, 10 + 60 * g + 20 * row, 0, 40 + 60 * g + 20 * row});
        auto r = readFrame(rawRecord(5, 2, pixels));
        const cv::Mat picture = r->frame.decodePicture();
        QCOMPARE(picture.cols, 5);
        QCOMPARE(picture.rows, 2);
        // With U and V at 0, green is the scaled Y alone. The highest Y checked is 150, giving
        // 174, so no clamp is needed here.
        auto level = [](int y) { return (76310 * y) >> 16; };
        for (int row = 0; row < 2; ++row) {
            const int expected[5] = {10, 40, 70, 100, 130};
            for (int x = 0; x < 5; ++x)
                QCOMPARE(int(picture.at<cv::Vec3b>(row, x)[1]), level(expected[x] + 20 * row));
        }
        // One byte short of the second row's last group: nothing.
        auto shortRead = readFrame(rawRecord(5, 2, pixels.left(pixels.size() - 1)));
        QVERIFY(shortRead->frame.decodePicture().empty());
    }

    // The wide steps (AVX2, and the library's 128-bit vectors where the
    // processor lacks it) against the per-pixel rule: every U and V with Y
    // at both ends and at random, at widths that end on a whole step, in
    // the middle of one and on a half group.
    void rawWideStepsAsThePerPixelRule_data()
    {
        // The widths are chosen to fit the converter's step size. If that size changes, these
        // values must change too, or the tail and the narrow case are no longer exercised.
        QTest::addColumn<int>("width");
        QTest::newRow("960, whole steps") << 960;
        QTest::newRow("998, a few groups after the last step") << 998;
        QTest::newRow("65, one step and a half group") << 65;
        QTest::newRow("31, narrower than a step") << 31;
    }
    void rawWideStepsAsThePerPixelRule()
    {
        QFETCH(int, width);
        const int groupsPerRow = (width + 1) / 2;
        // Rounded up so that at least 4 * 65536 groups fit, one full set of U and V pairs for each
        // of the four Y passes. Width 960 has 480 groups per row and so needs 547 rows.
        const int rows = (4 * 65536 + groupsPerRow - 1) / groupsPerRow;
        QByteArray pixels(groupsPerRow * 4 * rows, '\0');
        // A fixed seed makes a failure repeat exactly. The generator relies on unsigned
        // wrap-around and hands out the top eight bits, as the low bits of such a sequence repeat
        // quickly.
        quint32 seed = 12345;
        auto random = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return int(seed >> 24);
        };
        for (int n = 0; n < groupsPerRow * rows; ++n) {
            // Each run of 65536 groups covers every U and V pair once: U is the low byte of n and
            // V the next. Group 0x10203 is in pass 1 with U 3, V 2 and Y 255 then 0. Groups past
            // the fourth run start again at pass 0.
            const int pass = (n >> 16) & 3;
            const int y0 = pass == 0 ? 0 : pass == 1 ? 255 : random();
            const int y1 = pass == 0 ? 255 : pass == 1 ? 0 : random();
            const char group[4] = {char(n & 255), char(y0), char((n >> 8) & 255), char(y1)};
            std::memcpy(pixels.data() + 4 * n, group, 4);
        }
        const auto* in = reinterpret_cast<const uchar*>(pixels.constData());
        // The shift comes before the clamp. A negative sum is rounded down to -1 or less and then
        // clamped to 0, and the fast versions have to match this rounding exactly.
        const auto level = [](qint64 sum) { return int(qBound<qint64>(0, sum >> 16, 255)); };
        cv::Mat expected(rows, width, CV_8UC3);
        for (int row = 0; row < rows; ++row) {
            for (int x = 0; x < width; ++x) {
                // Pixels 2k and 2k + 1 share group k of their row. Rows advance by whole groups,
                // so an odd width still skips the unused half at the end.
                const uchar* g = in + (qint64(row) * groupsPerRow + x / 2) * 4;
                const int u = qint8(g[0]), v = qint8(g[2]);
                const qint64 y = 76310LL * g[x % 2 == 0 ? 1 : 3];
                expected.at<cv::Vec3b>(row, x) = cv::Vec3b(uchar(level(y + 132278LL * u)),
                                                            uchar(level(y - 53294LL * v - 25690LL * u)),
                                                            uchar(level(y + 104635LL * v)));
            }
        }
        const cv::Mat wide = CanonLvFrame::convertRaw(in, pixels.size(), width, rows);
        // Called directly, so this version is tested even on a machine where convertRaw takes a
        // wider path. Each is held against the expected picture and not against the other, so an
        // error common to both still shows.
        const cv::Mat narrow = CanonLvFrame::convertRawNarrow(in, pixels.size(), width, rows);
        for (const cv::Mat& picture : {wide, narrow}) {
            QCOMPARE(picture.size(), expected.size());
            cv::Mat differs;
            // Reshaping to one channel turns every colour byte into an element of its own, which
            // countNonZero needs, as it accepts single-channel input only. The sizes are compared
            // first because cv::compare throws when they differ.
            cv::compare(picture.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
            QCOMPARE(cv::countNonZero(differs), 0);
        }
    }

    void zoomCrop()
    {
        cv::Mat picture(640, 960, CV_8UC3);
        // Each pixel records where it came from: x in blue and green as low and high byte, and the
        // low byte of y in red. A crop taken from the wrong column or row range then gives
        // different colours.
        for (int y = 0; y < picture.rows; ++y)
            for (int x = 0; x < picture.cols; ++x)
                picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(x >> 8), uchar(y));
        // At ratio 10 the result is a quarter of each side, 240 x 160, and starts a quarter of the
        // way in: columns 240 to 479 and rows 160 to 319.
        const cv::Mat ten = CanonLvFrame::cropForZoom(picture, 10);
        QCOMPARE(ten.cols, 240);
        QCOMPARE(ten.rows, 160);
        QCOMPARE(ten.at<cv::Vec3b>(0, 0), picture.at<cv::Vec3b>(160, 240));
        QCOMPARE(ten.at<cv::Vec3b>(159, 239), picture.at<cv::Vec3b>(319, 479));
        QVERIFY2(ten.data < picture.data || ten.data >= picture.dataend, "a copy, not a view");
        // At these ratios nothing is cut away, but the result must still be a copy, so that
        // drawing on it leaves the source picture as it was.
        for (int ratio : {1, 5}) {
            const cv::Mat whole = CanonLvFrame::cropForZoom(picture, ratio);
            QCOMPARE(whole.size(), picture.size());
            QVERIFY(whole.data != picture.data);
        }
    }

    // ---- The other records ----

    void otherRecords()
    {
        // The negative levels are stored as their unsigned 32-bit patterns and must come back as
        // signed numbers. The list holds no picture, which does not keep the other records from
        // being read.
        const QByteArray records = rec(4, u32s({5})) + sensor(6000, 4000) + zoomFrame(3000, 2000, 1000, 800)
                                   + rec(15, u32s({quint32(-3), 4, 7, quint32(-8)})) + rec(3, histogramTables());
        auto r = readFrame(records);
        QVERIFY(r->ok);
        QVERIFY(r->frame.hasZoomRecord());
        QCOMPARE(r->frame.zoomRatio(), 5);
        QCOMPARE(r->frame.sensorWidth(), 6000);
        QCOMPARE(r->frame.sensorHeight(), 4000);
        QCOMPARE(r->frame.zoomFrame().x, 3000);
        QCOMPARE(r->frame.zoomFrame().height, 800);
        QVERIFY(r->frame.hasLevel());
        QCOMPARE(r->frame.level(0), -3);
        QCOMPARE(r->frame.level(3), -8);
        QVERIFY(r->frame.hasHistograms());
        const cv::Mat blue = r->frame.histogram(3);
        QCOMPARE(blue.rows, 256);
        QCOMPARE(blue.type(), CV_32S);
        QCOMPARE(blue.at<qint32>(7), 3007);
        QCOMPARE(r->frame.histogram(0).at<qint32>(255), 255);
        // Without the records: ratio 1, no sensor space, nothing else.
        auto bare = readFrame(rec(1, QByteArray("\xFF\xD8")));
        QVERIFY(!bare->frame.hasZoomRecord());
        // The ratio falls back to 1, so it can be used without asking hasZoomRecord first.
        QCOMPARE(bare->frame.zoomRatio(), 1);
        QVERIFY(!bare->frame.hasSensorSpace());
        QVERIFY(!bare->frame.hasHistograms());
        QVERIFY(!bare->frame.hasLevel());
        QVERIFY(!bare->frame.hasAfFrames());
    }

    // Short records of each kind are not read past their end.
    void shortRecords_data()
    {
        QTest::addColumn<QByteArray>("records");
        QTest::newRow("histogram one byte short") << rec(3, histogramTables().left(4095));
        // One table is complete here, but the record is used only when all four are present.
        QTest::newRow("histogram 17 of one table") << rec(17, histogramTables().left(1024));
        // Two of the value's four bytes are there; the ratio must not be put together with bytes
        // from beyond the record.
        QTest::newRow("zoom without its value") << rec(4, QByteArray(2, '\x05'));
        QTest::newRow("sensor space half there") << rec(14, u32s({6000}));
        QTest::newRow("zoom frame half there") << rec(13, u32s({1, 2}));
        QTest::newRow("level of three") << rec(15, u32s({1, 2, 3}));
    }
    void shortRecords()
    {
        QFETCH(QByteArray, records);
        auto r = readFrame(records);
        // The record sizes are honest, only the contents are too short, so the walk succeeds.
        // Every row checks all the kinds, and a short record must count as if it were absent.
        QVERIFY(r->ok);
        QVERIFY(!r->frame.hasHistograms());
        QVERIFY(!r->frame.hasZoomRecord());
        QVERIFY(!r->frame.hasSensorSpace());
        QCOMPARE(r->frame.zoomFrame().x, 0);
        QVERIFY(!r->frame.hasLevel());
    }

    void afCountBoundedByRecord()
    {
        // Claims a million entries, holds two.
        auto r = readFrame(rec(8, u32s({1000000, 1, 1, 10, 20, 30, 40, 0, 0, 50, 60, 70, 80})));
        QVERIFY(r->frame.hasAfFrames());
        QCOMPARE(r->frame.afFrames().size(), 2);
        QCOMPARE(r->frame.afFrames().at(1).x, 50);
        QCOMPARE(r->frame.afFrames().at(1).height, 80);
        // Coordinates beyond any sensor are kept small enough to add.
        auto huge = readFrame(rec(8, u32s({1, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF})));
        QCOMPARE(huge->frame.afFrames().at(0).x, CanonLvFrame::MaxCoordinate);
        cv::Mat overlay = cv::Mat::zeros(100, 100, CV_8UC3);
        // A sensor space of 1 x 1, a scale of 100 and both flips push the clamped coordinates as
        // far as they go while drawing. The flags word is 1, so the call still has to report a
        // focus result.
        huge->frame.setSensorSpace(1, 1);
        QVERIFY(huge->frame.drawFrames(overlay, 100.0f, 100.0f, 3));
    }

    // ---- Input ----

    void click_data()
    {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<QSizeF>("item");
        QTest::addColumn<QPoint>("click");
        QTest::addColumn<bool>("focusFrameMode");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<QPoint>("sent");
        const QByteArray space = sensor(6400, 3200);
        const QByteArray frame = zoomFrame(100, 100, 1000, 800);
        // The item has the sensor's 2:1 aspect and one item pixel is four sensor units, so (800,
        // 400) becomes (3200, 1600).
        QTest::newRow("centre, quick mode") << space << QSizeF(1600, 800) << QPoint(800, 400) << false << true
                                            << QPoint(3200, 1600);
        QTest::newRow("centre, quick mode ignores the frame")
            << (space + frame) << QSizeF(1600, 800) << QPoint(800, 400) << false << true << QPoint(3200, 1600);
        // In this mode the target is the frame's top left corner, so half the frame is taken off:
        // 3200 - 500 and 1600 - 400.
        QTest::newRow("centre, focus-frame mode") << (space + frame) << QSizeF(1600, 800) << QPoint(800, 400)
                                                  << true << true << QPoint(2700, 1200);
        // The first entry's 600 x 400 is used although the second one is marked as selected: 3200
        // - 300 and 1600 - 200. The second would have given (3150, 1550).
        QTest::newRow("focus-frame mode, first AF frame's half")
            << (space + rec(8, u32s({2, 0, 0, 0, 0, 600, 400, 0, 1, 0, 0, 100, 100})))
            << QSizeF(1600, 800) << QPoint(800, 400) << true << true << QPoint(2900, 1400);
        QTest::newRow("focus-frame mode, nothing to centre")
            << space << QSizeF(1600, 800) << QPoint(800, 400) << true << true << QPoint(3200, 1600);
        // The picture fills 1600 of the 2000 pixels, leaving 200 on each side. A click in that
        // border counts as the nearest picture edge.
        QTest::newRow("left border of a wide item") << space << QSizeF(2000, 800) << QPoint(100, 400) << false
                                                    << true << QPoint(0, 1600);
        // The picture ends at 1800, and the clamp is to the sensor width itself, 6400, not to one
        // less.
        QTest::newRow("right border of a wide item") << space << QSizeF(2000, 800) << QPoint(1950, 400) << false
                                                     << true << QPoint(6400, 1600);
        // Here the picture is 800 x 400 with borders of 300 above and below, and the scale is 8.
        QTest::newRow("tall item, top border") << space << QSizeF(800, 1000) << QPoint(400, 10) << false << true
                                               << QPoint(3200, 0);
        // The click maps to (40, 40), and taking off half the frame, 500 and 400, would go
        // negative. Both values stop at 0.
        QTest::newRow("frame larger than the click's distance from the edge")
            << (space + frame) << QSizeF(1600, 800) << QPoint(10, 10) << true << true << QPoint(0, 0);
        QTest::newRow("sensor space of a lying aspect") << sensor(0xFFFFFFFF, 1) << QSizeF(640, 480)
                                                        << QPoint(320, 240) << false << false << QPoint();
        QTest::newRow("no sensor space") << frame << QSizeF(1600, 800) << QPoint(800, 400) << false << false
                                         << QPoint();
        QTest::newRow("item of no size") << space << QSizeF(0, 0) << QPoint(0, 0) << false << false << QPoint();
        // Small but still usable: the picture is 2 pixels wide in the middle of the item, so the
        // click lies in the left border and gives 0.
        QTest::newRow("item one pixel high") << space << QSizeF(1600, 1) << QPoint(0, 0) << false << true
                                             << QPoint(0, 0);
    }
    void click()
    {
        QFETCH(QByteArray, records);
        QFETCH(QSizeF, item);
        QFETCH(QPoint, click);
        QFETCH(bool, focusFrameMode);
        QFETCH(bool, moves);
        QFETCH(QPoint, sent);
        auto r = readFrame(records);
        // Starting at -1 makes an output that was left unset fail the comparison. When no move is
        // expected, the outputs are not looked at.
        int x = -1, y = -1;
        QCOMPARE(r->frame.clickTarget(item.width(), item.height(), click.x(), click.y(), focusFrameMode, &x, &y),
                 moves);
        if (moves)
            QCOMPARE(QPoint(x, y), sent);
    }

    void key_data()
    {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("flip");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<QPoint>("sent");
        const QByteArray space = sensor(6000, 4000);
        const QByteArray at3000 = space + zoomFrame(3000, 2000, 1000, 800);
        // A key moves the frame by 50 sensor units along its axis and leaves the other coordinate
        // alone.
        QTest::newRow("left") << at3000 << kLeft << 0 << true << QPoint(2950, 2000);
        // Flip bit 2 mirrors left and right, and bit 1 turns top and bottom, the same meaning as
        // in drawFrames. Left on a mirrored view is right on the sensor, so x grows. A flip along
        // the other axis does not change the direction.
        QTest::newRow("left, flipped across") << at3000 << kLeft << 2 << true << QPoint(3050, 2000);
        QTest::newRow("left, flipped both") << at3000 << kLeft << 3 << true << QPoint(3050, 2000);
        QTest::newRow("left, flipped upside down") << at3000 << kLeft << 1 << true << QPoint(2950, 2000);
        QTest::newRow("right") << at3000 << kRight << 0 << true << QPoint(3050, 2000);
        QTest::newRow("right, flipped") << at3000 << kRight << 2 << true << QPoint(2950, 2000);
        QTest::newRow("up") << at3000 << kUp << 0 << true << QPoint(3000, 1950);
        QTest::newRow("up, flipped") << at3000 << kUp << 1 << true << QPoint(3000, 2050);
        QTest::newRow("down") << at3000 << kDown << 0 << true << QPoint(3000, 2050);
        QTest::newRow("down, flipped both") << at3000 << kDown << 3 << true << QPoint(3000, 1950);
        // The largest x is 6000 - 1000. The key is still accepted and the unchanged position is
        // returned, so the result is true.
        QTest::newRow("right at the edge stays") << (space + zoomFrame(5000, 2000, 1000, 800)) << kRight << 0
                                                 << true << QPoint(5000, 2000);
        QTest::newRow("down at the edge stays") << (space + zoomFrame(3000, 3200, 1000, 800)) << kDown << 0 << true
                                                << QPoint(3000, 3200);
        QTest::newRow("left near 0 stops at 0") << (space + zoomFrame(20, 2000, 1000, 800)) << kLeft << 0 << true
                                                << QPoint(0, 2000);
        // The largest position would be 6000 - 7000, which is negative, so the limit becomes 0.
        // This holds for y as well, although the key moves only x.
        QTest::newRow("frame wider than the sensor gives 0")
            << (space + zoomFrame(100, 100, 7000, 5000)) << kRight << 0 << true << QPoint(0, 0);
        QTest::newRow("other key") << at3000 << int(Qt::Key_A) << 0 << false << QPoint();
        QTest::newRow("frame at x 0 is not known") << (space + zoomFrame(0, 2000, 1000, 800)) << kLeft << 0 << false
                                                   << QPoint();
        QTest::newRow("no zoom frame") << space << kLeft << 0 << false << QPoint();
    }
    void key()
    {
        QFETCH(QByteArray, records);
        QFETCH(int, key);
        QFETCH(int, flip);
        QFETCH(bool, moves);
        QFETCH(QPoint, sent);
        auto r = readFrame(records);
        int x = -1, y = -1;
        QCOMPARE(r->frame.keyTarget(key, flip, &x, &y), moves);
        if (moves)
            QCOMPARE(QPoint(x, y), sent);
    }

    // ---- Frames on the overlay ----

    // Sensor 1000 x 1000 on a 100 x 100 overlay: frames at 10x their pixels.
    void afFrames_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("white");
        // A point on the left side of the frame that must appear. The default point stands for an
        // overlay that stays black.
        QTest::addColumn<QPoint>("drawnAt");
        // Three frames: only the selected one without bit 0x10 is shown.
        QTest::newRow("three, one selected, in focus")
            << u32s({3, 0x11, 1, 100, 100, 200, 200, 1, 1, 400, 400, 200, 200, 1, 0, 700, 700, 200, 200}) << true
            << 1 << 0 << 0 << QPoint(40, 50);
        QTest::newRow("three, the selected one hidden by 0x10")
            << u32s({3, 0x11, 1, 100, 100, 200, 200, 0x10, 0, 400, 400, 200, 200, 0, 0, 700, 700, 200, 200})
            << false << 0 << 0 << 0 << QPoint();
        QTest::newRow("one frame shows whatever its selection") << u32s({1, 0, 0, 400, 400, 200, 200}) << false
                                                                << 0 << 0 << 1 << QPoint(40, 50);
        // Flags 2 draw red and also count as a result, so true means that focusing has ended, not
        // that it succeeded.
        QTest::newRow("one frame, focus failed") << u32s({1, 2, 0, 400, 400, 200, 200}) << true << 0 << 1 << 0
                                                 << QPoint(40, 50);
        QTest::newRow("flags 3 is no result") << u32s({1, 3, 0, 400, 400, 200, 200}) << false << 0 << 0 << 1
                                              << QPoint(40, 50);
        QTest::newRow("count 0") << u32s({0}) << false << 0 << 0 << 0 << QPoint();
    }
    void afFrames()
    {
        QFETCH(QByteArray, entries);
        QFETCH(bool, result);
        QFETCH(int, green);
        QFETCH(int, red);
        QFETCH(int, white);
        QFETCH(QPoint, drawnAt);
        auto r = readFrame(sensor(1000, 1000) + rec(8, entries));
        cv::Mat overlay = cv::Mat::zeros(100, 100, CV_8UC3);
        QCOMPARE(r->frame.drawFrames(overlay, 0.1f, 0.1f, 0), result);
        const cv::Vec3b g(0, 255, 0), rd(0, 0, 255), w(255, 255, 255);
        // Only the presence of each colour is compared, so the columns act as yes or no and the
        // line thickness is free to change.
        QCOMPARE(countColour(overlay, g) > 0, green > 0);
        QCOMPARE(countColour(overlay, rd) > 0, red > 0);
        QCOMPARE(countColour(overlay, w) > 0, white > 0);
        // isNull is true for (0, 0), so rows with a default point go to the branch that wants
        // every pixel black.
        if (!drawnAt.isNull()) {
            // The left side of the frame (40..60 x 40..60) and nothing inside it.
            QVERIFY(overlay.at<cv::Vec3b>(drawnAt.y(), drawnAt.x()) != cv::Vec3b(0, 0, 0));
            QCOMPARE(overlay.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 0));
            QCOMPARE(overlay.at<cv::Vec3b>(15, 15), cv::Vec3b(0, 0, 0));
        } else {
            QCOMPARE(cv::countNonZero(overlay.reshape(1)), 0);
        }
    }

    void zoomFrameYellowAndMirrored()
    {
        auto r = readFrame(sensor(1000, 1000) + zoomFrame(100, 200, 300, 100));
        cv::Mat plain = cv::Mat::zeros(100, 100, CV_8UC3);
        // Drawing the zoom frame is not a focus result, so the call returns false even though
        // something was drawn. The frame covers x 10 to 40 and y 20 to 30, and both upright sides
        // are checked halfway down.
        QVERIFY(!r->frame.drawFrames(plain, 0.1f, 0.1f, 0));
        QVERIFY(colourAt(plain, 10, 25, cv::Vec3b(0, 255, 255)));
        QVERIFY(colourAt(plain, 40, 25, cv::Vec3b(0, 255, 255)));
        // Mirrored across: x 10..40 becomes 60..90.
        cv::Mat mirrored = cv::Mat::zeros(100, 100, CV_8UC3);
        r->frame.drawFrames(mirrored, 0.1f, 0.1f, 2);
        // The old left side at 10 is now the right side at 100 - 10. Finding 10 black shows that
        // the frame moved and was not drawn twice.
        QVERIFY(colourAt(mirrored, 90, 25, cv::Vec3b(0, 255, 255)));
        QCOMPARE(mirrored.at<cv::Vec3b>(25, 10), cv::Vec3b(0, 0, 0));
        // Upside down: y 20..30 becomes 70..80.
        cv::Mat flipped = cv::Mat::zeros(100, 100, CV_8UC3);
        r->frame.drawFrames(flipped, 0.1f, 0.1f, 1);
        QVERIFY(colourAt(flipped, 10, 75, cv::Vec3b(0, 255, 255)));
        // A zoom frame at x 0 is not known and not drawn.
        auto unknown = readFrame(sensor(1000, 1000) + zoomFrame(0, 200, 300, 100));
        cv::Mat none = cv::Mat::zeros(100, 100, CV_8UC3);
        unknown->frame.drawFrames(none, 0.1f, 0.1f, 0);
        QCOMPARE(cv::countNonZero(none.reshape(1)), 0);
    }
};

// The tests need no window or display, so no GUI application is created. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCanonLvFrame)
#include "tst_canonlvframe.moc"
