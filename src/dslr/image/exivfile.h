#pragma once
// Opening a file with Exiv2 for the readers and writers of image metadata:
// Exiv2 reports damaged and unknown files by throwing, and a file from a
// camera or a disk may be anything, so every call through here is caught.
// Exiv2 maps a file it opens by name, and a file cut short under a mapping
// ends the program with a bus error: the bytes are read first, in pieces
// where the file's own structure points (FileSource, PartialFileCopy), and
// Exiv2 parses them in memory.

#include <QString>

#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace exivfile {

// What a reader takes of a file. Of a JPEG, its segments up to the first
// scan (Exiv2 reads no further). Of a TIFF-based file (a TIFF, most raws,
// Olympus and Panasonic raws too), what its directories point to,
// wherever in the file it lies: the directories and their values up to
// MetadataBytes in all and ExivBytes of what Exiv2 makes of them, and of
// the pictures they point to as previews, what a thumbnail needs (see
// fillPreview). Of a PNG, its chunks but the pixels. Of any other file,
// its first MetadataBytes. Exiv2 is handed nothing else as the file's.
constexpr qint64 MetadataBytes = 32LL * 1024 * 1024;
// The most read of a preview: a full-size JPEG preview of a 100 MP body at
// its finest quality stays under this.
constexpr qint64 PreviewBytes = 64LL * 1024 * 1024;
// What Exiv2 may allocate for the values and entries of a TIFF-based file
// it is handed (metadataranges::charge): values past it are handed empty.
constexpr qint64 ExivBytes = 48LL * 1024 * 1024;
// A file that is rewritten (GPS tags added) is held whole; Exiv2 holds the
// new file beside it while it writes.
constexpr qint64 WholeBytes = 512LL * 1024 * 1024;

enum class Reading {
    Metadata, // the tags only (the EXIF panel)
    Previews, // also the starts of the previews, so Exiv2 can list them
};

// Reads the metadata of the file at `path` (see nativepath). Null when
// Exiv2 does not know the format or cannot read the file; `error` then says
// why. The image's bytes stay valid as long as the image.
std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error = nullptr,
                                   Reading reading = Reading::Metadata);

// Makes the whole of the preview `preview` (as Exiv2 lists it) of an
// image opened with Reading::Previews present, and Exiv2's reading of the
// file current, so that its PreviewManager gives the preview's bytes.
// False when that preview is larger than PreviewBytes, cannot be read, or
// is none of the pictures the walked directories point to (its bytes were
// never read).
bool fillPreview(Exiv2::Image& image, const Exiv2::PreviewProperties& preview, QString* error = nullptr);

// The whole file, to be written back: null ("file too large") when it is
// longer than WholeBytes. The picture's bytes, changed or not, are then
// those of the image's io().
std::unique_ptr<Exiv2::Image> openWhole(const QString& path, QString* error = nullptr);

// The picture's EXIF orientation (Exif.Image.Orientation, 1 to 8); 1 when
// the tag is missing or holds anything else. Never throws.
int orientation(const Exiv2::ExifData& exif);

} // namespace exivfile
