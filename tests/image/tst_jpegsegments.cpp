// The one walker of JPEG segments: real JPEGs from the encoder (baseline,
// progressive, with EXIF), fill bytes and markers without a length, a JPEG
// cut at every byte or broken, a scan that ends the walk without its data
// being read, and a JPEG inside other bytes.

#include "lqtest.h"

#include "bytesourcefixtures.h"
#include "exiffixtures.h"

#include "picturefile/jpegsegments.h"
#include "picturefile/tiffreader.h"

#include <QtTest>

#include <vector>

using namespace bytesourcefixtures;
namespace fx = exiffixtures;

// Checks a walk over JPEG segments by draining the walker and comparing what it handed out, why it
// stopped and where it stood. The stream tests go through the walk helpers, which gather those
// three results into one value; the tests of frame, scan and EXIF reading drive the walker
// themselves, because they need it alive to read a segment's contents. The stop reason is
// registered as a metatype here so that it can be a column of a test table.
Q_DECLARE_METATYPE(JpegSegments::Stop)

namespace {

struct Walk
{
    std::vector<JpegSegment> segments;
    JpegSegments::Stop stop = JpegSegments::Stop::None;
    qint64 position = 0;
};

// Stop and position are taken only after next() has returned false, since they describe how the
// walk ended. The default limit of -1 sets no length of its own; base is where the JPEG starts in
// the source.
Walk walk(ByteSource& source, qint64 base = 0, qint64 limit = -1)
{
    Walk w;
    JpegSegments segments(source, base, limit);
    JpegSegment s;
    while (segments.next(&s))
        w.segments.push_back(s);
    w.stop = segments.stop();
    w.position = segments.position();
    return w;
}

Walk walk(const QByteArray& bytes)
{
    MemorySource source(bytes.constData(), bytes.size());
    return walk(source);
}

// Gives the markers as upper-case hex separated by spaces, such as "E0 C0 DA", and an empty string
// when no segment was handed out.
QString markers(const Walk& w)
{
    QStringList list;
    for (const JpegSegment& s : w.segments)
        list << QString::number(s.marker, 16).toUpper();
    return list.join(' ');
}

// The length field is big-endian and counts its own two bytes but not the marker: the four bytes
// "JFIF" give a length of 6 and a segment of 8 bytes. Data beyond 65533 bytes would not fit the
// field.
QByteArray segment(uchar marker, const QByteArray& data)
{
    QByteArray s(1, '\xff');
    s += char(marker);
    s += char((data.size() + 2) >> 8);
    s += char((data.size() + 2) & 0xff);
    return s + data;
}

} // namespace

class TestJpegSegments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodedJpegs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("progressive");
        // Width and height differ, so swapping them would show, and neither is a multiple of 8, so
        // a size rounded up to whole blocks would show too.
        const cv::Mat img = fx::patches(97, 45);
        QTest::newRow("baseline") << fx::jpegBytes(img) << 97 << 45 << false;
        std::vector<uchar> buf;
        cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
        QTest::newRow("progressive") << QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size())) << 97
                                     << 45 << true;
    }

    // The walk stops at the first scan, having handed out its header, and
    // reads nothing of the scan's data.
    void encodedJpegs()
    {
        QFETCH(QByteArray, bytes);
        MemorySource memory(bytes.constData(), bytes.size());
        // The counting source sits between the walker and the memory, so that furthest tells how
        // far the walk really read.
        CountingSource source(memory);
        JpegSegments segments(source);
        JpegSegment s;
        bool sawFrame = false;
        JpegFrameHeader frame;
        JpegSegment scan;
        while (segments.next(&s)) {
            if (JpegSegments::isFrame(s.marker)) {
                QVERIFY(segments.readFrame(s, &frame));
                sawFrame = true;
            }
            // Kept as a copy of the last segment handed out, which must turn out to be the scan
            // header once the loop ends.
            scan = s;
        }
        QVERIFY(sawFrame);
        QTEST(frame.width, "width");
        QTEST(frame.height, "height");
        QTEST(frame.progressive, "progressive");
        QCOMPARE(frame.components, 3);
        QCOMPARE(segments.stop(), JpegSegments::Stop::StartOfScan);
        QCOMPARE(scan.marker, uchar(0xDA));
        int components = 0;
        QVERIFY(segments.readScanComponents(scan, &components));
        QVERIFY(components >= 1 && components <= 3);
        QCOMPARE(segments.position(), scan.end());
        QVERIFY(segments.isWhole(scan));
        // Nothing read past a marker's piece behind the scan header.
        QVERIFY2(source.furthest <= scan.end() + 16, qPrintable(QString::number(source.furthest)));
        QVERIFY(source.furthest < bytes.size());
        // The next call stays stopped.
        QVERIFY(!segments.next(&s));
    }

    // An EXIF segment's TIFF read through the TIFF reader on the same bytes.
    void exifSegment()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::shorts(274, {6})};
        const QByteArray jpeg = fx::jpegWithExifBlock(fx::jpegBytes(fx::patches(16, 16)), fx::buildTiff({ifd}, {}));
        MemorySource source(jpeg.constData(), jpeg.size());
        JpegSegments segments(source);
        JpegSegment s;
        QVERIFY(segments.next(&s));
        QCOMPARE(s.marker, uchar(0xE1));
        // Offsets point at the marker's 0xFF byte, here right after the two bytes of the start of
        // image.
        QCOMPARE(s.offset, 2LL);
        qint64 tiffAt = 0, tiffLength = 0;
        QVERIFY(segments.exifTiff(s, &tiffAt, &tiffLength));
        // The TIFF begins after the marker and length (4 bytes) and the "Exif" signature with its
        // two zeros (6 bytes): 2 + 4 + 6 = 12.
        QCOMPARE(tiffAt, 2LL + 4 + 6);
        // tiffAt counts from the start of the JPEG, while the TIFF reader wants a place in the
        // source; the two agree here only because the base is 0.
        TiffReader tiff(source, segments.sourceOffset(tiffAt), tiffLength);
        QVERIFY(tiff.readHeader());
        TiffDirectory d;
        QVERIFY(tiff.readDirectory(tiff.firstDirectory(), &d));
        quint64 orientation = 0;
        QVERIFY(tiff.readUnsigned(d, tifftag::Orientation, &orientation));
        QCOMPARE(orientation, quint64(6));
        QByteArray data;
        QVERIFY(segments.readData(s, 1000, &data));
        QVERIFY(data.startsWith(QByteArray("Exif\0\0", 6)));
        // The data is longer than 10 bytes, the signature and the TIFF header alone taking 14, so
        // the read is refused rather than shortened.
        QVERIFY(!segments.readData(s, 10, &data));
        // The encoder's APP0 that follows is no EXIF.
        QVERIFY(segments.next(&s));
        QVERIFY(!segments.exifTiff(s, &tiffAt, &tiffLength));
    }

    void builtStreams_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("markers");
        QTest::addColumn<JpegSegments::Stop>("stop");
        QTest::addColumn<qint64>("position");
        using Stop = JpegSegments::Stop;
        const QByteArray soi("\xff\xd8", 2);
        const QByteArray app0 = segment(0xE0, "JFIF");
        const QByteArray sof = segment(0xC0, QByteArray::fromHex("0800100020030111001111001111 00"));
        const QByteArray sos = segment(0xDA, QByteArray::fromHex("01 0100 00 3f 00"));
        // D0 and 01 carry no length and are stepped over without being handed out. The position is
        // 2 + 3 + 8 + 4 + 40 + 19 + 10 = 86, just behind the scan header and before "scan".
        QTest::newRow("fill bytes and lone markers")
            << soi + "\xff\xff\xff" + app0 + QByteArray("\xff\xd0\xff\x01", 4) + QByteArray(40, '\xff') + sof + sos
                   + "scan"
            << "E0 C0 DA" << Stop::StartOfScan << qint64(2 + 3 + app0.size() + 4 + 40 + sof.size() + sos.size());
        // The end marker is consumed, so the position is 2 + 8 + 2 = 12, but it is not listed, and
        // the frame behind it is never reached.
        QTest::newRow("end of image before a scan")
            << soi + app0 + "\xff\xd9" + sof << "E0" << Stop::EndOfImage << qint64(2 + app0.size() + 2);
        QTest::newRow("no jpeg") << QByteArray("\xff\xd9\xff\xd8", 4) << "" << Stop::NotJpeg << 0LL;
        QTest::newRow("one byte") << QByteArray("\xff", 1) << "" << Stop::NotJpeg << 0LL;
        QTest::newRow("garbage between segments") << soi + app0 + "x" + sof << "E0" << Stop::Malformed
                                                  << qint64(2 + app0.size());
        // A length counts its own two bytes, so anything below 2 is impossible. The position stays
        // at the marker that failed.
        QTest::newRow("length 1") << soi + QByteArray("\xff\xe0\x00\x01", 4) + sof << "" << Stop::Malformed << 2LL;
        QTest::newRow("second start of image") << soi + soi + sof << "" << Stop::Malformed << 2LL;
        QTest::newRow("stuffed zero as marker") << soi + QByteArray("\xff\x00", 2) << "" << Stop::Malformed << 2LL;
        // The segment is handed out on the strength of its header; the cut is reported only when
        // the walk goes on. The position is where the segment claims to end, 2 + 4 + 65520 - 2 =
        // 65524, far beyond the bytes there are.
        QTest::newRow("length past the end") << soi + QByteArray("\xff\xe1\xff\xf0", 4) << "E1" << Stop::CutShort
                                             << qint64(2 + 4 + 0xfff0 - 2);
        // Fill without a marker behind it does not move the position, which stays at 2, where the
        // fill began.
        QTest::newRow("ends after fill") << soi + QByteArray(100, '\xff') << "" << Stop::CutShort << 2LL;
    }

    void builtStreams()
    {
        QFETCH(QByteArray, bytes);
        const Walk w = walk(bytes);
        QTEST(markers(w), "markers");
        QTEST(w.stop, "stop");
        QTEST(w.position, "position");
    }

    // Cut at every byte: the segments handed out are the whole walk's first
    // ones, and the walk ends cut short (or at the scan, once its header is
    // in), never reading past the bytes.
    void cutAtEveryByte()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::shorts(274, {3})};
        const QByteArray jpeg = fx::jpegWithExifBlock(fx::jpegBytes(fx::patches(24, 16)), fx::buildTiff({ifd}, {}));
        const Walk whole = walk(jpeg);
        QCOMPARE(whole.stop, JpegSegments::Stop::StartOfScan);
        // The last round, with n equal to the size, is the uncut JPEG.
        for (int n = 0; n <= jpeg.size(); ++n) {
            const QByteArray cut = jpeg.left(n);
            const Walk w = walk(cut);
            // Also keeps the index into the whole walk's segments in range below.
            QVERIFY(w.segments.size() <= whole.segments.size());
            for (size_t i = 0; i < w.segments.size(); ++i) {
                QCOMPARE(w.segments[i].marker, whole.segments[i].marker);
                QCOMPARE(w.segments[i].offset, whole.segments[i].offset);
                // The length is the one the header declares, so it must match even where the cut
                // falls inside the segment's data.
                QCOMPARE(w.segments[i].dataLength, whole.segments[i].dataLength);
            }
            // Fewer than two bytes cannot hold the start of image, so these are no JPEG rather
            // than a short one.
            if (n < 2)
                QCOMPARE(w.stop, JpegSegments::Stop::NotJpeg);
            else if (w.segments.size() == whole.segments.size())
                QCOMPARE(w.stop, JpegSegments::Stop::StartOfScan);
            else
                QCOMPARE(w.stop, JpegSegments::Stop::CutShort);
        }
    }

    // A JPEG inside other bytes, as a raw's preview: offsets from its start,
    // the walk kept within its length.
    void baseAndLimit()
    {
        const QByteArray jpeg = fx::jpegBytes(fx::patches(20, 10));
        const QByteArray around = QByteArray(1000, 'r') + jpeg + QByteArray(10, 'r');
        MemorySource source(around.constData(), around.size());
        const Walk inside = walk(source, 1000, jpeg.size());
        QCOMPARE(inside.stop, JpegSegments::Stop::StartOfScan);
        QCOMPARE(inside.segments.front().offset, 2LL);
        // The source goes on well past these 30 bytes, so only the limit can have cut the walk
        // short.
        const Walk clipped = walk(source, 1000, 30);
        QCOMPARE(clipped.stop, JpegSegments::Stop::CutShort);
    }

    void readErrorIsNoEnd()
    {
        const QByteArray jpeg = fx::jpegBytes(fx::patches(20, 10));
        FailingSource source(jpeg, 40);
        const Walk w = walk(source);
        // A failed read must not pass for the end of the data: CutShort would blame the picture
        // for what the source did.
        QCOMPARE(w.stop, JpegSegments::Stop::ReadError);
    }
};

LQ_TEST_MAIN_CORE(TestJpegSegments)
#include "tst_jpegsegments.moc"
