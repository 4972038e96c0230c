#pragma once
// Picture files of any format the program reads. JPEG goes through
// libjpeg-turbo (jpegcodec.h, with its bound on pixels per byte);
// every other format through OpenCV's codec module, which is loaded from
// liblqimagefiles.so beside lqcore the first time such a file is read, so
// that starting the program does not map it and the libraries it pulls in.

#include <QByteArray>
#include <QString>

#include "image/jpegcodec.h"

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
// (may be null) then says why.
bool read(const QString& path, cv::Mat& out, Colour colour, QString* error = nullptr);

// The same for a picture in memory. A JPEG is decoded under the same bound as
// a file's (a header claiming far more than its bytes is decoded reduced or
// refused) and kept when the library only warns about damage (previews
// inside camera files).
bool decode(const QByteArray& bytes, cv::Mat& out, Colour colour, QString* error = nullptr);

// Whether the codec module has been loaded in this process.
bool codecModuleLoaded();

} // namespace imagefiles
