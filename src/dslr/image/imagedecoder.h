#pragma once
// Decoding of the viewer's still images: raw files through LibRaw at half
// size, JPEG files through OpenCV; both give 8-bit, three-channel pictures in
// blue, green, red order, or an empty picture when the file can't be
// decoded. The size a file declares is checked before anything is allocated
// for it, since a few hundred bytes can claim gigapixels.

#include <QByteArray>
#include <QString>

namespace cv {
class Mat;
}

namespace imagedecoder {

// Far above any camera's sensor (the largest are near 150 MP), far below
// what would exhaust the machine.
constexpr qint64 MaxPixels = 200'000'000;
// A JPEG of MaxPixels at the highest quality stays well under this.
constexpr qint64 MaxJpegFileBytes = 512LL * 1024 * 1024;
// The raw decoder reads files up to this size through its buffered stream.
constexpr qint64 RawBufferedLimit = 262'144'000;

// Width and height from the frame header of JPEG bytes; false when the bytes
// are no JPEG or end before the frame header.
bool jpegSize(const QByteArray& bytes, int* width, int* height);

// `out` becomes the decoded picture, or empty; `error` (may be null) says why
// not.
bool decodeJpegBytes(const QByteArray& bytes, cv::Mat& out, QString* error = nullptr);
bool decodeJpegFile(const QString& path, cv::Mat& out, QString* error = nullptr);
bool decodeRawFile(const QString& path, cv::Mat& out, QString* error = nullptr);

} // namespace imagedecoder
