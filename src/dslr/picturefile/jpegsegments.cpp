/*
 * Walks a JPEG's markers one segment per next() call and reads inside a segment only on request.
 * Reads go through readSome(), which adds the base and applies the limit, so the walk and the
 * segment readers see the same end of data. next() keeps its place in m_position and its end in
 * m_stop; once a stop is set, later calls return false. The other methods take a segment that
 * next() filled and leave the walk where it is, so they may be called between steps or after the
 * scan header.
 */
#include "picturefile/jpegsegments.h"

#include "picturefile/byteorder.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes read at a marker: the marker, its length, and a few fill bytes.
constexpr qint64 MarkerPiece = 16;

// Markers that stand alone, without a length: TEM and RST0 to RST7.
bool standsAlone(uchar marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

JpegSegments::JpegSegments(ByteSource& source, qint64 base, qint64 limit)
    : m_source(source), m_base(std::max<qint64>(base, 0)), m_limit(limit)
{
}

bool JpegSegments::stopWith(Stop why)
{
    m_stop = why;
    return false;
}

qint64 JpegSegments::readSome(qint64 offset, char* out, qint64 count)
{
    if (offset < 0 || count < 0)
        return -1;
    // Clipping makes the limit look like the end of the source: at or past it the count becomes 0,
    // which next() takes as cut short and not as a read error.
    if (m_limit >= 0)
        count = std::min(count, std::max<qint64>(m_limit - offset, 0));
    if (count == 0)
        return 0;
    return m_source.readAt(m_base + offset, out, count);
}

bool JpegSegments::next(JpegSegment* out)
{
    if (m_stop != Stop::None)
        return false;
    uchar piece[MarkerPiece];
    if (!m_started) {
        m_started = true;
        const qint64 got = readSome(0, reinterpret_cast<char*>(piece), 2);
        if (got < 0)
            return stopWith(Stop::ReadError);
        if (got < 2 || piece[0] != 0xFF || piece[1] != 0xD8)
            return stopWith(Stop::NotJpeg);
        m_position = 2;
    }
    qint64 at = m_position;
    for (;;) {
        const qint64 got = readSome(at, reinterpret_cast<char*>(piece), MarkerPiece);
        if (got < 0)
            return stopWith(Stop::ReadError);
        if (got == 0)
            return stopWith(Stop::CutShort);
        if (piece[0] != 0xFF)
            return stopWith(Stop::Malformed);
        // Fill bytes: any number of 0xFF before the marker; the last one is
        // the marker's own.
        qint64 i = 0;
        // For FF FF FF E1 this ends with i = 2, so the marker is piece[3] and the segment's offset
        // is that of the last FF.
        while (i + 1 < got && piece[i + 1] == 0xFF)
            ++i;
        // A full piece of sixteen FF bytes gives i = 15. The next read starts on that last FF, so
        // a marker right behind it is still recognised; a shorter piece means the bytes ended
        // within the fill.
        if (i + 1 >= got) {
            if (got < MarkerPiece)
                return stopWith(Stop::CutShort);
            at += i; // all fill so far: go on from the last 0xFF
            continue;
        }
        at += i;
        const uchar marker = piece[i + 1];
        if (standsAlone(marker)) {
            m_position = at += 2;
            continue;
        }
        if (marker == 0xD9) {
            m_position = at + 2;
            return stopWith(Stop::EndOfImage);
        }
        // A second start of image, or a stuffed zero where a marker must be.
        if (marker == 0xD8 || marker == 0x00)
            return stopWith(Stop::Malformed);
        uchar length[2];
        // After more than 12 fill bytes the length lies outside the piece and takes a read of its
        // own.
        if (i + 3 < got) {
            length[0] = piece[i + 2];
            length[1] = piece[i + 3];
        } else {
            const qint64 n = readSome(at + 2, reinterpret_cast<char*>(length), 2);
            if (n != 2)
                return stopWith(n < 0 ? Stop::ReadError : Stop::CutShort);
        }
        // The length field counts its own two bytes: 16 means 14 bytes of data, 2 an empty
        // segment, and less is impossible.
        const qint64 n = byteorder::be16(length);
        if (n < 2)
            return stopWith(Stop::Malformed);
        out->marker = marker;
        out->offset = at;
        out->dataOffset = at + 4;
        out->dataLength = n - 2;
        // Nothing here checks that the data is really there: a segment may claim to reach past the
        // end, which isWhole() finds out.
        m_position = out->end();
        // The stop is set while the scan header is still returned as a success; the next call then
        // returns false.
        if (marker == 0xDA)
            m_stop = Stop::StartOfScan;
        return true;
    }
}

qint64 JpegSegments::read(const JpegSegment& segment, qint64 at, char* out, qint64 count)
{
    if (at < 0 || count < 0)
        return -1;
    if (at >= segment.dataLength)
        return 0;
    return readSome(segment.dataOffset + at, out, std::min(count, segment.dataLength - at));
}

bool JpegSegments::readData(const JpegSegment& segment, qint64 maxBytes, QByteArray* out)
{
    out->clear();
    // The size is checked before the buffer is made, so a false length cannot cause an allocation
    // above maxBytes.
    if (segment.dataLength > maxBytes || !isWhole(segment))
        return false;
    out->resize(int(segment.dataLength));
    if (read(segment, 0, out->data(), segment.dataLength) != segment.dataLength) {
        out->clear();
        return false;
    }
    return true;
}

bool JpegSegments::isWhole(const JpegSegment& segment)
{
    if (segment.dataLength == 0)
        return true;
    // One byte read at the very end proves that the data before it is there too.
    char last;
    return read(segment, segment.dataLength - 1, &last, 1) == 1;
}

bool JpegSegments::isFrame(uchar marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool JpegSegments::readFrame(const JpegSegment& segment, JpegFrameHeader* out)
{
    // Precision, height, width, components, then three bytes a component:
    // its id, its sampling factors (horizontal in the high four bits) and its
    // quantisation table.
    uchar h[6 + 3 * JpegFrameHeader::MaxComponents];
    // Five bytes hold precision, height and width; the component count is the sixth and stays 0
    // without it.
    if (!isFrame(segment.marker) || segment.dataLength < 5)
        return false;
    const qint64 want = std::min<qint64>(segment.dataLength, qint64(sizeof h));
    if (read(segment, 0, reinterpret_cast<char*>(h), want) != want)
        return false;
    *out = JpegFrameHeader();
    out->height = byteorder::be16(h + 1);
    out->width = byteorder::be16(h + 3);
    out->components = want >= 6 ? h[5] : 0;
    // The low two bits are 2 for C2, C6, CA and CE alone among the frame markers.
    out->progressive = (segment.marker & 0x03) == 0x02;
    // Stops at the last sampling byte present: the first component's is h[7], so it needs 8 bytes.
    // A byte of 0x21 gives 2 across and 1 down.
    for (int c = 0; c < std::min(out->components, JpegFrameHeader::MaxComponents) && 6 + 3 * c + 1 < want; ++c) {
        out->hSampling[c] = uchar(h[6 + 3 * c + 1] >> 4);
        out->vSampling[c] = uchar(h[6 + 3 * c + 1] & 0x0F);
    }
    return true;
}

bool JpegSegments::readScanComponents(const JpegSegment& segment, int* components)
{
    uchar n;
    if (segment.marker != 0xDA || segment.dataLength < 1 || read(segment, 0, reinterpret_cast<char*>(&n), 1) != 1)
        return false;
    *components = n;
    return true;
}

bool JpegSegments::exifTiff(const JpegSegment& segment, qint64* tiffOffset, qint64* tiffLength)
{
    static const char header[6] = {'E', 'x', 'i', 'f', 0, 0};
    char h[6];
    // The length test comes first, so a short APP1 segment is turned away without a read.
    if (segment.marker != 0xE1 || segment.dataLength < 6 || read(segment, 0, h, 6) != 6
        || std::memcmp(h, header, 6) != 0)
        return false;
    *tiffOffset = segment.dataOffset + 6;
    *tiffLength = segment.dataLength - 6;
    return true;
}
