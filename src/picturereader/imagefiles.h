#pragma once
// Picture files of any format the program reads. JPEG goes through
// libjpeg-turbo (jpegcodec.h, with its bound on pixels per byte);
// every other format through OpenCV's codec module, which is loaded from
// liblqimagefiles.so beside lqcore the first time such a file is read, so
// that starting the program does not map it and the libraries it pulls in.

#include <QByteArray>
#include <QString>

#include "picturefile/jpegcodec.h"

namespace cv {
class Mat;
}

namespace imagefiles {

enum class Colour {
    Bgr,      // 8-bit, three channels in blue-green-red order
    AsStored, // 8-bit; grey stays one channel, colour comes as BGR
};

// A picture file is read whole into memory, up to this size (the bound a
// JPEG file has always had).
constexpr qint64 MaxFileBytes = jpegcodec::MaxJpegBytes;

// `out` becomes the picture, or empty when the file cannot be read; `error`
// (may be null) then says why, and `words` (may be null) says it in words
// for the person who chose the file, to follow "The picture cannot be used:"
// or the like. With `maxPixelsOut`, a JPEG of more pixels is decoded reduced
// by 2, 4 or 8 to come within it (or as near as 1/8 brings it); other
// formats come at their size.
bool read(const QString& path, cv::Mat& out, Colour colour, QString* error = nullptr, QString* words = nullptr,
          qint64 maxPixelsOut = 0);

// The same for a picture in memory. The size its header declares is checked
// before the decoder sees the bytes (picturesize.h): a picture of more than
// `maxPixels`, or one that claims far more than its bytes could hold, is
// refused (a JPEG decoded reduced where that brings it within the bound), and
// so is a format whose header is not read here. A JPEG is kept when the
// library only warns about damage (previews inside camera files).
bool decode(const QByteArray& bytes, cv::Mat& out, Colour colour, QString* error = nullptr,
            qint64 maxPixels = jpegcodec::MaxPixels, QString* words = nullptr);

// Why a JPEG decode gave no picture, in words for the person who chose it
// (as `words` above): what the decode of `bytes` said (`refusal`, `why`).
QString jpegInWords(const QByteArray& bytes, jpegcodec::Refusal refusal, const QString& why,
                    qint64 maxPixels = jpegcodec::MaxPixels);

// Whether the codec module has been loaded in this process.
bool codecModuleLoaded();

} // namespace imagefiles
