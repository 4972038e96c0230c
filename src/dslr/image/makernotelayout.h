#pragma once
// Where the directory of a camera's maker note lies and what its offsets
// count from. A maker note is a value of the Exif directory, but most are
// directories themselves whose entries point anywhere in the file (or in
// the note): Exiv2 parses those it knows by the camera's make and the
// note's first bytes, and the metadata reader must walk the same
// directories to hand Exiv2 their values, or nothing in their place.

#include <QByteArray>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace makernotelayout {

enum class Kind {
    Opaque,    // Exiv2 keeps the note as bytes: nothing inside is parsed
    Directory, // a directory laid out as below
    Unknown,   // a make Exiv2 parses in a way not walked here
};

struct Layout
{
    Kind kind = Kind::Opaque;
    // What the note's offsets count from, in the file.
    qint64 base = 0;
    // A TIFF header at `base` gives the byte order and the first directory.
    bool ownHeader = false;
    // Otherwise: the first directory, from `base`, and its byte order.
    quint64 directory = 0;
    bool bigEndian = false;
    // Tags whose value (a LONG or IFD) is a further directory, from `base`.
    std::vector<quint16> subDirectories;
    // Pictures the note points to: the tags of a picture's offset (from
    // `base`) and of its length, in any of the note's directories. Exiv2
    // copies such a picture out while it reads the note.
    std::vector<std::pair<quint16, quint16>> pictures;
};

// The bytes the layout is told by: the longest signature.
constexpr int HeadBytes = 16;

// The layout of the note at `offset` in the file whose first bytes are
// `head` (up to HeadBytes) in a file whose directories are in the byte
// order `tiffBigEndian` and whose make is `make`.
Layout layout(const QByteArray& head, const QByteArray& make, qint64 offset, bool tiffBigEndian);

} // namespace makernotelayout
