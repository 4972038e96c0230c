#include "picturefile/exiforientation.h"

#include "picturefile/bytesource.h"
#include "picturefile/filesource.h"
#include "picturefile/jpegsegments.h"
#include "picturefile/tiffreader.h"

namespace {

// The tag of IFD 0 of the TIFF structure at `base`, of at most `limit`
// bytes. IFD 0 may be cut short behind the tag: its whole entries count.
int fromTiffAt(ByteSource& source, qint64 base, qint64 limit)
{
    TiffReader tiff(source, base, limit);
    if (!tiff.readHeader())
        return 0;
    TiffDirectory ifd0;
    tiff.readDirectory(tiff.firstDirectory(), &ifd0);
    const TiffEntry* entry = ifd0.find(tifftag::Orientation);
    quint64 value = 0;
    // One SHORT, kept in the entry's value field.
    if (!entry || entry->type != tifftype::Short || !tiff.readUnsigned(*entry, 0, &value))
        return 0;
    return value >= 1 && value <= 8 ? int(value) : 0;
}

} // namespace

namespace exiforientation {

int fromTiff(const uchar* tiff, qint64 n)
{
    if (!tiff || n < 8)
        return 0;
    MemorySource source(tiff, n);
    return fromTiffAt(source, 0, -1);
}

int fromExifSegment(JpegSegments& walker, ByteSource& source, const JpegSegment& segment, bool* isExif)
{
    qint64 at = 0, length = 0;
    *isExif = walker.exifTiff(segment, &at, &length);
    return *isExif ? fromTiffAt(source, walker.sourceOffset(at), length) : 0;
}

int fromSource(ByteSource& source)
{
    JpegSegments jpeg(source);
    JpegSegment segment;
    while (jpeg.next(&segment)) {
        // The picture itself begins: a tag behind it is no longer the
        // picture's, as the decoder reads it.
        if (segment.marker == 0xDA || JpegSegments::isFrame(segment.marker))
            return 0;
        bool isExif = false;
        const int orientation = fromExifSegment(jpeg, source, segment, &isExif);
        // The first EXIF segment is the picture's, whatever follows.
        if (isExif)
            return orientation;
    }
    return jpeg.stop() == JpegSegments::Stop::NotJpeg ? fromTiffAt(source, 0, -1) : 0;
}

int fromHead(const uchar* p, qint64 n)
{
    if (!p || n < 4)
        return 0;
    MemorySource source(p, n);
    return fromSource(source);
}

int fromFile(const QString& path)
{
    FileSource source;
    if (!source.open(path))
        return 0;
    return fromSource(source);
}

} // namespace exiforientation
