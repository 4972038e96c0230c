#include "image/exiforientation.h"

#include "core/nativepath.h"

#include <QFile>

#include <cstring>

namespace {

constexpr quint16 kTagOrientation = 0x0112;
constexpr quint16 kTypeShort = 3;

quint16 be16(const uchar* p)
{
    return quint16((p[0] << 8) | p[1]);
}

// JPEG markers that start a frame (SOF0 to SOF15 less DHT, JPG and DAC).
bool isFrameMarker(uchar marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

namespace exiforientation {

int fromTiff(const uchar* tiff, qint64 n)
{
    if (!tiff || n < 8)
        return 0;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 0;
    auto u16 = [little](const uchar* q) { return little ? quint16(q[0] | (q[1] << 8)) : quint16((q[0] << 8) | q[1]); };
    auto u32 = [little](const uchar* q) {
        return little ? quint32(q[0]) | (quint32(q[1]) << 8) | (quint32(q[2]) << 16) | (quint32(q[3]) << 24)
                      : (quint32(q[0]) << 24) | (quint32(q[1]) << 16) | (quint32(q[2]) << 8) | quint32(q[3]);
    };
    if (u16(tiff + 2) != 42)
        return 0;
    const qint64 ifd = u32(tiff + 4);
    if (ifd < 8 || ifd > n - 2)
        return 0;
    const qint64 count = u16(tiff + ifd);
    for (qint64 k = 0; k < count; ++k) {
        const qint64 at = ifd + 2 + 12 * k;
        if (at > n - 12)
            return 0;
        if (u16(tiff + at) != kTagOrientation)
            continue;
        // One SHORT, kept in the entry's value field.
        if (u16(tiff + at + 2) != kTypeShort || u32(tiff + at + 4) < 1)
            return 0;
        const int value = u16(tiff + at + 8);
        return value >= 1 && value <= 8 ? value : 0;
    }
    return 0;
}

int fromHead(const uchar* p, qint64 n)
{
    if (!p || n < 4)
        return 0;
    if (p[0] != 0xFF || p[1] != 0xD8)
        return fromTiff(p, n);
    qint64 i = 2;
    while (i < n) {
        if (p[i] != 0xFF)
            return 0;
        while (i < n && p[i] == 0xFF) // fill bytes
            ++i;
        if (i >= n)
            return 0;
        const uchar marker = p[i++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        // The picture itself begins: a tag behind it is no longer the
        // picture's, as the decoder reads it.
        if (marker == 0xD9 || marker == 0xDA || isFrameMarker(marker) || i > n - 2)
            return 0;
        const qint64 length = be16(p + i);
        if (length < 2)
            return 0;
        if (marker == 0xE1 && length >= 8 && i + 8 <= n && std::memcmp(p + i + 2, "Exif", 4) == 0) {
            // The first EXIF segment is the picture's, whatever follows.
            if (p[i + 6] != 0 || p[i + 7] != 0)
                return 0;
            // Only as much of the segment as the head holds.
            const qint64 end = qMin(i + length, n);
            return fromTiff(p + i + 8, end - (i + 8));
        }
        i += length;
    }
    return 0;
}

int fromFile(const QString& path)
{
    QFile file;
    if (!nativepath::openForReading(file, path))
        return 0;
    return fromHead(file.read(FileHeadBytes));
}

} // namespace exiforientation
