#pragma once
// Where the metadata of a TIFF-based file (a TIFF, most raws) lies, as its
// directories say: the header, every directory of the chain and below it
// (sub-images, EXIF, GPS, interoperability, the maker note's own), the
// values they keep outside themselves, and the pictures they point to as
// previews. Exiv2 parses such a file from a copy of it in memory, and
// makes every value of every directory it reads out of that copy: what is
// not read here is not handed to it at all. An entry whose value is left
// out (too large, past the file, past the budget) is handed with no values
// (its count made 0), so Exiv2 finds the tag, empty, and allocates nothing
// for it; so is a directory past the budget. What Exiv2 is handed is
// charged at what it allocates for it, each entry apart, so one value
// named by ten directories is charged ten times.

#include "image/bytesource.h"

#include <QVector>

namespace metadataranges {

struct Range
{
    qint64 offset = 0;
    qint64 length = 0;
};

// A picture a directory points to as a JPEG (JPEGInterchangeFormat, or its
// like in a maker note) or as strips, any of which may become the
// thumbnail, or a JPEG held as a value (a Panasonic raw's preview).
struct Picture
{
    // Its pieces: one for a JPEG, one per strip.
    QVector<Range> pieces;
    // Their sum, as Exiv2 gives a preview's size.
    qint64 bytes = 0;
    // Exiv2 copies it out while it reads the directories (the picture of
    // IFD 1, a maker note's preview): read with them, or its entries are
    // handed empty.
    bool copiedOnRead = false;
};

struct Limits
{
    // Bytes of values read in all.
    qint64 valueBytes = 0;
    // What Exiv2 may allocate for all it is handed (see charge()).
    qint64 chargeBytes = 0;
    // The largest picture read.
    qint64 pictureBytes = 0;
};

struct Ranges
{
    // Read before Exiv2 parses: header, directories, values, the pictures
    // copied on read.
    QVector<Range> structure;
    QVector<Picture> pictures;
    // Bytes handed to Exiv2 as zeros in place of the file's: the counts of
    // the entries and directories left out.
    QVector<Range> emptied;
    // What Exiv2 is predicted to allocate for what it is handed.
    qint64 charged = 0;
    // The end of the furthest byte Exiv2 may be handed: its copy of the
    // file need be no longer.
    qint64 extent = 0;
};

// What Exiv2 allocates, at most, for one entry of `tag` whose values take
// `bytes`: the value and the copy of it in its EXIF data, many times that
// for the values it takes apart into many small ones (XMP, IPTC, the arrays
// of a maker note).
qint64 charge(quint16 tag, bool inMakerNote, quint64 bytes);
// What Exiv2 allocates, at most, for an entry whatever its value.
constexpr qint64 EntryCharge = 1536;

// False when the bytes have no TIFF header the reader knows (Olympus and
// Panasonic raws' marks included). Directories it cannot read are left
// out. Every range lies within the source's size.
bool collect(ByteSource& source, const Limits& limits, Ranges& out);

} // namespace metadataranges
