#pragma once
// Where the metadata of a TIFF-based file (a TIFF, most raws) lies, as its
// directories say: the header, every directory of the chain and below it
// (sub-images, EXIF, GPS, interoperability), the values they keep outside
// themselves (a maker note among them), and the pictures they point to as
// previews. Exiv2 parses such a file from a copy of it in memory; filling
// that copy only here lets it find everything it would find in the whole
// file, wherever in the file it lies, while the raw data is never read.

#include "image/bytesource.h"

#include <QVector>

namespace metadataranges {

struct Range
{
    qint64 offset = 0;
    qint64 length = 0;
};

// A picture a directory points to as a JPEG (JPEGInterchangeFormat) or as
// strips, any of which may become the thumbnail.
struct Picture
{
    // Its pieces: one for a JPEG, one per strip.
    QVector<Range> pieces;
    // Their sum, as Exiv2 gives a preview's size.
    qint64 bytes = 0;
    // The picture of IFD 1, the thumbnail of the EXIF standard: Exiv2 copies
    // it out while it reads the directories, so it must be there by then.
    bool copiedOnRead = false;
};

struct Ranges
{
    QVector<Range> structure;
    QVector<Picture> pictures;
};

// False when the bytes have no TIFF header the reader knows. Directories it
// cannot read are left out. Every range lies within
// the source's size; values longer than `maxValueBytes` are left out.
bool collect(ByteSource& source, qint64 maxValueBytes, Ranges& out);

} // namespace metadataranges
