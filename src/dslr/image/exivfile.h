#pragma once
// Opening a file with Exiv2 for the readers and writers of image metadata:
// Exiv2 reports damaged and unknown files by throwing, and a file from a
// camera or a disk may be anything, so every call through here is caught.

#include <QString>

#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace exivfile {

// Opens the file at `path` (its name in the file system's encoding, so names
// outside ASCII open) and reads its metadata. Null when Exiv2 does not know
// the format or cannot read the file; `error` then says why.
std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error = nullptr);

// The picture's EXIF orientation (Exif.Image.Orientation, 1 to 8); 1 when
// the tag is missing or holds anything else. Never throws.
int orientation(const Exiv2::ExifData& exif);

} // namespace exivfile
