#pragma once
// The EXIF orientation of a picture read from its first bytes alone: a JPEG
// (the Orientation tag of the first EXIF segment before the frame header) or
// a TIFF-based raw file (NEF, CR2, DNG: the tag in IFD 0). Cameras write
// IFD 0 right behind the TIFF header, so its tags sit in the first few
// hundred bytes even where the EXIF segment around them (with its embedded
// thumbnail) runs on for tens of kilobytes: a head cut short anywhere after
// IFD 0 still gives the answer.
//
// A camera's thumbnail (the picture's EXIF thumbnail, sent on its own) is
// stored unturned and has no tag: it takes its picture's.

#include <QByteArray>
#include <QString>

class ByteSource;
class JpegSegments;
struct JpegSegment;

namespace exiforientation {

// How much of a picture on the camera is read to learn its orientation: one
// small transfer, yet many times the IFD 0 of any camera file.
constexpr quint32 CameraHeadBytes = 4096;

// 1 to 8 when the bytes carry an Orientation tag with one of EXIF's values,
// 0 when they carry none (or a value EXIF does not define, or are no JPEG
// or TIFF, or end before the tag).
int fromHead(const uchar* data, qint64 size);
inline int fromHead(const QByteArray& bytes)
{
    return fromHead(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

// The same for a TIFF structure of `size` bytes (from its byte-order mark)
// at `tiff`: the tag in IFD 0.
int fromTiff(const uchar* tiff, qint64 size);

// The same for the bytes of a source: a JPEG or a TIFF structure.
int fromSource(ByteSource& source);

// The tag of a JPEG segment a walker handed out, when it is an EXIF segment
// (`isExif` set then); as much of the segment as the bytes hold is read.
int fromExifSegment(JpegSegments& walker, ByteSource& source, const JpegSegment& segment, bool* isExif);

// The orientation of a local file, read in small pieces where its segments
// or directories lie; 0 when it cannot be read or carries none.
int fromFile(const QString& path);

} // namespace exiforientation
