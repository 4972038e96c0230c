// The header of a picture of any format as a file or a camera hands it over,
// read for the size it declares before a decoder is given it, and checked
// against the decoder itself: whatever the bytes, the answer is either no
// size or one whose sides are each between 1 and 2^31 - 1, of a known
// format; the bound never lets through more pixels than the caps and the
// bytes allow; and a size the bound lets through is the size the program's
// own decoder makes of the same bytes (libjpeg-turbo's header for JPEG,
// OpenCV's reader, libtiff for TIFF, for the rest). A picture decoded at
// another size than the check read is a finding.
#include "fuzzquiet.h"

#include "image/imagefiles.h"
#include "image/jpegcodec.h"
#include "image/picturesize.h"

#include <opencv2/core.hpp>

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The decodes stay small: a picture the check allows is decoded only up to
// this size, so each run's memory stays bounded whatever the input claims.
constexpr qint64 DecodedPixels = 1'000'000;

// libjpeg-turbo's reading of the frame header, as jpegcodec's decode makes it.
bool libraryJpegSize(const std::vector<uchar>& bytes, int* width, int* height)
{
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return false;
    int subsampling = 0, colours = 0;
    const bool ok = tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), width, height,
                                        &subsampling, &colours)
                    == 0;
    tjDestroy(handle);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lqFuzzQuietMessages();
    cv::setNumThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A buffer of exactly the input's length, so any read past it shows.
    const std::vector<uchar> bytes(data, data + size);
    picturesize::Declared d;
    const bool ok = picturesize::read(bytes.data(), qint64(bytes.size()), &d);
    if (!ok) {
        if (d.width != 0 || d.height != 0)
            std::abort();
        return 0;
    }
    if (d.format == picturesize::Format::Unknown || d.width < 1 || d.height < 1 || d.width > 0x7fffffff
        || d.height > 0x7fffffff)
        std::abort();
    if (picturesize::allowed(d.width, d.height, qint64(size), jpegcodec::MaxPixels)
        && (d.width * d.height > jpegcodec::MaxPixels || d.width * d.height > jpegcodec::pixelBudget(qint64(size))))
        std::abort();
    if (!picturesize::allowed(d, qint64(size), DecodedPixels))
        return 0;

    if (d.format == picturesize::Format::Jpeg) {
        // The program decodes JPEG through libjpeg-turbo: the size its header
        // reader gives must be the one read here, whenever it gives one.
        int width = 0, height = 0;
        if (libraryJpegSize(bytes, &width, &height) && (width != d.width || height != d.height))
            std::abort();
        return 0;
    }
    // The other formats through the program's own decode, which holds the
    // bytes to the bound first and then hands them to OpenCV's reader.
    const QByteArray copy(reinterpret_cast<const char*>(data), int(size));
    cv::Mat out;
    if (!imagefiles::decode(copy, out, imagefiles::Colour::Bgr, nullptr, DecodedPixels))
        return 0;
    // OpenCV turns a picture by its EXIF orientation, which may swap the
    // sides; the pixels are the same.
    const bool same = out.cols == d.width && out.rows == d.height;
    const bool turned = out.cols == d.height && out.rows == d.width;
    if (!same && !turned)
        std::abort();
    return 0;
}
