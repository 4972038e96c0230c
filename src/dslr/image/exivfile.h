#pragma once
// Opening a file with Exiv2 for the readers and writers of image metadata:
// Exiv2 reports damaged and unknown files by throwing, and a file from a
// camera or a disk may be anything, so every call through here is caught.
// Exiv2 maps a file it opens by name, and a file cut short under a mapping
// ends the program with a bus error: the bytes are read first (filebytes)
// and Exiv2 parses them in memory.

#include <QString>

#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace exivfile {

// The metadata and the previews of every format the program reads lie near
// the start of the file: EXIF in a JPEG's segments before its picture data,
// the directories and previews of TIFF-based raws in their first few
// megabytes. A reader takes no more than HeadBytes (of a JPEG, no more than
// its segments up to the first scan); of a longer file Exiv2 sees that
// much, and what lies past it counts as missing. Most files need far less
// than HeadBytes: a reader that can tell may try FirstHeadBytes first.
constexpr qint64 HeadBytes = 32LL * 1024 * 1024;
constexpr qint64 FirstHeadBytes = 4LL * 1024 * 1024;
// A file that is rewritten (GPS tags added) is held whole; Exiv2 holds the
// new file beside it while it writes.
constexpr qint64 WholeBytes = 512LL * 1024 * 1024;

// Reads the head of the file at `path` (see nativepath), at most `limit`
// bytes, and its metadata from it. Null when Exiv2 does not know the format
// or cannot read the file; `error` then says why. `more` (may be null) tells
// whether the file goes on past the bytes read with more that may hold
// metadata.
std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error = nullptr, qint64 limit = HeadBytes,
                                   bool* more = nullptr);

// The whole file, to be written back: null ("file too large") when it is
// longer than WholeBytes. The picture's bytes, changed or not, are then
// those of the image's io().
std::unique_ptr<Exiv2::Image> openWhole(const QString& path, QString* error = nullptr);

// Where the metadata of a JPEG ends in its first `size` bytes: past the
// header of its first scan (Exiv2 reads no further) or its end marker. -1
// while the segments read so far do not reach there; -2 for bytes that are
// no JPEG or whose segments are damaged.
qint64 jpegMetadataEnd(const uchar* data, qint64 size);

// The picture's EXIF orientation (Exif.Image.Orientation, 1 to 8); 1 when
// the tag is missing or holds anything else. Never throws.
int orientation(const Exiv2::ExifData& exif);

} // namespace exivfile
