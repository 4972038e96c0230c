#pragma once
// Decoding of the viewer's still images: raw files through LibRaw at half
// size, JPEG files through jpegcodec; both give 8-bit, three-channel pictures in
// blue, green, red order, or an empty picture when the file can't be
// decoded. The size a file declares is checked before anything is allocated
// for it, since a few hundred bytes can claim gigapixels: a raw's against
// the bytes of its data (GuardedRaw). What a decode within those then takes
// is bounded by the picture reader's memory limit, where these run.

#include <QByteArray>
#include <QString>

#include "picturefile/jpegcodec.h"

namespace cv {
class Mat;
}

namespace imagedecoder {

constexpr qint64 MaxPixels = jpegcodec::MaxPixels;
constexpr qint64 MaxJpegFileBytes = jpegcodec::MaxJpegBytes;

// Width and height from the frame header of JPEG bytes; false when the bytes
// are no JPEG or end before the frame header.
bool jpegSize(const QByteArray& bytes, int* width, int* height);

// `out` becomes the decoded picture, upright, or empty; `error` (may be null)
// says why not, and `words` (may be null) says it in words for the person
// who looks at the picture. A JPEG is decoded under jpegcodec's bounds and
// refused when the library finds its data damaged. With a `reduction` of 2,
// 4 or 8 it is decoded reduced by that much.
bool decodeJpegFile(const QString& path, cv::Mat& out, QString* error = nullptr, QString* words = nullptr,
                    int reduction = 1);
// A raw is refused when it declares more than MaxPixels or its data cannot
// hold the raw it declares.
bool decodeRawFile(const QString& path, cv::Mat& out, QString* error = nullptr);
// What decodeRawFile() charges a raw's decode, in bytes; -1 when the file
// is no raw the decoder opens.
qint64 rawDecodeCharge(const QString& path, QString* error = nullptr);

// The raw decoder's own thumbnail of a raw file, as the file stores it.
struct RawThumbnail
{
    // A JPEG's bytes, or
    QByteArray jpeg;
    // an 8-bit picture in blue, green, red order, stored unturned.
    cv::Mat* bitmap = nullptr;
    // How the picture is to be turned (jpegcodec's numbering, 1 upright).
    int orientation = 1;
};
// False when the file is no raw the decoder knows, has no thumbnail, or one
// of a kind or size it does not hand out (a bitmap of more than
// `maxBitmapPixels`).
bool rawThumbnail(const QString& path, RawThumbnail& out, qint64 maxBitmapPixels, QString* error = nullptr);

} // namespace imagedecoder
