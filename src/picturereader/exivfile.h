#pragma once
// Opening a file with Exiv2 for the readers and writers of image metadata,
// in the picture reader process: Exiv2 reports damaged and unknown files by
// throwing, and a file from a camera or a disk may be anything, so every
// call through here is caught. What a file makes Exiv2 allocate or how long
// it keeps it busy is bounded by the reader's limits, not here.

#include <QString>

#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace exivfile {

// The largest preview a thumbnail is made from: a full-size JPEG preview of
// a 100 MP body at its finest quality stays under this. A larger one is
// passed over before it is read.
constexpr qint64 PreviewBytes = 64LL * 1024 * 1024;
// A file that is rewritten (GPS tags added) is held whole; Exiv2 holds the
// new file beside it while it writes.
constexpr qint64 WholeBytes = 512LL * 1024 * 1024;

// Reads the metadata of the file at `path` (see nativepath), Exiv2 opening
// it by name. Null when Exiv2 does not know the format or cannot read the
// file; `error` then says why.
std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error = nullptr);

// The whole file, to be written back: null ("file too large") when it is
// longer than WholeBytes. The picture's bytes, changed or not, are then
// those of the image's io().
std::unique_ptr<Exiv2::Image> openWhole(const QString& path, QString* error = nullptr);

// The picture's EXIF orientation (Exif.Image.Orientation, 1 to 8); 1 when
// the tag is missing or holds anything else. Never throws.
int orientation(const Exiv2::ExifData& exif);
// The same of the tag Exif.Image.Orientation itself.
int orientation(const Exiv2::Exifdatum& tag);

} // namespace exivfile
