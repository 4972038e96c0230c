#pragma once
// The one walker of JPEG segments: the size check, the decoder's bounds, the
// orientation, the metadata reader and the thumbnails all walk a JPEG's
// markers through it, so they cannot read one JPEG two ways. It walks from
// the start-of-image marker over fill bytes and the markers that carry no
// segment, hands out each segment's place and length, and stops at the
// first scan (whose header it still hands out) or at the end-of-image
// marker: what lies behind is picture data, read by the decoder alone.
//
// It reads from a ByteSource in small pieces (a marker and its length at a
// time), so walking the head of a large JPEG costs a few small reads; a
// segment's data is read only when the caller asks for it.

#include "picturefile/bytesource.h"

#include <QByteArray>

struct JpegSegment
{
    uchar marker = 0;       // the byte after 0xFF (0xE1 for APP1, ...)
    qint64 offset = 0;      // of the 0xFF before the marker, from the JPEG's start
    qint64 dataOffset = 0;  // of the data, behind the two length bytes
    qint64 dataLength = 0;  // the length field less its own two bytes
    qint64 end() const { return dataOffset + dataLength; }
};

// What a frame header (SOF0 to SOF15) declares.
struct JpegFrameHeader
{
    // The most colour components a decoder takes (libjpeg's limit).
    static constexpr int MaxComponents = 10;

    int width = 0;
    int height = 0;
    int components = 0;
    // Progressive frames (SOF2, 6, 10, 14) always come in several scans.
    bool progressive = false;
    // Each component's horizontal and vertical sampling factor (1 to 4 in a
    // frame a decoder takes; 0 where the header holds none), for the first
    // MaxComponents components.
    uchar hSampling[MaxComponents] = {};
    uchar vSampling[MaxComponents] = {};
};

class JpegSegments
{
public:
    enum class Stop {
        None,        // still walking
        StartOfScan, // the first scan's header was handed out
        EndOfImage,  // the end-of-image marker came before any scan
        CutShort,    // the bytes end before the next marker or its length
        Malformed,   // no marker where one must be, or an impossible length
        NotJpeg,     // no start-of-image marker
        ReadError,   // the source could not be read (not the same as an end)
    };

    // A JPEG starting at `base` in `source` (0 for a JPEG file; a preview's
    // offset inside a raw), of at most `limit` bytes (-1: up to wherever the
    // source ends). Offsets below are from `base`.
    explicit JpegSegments(ByteSource& source, qint64 base = 0, qint64 limit = -1);

    // The next segment. The first call checks the start-of-image marker.
    // After the first scan's header (marker 0xDA) or at the end-of-image
    // marker, or when the bytes end or break, false; stop() says which.
    bool next(JpegSegment* out);
    Stop stop() const { return m_stop; }
    // Where the walk stands: behind the last segment (or marker without a
    // length) it passed, behind the end-of-image marker once it stopped
    // there.
    qint64 position() const { return m_position; }

    // Up to `count` bytes of a segment's data from `at` into it (clipped to
    // the segment); how many were read, -1 on a read error.
    qint64 read(const JpegSegment& segment, qint64 at, char* out, qint64 count);
    // The segment's whole data, if it takes at most `maxBytes` and is all
    // there.
    bool readData(const JpegSegment& segment, qint64 maxBytes, QByteArray* out);
    // All of the segment's data lies in the bytes.
    bool isWhole(const JpegSegment& segment);

    // SOF0 to SOF15 (less DHT, JPG and DAC, which share the range).
    static bool isFrame(uchar marker);
    // The frame header of a frame segment; false when it is too short.
    bool readFrame(const JpegSegment& segment, JpegFrameHeader* out);
    // The number of components of a scan header (marker 0xDA).
    bool readScanComponents(const JpegSegment& segment, int* components);
    // An APP1 segment that holds EXIF ("Exif\0\0"): where its TIFF structure
    // starts, from the JPEG's start, and how long it is.
    bool exifTiff(const JpegSegment& segment, qint64* tiffOffset, qint64* tiffLength);

    // The source offset of a JPEG offset, for a TiffReader on the same source.
    qint64 sourceOffset(qint64 offset) const { return m_base + offset; }

private:
    bool stopWith(Stop why);
    qint64 readSome(qint64 offset, char* out, qint64 count);

    ByteSource& m_source;
    qint64 m_base;
    qint64 m_limit;
    qint64 m_position = 0;
    Stop m_stop = Stop::None;
    bool m_started = false;
};
