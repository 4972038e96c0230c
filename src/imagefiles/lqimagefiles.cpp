// The picture-file reader that lqcore loads at run time for formats other
// than JPEG and raw (PNG, TIFF, WebP and whatever else OpenCV's codec module
// reads). Kept out of lqcore so that the program maps that module, and the
// many libraries it depends on, only when such a file is actually read.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <exception>

namespace {

void describe(char* error, int errorSize, const char* text)
{
    if (error && errorSize > 0)
        std::snprintf(error, size_t(errorSize), "%s", text);
}

// Runs one of OpenCV's readers into `out`: 1 with a picture, 0 without, and
// `error` says why. No exception leaves this module.
template <class Read>
int readInto(cv::Mat* out, char* error, int errorSize, const char* emptyText, Read read)
{
    try {
        *out = read();
        if (out->empty())
            describe(error, errorSize, emptyText);
        return out->empty() ? 0 : 1;
    } catch (const std::exception& e) {
        out->release();
        describe(error, errorSize, e.what());
    } catch (...) {
        out->release();
        describe(error, errorSize, "picture reader failed");
    }
    return 0;
}

} // namespace

// Decodes the picture held in memory (`size` bytes at `data`) with
// cv::imdecode's `flags` into `out`. Returns 1 with a picture, 0 without;
// `error` (of `errorSize` bytes) then says why when known.
extern "C" __attribute__((visibility("default"))) int lqDecodeImageBytes(const unsigned char* data, long long size,
                                                                         int flags, cv::Mat* out, char* error,
                                                                         int errorSize)
{
    if (!data || size <= 0 || size > 0x7fffffff || !out)
        return 0;
    const cv::Mat encoded(1, int(size), CV_8UC1, const_cast<unsigned char*>(data));
    return readInto(out, error, errorSize, "unknown or damaged picture data",
                    [&] { return cv::imdecode(encoded, flags); });
}
