// The one reader of TIFF directories: headers in both byte orders and
// BigTIFF, entries and their values wherever they lie, repeated tags read as
// libtiff reads them, directories cut short at every byte, chains that loop
// or run on, sub-directories, and reads kept to the pieces asked for.

#include "lqtest.h"

#include "bytesourcefixtures.h"
#include "exiffixtures.h"

#include "picturefile/tiffreader.h"

#include <QtTest>

#include <vector>

using namespace bytesourcefixtures;
namespace fx = exiffixtures;

namespace {

QByteArray be16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xff);
}

QByteArray be32(quint32 v)
{
    return be16(quint16(v >> 16)) + be16(quint16(v & 0xffff));
}

QByteArray le64(quint64 v)
{
    return fx::le32(quint32(v)) + fx::le32(quint32(v >> 32));
}

// Every directory a walk visits, in order.
std::vector<TiffDirectory> walkAll(ByteSource& source, bool* ok = nullptr)
{
    std::vector<TiffDirectory> seen;
    TiffReader reader(source);
    const bool walked = reader.walk([&](const TiffDirectory& d) {
        seen.push_back(d);
        return true;
    });
    if (ok)
        *ok = walked;
    return seen;
}

quint64 first(TiffReader& reader, const TiffDirectory& d, quint16 tag)
{
    quint64 v = 0;
    return reader.readUnsigned(d, tag, &v) ? v : ~quint64(0);
}

} // namespace

class TestTiffReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void header_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("bigTiff");
        QTest::addColumn<quint64>("firstDirectory");
        QTest::newRow("little-endian") << QByteArray("II*\0\x10\0\0\0", 8) << true << false << false << quint64(16);
        QTest::newRow("big-endian") << QByteArray("MM\0*\0\0\x01\0", 8) << true << true << false << quint64(256);
        QTest::newRow("bigtiff") << (QByteArray("II+\0\x08\0\0\0", 8) + le64(0x100000010ULL)) << true << false << true
                                 << quint64(0x100000010ULL);
        QTest::newRow("bigtiff, other offset size") << (QByteArray("II+\0\x04\0\0\0", 8) + le64(16)) << false << false
                                                    << false << quint64(0);
        QTest::newRow("bigtiff cut short") << QByteArray("MM\0+\0\x08\0\0\0\0", 10) << false << false << false
                                           << quint64(0);
        QTest::newRow("version 41") << QByteArray("II)\0\x08\0\0\0", 8) << false << false << false << quint64(0);
        QTest::newRow("mixed marks") << QByteArray("IM*\0\x08\0\0\0", 8) << false << false << false << quint64(0);
        QTest::newRow("cut short") << QByteArray("II*\0\x08\0\0", 7) << false << false << false << quint64(0);
    }

    void header()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        MemorySource source(bytes.constData(), bytes.size());
        TiffReader reader(source);
        QCOMPARE(reader.readHeader(), ok);
        if (!ok) {
            QVERIFY(!reader.error().isEmpty());
            return;
        }
        QTEST(reader.bigEndian(), "bigEndian");
        QTEST(reader.bigTiff(), "bigTiff");
        QTEST(reader.firstDirectory(), "firstDirectory");
    }

    // Values inline and out of line, of each integer type, in each byte
    // order and in BigTIFF.
    void values()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::longs(256, {70000}), fx::shorts(257, {480}), fx::shorts(258, {8, 16, 32}),
                       fx::bytes(277, {3}), fx::ascii(271, "Maker with a long name"),
                       fx::rationals(282, {300.0}), fx::srationals(37380, {-0.5}),
                       fx::rawEntry(33434, 8 /* SSHORT */, 1, 0xfffe)};
        const QByteArray le = fx::buildTiff({ifd}, {});
        MemorySource source(le.constData(), le.size());
        TiffReader reader(source);
        QVERIFY(reader.readHeader());
        TiffDirectory d;
        QVERIFY2(reader.readDirectory(reader.firstDirectory(), &d), qPrintable(reader.error()));
        QCOMPARE(int(d.entries.size()), 8);
        QCOMPARE(d.next, quint64(0));
        QCOMPARE(first(reader, d, 256), quint64(70000));
        QCOMPARE(first(reader, d, 257), quint64(480));
        QCOMPARE(first(reader, d, 277), quint64(3));
        std::vector<quint64> bits;
        QVERIFY(reader.readUnsigneds(*d.find(258), 8, &bits));
        QCOMPARE(bits, (std::vector<quint64>{8, 16, 32}));
        QVERIFY(!reader.readUnsigneds(*d.find(258), 2, &bits));
        quint64 v = 0;
        QVERIFY(!reader.readUnsigned(*d.find(258), 3, &v));
        QVERIFY(!reader.readUnsigned(*d.find(33434), 0, &v)); // negative
        QVERIFY(!reader.readUnsigned(*d.find(271), 0, &v));   // text
        QByteArray text;
        QVERIFY(reader.readBytes(*d.find(271), 64, &text));
        QCOMPARE(text, QByteArray("Maker with a long name\0", 23));
        QVERIFY(!reader.readBytes(*d.find(271), 10, &text));
        qint64 num = 0, den = 0;
        QVERIFY(reader.readRational(*d.find(282), 0, &num, &den));
        QCOMPARE(num, 3000000LL);
        QCOMPARE(den, 10000LL);
        QVERIFY(reader.readRational(*d.find(37380), 0, &num, &den));
        QCOMPARE(num, -5000LL);

        // Big-endian: width as SHORT, height as LONG, bits per sample out of
        // line.
        QByteArray mm("MM\0*\0\0\0\x08", 8);
        mm += be16(3);
        mm += be16(256) + be16(3) + be32(1) + be16(0x123) + be16(0);
        mm += be16(257) + be16(4) + be32(1) + be32(0x45678);
        mm += be16(258) + be16(3) + be32(3) + be32(8 + 2 + 36 + 4);
        mm += be32(0);
        mm += be16(8) + be16(8) + be16(16);
        MemorySource mmSource(mm.constData(), mm.size());
        TiffReader mmReader(mmSource);
        QVERIFY(mmReader.readHeader());
        QVERIFY(mmReader.readDirectory(8, &d));
        QCOMPARE(first(mmReader, d, 256), quint64(0x123));
        QCOMPARE(first(mmReader, d, 257), quint64(0x45678));
        QVERIFY(mmReader.readUnsigneds(*d.find(258), 3, &bits));
        QCOMPARE(bits, (std::vector<quint64>{8, 8, 16}));

        // BigTIFF: LONG8 inline, SHORTs out of line, a next directory.
        QByteArray big("II+\0\x08\0\0\0", 8);
        big += le64(16) + le64(2);
        big += fx::le16(256) + fx::le16(16) + le64(1) + le64(5000000000ULL);
        big += fx::le16(258) + fx::le16(3) + le64(5) + le64(16 + 8 + 40 + 8);
        big += le64(12345);
        big += fx::le16(1) + fx::le16(2) + fx::le16(3) + fx::le16(4) + fx::le16(5);
        MemorySource bigSource(big.constData(), big.size());
        TiffReader bigReader(bigSource);
        QVERIFY(bigReader.readHeader());
        QVERIFY(bigReader.readDirectory(16, &d));
        QCOMPARE(first(bigReader, d, 256), quint64(5000000000ULL));
        QVERIFY(bigReader.readUnsigneds(*d.find(258), 5, &bits));
        QCOMPARE(bits, (std::vector<quint64>{1, 2, 3, 4, 5}));
        QCOMPARE(d.next, quint64(12345));
    }

    // libtiff keeps the first of a repeated tag: so does find(), and the
    // repeat is told.
    void repeatedTagReadFirst()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::longs(256, {30000}), fx::longs(257, {30000}), fx::longs(256, {16}),
                       fx::longs(257, {16})};
        const QByteArray bytes = fx::buildTiff({ifd}, {});
        MemorySource source(bytes.constData(), bytes.size());
        TiffReader reader(source);
        QVERIFY(reader.readHeader());
        TiffDirectory d;
        QVERIFY(reader.readDirectory(8, &d));
        QCOMPARE(first(reader, d, 256), quint64(30000));
        QCOMPARE(first(reader, d, 257), quint64(30000));
        QVERIFY(d.repeats(256));
        QCOMPARE(d.count(257), 2);
        QVERIFY(!d.repeats(258));
    }

    // Cut at every byte: never a read past the bytes, the whole entries
    // before the cut kept, and the directory told cut short.
    void cutAtEveryByte()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::longs(256, {640}), fx::longs(257, {480}), fx::shorts(274, {6}),
                       fx::ascii(271, "A maker's name")};
        const QByteArray whole = fx::buildTiff({ifd}, {});
        const int directoryEnd = 8 + 2 + 4 * 12 + 4;
        for (int n = 0; n < whole.size(); ++n) {
            const QByteArray cut = whole.left(n);
            MemorySource source(cut.constData(), cut.size());
            TiffReader reader(source);
            if (n < 8) {
                QVERIFY(!reader.readHeader());
                continue;
            }
            QVERIFY(reader.readHeader());
            TiffDirectory d;
            const bool ok = reader.readDirectory(8, &d);
            QCOMPARE(ok, n >= directoryEnd);
            QCOMPARE(d.cutShort, n < directoryEnd);
            const int entries = n < 10 ? 0 : std::min(4, (n - 10) / 12);
            QCOMPARE(int(d.entries.size()), entries);
            // Entries are sorted by tag: the orientation comes last.
            if (entries == 4) {
                QCOMPARE(first(reader, d, 274), quint64(6));
                QByteArray text;
                QCOMPARE(reader.readBytes(*d.find(271), 100, &text), n >= directoryEnd + 15);
            }
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("offset");
        QByteArray header("II*\0\x08\0\0\0", 8);
        QTest::newRow("offset in the header") << header + QByteArray(20, '\0') << quint64(4);
        QTest::newRow("offset past the bytes") << header + QByteArray(20, '\0') << quint64(1000);
        QTest::newRow("offset past 2^63") << header + QByteArray(20, '\0') << quint64(0xfffffffffffffff0ULL);
        QByteArray big("II+\0\x08\0\0\0", 8);
        big += le64(16) + le64(70000) + QByteArray(64, '\0');
        QTest::newRow("bigtiff, 70000 entries") << big << quint64(16);
        QByteArray manyClaimed = header + fx::le16(65535) + QByteArray(24, '\0');
        QTest::newRow("65535 entries claimed, 2 there") << manyClaimed << quint64(8);
    }

    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, offset);
        MemorySource memory(bytes.constData(), bytes.size());
        CountingSource source(memory);
        TiffReader reader(source);
        QVERIFY(reader.readHeader());
        TiffDirectory d;
        QVERIFY(!reader.readDirectory(offset, &d));
        QVERIFY(!reader.error().isEmpty());
        // Never more asked than a few pieces of what is there.
        QVERIFY2(source.bytes <= bytes.size() + 16, qPrintable(QString::number(source.bytes)));
    }

    // Values whose offsets or counts point past the bytes, or wrap.
    void valuesPastTheBytes()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::rawEntry(258, 3, 3, 5000), fx::rawEntry(273, 4, 0x40000000, 0xfffffff0),
                       fx::rawEntry(282, 5, 1, 0xffffffff), fx::rawEntry(999, 77, 1, 0)};
        const QByteArray bytes = fx::buildTiff({ifd}, {});
        MemorySource source(bytes.constData(), bytes.size());
        TiffReader reader(source);
        QVERIFY(reader.readHeader());
        TiffDirectory d;
        QVERIFY(reader.readDirectory(8, &d));
        quint64 v = 0;
        std::vector<quint64> all;
        QByteArray raw;
        qint64 num = 0, den = 0;
        QVERIFY(!reader.readUnsigned(*d.find(258), 0, &v));
        QVERIFY(!reader.readUnsigned(*d.find(273), 0x3fffffff, &v));
        QVERIFY(!reader.readUnsigneds(*d.find(273), 1u << 30, &all));
        QVERIFY(!reader.readBytes(*d.find(273), qint64(1) << 40, &raw));
        QVERIFY(!reader.readRational(*d.find(282), 0, &num, &den));
        quint64 size = 0;
        QVERIFY(!d.find(999)->byteSize(&size)); // unknown type
        QVERIFY(!reader.readBytes(*d.find(999), 100, &raw));
    }

    // The walk: IFD 0, its SubIFDs, Exif (with its Interoperability) and
    // GPS before IFD 1; each directory once, however often it is pointed to.
    void walkVisitsEachDirectoryOnce()
    {
        fx::TiffIfd ifd0, ifd1, sub0, sub1, exif, gps, interop;
        ifd0.entries = {fx::longs(256, {100}), fx::ifdPointer(34665, 4), fx::ifdPointer(34853, 5),
                        fx::longs(330, {0, 0})};
        ifd0.next = 1;
        ifd1.entries = {fx::longs(513, {0}), fx::longs(514, {0}), fx::ifdPointer(34665, 4)}; // Exif again
        sub0.entries = {fx::longs(254, {0})};
        sub1.entries = {fx::longs(254, {1})};
        sub1.next = 0; // a loop back to IFD 0
        exif.entries = {fx::ifdPointer(40965, 6)};
        gps.entries = {fx::bytes(0, {2, 3, 0, 0})};
        interop.entries = {fx::ascii(1, "R98")};
        QByteArray bytes = fx::buildTiff({ifd0, ifd1, sub0, sub1, exif, gps, interop}, {});
        // SubIFDs' offsets, filled in by hand: IFDs are laid out in order.
        const quint32 sizes[] = {2 + 4 * 12 + 4, 2 + 3 * 12 + 4, 2 + 12 + 4, 2 + 12 + 4};
        const quint32 sub0At = 8 + sizes[0] + sizes[1], sub1At = sub0At + sizes[2];
        MemorySource probe(bytes.constData(), bytes.size());
        TiffReader r(probe);
        QVERIFY(r.readHeader());
        TiffDirectory d0;
        QVERIFY(r.readDirectory(8, &d0));
        const quint64 subValues = d0.find(330)->valueOffset;
        bytes.replace(int(subValues), 4, fx::le32(sub0At));
        bytes.replace(int(subValues) + 4, 4, fx::le32(sub1At));

        MemorySource source(bytes.constData(), bytes.size());
        bool ok = false;
        const std::vector<TiffDirectory> seen = walkAll(source, &ok);
        QVERIFY(ok);
        QStringList order;
        for (const TiffDirectory& d : seen)
            order << QStringLiteral("%1/%2/%3").arg(int(d.kind)).arg(d.index).arg(d.depth);
        // Main 0, Sub 0 and 1, Exif, its Interoperability, GPS, Main 1.
        QCOMPARE(order.join(' '), QStringLiteral("0/0/0 1/0/1 1/1/1 2/0/1 4/0/2 3/0/1 0/1/0"));
        QCOMPARE(seen.at(1).parent, quint64(8));
        QCOMPARE(seen.at(6).find(513) != nullptr, true);
    }

    // An Exif or GPS pointer is the entry's first value wherever the entry
    // puts it: given as two LONGs (or IFDs) its values lie outside the
    // entry, and the offset there, not the field, is the directory's.
    void pointerTakenAsItStands_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("count");
        for (int tag : {34665, 34853}) {
            const char* name = tag == 34665 ? "exif" : "gps";
            QTest::addRow("%s, one LONG", name) << tag << 4 << 1;
            QTest::addRow("%s, two LONGs", name) << tag << 4 << 2;
            QTest::addRow("%s, three IFDs", name) << tag << 13 << 3;
            QTest::addRow("%s, four UNDEFINED bytes", name) << tag << 7 << 4;
        }
    }
    void pointerTakenAsItStands()
    {
        QFETCH(int, tag);
        QFETCH(int, type);
        QFETCH(int, count);
        // Header, IFD 0 (one entry) at 8, the pointer's values at 26, the
        // directory at 40.
        const quint32 valuesAt = 26, directoryAt = 40;
        const bool inlineValue = count * (type == 7 ? 1 : 4) <= 4;
        QByteArray bytes = fx::tiffHeader(8);
        bytes += fx::directoryAt(8, {fx::rawEntry(quint16(tag), quint16(type), quint32(count),
                                                  inlineValue ? directoryAt : valuesAt)});
        QCOMPARE(bytes.size(), int(valuesAt));
        bytes += fx::le32(directoryAt) + fx::le32(0) + fx::le32(0) + fx::le16(0);
        QCOMPARE(bytes.size(), int(directoryAt));
        bytes += fx::directoryAt(directoryAt, {fx::longs(33434, {250})});
        MemorySource source(bytes.constData(), bytes.size());
        const std::vector<TiffDirectory> seen = walkAll(source);
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(seen.at(1).offset, quint64(directoryAt));
        QCOMPARE(seen.at(1).kind, tag == 34665 ? TiffDirectoryKind::Exif : TiffDirectoryKind::Gps);
        QVERIFY(seen.at(1).find(33434));
    }

    void walkEndsLoopsAndLongChains()
    {
        // A chain of 1000 directories, each pointing at the next, the last
        // back at the first.
        const int n = 1000;
        QByteArray bytes("II*\0\x08\0\0\0", 8);
        for (int i = 0; i < n; ++i) {
            bytes += fx::le16(1) + fx::le16(254) + fx::le16(4) + fx::le32(1) + fx::le32(quint32(i));
            bytes += fx::le32(i + 1 < n ? quint32(8 + (i + 1) * 18) : 8u);
        }
        MemorySource source(bytes.constData(), bytes.size());
        QCOMPARE(int(walkAll(source).size()), TiffReader::MaxDirectories);

        // A directory whose next is itself, and an Exif pointing at itself.
        fx::TiffIfd self;
        self.entries = {fx::ifdPointer(34665, 0)};
        self.next = 0;
        const QByteArray loop = fx::buildTiff({self}, {});
        MemorySource loopSource(loop.constData(), loop.size());
        QCOMPARE(int(walkAll(loopSource).size()), 1);

        // The visitor stops it.
        int visits = 0;
        TiffReader reader(source);
        QVERIFY(reader.walk([&](const TiffDirectory&) { return ++visits < 3; }));
        QCOMPARE(visits, 3);
    }

    // A broken sub-directory is passed over; a broken IFD 0 fails the walk.
    void walkPassesOverBrokenSubDirectories()
    {
        fx::TiffIfd ifd0, ifd1;
        ifd0.entries = {fx::rawEntry(34665, 4, 1, 0x7ffffff0), fx::rawEntry(330, 4, 3, 0x7ffffff0)};
        ifd0.next = 1;
        ifd1.entries = {fx::longs(256, {1})};
        const QByteArray bytes = fx::buildTiff({ifd0, ifd1}, {});
        MemorySource source(bytes.constData(), bytes.size());
        bool ok = false;
        const std::vector<TiffDirectory> seen = walkAll(source, &ok);
        QVERIFY(ok);
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(seen.at(1).index, 1);

        const QByteArray noIfd("II*\0\xf0\0\0\0", 8);
        MemorySource none(noIfd.constData(), noIfd.size());
        QVERIFY(walkAll(none, &ok).empty());
        QVERIFY(!ok);
    }

    // A TIFF inside other bytes (an EXIF segment): offsets from its start,
    // nothing read past its end.
    void baseAndLimit()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::shorts(274, {8}), fx::ascii(271, "Long enough to lie outside")};
        const QByteArray tiff = fx::buildTiff({ifd}, {});
        const QByteArray around = QByteArray(100, 'x') + tiff + QByteArray(50, 'y');
        MemorySource source(around.constData(), around.size());
        TiffReader reader(source, 100, tiff.size());
        QVERIFY(reader.readHeader());
        TiffDirectory d;
        QVERIFY(reader.readDirectory(reader.firstDirectory(), &d));
        QCOMPARE(first(reader, d, 274), quint64(8));
        QByteArray text;
        QVERIFY(reader.readBytes(*d.find(271), 100, &text));
        QVERIFY(text.startsWith("Long enough"));

        // The same limit one byte short of the text's end.
        TiffReader shortReader(source, 100, tiff.size() - 2);
        QVERIFY(shortReader.readHeader());
        QVERIFY(shortReader.readDirectory(shortReader.firstDirectory(), &d));
        QVERIFY(!shortReader.readBytes(*d.find(271), 100, &text));
    }

    // A 60 MB raw whose directories lie at its end: the walk reads them and
    // nothing else, in a few small pieces.
    void readsOnlyWhatItAsksFor()
    {
        const qint64 size = 60LL * 1024 * 1024;
        SparseSource sparse(size);
        const quint32 ifd0At = quint32(size - 4096), exifAt = quint32(size - 2048);
        QByteArray header("II*\0", 4);
        header += fx::le32(ifd0At);
        sparse.place(0, header);
        QByteArray ifd0 = fx::le16(2);
        ifd0 += fx::le16(256) + fx::le16(4) + fx::le32(1) + fx::le32(6000);
        ifd0 += fx::le16(34665) + fx::le16(4) + fx::le32(1) + fx::le32(exifAt);
        ifd0 += fx::le32(0);
        sparse.place(ifd0At, ifd0);
        QByteArray exif = fx::le16(1);
        exif += fx::le16(33434) + fx::le16(4) + fx::le32(1) + fx::le32(250);
        exif += fx::le32(0);
        sparse.place(exifAt, exif);
        CountingSource source(sparse);
        const std::vector<TiffDirectory> seen = walkAll(source);
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(seen.at(1).kind, TiffDirectoryKind::Exif);
        QVERIFY2(source.reads <= 8, qPrintable(QString::number(source.reads)));
        QVERIFY2(source.bytes <= 128, qPrintable(QString::number(source.bytes)));
    }

    // A read error is a failure, not an end of the bytes.
    void readErrorFails()
    {
        fx::TiffIfd ifd;
        ifd.entries = {fx::longs(256, {640}), fx::longs(257, {480})};
        const QByteArray bytes = fx::buildTiff({ifd}, {});
        FailingSource source(bytes, 20);
        TiffReader reader(source);
        QVERIFY(reader.readHeader());
        TiffDirectory d;
        QVERIFY(!reader.readDirectory(8, &d));
        QVERIFY(d.entries.empty());
    }
};

LQ_TEST_MAIN_CORE(TestTiffReader)
#include "tst_tiffreader.moc"
