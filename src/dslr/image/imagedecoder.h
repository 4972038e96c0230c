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

namespace jpegcodec {
struct FrameInfo;
}

namespace imagedecoder {

// Far above any camera's sensor (the largest are near 150 MP), far below
// what would exhaust the machine.
constexpr qint64 MaxPixels = 200'000'000;
// A JPEG of MaxPixels at the highest quality stays well under this.
constexpr qint64 MaxJpegFileBytes = 512LL * 1024 * 1024;
// The raw decoder reads files up to this size through its buffered stream.
constexpr qint64 RawBufferedLimit = 262'144'000;

// A JPEG's pixels are bounded by its bytes: a picture of up to
// FullSizePixels, or of up to MaxPixelsPerByte pixels per byte of the file,
// is decoded at full size. Photographs have a few pixels per byte; even a
// flat grey picture stays near 100 (baseline) or 250 (progressive). A header
// that claims more than its data could hold (a few hundred bytes declaring
// 14,000 x 14,000) is decoded reduced by 2, 4 or 8 until it fits, and refused
// when its scans would make the decoder hold the full size anyway.
constexpr qint64 FullSizePixels = 4'000'000;
constexpr qint64 MaxPixelsPerByte = 1024;

// Width and height from the frame header of JPEG bytes; false when the bytes
// are no JPEG or end before the frame header.
bool jpegSize(const QByteArray& bytes, int* width, int* height);

// The reduction (1, 2, 4 or 8) at which decodeJpegBytes decodes a JPEG of
// `bytes` bytes with this frame, 0 when it refuses it.
int jpegReduction(const jpegcodec::FrameInfo& info, qint64 bytes);

// `out` becomes the decoded picture, or empty; `error` (may be null) says why
// not.
// A JPEG whose data the decoder only warns about (damaged, cut short) is
// refused unless `keepDamaged` is set.
bool decodeJpegBytes(const QByteArray& bytes, cv::Mat& out, QString* error = nullptr, bool keepDamaged = false);
bool decodeJpegFile(const QString& path, cv::Mat& out, QString* error = nullptr);
bool decodeRawFile(const QString& path, cv::Mat& out, QString* error = nullptr);

} // namespace imagedecoder
