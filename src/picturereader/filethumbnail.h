#pragma once
// The thumbnail of a picture file, made in the picture reader: from the
// file's embedded preview (Exiv2), else a JPEG decoded reduced, else for a
// raw the raw decoder's own thumbnail or the raw at half size. Parses the
// file with the outside libraries, so it runs only in the reader process.

#include <QString>

namespace cv {
class Mat;
}

namespace filethumbnail {

// `picture` becomes the thumbnail, upright and within thumbnail size; false
// (with `error` saying why) when the file gives none. `raw`: the file's
// name marks it as a raw. Never throws but for running out of memory.
bool make(const QString& path, bool raw, cv::Mat& picture, QString* error);

} // namespace filethumbnail
