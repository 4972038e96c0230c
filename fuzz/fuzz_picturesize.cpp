// The header of a picture of any format as a file or a camera hands it over,
// read for the size it declares before a decoder is given it, and checked
// against the decoder itself: whatever the bytes, the answer is either no
// size or one whose sides are each between 1 and 2^31 - 1, of a known
// format; the bound never lets through more pixels than the caps and the
// bytes allow; and a size the bound lets through is the size the program's
// own decoder makes of the same bytes (libjpeg's header for JPEG, whose
// reading of the frame's layout must also cost what the check reckons;
// OpenCV's reader, libtiff for TIFF, for the rest). A picture decoded at
// another size than the check read is a finding.
#include "fuzzquiet.h"

#include "picturereader/imagefiles.h"
#include "picturefile/jpegcodec.h"
#include "picturereader/picturesize.h"

#include <opencv2/core.hpp>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

// The decodes stay small: a picture the check allows is decoded only up to
// this size, so each run's memory stays bounded whatever the input claims.
constexpr qint64 DecodedPixels = 1'000'000;

struct LibraryErrors
{
    jpeg_error_mgr library;
    std::jmp_buf back;
};

[[noreturn]] void leave(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<LibraryErrors*>(cinfo->err)->back, 1);
}

void quiet(j_common_ptr, int) {}

// Reads the headers with libjpeg's decompressor, as jpegcodec's decode does,
// into `info`; false when the library refuses them. Plain data only across
// the jump back.
bool readWithLibrary(jpeg_decompress_struct* cinfo, const std::vector<uchar>& bytes, jpegcodec::FrameInfo* info)
{
    if (setjmp(reinterpret_cast<LibraryErrors*>(cinfo->err)->back) != 0)
        return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(cinfo, TRUE);
    info->width = int(cinfo->image_width);
    info->height = int(cinfo->image_height);
    info->components = cinfo->num_components;
    info->multiScan = cinfo->progressive_mode || cinfo->comps_in_scan < cinfo->num_components;
    for (int c = 0; c < cinfo->num_components && c < JpegFrameHeader::MaxComponents; ++c) {
        info->hSampling[c] = uchar(cinfo->comp_info[c].h_samp_factor);
        info->vSampling[c] = uchar(cinfo->comp_info[c].v_samp_factor);
    }
    return true;
}

// libjpeg's reading of the frame, as jpegcodec's decode makes it.
bool libraryJpegFrame(const std::vector<uchar>& bytes, jpegcodec::FrameInfo* info)
{
    jpeg_decompress_struct cinfo{};
    LibraryErrors errors;
    cinfo.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = leave;
    errors.library.emit_message = quiet;
    const bool ok = readWithLibrary(&cinfo, bytes, info);
    jpeg_destroy_decompress(&cinfo);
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
        // The program decodes JPEG through libjpeg: the frame its header
        // reader gives must be the one read here, whenever it gives one, and
        // cost the decoder no more memory at any reduction than reckoned
        // here (more only where the walk here could not reach the first
        // scan and took the frame to come in several).
        jpegcodec::FrameInfo library;
        if (!libraryJpegFrame(bytes, &library))
            return 0;
        if (library.width != d.width || library.height != d.height)
            std::abort();
        for (const int reduction : {1, 2, 4, 8}) {
            jpegcodec::DecoderCost ours, theirs;
            const bool oursRead = jpegcodec::decoderCost(d.jpeg, reduction, false, false, &ours);
            const bool theirsRead = jpegcodec::decoderCost(library, reduction, false, false, &theirs);
            if (oursRead != theirsRead || ours.total() < theirs.total())
                std::abort();
        }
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
