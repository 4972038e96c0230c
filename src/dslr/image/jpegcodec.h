#pragma once
// JPEG in and out through libjpeg-turbo's TurboJPEG interface. Pictures are
// 8-bit, three-channel, blue-green-red cv::Mat as everywhere in the program.
// The decoder writes straight into the picture's buffer and can reduce by 2,
// 4 or 8 while it decodes, which costs little more than reading the file:
// every picture that is shown smaller than it is (thumbnails, previews,
// headers far larger than their data) is decoded reduced.
//
// Other image formats (PNG, TIFF and the rest) go through imagefiles.h.

#include <QByteArray>
#include <QString>

namespace cv {
class Mat;
}

namespace jpegcodec {

struct FrameInfo
{
    int width = 0;
    int height = 0;
    int components = 0;
    // Several scans (progressive, or colours in separate scans): the decoder
    // then keeps the coefficients of the whole picture, at full size whatever
    // the reduction, about two bytes per pixel and colour.
    bool multiScan = false;
};

// True when the bytes start like a JPEG (SOI marker and the next marker).
bool looksLikeJpeg(const uchar* data, qint64 size);

// Walks the markers up to the first scan: false when the bytes are no JPEG or
// end before the frame header (or a scan comes first). Whether there are
// several scans is known only when the first scan header is in the bytes.
bool scanFrame(const uchar* data, qint64 size, FrameInfo* info);

// What a decode does with data the library only warns about (a damaged
// segment, a stream that ends early): refuse it, or keep the picture as the
// library could make it out.
enum class Damage { Refuse, Accept };

// The largest reduction (1, 2, 4 or 8) that still leaves at least
// `minWidth` x `minHeight` of a `width` x `height` picture.
int reductionFor(int width, int height, int minWidth, int minHeight);

// The size of a `width` x `height` picture decoded at 1/`reduction`
// (rounded up, as the decoder does).
int reducedSide(int side, int reduction);

// Decodes to BGR at 1/`reduction` (1, 2, 4 or 8). Grey pictures come out as
// three equal channels, CMYK ones are converted. On failure `out` is
// released and `error` says what happened.
bool decode(const uchar* data, qint64 size, cv::Mat& out, int reduction = 1, QString* error = nullptr,
            Damage damage = Damage::Refuse);
inline bool decode(const QByteArray& bytes, cv::Mat& out, int reduction = 1, QString* error = nullptr,
                   Damage damage = Damage::Refuse)
{
    return decode(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), out, reduction, error, damage);
}

// Encodes an 8-bit BGR (or grey) picture; empty on failure.
QByteArray encode(const cv::Mat& picture, int quality = 95, QString* error = nullptr);
// Encodes and writes the file in one piece; false when either fails.
bool writeFile(const QString& path, const cv::Mat& picture, int quality = 95, QString* error = nullptr);

} // namespace jpegcodec
