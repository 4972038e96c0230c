// The size a picture's header declares, read before any decoder sees the
// bytes, for every format the program decodes, and the one bound they are
// all held to.
#include "lqtest.h"

#include "claimfixtures.h"

#include "picturereader/imagefiles.h"
#include "picturefile/jpegcodec.h"
#include "picturereader/picturesize.h"

#include <algorithm>
#include <vector>

using namespace claimfixtures;
using picturesize::Format;

// Lets Format be a column type: addColumn<Format> and QFETCH carry the value in a QVariant, which
// needs the type declared to Qt's meta-type system. The macro has to stand at global scope and
// before the first use below.
Q_DECLARE_METATYPE(picturesize::Format)

class TestPictureSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is a complete header with the size it states. declaredSize also cuts every row at
    // each byte, so a long row costs one read per byte: keep new ones small.
    void declaredSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Format>("format");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        const cv::Mat img = patches(40, 30);
        cv::Mat grey;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        QTest::newRow("jpeg") << jpegBytes(img) << Format::Jpeg << 40LL << 30LL;
        QTest::newRow("png") << encoded(".png", img) << Format::Png << 40LL << 30LL;
        // Headers that merely claim a size let large numbers be tested without making the picture,
        // since the size is read from the header and no pixels are decoded.
        QTest::newRow("png claiming 30000x30000") << pngClaiming(30000, 30000) << Format::Png << 30000LL << 30000LL;
        QTest::newRow("tiff") << encoded(".tiff", img) << Format::Tiff << 40LL << 30LL;
        QTest::newRow("tiff, grey") << encoded(".tiff", grey) << Format::Tiff << 40LL << 30LL;
        QTest::newRow("tiff claiming") << tiffClaiming(30000, 20000) << Format::Tiff << 30000LL << 20000LL;
        {
            // Big-endian, sizes as SHORT.
            QByteArray mm("MM\0*\0\0\0\x08\0\x02", 10);
            // Tag 256 (width), type 3 (SHORT), count 1. A SHORT sits in the first two bytes of the
            // four-byte value field, so in big-endian order 01 23 00 00 is 0x123, or 291. Read as
            // a 32-bit number it would be 0x01230000.
            mm += QByteArray::fromHex("0100000300000001") + QByteArray::fromHex("01230000");
            mm += QByteArray::fromHex("0101000300000001") + QByteArray::fromHex("00450000");
            // The offset of the next directory: zero ends the chain.
            mm += QByteArray(4, '\0');
            QTest::newRow("tiff, big-endian") << mm << Format::Tiff << 0x123LL << 0x45LL;
            // BigTIFF, sizes as LONG8.
            QByteArray big("II+\0\x08\0\0\0", 8);
            // BigTIFF offsets take eight bytes, written here as two 32-bit halves: the directory
            // starts at byte 16, right after this header. Its entry count, on the next line, is
            // eight bytes wide too.
            big += le32(16) + le32(0);
            big += QByteArray::fromHex("0200000000000000");
            // An entry is 20 bytes here instead of 12: tag 256, type 16 (LONG8), an eight-byte
            // count of 1, then an eight-byte value. 2c 01 is 0x012c, 300; the height's c8 is 200.
            big += QByteArray::fromHex("000110000100000000000000") + QByteArray::fromHex("2c01000000000000");
            big += QByteArray::fromHex("010110000100000000000000") + QByteArray::fromHex("c800000000000000");
            big += QByteArray(8, '\0');
            QTest::newRow("bigtiff") << big << Format::Tiff << 300LL << 200LL;
        }
        // The tile is larger than the picture, as TIFF tile sides are multiples of 16. The size
        // expected is the picture's 40x30, not the tile's 48x32.
        QTest::newRow("tiff, tiled") << tiffWithOneTile(40, 30, 48, 32, 48 * 32 * 3) << Format::Tiff << 40LL << 30LL;
        QTest::newRow("webp, lossy") << encoded(".webp", img, {cv::IMWRITE_WEBP_QUALITY, 80}) << Format::WebP << 40LL
                                     << 30LL;
        // OpenCV takes a WebP quality above 100 as a request for lossless, which puts the size in
        // a different chunk with a different layout from the lossy row's.
        QTest::newRow("webp, lossless") << encoded(".webp", img, {cv::IMWRITE_WEBP_QUALITY, 101}) << Format::WebP
                                        << 40LL << 30LL;
        QTest::newRow("webp, lossless claiming") << webpLosslessClaiming(16000, 12000) << Format::WebP << 16000LL
                                                 << 12000LL;
        QTest::newRow("webp, extended") << webpExtendedClaiming(20000, 15000) << Format::WebP << 20000LL << 15000LL;
        QTest::newRow("bmp") << encoded(".bmp", img) << Format::Bmp << 40LL << 30LL;
        // A negative BMP height means the rows are stored from the top down. The size is its
        // absolute value, so -30 has to come back as 30.
        QTest::newRow("bmp, top down") << bmpClaiming(40, -30) << Format::Bmp << 40LL << 30LL;
        {
            QByteArray core("BM", 2);
            // The 14-byte file header followed by the old 12-byte info header, so the pixels start
            // at 26. Width and height are 16-bit in this header: 50 00 is 80 and 3c 00 is 60,
            // followed by one plane and 24 bits a pixel.
            core += le32(26 + 64) + le32(0) + le32(26) + le32(12);
            core += QByteArray::fromHex("50003c00") + QByteArray::fromHex("01001800");
            QTest::newRow("bmp, core header") << core + QByteArray(64, '\0') << Format::Bmp << 80LL << 60LL;
        }
        QTest::newRow("ppm") << encoded(".ppm", img) << Format::Pnm << 40LL << 30LL;
        QTest::newRow("pgm") << encoded(".pgm", grey) << Format::Pnm << 40LL << 30LL;
        // Comments may stand before the width as well as between the two numbers, and neither may
        // be taken for a number or end the search for one.
        QTest::newRow("pnm with comments") << pnmClaiming("P6\n# made by hand\n 640 # wide\n480\n255\n")
                                           << Format::Pnm << 640LL << 480LL;
    }

    // The size as the header states it; every shorter piece of the header is
    // no size at all, never a read past its end.
    void declaredSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Format, format);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QVERIFY(!bytes.isEmpty());
        picturesize::Declared d;
        QVERIFY(picturesize::read(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &d));
        QCOMPARE(d.format, format);
        QCOMPARE(d.width, width);
        QCOMPARE(d.height, height);

        // Cut at every byte, each piece in a buffer of its own length, so the
        // address sanitizer sees any read past it.
        int firstWhole = -1;
        // Starts with the empty piece, whose vector may give a null data(): read has to go by the
        // length before it touches the pointer.
        for (int at = 0; at < bytes.size(); ++at) {
            std::vector<uchar> piece(bytes.constData(), bytes.constData() + at);
            picturesize::Declared cut;
            const bool ok = picturesize::read(piece.data(), qint64(piece.size()), &cut);
            // Once a piece is long enough to give the size, every longer one must give the same
            // size. A success followed by a failure at a greater length would mean the answer
            // depends on where the file happens to be cut.
            if (ok) {
                if (firstWhole < 0)
                    firstWhole = at;
                QCOMPARE(cut.width, width);
                QCOMPARE(cut.height, height);
            } else {
                // A failed read leaves no width behind, even when the cut falls between the width
                // and the height.
                QCOMPARE(cut.width, 0LL);
                QVERIFY2(firstWhole < 0, qPrintable(QStringLiteral("read at %1, not at %2").arg(firstWhole).arg(at)));
            }
        }
    }

    // The second column is the format that read still reports when it fails: Unknown when the
    // opening bytes match none of the supported formats, otherwise the format whose header then
    // turned out unusable.
    void notAPicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Format>("format");
        QTest::newRow("empty") << QByteArray() << Format::Unknown;
        QTest::newRow("text") << QByteArray("just some text") << Format::Unknown;
        QTest::newRow("gif") << QByteArray("GIF89a\x10\0\x10\0\0\0\0", 13) << Format::Unknown;
        QTest::newRow("pam") << QByteArray("P7\nWIDTH 4\nHEIGHT 4\n") << Format::Unknown;
        // The bytes after the chunk name would read as 16x16, so a reader that skipped checking
        // for IHDR would accept them. The explicit length of 24 keeps the zeros inside the literal
        // from ending it early.
        QTest::newRow("png, other chunk first") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDX\0\0\0\x10\0\0\0\x10", 24)
                                                << Format::Png;
        QTest::newRow("png, no width") << pngClaiming(0, 16) << Format::Png;
        QTest::newRow("png, width past 2^31") << pngClaiming(0x80000000u, 16) << Format::Png;
        // The directory is said to start at byte 255 of a file of 8.
        QTest::newRow("tiff, directory past the end") << QByteArray("II*\0\xff\0\0\0", 8) << Format::Tiff;
        // A count of 65535 entries of 12 bytes would take 786,420 bytes, where 24 follow.
        QTest::newRow("tiff, more entries than bytes") << QByteArray("II*\0\x08\0\0\0\xff\xff", 10) + QByteArray(24, 0)
                                                       << Format::Tiff;
        QTest::newRow("tiff, size as rational")
            << buildTiff({TiffIfd{{rawEntry(256, Rational, 1, 8), longs(257, {10})}, -1, 0}}, {}) << Format::Tiff;
        QTest::newRow("tiff, no height") << buildTiff({TiffIfd{{longs(256, {10})}, -1, 0}}, {}) << Format::Tiff;
        QTest::newRow("webp, unknown chunk") << QByteArray("RIFF\0\0\0\0WEBPVP9 \0\0\0\0", 20) + QByteArray(16, 0)
                                             << Format::WebP;
        // The two bytes of BM and twelve zeros fill the 14-byte file header, so the 20 lands where
        // the info header states its own length, a length that names no known BMP header.
        QTest::newRow("bmp, unknown header") << QByteArray("BM", 2) + QByteArray(12, 0) + le32(20) + QByteArray(16, 0)
                                             << Format::Bmp;
        QTest::newRow("bmp, no width") << bmpClaiming(0, 10) << Format::Bmp;
        // Ten thousand million needs more than 32 bits. It has to be refused as a number, not
        // wrapped round to some smaller width that would pass.
        QTest::newRow("pnm, eleven digits") << pnmClaiming("P6\n10000000000 10\n255\n") << Format::Pnm;
        QTest::newRow("pnm, size runs into data") << QByteArray("P5 10 10x") << Format::Pnm;
    }

    // A TIFF directory that gives a tag of the picture's layout twice is
    // refused: libtiff keeps the first, a reader that kept the last let a
    // picture of 30000 x 30000 pass as 16 x 16.
    void repeatedLayoutTagsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("tag");
        // Builds a 16x16 RGB picture of 768 bytes (16 x 16 x 3) in which one tag appears twice.
        // The base entry with that tag is removed first, so there are exactly two, added in the
        // order given. Both arguments must carry the same tag, as the removal looks at the first
        // one's alone.
        const auto withTwice = [](const TiffEntry& first, const TiffEntry& second) {
            TiffIfd ifd;
            ifd.entries = {longs(256, {16}), longs(257, {16}), shorts(258, {8, 8, 8}), shorts(259, {1}),
                           shorts(262, {2}), blobPointer(273, 0), shorts(277, {3}), longs(279, {768})};
            ifd.entries.erase(std::remove_if(ifd.entries.begin(), ifd.entries.end(),
                                             [&](const TiffEntry& e) { return e.tag == first.tag; }),
                              ifd.entries.end());
            ifd.entries << first << second;
            return buildTiff({ifd}, {QByteArray(768, '\x40')});
        };
        QTest::newRow("width, 30000 then 16") << tiffGivingSizeTwice(30000, 16) << "256";
        QTest::newRow("width, 16 then 30000") << withTwice(longs(256, {16}), longs(256, {30000})) << "256";
        // Refused although both values agree: the repetition itself is what counts, so no rule for
        // choosing between two values is needed.
        QTest::newRow("width, same twice") << withTwice(longs(256, {16}), longs(256, {16})) << "256";
        // The two entries differ in type as well, LONG and then SHORT, so the repeat has to be
        // found by tag alone.
        QTest::newRow("length") << withTwice(longs(257, {9000}), shorts(257, {16})) << "257";
        QTest::newRow("bits per sample") << withTwice(shorts(258, {16, 16, 16}), shorts(258, {8, 8, 8})) << "258";
        QTest::newRow("compression") << withTwice(shorts(259, {8}), shorts(259, {1})) << "259";
        QTest::newRow("samples") << withTwice(shorts(277, {4}), shorts(277, {3})) << "277";
        // The base directory has no tag 278, nor the 322 of the next row, so here nothing is
        // removed and the pair is simply added.
        QTest::newRow("rows per strip") << withTwice(longs(278, {16}), longs(278, {1})) << "278";
        QTest::newRow("tile width") << withTwice(longs(322, {4096}), longs(322, {16})) << "322";
    }

    void repeatedLayoutTagsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, tag);
        picturesize::Declared d;
        QVERIFY(!picturesize::read(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &d));
        QCOMPARE(d.format, Format::Tiff);
        QCOMPARE(d.width, 0LL);
        // The refusal names the tag, which shows the file was turned down for the repeat and not
        // for some other flaw in the built directory.
        QVERIFY2(d.refusal.contains(QStringLiteral("tag %1 more than once").arg(tag)), qPrintable(d.refusal));
        cv::Mat out;
        QString error;
        QVERIFY(!imagefiles::decode(bytes, out, imagefiles::Colour::Bgr, &error));
        // The same words coming out of decode show that it stops at the header check, and that the
        // reason reaches the caller unchanged.
        QCOMPARE(error, d.refusal);
    }

    // The tile or strip a TIFF decoder fills at once is held to the same
    // caps and bound as the picture, counted by what its samples take.
    void pieces_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("pieceWidth");
        QTest::addColumn<qint64>("pieceHeight");
        QTest::addColumn<int>("cost");
        QTest::addColumn<QString>("why"); // empty: allowed
        // 16384 x 16368 is 268,173,312 pixels, past the general cap, although the picture itself
        // has just 256.
        QTest::newRow("one 16384x16368 tile, 1 MB") << tiffWithOneTile(16, 16, 16384, 16368, 1'000'000) << 16384LL
                                                    << 16368LL << 1 << "tile of 16384x16368 for a picture of 16x16 is out of range";
        // This tile's 16,777,216 pixels are under the cap, and 100,000 bytes at 1024 pixels a byte
        // would cover 102,400,000. What refuses it is its size next to a 16x16 picture.
        QTest::newRow("one 4096x4096 tile, 100 kB") << tiffWithOneTile(16, 16, 4096, 4096, 100'000) << 4096LL << 4096LL
                                                    << 1 << "far larger than the picture";
        // A tile over six times the picture's area is still ordinary: small pictures are commonly
        // padded to a whole tile.
        QTest::newRow("256x256 tile on 100x100") << tiffWithOneTile(100, 100, 256, 256, 256 * 256 * 3) << 256LL
                                                 << 256LL << 1 << "";
        QTest::newRow("1024x1024 tiles on 3000x2000")
            << tiffWithOneTile(3000, 2000, 1024, 1024, 8192) << 1024LL << 1024LL << 1 << "";
        // The data is a token 64 bytes whatever size is claimed. These rows test the header's
        // arithmetic, and the allowed ones would not decode to a full picture.
        const auto strips = [](quint32 width, quint32 height, quint32 rows, quint16 bits) {
            TiffIfd ifd;
            ifd.entries = {longs(256, {width}), longs(257, {height}), shorts(258, {bits, bits, bits}),
                           shorts(259, {1}), shorts(262, {2}), blobPointer(273, 0), shorts(277, {3}),
                           longs(278, {rows}), longs(279, {64})};
            return buildTiff({ifd}, {QByteArray(64, '\x40')});
        };
        // Rows per strip may exceed the height, and the strip is then as tall as the picture: the
        // piece expected is 16x16, not 16 by a million.
        QTest::newRow("a million rows a strip, 16x16") << strips(16, 16, 1'000'000, 8) << 16LL << 16LL << 1 << "";
        QTest::newRow("8-bit strip of 1600x1600") << strips(1600, 1600, 1600, 8) << 1600LL << 1600LL << 1 << "";
        // The 8-bit strip above has 2,560,000 pixels, under the 4,000,000 allowed whatever the
        // file's length. At two bytes a sample the same strip counts as 5,120,000 and is refused.
        // In strips of 16 rows it counts as 51,200 and passes again.
        QTest::newRow("16-bit strip of 1600x1600") << strips(1600, 1600, 1600, 16) << 1600LL << 1600LL << 2
                                                   << "strip of 1600x1600 for a picture of 1600x1600 is far too large";
        QTest::newRow("16-bit strips of 16 rows") << strips(1600, 1600, 16, 16) << 1600LL << 16LL << 2 << "";
    }

    void pieces()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        picturesize::Declared d;
        // Reading succeeds even for the pieces that are refused: read reports what the header
        // says, and allowed judges it.
        QVERIFY(picturesize::read(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &d));
        QTEST(d.pieceWidth, "pieceWidth");
        QTEST(d.pieceHeight, "pieceHeight");
        QTEST(d.pieceCost, "cost");
        QString error;
        QCOMPARE(picturesize::allowed(d, bytes.size(), jpegcodec::MaxPixels, &error), why.isEmpty());
        // An empty why is contained in any string, so for allowed rows this check passes by
        // itself.
        QVERIFY2(error.contains(why), qPrintable(error));
        // Decoding is tried on the refused rows alone, where it must stop with the same reason
        // before the tile or strip is allocated.
        if (!why.isEmpty()) {
            cv::Mat out;
            QVERIFY(!imagefiles::decode(bytes, out, imagefiles::Colour::Bgr, &error));
            QVERIFY2(error.contains(why), qPrintable(error));
        }
    }

    // What the check allows is what the decoder makes: the size it lets
    // through is the size of the picture OpenCV's reader (libtiff for TIFF)
    // makes of the same bytes, unguarded. Only what the check allows is
    // decoded, so the memory stays bounded.
    void allowedSizeIsTheDecodersSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Two odd, unequal sides, so that swapped or rounded dimensions would show.
        const cv::Mat img = patches(97, 61);
        cv::Mat grey, wide;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        // Scaling by 256 spreads the 8-bit values over the 16-bit range: 255 becomes 65,280.
        img.convertTo(wide, CV_16UC3, 256);
        QTest::newRow("tiff") << encoded(".tiff", img);
        QTest::newRow("tiff, grey") << encoded(".tiff", grey);
        QTest::newRow("tiff, 16-bit") << encoded(".tiff", wide);
        QTest::newRow("tiff, 256x256 tile on 100x100") << tiffWithOneTile(100, 100, 256, 256, 256 * 256 * 3);
        QTest::newRow("tiff, 300x200 in one 320x208 tile") << tiffWithOneTile(300, 200, 320, 208, 320 * 208 * 3);
        // Compared with the decoder only if read lets it through. Should the refusal of repeated
        // tags ever be dropped, the width reported would have to be the one libtiff uses.
        QTest::newRow("tiff, width given twice") << tiffGivingSizeTwice(64, 16);
        QTest::newRow("png") << encoded(".png", img);
        QTest::newRow("webp") << encoded(".webp", img, {cv::IMWRITE_WEBP_QUALITY, 101});
        QTest::newRow("bmp") << encoded(".bmp", img);
        QTest::newRow("ppm") << encoded(".ppm", img);
        // The decoder takes the byte behind a number as its end, a '#' too,
        // and ends a comment at a carriage return: 2 x 5, not 2 x 255. Data
        // enough for either reading, so that only the size can differ.
        QTest::newRow("ppm, '#' right behind a number")
            << QByteArray("P6\n#c\r2#5\n255\n") + QByteArray(2 * 255 * 3, '\x40');
    }

    void allowedSizeIsTheDecodersSize()
    {
        QFETCH(QByteArray, bytes);
        picturesize::Declared d;
        const bool read = picturesize::read(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &d);
        // A refused row passes without being decoded: this test is about sizes that are let
        // through, and the refusals have tests of their own.
        if (!read || !picturesize::allowed(d, bytes.size(), jpegcodec::MaxPixels))
            return;
        // A one-row matrix laid over the bytes without copying them, so bytes must outlive it. The
        // const_cast is there because the constructor takes a plain pointer; imdecode just reads
        // from it.
        const cv::Mat encoded(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        const cv::Mat out = cv::imdecode(encoded, cv::IMREAD_COLOR);
        QVERIFY(!out.empty());
        QCOMPARE(qint64(out.cols), d.width);
        QCOMPARE(qint64(out.rows), d.height);
    }

    void notAPicture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Format, format);
        picturesize::Declared d;
        QVERIFY(!picturesize::read(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &d));
        // The format is kept on failure but the size is not. The TIFF without a height does state
        // a width of 10, yet both sides must come back zero, so a caller cannot pick up half a
        // size.
        QCOMPARE(d.format, format);
        QCOMPARE(d.width, 0LL);
        QCOMPARE(d.height, 0LL);

        cv::Mat out;
        QString error;
        QVERIFY(!imagefiles::decode(bytes, out, imagefiles::Colour::Bgr, &error));
        QVERIFY(out.empty());
        QVERIFY(!error.isEmpty());
    }

    // The caller's own cap (a thumbnail's) holds below the general one.
    void callersCapHolds()
    {
        // 400 x 300 is 120,000 pixels: refused under a cap of 100,000 and accepted at exactly
        // 120,000, so the cap itself is still allowed.
        const QByteArray png = encoded(".png", patches(400, 300));
        cv::Mat out;
        QString error;
        QVERIFY(!imagefiles::decode(png, out, imagefiles::Colour::Bgr, &error, 100'000));
        QVERIFY2(error.contains(QLatin1String("out of range")), qPrintable(error));
        QVERIFY2(imagefiles::decode(png, out, imagefiles::Colour::Bgr, &error, 120'000), qPrintable(error));
    }

    // The bound: the caps, and the pixels per byte that JPEG has.
    void bound_data()
    {
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("allowed");
        // 2000 x 2000 is 4,000,000 pixels, the floor up to which the file's length does not
        // matter. One more column makes 4,002,000, and then ten bytes are far too few.
        QTest::newRow("small picture, few bytes") << 2000LL << 2000LL << 10LL << true;
        QTest::newRow("just past the floor, few bytes") << 2001LL << 2000LL << 10LL << false;
        // 8000 x 8000 is 64,000,000, which is 62,500 x 1024: exactly 1024 pixels a byte. One byte
        // less covers 63,998,976 and is refused.
        QTest::newRow("per byte, at the bound") << 8000LL << 8000LL << 62500LL << true;
        QTest::newRow("per byte, past it") << 8000LL << 8000LL << 62499LL << false;
        // 200,000,000 pixels pass and one more row of 20,000 does not. The byte count of 2^30 is
        // ample for both, so the cap alone decides.
        QTest::newRow("at the cap") << 20000LL << 10000LL << (1LL << 30) << true;
        QTest::newRow("past the cap") << 20000LL << 10001LL << (1LL << 30) << false;
        QTest::newRow("no width") << 0LL << 10LL << 1000LL << false;
        QTest::newRow("side past 2^31") << (1LL << 31) << 1LL << (1LL << 40) << false;
        // 2^62 bytes times 1024 does not fit in 64 bits. The comparison has to hold without that
        // product overflowing, or a small picture would be refused.
        QTest::newRow("huge byte count") << 100LL << 100LL << (1LL << 62) << true;
    }

    void bound()
    {
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(qint64, bytes);
        QFETCH(bool, allowed);
        QCOMPARE(picturesize::allowed(width, height, bytes, jpegcodec::MaxPixels), allowed);
    }
};

LQ_TEST_MAIN(TestPictureSize)
#include "tst_picturesize.moc"
