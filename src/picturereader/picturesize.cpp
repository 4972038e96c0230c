#include "picturereader/picturesize.h"

#include "picturefile/byteorder.h"
#include "picturefile/bytesource.h"
#include "picturefile/jpegcodec.h"
#include "picturefile/tiffreader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using picturesize::Declared;
using picturesize::Format;

using byteorder::be32;
using byteorder::le16;
using byteorder::le24;
using byteorder::le32;

bool startsWith(const uchar* data, qint64 size, const char* magic, qint64 length)
{
    return size >= length && std::memcmp(data, magic, size_t(length)) == 0;
}

bool sized(Declared* out, qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return false;
    out->width = width;
    out->height = height;
    return true;
}

// Signature, then the IHDR chunk, which must come first: its length (13), its
// type, then width and height, big-endian.
bool readPng(const uchar* data, qint64 size, Declared* out)
{
    if (size < 24 || be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    const quint32 width = be32(data + 16), height = be32(data + 20);
    // The format allows no more than 2^31 - 1 either way.
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return false;
    return sized(out, width, height);
}

// Tags of the picture's layout: a directory that repeats one is refused.
constexpr quint16 LayoutTags[] = {tifftag::ImageWidth,   tifftag::ImageLength,     tifftag::BitsPerSample,
                                  tifftag::Compression,  tifftag::SamplesPerPixel, tifftag::RowsPerStrip,
                                  tifftag::PlanarConfiguration, tifftag::TileWidth, tifftag::TileLength};

// A tag of one SHORT or LONG (LONG8 in BigTIFF), as libtiff takes a size:
// `fallback` without the tag, false for any other type or count.
bool single(TiffReader& tiff, const TiffDirectory& ifd, quint16 tag, quint64 fallback, quint64* out)
{
    const TiffEntry* entry = ifd.find(tag);
    if (!entry) {
        *out = fallback;
        return true;
    }
    const bool integer = entry->type == tifftype::Short || entry->type == tifftype::Long
                         || (entry->type == tifftype::Long8 && tiff.bigTiff());
    return integer && entry->count == 1 && tiff.readUnsigned(*entry, 0, out);
}

// What the JPEG decoder allocates of its own to decode a piece of a TIFF
// whose pieces are JPEG pictures, at most, over all the pieces: each is read
// as a JPEG of its own (its frame decides, whatever the TIFF says, and it
// may be in several scans). The old JPEG compression (6) hides its frame in
// tags or in a stream of the whole picture: it is charged as if the whole
// picture were kept in coefficients, and so is any piece beyond those read.
constexpr quint64 MaxJpegPiecesRead = 1 << 16;

qint64 jpegPieceCost(TiffReader& tiff, const TiffDirectory& ifd0, const uchar* data, qint64 size,
                     const Declared& piece, qint64 width, qint64 height, quint64 samples, bool perPiece)
{
    const auto costOf = [](const jpegcodec::FrameInfo& info) -> qint64 {
        jpegcodec::DecoderCost cost;
        // A frame the decoder refuses costs nothing: it fails at its header.
        if (!jpegcodec::decoderCost(info, 1, false, false, &cost))
            return 0;
        return cost.coefficients + cost.working;
    };
    const auto wholeStored = [&](qint64 w, qint64 h) {
        jpegcodec::FrameInfo info;
        info.width = int(std::min<qint64>(w, 0xffff));
        info.height = int(std::min<qint64>(h, 0xffff));
        info.components = int(std::min<quint64>(samples, JpegFrameHeader::MaxComponents));
        info.multiScan = true;
        std::fill(std::begin(info.hSampling), std::end(info.hSampling), uchar(1));
        std::fill(std::begin(info.vSampling), std::end(info.vSampling), uchar(1));
        return costOf(info);
    };
    if (!perPiece)
        return wholeStored(width, height);
    const TiffEntry* offsets = ifd0.find(piece.pieceIsTile ? tifftag::TileOffsets : tifftag::StripOffsets);
    const TiffEntry* counts = ifd0.find(piece.pieceIsTile ? tifftag::TileByteCounts : tifftag::StripByteCounts);
    std::vector<quint64> at, length;
    if (!offsets || !counts || !tiff.readUnsigneds(*offsets, MaxJpegPiecesRead, &at)
        || !tiff.readUnsigneds(*counts, MaxJpegPiecesRead, &length))
        return wholeStored(piece.pieceWidth, piece.pieceHeight);
    qint64 most = 0;
    for (size_t i = 0; i < at.size() && i < length.size(); ++i) {
        if (at[i] >= quint64(size))
            continue; // no data: the decoder fails at its header
        jpegcodec::FrameInfo info;
        const qint64 n = qint64(std::min<quint64>(length[i], quint64(size) - at[i]));
        if (jpegcodec::scanFrame(data + at[i], n, &info))
            most = std::max(most, costOf(info));
    }
    return most;
}

// The first directory's ImageWidth and ImageLength, and the tile or strip
// the decoder fills at once. The directory must lie whole in the bytes.
bool readTiff(const uchar* data, qint64 size, Declared* out)
{
    MemorySource source(data, size);
    TiffReader tiff(source);
    TiffDirectory ifd0;
    if (!tiff.readHeader() || !tiff.readDirectory(tiff.firstDirectory(), &ifd0) || ifd0.entries.empty())
        return false;
    for (const quint16 tag : LayoutTags) {
        if (ifd0.repeats(tag)) {
            out->refusal = QStringLiteral("the TIFF directory gives tag %1 more than once").arg(tag);
            return false;
        }
    }
    quint64 width = 0, height = 0, samples = 1, rows = 0;
    if (!single(tiff, ifd0, tifftag::ImageWidth, 0, &width) || !single(tiff, ifd0, tifftag::ImageLength, 0, &height)
        || width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return false;
    if (!single(tiff, ifd0, tifftag::SamplesPerPixel, 1, &samples) || samples == 0 || samples > 0xffff)
        return false;
    // One size per sample, or one for all; the largest counts.
    quint64 bits = 1;
    if (const TiffEntry* entry = ifd0.find(tifftag::BitsPerSample)) {
        std::vector<quint64> values;
        if (!tiff.readUnsigneds(*entry, 0xffff, &values) || values.empty())
            return false;
        bits = *std::max_element(values.begin(), values.end());
        if (bits == 0 || bits > 64)
            return false;
    }
    Declared piece;
    if (ifd0.find(tifftag::TileWidth) || ifd0.find(tifftag::TileLength)) {
        quint64 tileWidth = 0, tileLength = 0;
        if (!single(tiff, ifd0, tifftag::TileWidth, 0, &tileWidth)
            || !single(tiff, ifd0, tifftag::TileLength, 0, &tileLength) || tileWidth == 0 || tileLength == 0
            || tileWidth > 0x7fffffffu || tileLength > 0x7fffffffu)
            return false;
        piece.pieceIsTile = true;
        piece.pieceWidth = qint64(tileWidth);
        piece.pieceHeight = qint64(tileLength);
    } else {
        // A strip of more rows than the picture has is filled only as far
        // as the picture goes.
        if (!single(tiff, ifd0, tifftag::RowsPerStrip, height, &rows))
            return false;
        piece.pieceWidth = qint64(width);
        piece.pieceHeight = qint64(rows == 0 || rows > height ? height : rows);
    }
    const quint64 pixelBytes = std::max<quint64>(4, samples * ((bits + 7) / 8));
    quint64 compression = 1;
    if (!single(tiff, ifd0, tifftag::Compression, 1, &compression))
        return false;
    if (compression == 6 || compression == 7)
        out->pieceDecoderBytes = jpegPieceCost(tiff, ifd0, data, size, piece, qint64(width), qint64(height), samples,
                                               compression == 7);
    out->pieceIsTile = piece.pieceIsTile;
    out->pieceWidth = piece.pieceWidth;
    out->pieceHeight = piece.pieceHeight;
    out->pieceCost = int((pixelBytes + 3) / 4);
    return sized(out, qint64(width), qint64(height));
}

// RIFF container, then the first chunk: a lossy frame ("VP8 ": frame tag,
// start code, 14-bit sizes), a lossless one ("VP8L": signature, sizes less
// one in 14 bits each) or the extended header ("VP8X": canvas sizes less one
// in 24 bits each).
bool readWebP(const uchar* data, qint64 size, Declared* out)
{
    if (size < 20)
        return false;
    const uchar* chunk = data + 12;
    const uchar* body = data + 20;
    const qint64 left = size - 20;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        if (left < 10 || body[3] != 0x9d || body[4] != 0x01 || body[5] != 0x2a)
            return false;
        return sized(out, le16(body + 6) & 0x3fff, le16(body + 8) & 0x3fff);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        if (left < 5 || body[0] != 0x2f)
            return false;
        const quint32 bits = le32(body + 1);
        return sized(out, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        if (left < 10)
            return false;
        return sized(out, qint64(le24(body + 4)) + 1, qint64(le24(body + 7)) + 1);
    }
    return false;
}

// File header, then the size of the info header that follows: the old core
// header (12 bytes) has 16-bit sizes, the later ones (40 to 124 bytes) 32-bit
// signed ones, a negative height standing for rows stored top down.
bool readBmp(const uchar* data, qint64 size, Declared* out)
{
    if (size < 18)
        return false;
    const quint32 header = le32(data + 14);
    if (header == 12)
        return size >= 22 && sized(out, le16(data + 18), le16(data + 20));
    if (header < 40 || header > 124 || size < 26)
        return false;
    const qint32 width = qint32(le32(data + 18));
    const qint32 height = qint32(le32(data + 22));
    if (height == INT32_MIN)
        return false;
    return sized(out, width, height < 0 ? -qint64(height) : qint64(height));
}

// "P1" to "P6", then width and height as decimal numbers, separated by white
// space and comments ('#' to the end of the line or a carriage return).
bool readPnm(const uchar* data, qint64 size, Declared* out)
{
    qint64 at = 2;
    qint64 numbers[2] = {0, 0};
    for (qint64& number : numbers) {
        for (;;) {
            if (at >= size)
                return false;
            const uchar c = data[at];
            if (c == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r')
                    ++at;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at;
            } else {
                break;
            }
        }
        int digits = 0;
        while (at < size && data[at] >= '0' && data[at] <= '9') {
            // Ten digits cover every size the decoders take; more is no size.
            if (++digits > 10)
                return false;
            number = number * 10 + (data[at] - '0');
            ++at;
        }
        // A number ends at white space or a '#', never at the data. The
        // decoder takes that one byte as the number's end, whatever it is:
        // a '#' right behind a number starts no comment there, and neither
        // may it here, or the two would read different sizes.
        if (digits == 0 || at >= size)
            return false;
        const uchar end = data[at];
        if (end != '#' && end != ' ' && end != '\t' && end != '\n' && end != '\r' && end != '\v' && end != '\f')
            return false;
        ++at;
    }
    if (numbers[0] > 0x7fffffff || numbers[1] > 0x7fffffff)
        return false;
    return sized(out, numbers[0], numbers[1]);
}

} // namespace

namespace picturesize {

bool read(const uchar* data, qint64 size, Declared* out)
{
    *out = Declared();
    if (!data || size <= 0)
        return false;
    if (jpegcodec::looksLikeJpeg(data, size)) {
        out->format = Format::Jpeg;
        return jpegcodec::scanFrame(data, size, &out->jpeg) && sized(out, out->jpeg.width, out->jpeg.height);
    }
    if (startsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) {
        out->format = Format::Png;
        return readPng(data, size, out);
    }
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4)
        || startsWith(data, size, "II+\0", 4) || startsWith(data, size, "MM\0+", 4)) {
        out->format = Format::Tiff;
        return readTiff(data, size, out);
    }
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        out->format = Format::WebP;
        return readWebP(data, size, out);
    }
    if (startsWith(data, size, "BM", 2)) {
        out->format = Format::Bmp;
        return readBmp(data, size, out);
    }
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        out->format = Format::Pnm;
        return readPnm(data, size, out);
    }
    return false;
}

QString formatName(Format format)
{
    switch (format) {
    case Format::Jpeg:
        return QStringLiteral("JPEG");
    case Format::Png:
        return QStringLiteral("PNG");
    case Format::Tiff:
        return QStringLiteral("TIFF");
    case Format::WebP:
        return QStringLiteral("WebP");
    case Format::Bmp:
        return QStringLiteral("BMP");
    case Format::Pnm:
        return QStringLiteral("PNM");
    case Format::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

bool allowed(qint64 width, qint64 height, qint64 bytes, qint64 maxPixels, QString* error)
{
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Each side is below 2^31, so the product fits.
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
        return refuse(QStringLiteral("declared size %1x%2 is out of range").arg(width).arg(height));
    const qint64 pixels = width * height;
    if (pixels > std::min(jpegcodec::MaxPixels, maxPixels))
        return refuse(QStringLiteral("declared size %1x%2 is out of range").arg(width).arg(height));
    if (pixels > jpegcodec::pixelBudget(bytes))
        return refuse(QStringLiteral("declared size %1x%2 is far too large for %3 bytes")
                          .arg(width)
                          .arg(height)
                          .arg(bytes));
    return true;
}

bool allowed(const Declared& declared, qint64 bytes, qint64 maxPixels, QString* error)
{
    if (!allowed(declared.width, declared.height, bytes, maxPixels, error))
        return false;
    if (declared.format == Format::Jpeg && jpegcodec::boundReduction(declared.jpeg, bytes) == 0) {
        if (error)
            *error = jpegcodec::tooLarge(declared.jpeg, bytes);
        return false;
    }
    if (declared.pieceWidth == 0 && declared.pieceHeight == 0)
        return true;
    const auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString piece = QStringLiteral("%1 of %2x%3 for a picture of %4x%5")
                              .arg(declared.pieceIsTile ? QStringLiteral("tile") : QStringLiteral("strip"))
                              .arg(declared.pieceWidth)
                              .arg(declared.pieceHeight)
                              .arg(declared.width)
                              .arg(declared.height);
    // Each side is below 2^31 and the cost at most 16, so nothing overflows.
    if (declared.pieceWidth <= 0 || declared.pieceHeight <= 0 || declared.pieceWidth > 0x7fffffff
        || declared.pieceHeight > 0x7fffffff || declared.pieceCost < 1 || declared.pieceCost > 16)
        return refuse(QStringLiteral("declared %1 is out of range").arg(piece));
    const qint64 pixels = declared.pieceWidth * declared.pieceHeight;
    const qint64 cost = pixels * declared.pieceCost;
    if (cost > std::min(jpegcodec::MaxPixels, maxPixels))
        return refuse(QStringLiteral("declared %1 is out of range").arg(piece));
    if (cost > jpegcodec::pixelBudget(bytes))
        return refuse(QStringLiteral("declared %1 is far too large for %2 bytes").arg(piece).arg(bytes));
    const auto padded = [](qint64 side) { return (side + 15) / 16 * 16; };
    if (pixels > std::max(jpegcodec::FullSizePixels, padded(declared.width) * padded(declared.height)))
        return refuse(QStringLiteral("declared %1 is far larger than the picture").arg(piece));
    // The piece buffer (four bytes a pixel by its cost), and beside it what
    // the JPEG decoder of a JPEG piece takes.
    const qint64 memory = cost * 4 + declared.pieceDecoderBytes;
    if (declared.pieceDecoderBytes > 0 && memory > jpegcodec::memoryBudget(bytes))
        return refuse(QStringLiteral("JPEG %1 would take %2 MB to decode, far too much for %3 bytes")
                          .arg(piece)
                          .arg((memory + 999'999) / 1'000'000)
                          .arg(bytes));
    return true;
}

QString inWords(bool readOk, const Declared& declared, qint64 bytes, qint64 maxPixels)
{
    if (!readOk) {
        if (declared.format == Format::Unknown)
            return QStringLiteral("it is not a picture the program can read (JPEG, PNG, TIFF, WebP, BMP, PBM, PGM "
                                  "or PPM)");
        if (!declared.refusal.isEmpty())
            return QStringLiteral("its %1 header gives the picture's layout twice, in two different ways")
                .arg(formatName(declared.format));
        return QStringLiteral("its %1 header is damaged or cut short").arg(formatName(declared.format));
    }
    const QString size = bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
                         : bytes >= 1024      ? QStringLiteral("%1 kB").arg((bytes + 512) / 1024)
                                              : QStringLiteral("%1 bytes").arg(bytes);
    const qint64 cap = std::min(jpegcodec::MaxPixels, maxPixels);
    const auto megapixels = [](qint64 pixels) { return QString::number(double(pixels) / 1e6, 'f', 0); };
    if (!allowed(declared.width, declared.height, bytes, maxPixels)) {
        const qint64 w = declared.width, h = declared.height;
        if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff || w * h > cap)
            return QStringLiteral("it claims to be %1 x %2 pixels, more than the %3 megapixels the program takes")
                .arg(w)
                .arg(h)
                .arg(megapixels(cap));
        return QStringLiteral("it claims to be %1 x %2 pixels, far more than its %3 could hold")
            .arg(w)
            .arg(h)
            .arg(size);
    }
    const auto megabytes = [](qint64 memory) { return QString::number((memory + 999'999) / 1'000'000); };
    if (declared.format == Format::Jpeg && !allowed(declared, bytes, maxPixels)) {
        jpegcodec::DecoderCost cost;
        jpegcodec::decoderCost(declared.jpeg, 8, false, false, &cost);
        return QStringLiteral("it claims to be %1 x %2 pixels%3, which would take %4 MB of memory to decode, far more "
                              "than its %5 could hold")
            .arg(declared.width)
            .arg(declared.height)
            .arg(declared.jpeg.multiScan ? QStringLiteral(" in several scans (progressive)") : QString())
            .arg(megabytes(cost.total()))
            .arg(size);
    }
    if (declared.pieceDecoderBytes > 0 && !allowed(declared, bytes, maxPixels)) {
        const qint64 piece = declared.pieceWidth * declared.pieceHeight * declared.pieceCost * 4;
        return QStringLiteral("it is %1 x %2 pixels stored as JPEG %3 that would take %4 MB of memory to decode, far "
                              "more than its %5 could hold")
            .arg(declared.width)
            .arg(declared.height)
            .arg(declared.pieceIsTile ? QStringLiteral("tiles") : QStringLiteral("strips"))
            .arg(megabytes(piece + declared.pieceDecoderBytes))
            .arg(size);
    }
    if (!allowed(declared, bytes, maxPixels)) {
        return QStringLiteral("it is %1 x %2 pixels but claims to be stored in %3 of %4 x %5 pixels, which "
                              "would take far more memory than the picture")
            .arg(declared.width)
            .arg(declared.height)
            .arg(declared.pieceIsTile ? QStringLiteral("tiles") : QStringLiteral("strips"))
            .arg(declared.pieceWidth)
            .arg(declared.pieceHeight);
    }
    return QString();
}

} // namespace picturesize
