// The orientation read from a picture's first bytes: JPEGs and TIFF-based
// raw files as cameras write them, heads cut short at every byte, and
// malformed structures that must give "none" without reading past the bytes.

#include "lqtest.h"

#include "picturefile/exiforientation.h"
#include "picturefile/jpegcodec.h"

#include "exiffixtures.h"
#include "thumbfixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

struct Entry
{
    quint16 tag;
    quint16 type;
    quint32 count;
    quint32 value;
};

void put16(QByteArray& b, bool little, quint16 v)
{
    if (little)
        b.append(char(v & 0xFF)).append(char(v >> 8));
    else
        b.append(char(v >> 8)).append(char(v & 0xFF));
}

void put32(QByteArray& b, bool little, quint32 v)
{
    if (little) {
        put16(b, true, quint16(v & 0xFFFF));
        put16(b, true, quint16(v >> 16));
    } else {
        put16(b, false, quint16(v >> 16));
        put16(b, false, quint16(v & 0xFFFF));
    }
}

// A TIFF structure: header, IFD 0 at `ifd` (zero bytes between), its
// entries, no next directory, then `tail` bytes.
QByteArray tiff(bool little, const QVector<Entry>& entries, quint32 ifd = 8, int tail = 0)
{
    QByteArray b(little ? "II" : "MM");
    put16(b, little, 42);
    put32(b, little, ifd);
    if (ifd > 8)
        b.append(QByteArray(int(ifd) - 8, '\0'));
    put16(b, little, quint16(entries.size()));
    for (const Entry& e : entries) {
        put16(b, little, e.tag);
        put16(b, little, e.type);
        put32(b, little, e.count);
        if (e.type == 3 && e.count == 1) {
            put16(b, little, quint16(e.value));
            put16(b, little, 0);
        } else {
            put32(b, little, e.value);
        }
    }
    put32(b, little, 0);
    b.append(QByteArray(tail, '\x5A'));
    return b;
}

Entry orientationEntry(int value)
{
    return {0x0112, 3, 1, quint32(value)};
}

// Entries a camera writes around the orientation (make, model, resolution).
QVector<Entry> cameraEntries(int orientation)
{
    return {{0x010F, 2, 6, 200}, {0x0110, 2, 10, 206}, orientationEntry(orientation), {0x011A, 5, 1, 216},
            {0x011B, 5, 1, 224}, {0x0128, 3, 1, 2}, {0x0132, 2, 20, 232}};
}

QByteArray segment(quint8 marker, const QByteArray& payload)
{
    QByteArray b;
    b.append(char(0xFF)).append(char(marker));
    put16(b, false, quint16(payload.size() + 2));
    return b + payload;
}

QByteArray exifSegment(const QByteArray& tiffBytes)
{
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiffBytes);
}

// A real picture with `segments` put in right behind its start of image.
QByteArray jpegWith(const QByteArray& segments)
{
    const QByteArray picture = thumbfixtures::jpegBytes(64, 48);
    return picture.left(2) + segments + picture.mid(2);
}

} // namespace

class TestExifOrientation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheTag_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("jpeg, exif first, %d", o) << jpegWith(exifSegment(tiff(true, cameraEntries(o), 8, 9000)))
                                                     << o;
        QTest::newRow("jpeg, big-endian exif") << jpegWith(exifSegment(tiff(false, cameraEntries(6)))) << 6;
        QTest::newRow("jpeg, JFIF before exif")
            << jpegWith(segment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14))
                        + exifSegment(tiff(true, cameraEntries(8))))
            << 8;
        QTest::newRow("jpeg, XMP before exif")
            << jpegWith(segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 34))
                        + exifSegment(tiff(true, cameraEntries(6))))
            << 6;
        QTest::newRow("jpeg, IFD 0 further in") << jpegWith(exifSegment(tiff(true, cameraEntries(3), 40))) << 3;
        QTest::newRow("raw, little-endian") << tiff(true, cameraEntries(6), 8, 5000) << 6;
        QTest::newRow("raw, big-endian, tag last")
            << tiff(false, QVector<Entry>(25, Entry{0x0100, 4, 1, 6000}) << orientationEntry(8), 8, 5000) << 8;
        // None, or nothing EXIF defines.
        QTest::newRow("jpeg without exif") << thumbfixtures::jpegBytes(64, 48) << 0;
        QTest::newRow("exif without the tag") << jpegWith(exifSegment(tiff(true, {{0x010F, 2, 6, 200}}))) << 0;
        QTest::newRow("value 0") << jpegWith(exifSegment(tiff(true, cameraEntries(0)))) << 0;
        QTest::newRow("value 9") << jpegWith(exifSegment(tiff(true, cameraEntries(9)))) << 0;
        QTest::newRow("tag as a LONG") << jpegWith(exifSegment(tiff(true, {{0x0112, 4, 1, 6}}))) << 0;
        QTest::newRow("tag with no value") << jpegWith(exifSegment(tiff(true, {{0x0112, 3, 0, 6}}))) << 0;
        // Malformed: nothing read past the bytes, no answer made up.
        QTest::newRow("IFD 0 inside the header") << tiff(true, cameraEntries(6), 4) << 0;
        QByteArray farIfd = tiff(true, cameraEntries(6));
        farIfd[4] = char(0xF0);
        QTest::newRow("IFD 0 past the end") << farIfd << 0;
        QByteArray manyEntries = tiff(true, {orientationEntry(6)});
        manyEntries[8] = char(0xFF);
        manyEntries[9] = char(0xFF);
        manyEntries.chop(4 + 12);
        QTest::newRow("more entries than bytes") << manyEntries << 0;
        QTest::newRow("exif after the frame header")
            << QByteArray("\xFF\xD8", 2) + segment(0xC0, QByteArray("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9))
                   + exifSegment(tiff(true, cameraEntries(6)))
            << 0;
        QTest::newRow("exif segment without its zero bytes")
            << jpegWith(segment(0xE1, QByteArray("ExifXX", 6) + tiff(true, cameraEntries(6)))) << 0;
        QTest::newRow("segment length below two")
            << QByteArray("\xFF\xD8\xFF\xE1\x00\x01", 6) + exifSegment(tiff(true, cameraEntries(6))) << 0;
        QTest::newRow("no marker where one belongs")
            << QByteArray("\xFF\xD8\x00", 3) + exifSegment(tiff(true, cameraEntries(6))) << 0;
        QTest::newRow("neither JPEG nor TIFF") << QByteArray("\0\0\0\x14" "ftypqt  ", 12) + QByteArray(100, '\0') << 0;
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void readsTheTag()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, orientation);
        // Copied to a buffer of its own size, so that a read past it is
        // caught by the address sanitizer.
        std::unique_ptr<uchar[]> exact(new uchar[size_t(qMax(1, bytes.size()))]);
        std::memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
        QCOMPARE(exiforientation::fromHead(exact.get(), bytes.size()), orientation);
        // The decoder reads the same tag from a whole JPEG (1 for none).
        jpegcodec::FrameInfo info;
        if (jpegcodec::scanFrame(exact.get(), bytes.size(), &info))
            QCOMPARE(info.orientation, orientation == 0 ? 1 : orientation);
    }

    // A head cut short anywhere: no answer before the tag's value is in the
    // bytes, the right one from there on, and never a read past the cut.
    void headsCutShort_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("tagEnd"); // bytes up to the end of the orientation entry
        const QByteArray exifTiff = tiff(true, cameraEntries(6), 8, 9000);
        const QByteArray jfif = segment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
        // SOI, JFIF, the EXIF segment's marker, length and "Exif\0\0", then
        // the header, count and two entries before the orientation's.
        QTest::newRow("jpeg") << jpegWith(jfif + exifSegment(exifTiff))
                              << 2 + jfif.size() + 4 + 6 + 8 + 2 + 3 * 12;
        QTest::newRow("raw") << tiff(false, cameraEntries(6), 8, 3000) << 8 + 2 + 3 * 12;
    }

    void headsCutShort()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, tagEnd);
        for (int n = 0; n <= qMin(bytes.size(), 12000); ++n) {
            std::unique_ptr<uchar[]> head(new uchar[size_t(qMax(1, n))]);
            std::memcpy(head.get(), bytes.constData(), size_t(n));
            const int read = exiforientation::fromHead(head.get(), n);
            QVERIFY2(read == (n >= tagEnd ? 6 : 0), qPrintable(QStringLiteral("%1 bytes: %2").arg(n).arg(read)));
        }
    }

    void fromFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("side.jpg"));
        QVERIFY(thumbfixtures::writeFile(path, jpegWith(exifSegment(tiff(true, cameraEntries(8), 8, 60000)))));
        QCOMPARE(exiforientation::fromFile(path), 8);
        // A TIFF whose writer put its first directory at its end, far past
        // any head a reader might take: the tag is read where it lies.
        const quint32 ifd0 = 3u << 20;
        const QString far = dir.filePath(QStringLiteral("far.tif"));
        QVERIFY(thumbfixtures::writeFile(far, exiffixtures::tiffHeader(ifd0) + QByteArray(int(ifd0) - 8, '\0')
                                                   + exiffixtures::directoryAt(ifd0, {exiffixtures::shorts(0x0112, {6})})));
        QCOMPARE(exiforientation::fromFile(far), 6);
        QCOMPARE(exiforientation::fromFile(dir.filePath(QStringLiteral("missing.jpg"))), 0);
        QCOMPARE(exiforientation::fromFile(dir.path()), 0);
    }
};

LQ_TEST_MAIN(TestExifOrientation)
#include "tst_exiforientation.moc"
