#include "image/picturesize.h"

#include "image/jpegcodec.h"

#include <algorithm>
#include <cstring>

namespace {

using picturesize::Declared;
using picturesize::Format;

quint32 be32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint32 le16(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le24(const uchar* p)
{
    return le16(p) | quint32(p[2]) << 16;
}

quint32 le32(const uchar* p)
{
    return le24(p) | quint32(p[3]) << 24;
}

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

// The byte order and word size of a TIFF or BigTIFF file.
struct TiffReader
{
    const uchar* data;
    qint64 size;
    bool big;  // big-endian
    bool wide; // BigTIFF: 8-byte offsets and counts

    quint64 get(qint64 at, int bytes) const
    {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint64 b = data[at + (big ? i : bytes - 1 - i)];
            v = v << 8 | b;
        }
        return v;
    }
};

// The first directory's ImageWidth (256) and ImageLength (257), each a SHORT
// or LONG (or LONG8 in BigTIFF) held in the entry itself. The directory must
// lie whole in the bytes.
bool readTiff(const uchar* data, qint64 size, Declared* out)
{
    if (size < 8)
        return false;
    TiffReader r{data, size, data[0] == 'M', false};
    const quint64 version = r.get(2, 2);
    if (version == 43) {
        // BigTIFF: offsets of 8 bytes, and a header of 16.
        if (size < 16 || r.get(4, 2) != 8 || r.get(6, 2) != 0)
            return false;
        r.wide = true;
    } else if (version != 42) {
        return false;
    }
    const int word = r.wide ? 8 : 4;
    const int countBytes = r.wide ? 8 : 2;
    const qint64 entryBytes = r.wide ? 20 : 12;
    const quint64 ifd = r.get(r.wide ? 8 : 4, word);
    if (ifd < quint64(r.wide ? 16 : 8) || ifd > quint64(size) || quint64(size) - ifd < quint64(countBytes))
        return false;
    const quint64 count = r.get(qint64(ifd), countBytes);
    const quint64 room = (quint64(size) - ifd - quint64(countBytes)) / quint64(entryBytes);
    if (count == 0 || count > room)
        return false;
    qint64 width = 0, height = 0;
    for (quint64 i = 0; i < count; ++i) {
        const qint64 at = qint64(ifd) + countBytes + qint64(i) * entryBytes;
        const quint64 tag = r.get(at, 2);
        if (tag != 256 && tag != 257)
            continue;
        const quint64 type = r.get(at + 2, 2);
        const quint64 values = r.get(at + 4, word);
        const qint64 valueAt = at + 4 + word;
        quint64 value = 0;
        if (values < 1)
            return false;
        if (type == 3)
            value = r.get(valueAt, 2);
        else if (type == 4)
            value = r.get(valueAt, 4);
        else if (type == 16 && r.wide)
            value = r.get(valueAt, 8);
        else
            return false;
        if (value > 0x7fffffffu)
            return false;
        (tag == 256 ? width : height) = qint64(value);
    }
    return sized(out, width, height);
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
// space and comments ('#' to the end of the line).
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
        // A number ends at white space (or a comment), never at the data.
        if (digits == 0 || at >= size)
            return false;
        const uchar end = data[at];
        if (end != '#' && end != ' ' && end != '\t' && end != '\n' && end != '\r' && end != '\v' && end != '\f')
            return false;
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
        jpegcodec::FrameInfo info;
        return jpegcodec::scanFrame(data, size, &info) && sized(out, info.width, info.height);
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

} // namespace picturesize
