// The Nikon live-view frame reader on frames made here: the layout by
// model, the information block read within the frame's bytes, the AF move of
// the arrow keys, the camera point of a click on the aspect-fitted item, and
// the areas drawn on the overlay for each group of models.

#include "lqtest.h"

#include "ptp/nikon/nikonlvframe.h"

#include <QByteArray>

#include <opencv2/core.hpp>

namespace {

// These equal Qt::Key_Left, Key_Up, Key_Right and Key_Down; keyMove() takes the key as a plain
// int.
constexpr int KeyLeft = 0x01000012;
constexpr int KeyUp = 0x01000013;
constexpr int KeyRight = 0x01000014;
constexpr int KeyDown = 0x01000015;

struct Area
{
    // An area is given by its size and its centre, not by a corner, in the order in which the four
    // fields stand in the block.
    int w, h, cx, cy;
};

// A frame as 0x9203 brings it: container header, block, then `jpegBytes`
// bytes standing for the JPEG. Fields are relative to the block.
class FrameMaker
{
public:
    explicit FrameMaker(quint16 product)
        : m_product(product)
    {
        NikonLvFrame::Layout layout;
        // A product without a layout still gets 64 and 0, the values of 0x0420, so that the maker
        // has a payload to write to.
        if (NikonLvFrame::layoutFor(product, &layout))
            m_layout = layout;
        else
            m_layout = {64, 0};
        // The payload runs from the end of the container header to the JPEG, and the block starts
        // blockAt bytes into it. For 0x0430 that leaves 384 - 8 = 376 bytes for the block.
        m_payload = QByteArray(m_layout.jpegAt, '\0');
        // By default the whole 6000 x 4000 picture is shown around its centre, so a frame is not
        // zoomed unless a test calls view() again.
        view(6000, 4000, 6000, 4000, 3000, 2000);
        af({600, 400, 3000, 2000});
    }
    FrameMaker& put16(int at, int v)
    {
        // Fields are stored high byte first: 6000 is 0x1770, so view() on a 0x0430 frame puts 0x17
        // at payload byte 8 + 4 = 12 and 0x70 at 13. A field that would pass the payload's end is
        // dropped, so it can never run into the JPEG bytes.
        const int p = m_layout.blockAt + at;
        if (p + 2 <= m_payload.size()) {
            m_payload[p] = char((v >> 8) & 0xFF);
            m_payload[p + 1] = char(v & 0xFF);
        }
        return *this;
    }
    FrameMaker& put8(int at, int v)
    {
        const int p = m_layout.blockAt + at;
        if (p < m_payload.size())
            m_payload[p] = char(v);
        return *this;
    }
    FrameMaker& view(int w, int h, int dw, int dh, int cx, int cy)
    {
        // Offsets 4 and 6 hold the whole size, 8 and 10 the shown size, 12 and 14 the centre of
        // the shown part in coordinates of the whole picture.
        return put16(4, w).put16(6, h).put16(8, dw).put16(10, dh).put16(12, cx).put16(14, cy);
    }
    FrameMaker& af(const Area& a) { return put16(16, a.w).put16(18, a.h).put16(20, a.cx).put16(22, a.cy); }
    FrameMaker& detections(int countAt, const QList<Area>& areas, int count = -1)
    {
        // A negative count stands for the true number of areas; any other value is written as it
        // is and may announce more areas than follow.
        put8(countAt, count < 0 ? areas.size() : count);
        for (int i = 0; i < areas.size(); ++i) {
            // The first area starts two bytes after the count, and each takes 8 bytes. With the
            // count at 62 the areas stand at 64, 72 and so on.
            const int at = countAt + 2 + 8 * i;
            put16(at, areas[i].w).put16(at + 2, areas[i].h).put16(at + 4, areas[i].cx).put16(at + 6, areas[i].cy);
        }
        return *this;
    }
    QByteArray bytes(int jpegBytes = 100) const
    {
        // Header and JPEG get fillers that are not zero, so a field read from a wrong offset there
        // would show up as 0x1111 or 0x2222 instead of passing for an empty one.
        return QByteArray(NikonLvFrame::HeaderSize, '\x11') + m_payload + QByteArray(jpegBytes, '\x22');
    }
    NikonLvFrame read(int jpegBytes = 100) const
    {
        NikonLvFrame frame;
        const QByteArray b = bytes(jpegBytes);
        // The frame points into these bytes. It is valid only while the maker lives and until its
        // next read(), which replaces them.
        m_keep = b;
        frame.read(m_product, m_keep.constData(), m_keep.size());
        return frame;
    }

private:
    quint16 m_product;
    NikonLvFrame::Layout m_layout;
    QByteArray m_payload;
    mutable QByteArray m_keep; // the frame read last: the reader points into it
};

bool isYellow(const cv::Vec3b& p)
{
    // OpenCV stores a pixel as blue, green, red. Yellow has red and green high and blue low;
    // isGreen() differs only in asking for low red, so no pixel can pass both. The wide limits
    // accept other shades of the colour.
    return p[0] < 60 && p[1] > 100 && p[2] > 100;
}

bool isGreen(const cv::Vec3b& p)
{
    return p[0] < 60 && p[1] > 100 && p[2] < 60;
}

bool isBlack(const cv::Vec3b& p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

} // namespace

// Qt Test keeps column values in its metatype system, so addColumn() and QFETCH need the enum
// declared there.
Q_DECLARE_METATYPE(NikonLvFrame::OverlayKind)

class TestNikonLvFrame : public QObject
{
    Q_OBJECT

private slots:
    void layoutByModel_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<int>("jpegAt");
        QTest::addColumn<int>("blockAt");
        QTest::addColumn<NikonLvFrame::OverlayKind>("kind");
        using K = NikonLvFrame::OverlayKind;
        QTest::newRow("0x0430") << 0x0430 << true << 384 << 8 << K::WithLevelBars;
        QTest::newRow("0x043D, end of the first range") << 0x043D << true << 384 << 8 << K::WithLevelBars;
        QTest::newRow("0x060B") << 0x060B << true << 384 << 8 << K::WithLevelBars;
        // The JPEG offset is the same as for 0x0430, but the block starts at 0 and not at 8, so
        // the same field lies 8 bytes earlier in the frame.
        QTest::newRow("0x0428") << 0x0428 << true << 384 << 0 << K::DetectionAt62;
        QTest::newRow("0x0429") << 0x0429 << true << 384 << 0 << K::DetectionAt62;
        QTest::newRow("0x042B") << 0x042B << true << 384 << 0 << K::WithLevelBars;
        QTest::newRow("0x0421") << 0x0421 << true << 128 << 0 << K::DetectionAt50;
        QTest::newRow("0x0423") << 0x0423 << true << 128 << 0 << K::DetectionAt50;
        // The layout is that of 0x0421, yet no detection areas are drawn: the overlay kind cannot
        // be derived from the layout.
        QTest::newRow("0x0426") << 0x0426 << true << 128 << 0 << K::AfOnly;
        QTest::newRow("0x0420") << 0x0420 << true << 64 << 0 << K::AfOnly;
        QTest::newRow("0x0425") << 0x0425 << true << 64 << 0 << K::AfOnly;
        // For a product that is not decoded, the last three columns only fill the row; the test
        // returns before comparing them.
        QTest::newRow("0x043E, between the ranges") << 0x043E << false << 0 << 0 << K::WithLevelBars;
        QTest::newRow("0x0410") << 0x0410 << false << 0 << 0 << K::WithLevelBars;
    }
    void layoutByModel()
    {
        QFETCH(int, product);
        QFETCH(bool, decoded);
        QFETCH(int, jpegAt);
        QFETCH(int, blockAt);
        QFETCH(NikonLvFrame::OverlayKind, kind);
        NikonLvFrame::Layout layout;
        QCOMPARE(NikonLvFrame::layoutFor(quint16(product), &layout), decoded);
        if (!decoded) {
            // Nothing of such a frame is read.
            const QByteArray frame(2000, '\x01');
            // 2000 bytes are more than the 12 + 384 that the largest layout needs before its JPEG,
            // so the refusal can only come from the product and not from the length.
            NikonLvFrame reader;
            QVERIFY(!reader.read(quint16(product), frame.constData(), frame.size()));
            return;
        }
        QCOMPARE(layout.jpegAt, jpegAt);
        QCOMPARE(layout.blockAt, blockAt);
        QCOMPARE(NikonLvFrame::overlayKind(quint16(product)), kind);
    }

    void blockFieldsReadInPlace()
    {
        FrameMaker maker(0x0430);
        // The three views of the picture get different numbers, so that mixed-up fields cannot
        // pass unnoticed: shown centre (4000, 1500), AF centre (4100, 1600), whole centre (3000,
        // 2000).
        maker.view(6000, 4000, 2000, 1000, 4000, 1500).af({600, 400, 4100, 1600}).put16(38, 1234);
        maker.put8(344, 1).put8(345, 2).put8(346, 3).put8(347, 4);
        const QByteArray bytes = maker.bytes(321);
        NikonLvFrame frame;
        QVERIFY(frame.read(0x0430, bytes.constData(), bytes.size()));
        QCOMPARE(frame.wholeWidth(), 6000);
        QCOMPARE(frame.wholeHeight(), 4000);
        QCOMPARE(frame.shownWidth(), 2000);
        QCOMPARE(frame.shownHeight(), 1000);
        QCOMPARE(frame.shownCentreX(), 4000);
        QCOMPARE(frame.shownCentreY(), 1500);
        QCOMPARE(frame.afArea().centreX, 4100);
        QCOMPARE(frame.afArea().width, 600);
        QCOMPARE(frame.remainingTime(), 1234);
        QCOMPARE(frame.levelByte(344), 1);
        QCOMPARE(frame.levelByte(347), 4);
        // The shown 2000 x 1000 is smaller than the whole 6000 x 4000, which is what counts as
        // zoomed.
        QVERIFY(frame.isZoomed());
        // The JPEG is the frame's own bytes from its offset to the end.
        QCOMPARE(frame.jpegData(), bytes.constData() + 12 + 384);
        // The frame has 12 + 384 + 321 = 717 bytes, and what remains behind the first 396 is the
        // JPEG.
        QCOMPARE(frame.jpegSize(), 321);
    }

    void framesTooShortGiveNothing_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("size");
        QTest::newRow("0x0430, header only") << 0x0430 << 12;
        QTest::newRow("0x0430, ends inside the block") << 0x0430 << 12 + 30;
        // All fields are present here, but no JPEG byte follows them. The reader refuses this too,
        // so a successful read has at least one JPEG byte.
        QTest::newRow("0x0430, ends at the JPEG offset") << 0x0430 << 12 + 384;
        QTest::newRow("0x0421, one byte before the JPEG offset") << 0x0421 << 12 + 127;
        QTest::newRow("0x0420, ends at the JPEG offset") << 0x0420 << 12 + 64;
    }
    void framesTooShortGiveNothing()
    {
        QFETCH(int, product);
        QFETCH(int, size);
        // With truncation on, leftJustified() gives exactly the wanted size. The maker's frame
        // without JPEG is at least that long in every row, so the bytes are cut and not padded.
        const QByteArray bytes = FrameMaker(quint16(product)).bytes(0).leftJustified(size, '\0', true);
        NikonLvFrame frame;
        QVERIFY(!frame.read(quint16(product), bytes.constData(), bytes.size()));
        QCOMPARE(frame.jpegSize(), 0);
    }

    void detectionAreasEndBeforeTheJpeg_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("countAt");
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("expected");
        // Block of 0x0430: 376 bytes, areas from 64: 39 fit.
        QTest::newRow("0x0430, 255 announced") << 0x0430 << 62 << 255 << 39;
        QTest::newRow("0x0430, 2 announced") << 0x0430 << 62 << 2 << 2;
        // Block of 0x0421: 128 bytes, areas from 52: 9 fit.
        QTest::newRow("0x0421, 255 announced") << 0x0421 << 50 << 255 << 9;
        // The block of 0x0428 starts at 0 and has 384 bytes: (384 - 64) / 8 = 40 areas, one more
        // than for 0x0430. For 0x0421 above, (128 - 52) / 8 = 9.5, and the half area is left out.
        QTest::newRow("0x0428, 255 announced") << 0x0428 << 62 << 255 << 40;
        // A model that shows the AF area only reads none.
        QTest::newRow("0x0426, areas ignored") << 0x0426 << 62 << 3 << 0;
    }
    void detectionAreasEndBeforeTheJpeg()
    {
        QFETCH(int, product);
        QFETCH(int, countAt);
        QFETCH(int, announced);
        QFETCH(int, expected);
        // The braces matter: with round brackets this line would declare a function taking a
        // quint16 named product.
        FrameMaker maker{quint16(product)};
        // Only two areas are written, whatever is announced. The rest of the block is zero, and
        // the reader still counts those places as areas: 2 filled and 37 empty ones make the 39 of
        // 0x0430.
        maker.detections(countAt, {{300, 300, 1000, 1000}, {200, 200, 5000, 3000}}, announced);
        const NikonLvFrame frame = maker.read();
        QCOMPARE(frame.detectionAreas().size(), expected);
        if (expected > 0) {
            QCOMPARE(frame.detectionAreas().first().centreX, 1000);
            QCOMPARE(frame.detectionAreas().first().width, 300);
        }
    }

    void keyMovesTheAfArea_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("flip");
        QTest::addColumn<int>("startX");
        QTest::addColumn<int>("startY");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // One key press moves the centre by 50 camera units. In the flip value, 2 mirrors left and
        // right, 1 mirrors up and down and 3 does both; a key then moves the other way in the
        // camera so that it follows the picture on screen.
        QTest::newRow("left") << KeyLeft << 0 << 3000 << 2000 << 2950 << 2000;
        QTest::newRow("left, horizontal flip") << KeyLeft << 2 << 3000 << 2000 << 3050 << 2000;
        QTest::newRow("left, both flips") << KeyLeft << 3 << 3000 << 2000 << 3050 << 2000;
        QTest::newRow("left, vertical flip") << KeyLeft << 1 << 3000 << 2000 << 2950 << 2000;
        QTest::newRow("right") << KeyRight << 0 << 3000 << 2000 << 3050 << 2000;
        QTest::newRow("right, horizontal flip") << KeyRight << 2 << 3000 << 2000 << 2950 << 2000;
        QTest::newRow("up") << KeyUp << 0 << 3000 << 2000 << 3000 << 1950;
        QTest::newRow("up, vertical flip") << KeyUp << 1 << 3000 << 2000 << 3000 << 2050;
        QTest::newRow("up, horizontal flip") << KeyUp << 2 << 3000 << 2000 << 3000 << 1950;
        QTest::newRow("down") << KeyDown << 0 << 3000 << 2000 << 3000 << 2050;
        QTest::newRow("down, both flips") << KeyDown << 3 << 3000 << 2000 << 3000 << 1950;
        // The centre is held within 0 and the picture's size, both included: 20 - 50 = -30 becomes
        // 0, and in the next row 5980 + 50 = 6030 becomes 6000. The limit is on the centre, so
        // half of the area may lie outside.
        QTest::newRow("left at 20 stops at 0") << KeyLeft << 0 << 20 << 2000 << 0 << 2000;
        QTest::newRow("left flipped at W - 20 stops at W") << KeyLeft << 2 << 5980 << 2000 << 6000 << 2000;
        QTest::newRow("down at H - 10 stops at H") << KeyDown << 0 << 3000 << 3990 << 3000 << 4000;
        QTest::newRow("up at 30 stops at 0") << KeyUp << 0 << 3000 << 30 << 3000 << 0;
    }
    void keyMovesTheAfArea()
    {
        QFETCH(int, key);
        QFETCH(int, flip);
        QFETCH(int, startX);
        QFETCH(int, startY);
        QFETCH(int, x);
        QFETCH(int, y);
        FrameMaker maker(0x0430);
        maker.af({600, 400, startX, startY});
        const NikonLvFrame frame = maker.read();
        int fx = -1, fy = -1;
        QVERIFY(frame.keyMove(key, flip, &fx, &fy));
        QCOMPARE(fx, x);
        QCOMPARE(fy, y);
        // 0x41 is the letter A; a key other than the arrows gives false.
        QVERIFY(!frame.keyMove(0x41, flip, &fx, &fy));
    }

    void clickMapsToTheCamera_data()
    {
        QTest::addColumn<double>("itemWidth");
        QTest::addColumn<double>("itemHeight");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("flip");
        QTest::addColumn<bool>("zoomed");
        QTest::addColumn<int>("fx");
        QTest::addColumn<int>("fy");
        // The 600 x 400 picture fills a 600 x 400 item: 10 camera units a pixel.
        QTest::newRow("centre") << 600.0 << 400.0 << 300 << 200 << 0 << false << 3000 << 2000;
        QTest::newRow("a point") << 600.0 << 400.0 << 150 << 100 << 0 << false << 1500 << 1000;
        // An item wider than the picture: 200 px bars left and right.
        QTest::newRow("left bar goes to the left edge") << 1000.0 << 400.0 << 50 << 100 << 0 << false << 0 << 1000;
        // Without the bar x is 990 - 200 = 790, past the picture's 600 pixels. It is held at 600,
        // which is 6000 in the camera.
        QTest::newRow("right bar goes to the right edge") << 1000.0 << 400.0 << 990 << 100 << 0 << false << 6000 << 1000;
        // The bar is taken off before scaling: 350 - 200 = 150 pixels, times 10 gives 1500.
        QTest::newRow("inside, wide item") << 1000.0 << 400.0 << 350 << 100 << 0 << false << 1500 << 1000;
        // An item taller than the picture: 100 px bars above and below.
        QTest::newRow("top bar goes to the top edge") << 600.0 << 600.0 << 300 << 20 << 0 << false << 3000 << 0;
        // Here the bar comes off y: 200 - 100 = 100 pixels, which is 1000 in the camera, while x
        // needs no correction.
        QTest::newRow("inside, tall item") << 600.0 << 600.0 << 150 << 200 << 0 << false << 1500 << 1000;
        // The point is mirrored within the picture: 600 - 150 = 450 pixels give 4500. The next row
        // does the same for y: 400 - 100 = 300 gives 3000.
        QTest::newRow("horizontal flip") << 600.0 << 400.0 << 150 << 100 << 2 << false << 4500 << 1000;
        QTest::newRow("vertical flip") << 600.0 << 400.0 << 150 << 100 << 1 << false << 1500 << 3000;
        QTest::newRow("both flips") << 600.0 << 400.0 << 150 << 100 << 3 << false << 4500 << 3000;
        // Zoomed: 2000 x 1000 shown around (4000, 1500), 600 x 400 picture.
        QTest::newRow("zoomed") << 600.0 << 400.0 << 0 << 0 << 0 << true << 3000 << 1000;
        // The shown part runs from 4000 - 1000 = 3000 to 5000. The left edge of the mirrored
        // picture is therefore its right end, 5000, and not the end of the whole picture.
        QTest::newRow("zoomed, horizontal flip") << 600.0 << 400.0 << 0 << 0 << 2 << true << 5000 << 1000;
    }
    void clickMapsToTheCamera()
    {
        QFETCH(double, itemWidth);
        QFETCH(double, itemHeight);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, flip);
        QFETCH(bool, zoomed);
        QFETCH(int, fx);
        QFETCH(int, fy);
        FrameMaker maker(0x0430);
        if (zoomed)
            maker.view(6000, 4000, 2000, 1000, 4000, 1500);
        const NikonLvFrame frame = maker.read();
        int gx = -1, gy = -1;
        QVERIFY(frame.clickToCamera(itemWidth, itemHeight, x, y, 600, 400, flip, &gx, &gy));
        QCOMPARE(gx, fx);
        QCOMPARE(gy, fy);
    }

    void clickWithAZeroSizeIsSkipped_data()
    {
        QTest::addColumn<int>("dw");
        QTest::addColumn<int>("dh");
        QTest::addColumn<double>("itemWidth");
        QTest::addColumn<double>("itemHeight");
        QTest::addColumn<int>("cols");
        // Each row sets one size to 0 that the mapping from item to picture to camera would have
        // to divide by or scale with. The call must give false rather than a point.
        QTest::newRow("shown width 0") << 0 << 4000 << 600.0 << 400.0 << 600;
        QTest::newRow("shown height 0") << 6000 << 0 << 600.0 << 400.0 << 600;
        QTest::newRow("item width 0") << 6000 << 4000 << 0.0 << 400.0 << 600;
        QTest::newRow("item height 0") << 6000 << 4000 << 600.0 << 0.0 << 600;
        QTest::newRow("image width 0") << 6000 << 4000 << 600.0 << 400.0 << 0;
    }
    void clickWithAZeroSizeIsSkipped()
    {
        QFETCH(int, dw);
        QFETCH(int, dh);
        QFETCH(double, itemWidth);
        QFETCH(double, itemHeight);
        QFETCH(int, cols);
        FrameMaker maker(0x0430);
        maker.view(6000, 4000, dw, dh, 3000, 2000);
        const NikonLvFrame frame = maker.read();
        int fx = -1, fy = -1;
        QVERIFY(!frame.clickToCamera(itemWidth, itemHeight, 100, 100, cols, 400, 0, &fx, &fy));
        // The result stays at its starting value, so a refused click does not overwrite the
        // caller's coordinate.
        QCOMPARE(fx, -1);
    }

    // 6000 x 4000 on a 600 x 400 overlay: the AF area 600 x 400 at the
    // centre has its left side at x 270; a detection area 1000 x 1000 at
    // (1000, 1000) its left side at x 50, mirrored to 450.
    void areasDrawnByModel_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("countAt");
        QTest::addColumn<int>("flip");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<bool>("detection");
        QTest::addColumn<bool>("levelBars");
        QTest::newRow("0x0430") << 0x0430 << 62 << 0 << false << true << false;
        // Level bars need both a model of the WithLevelBars kind and movie live view. The row
        // above lacks the second, and 0x0428 below lacks the first.
        QTest::newRow("0x0430, movie live view") << 0x0430 << 62 << 0 << true << true << true;
        QTest::newRow("0x0430, horizontal flip") << 0x0430 << 62 << 2 << false << true << false;
        QTest::newRow("0x0428, movie live view") << 0x0428 << 62 << 0 << true << true << false;
        QTest::newRow("0x0421") << 0x0421 << 50 << 0 << true << true << false;
        // This model reads its count at 50, which is still 0 here, so the areas written behind 62
        // must not appear.
        QTest::newRow("0x0421 ignores a list at 62") << 0x0421 << 62 << 0 << false << false << false;
        QTest::newRow("0x0426") << 0x0426 << 62 << 0 << true << false << false;
        QTest::newRow("0x0420") << 0x0420 << 50 << 0 << true << false << false;
    }
    void areasDrawnByModel()
    {
        QFETCH(int, product);
        QFETCH(int, countAt);
        QFETCH(int, flip);
        QFETCH(bool, movie);
        QFETCH(bool, detection);
        QFETCH(bool, levelBars);
        FrameMaker maker{quint16(product)};
        maker.detections(countAt, {{1000, 1000, 1000, 1000}});
        const NikonLvFrame frame = maker.read();
        // The overlay starts black, so any pixel that is not black was drawn by drawAreas().
        cv::Mat overlay = cv::Mat::zeros(400, 600, CV_8UC3);
        frame.drawAreas(overlay, flip, movie);

        // at() takes the row first: this is y 200, x 270. At 10 camera units a pixel the AF area
        // is 60 x 40 pixels around (300, 200), so its sides lie at 270 and 330.
        QVERIFY2(isGreen(overlay.at<cv::Vec3b>(200, 270)), "AF area's left side");
        QVERIFY2(isGreen(overlay.at<cv::Vec3b>(200, 330)), "AF area's right side");
        // The centre stays black because only the outline is drawn, leaving the live picture
        // visible inside.
        QVERIFY(isBlack(overlay.at<cv::Vec3b>(200, 300)));
        // The detection area spans x 50 to 150. Mirrored, its centre moves from 100 to 600 - 100 =
        // 500, and its left side to 450. Row 100 is the middle of its height, where only the two
        // sides cross.
        const int left = flip == 2 ? 450 : 50;
        const int other = flip == 2 ? 50 : 450;
        QCOMPARE(isYellow(overlay.at<cv::Vec3b>(100, left)), detection);
        QVERIFY(isBlack(overlay.at<cv::Vec3b>(100, other)));
        // The outline of the first level bar's frame.
        QCOMPARE(!isBlack(overlay.at<cv::Vec3b>(400 - 30, 40)), levelBars);
        // Column 40 at rows 370 and 385 is clear of the AF and detection areas, so colour there
        // can only come from the level bars. The comparison works both ways: without bars the
        // pixels must be black.
        QCOMPARE(!isBlack(overlay.at<cv::Vec3b>(400 - 15, 40)), levelBars);
    }

    void zoomedAreasFollowTheShownPart()
    {
        // 3000 x 2000 shown around (4500, 3000): the AF area at (4500, 3000),
        // 300 x 200, covers 60 x 40 pixels at the picture's centre.
        FrameMaker maker(0x0430);
        maker.view(6000, 4000, 3000, 2000, 4500, 3000).af({300, 200, 4500, 3000});
        const NikonLvFrame frame = maker.read();
        QVERIFY(frame.isZoomed());
        cv::Mat overlay = cv::Mat::zeros(400, 600, CV_8UC3);
        frame.drawAreas(overlay, 0, false);
        // The shown part starts at 4500 - 1500 = 3000 and has 3000 / 600 = 5 units a pixel. The AF
        // area's left side at 4350 lands on (4350 - 3000) / 5 = 270. Without taking off the start
        // it would be 870, outside the overlay.
        QVERIFY(isGreen(overlay.at<cv::Vec3b>(200, 270)));
        QVERIFY(isGreen(overlay.at<cv::Vec3b>(200, 330)));
        // The top side is at 3000 - 100 = 2900 and the shown part begins at 2000, so it is drawn
        // at row (2900 - 2000) / 5 = 180.
        QVERIFY(isGreen(overlay.at<cv::Vec3b>(180, 300)));
    }

    void zeroShownSizeDrawsNoArea()
    {
        FrameMaker maker(0x0430);
        // Only the shown width is 0, which alone must keep both the AF area and the detection area
        // from being drawn, since no scale can be computed from it.
        maker.view(6000, 4000, 0, 4000, 3000, 2000).detections(62, {{1000, 1000, 1000, 1000}});
        const NikonLvFrame frame = maker.read();
        cv::Mat overlay = cv::Mat::zeros(400, 600, CV_8UC3);
        frame.drawAreas(overlay, 0, false);
        // countNonZero() takes a single channel only, so the 600 pixels of three channels in each
        // row are viewed as 1800 single values. Movie live view is off, which keeps level bars out
        // of the count.
        QCOMPARE(cv::countNonZero(overlay.reshape(1)), 0);
    }
};

LQ_TEST_MAIN_CORE(TestNikonLvFrame)
#include "tst_nikonlvframe.moc"
