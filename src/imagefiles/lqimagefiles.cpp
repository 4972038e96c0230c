// The picture-file reader that lqcore loads at run time for formats other
// than JPEG and raw (PNG, TIFF, WebP and whatever else OpenCV's codec module
// reads). Kept out of lqcore so that the program maps that module, and the
// many libraries it depends on, only when such a file is actually read.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <exception>

// Reads `path` with cv::imread's `flags` into `out`. Returns 1 with a picture,
// 0 without; `error` (of `errorSize` bytes) then says why when known.
extern "C" __attribute__((visibility("default"))) int lqReadImageFile(const char* path, int flags, cv::Mat* out,
                                                                      char* error, int errorSize)
{
    if (!path || !out)
        return 0;
    try {
        *out = cv::imread(path, flags);
        if (out->empty() && error && errorSize > 0)
            std::snprintf(error, size_t(errorSize), "%s", "unknown or damaged picture file");
        return out->empty() ? 0 : 1;
    } catch (const std::exception& e) {
        out->release();
        if (error && errorSize > 0)
            std::snprintf(error, size_t(errorSize), "%s", e.what());
        return 0;
    } catch (...) {
        out->release();
        if (error && errorSize > 0)
            std::snprintf(error, size_t(errorSize), "%s", "picture reader failed");
        return 0;
    }
}

// The same for a picture held in memory (`size` bytes at `data`).
extern "C" __attribute__((visibility("default"))) int lqDecodeImageBytes(const unsigned char* data, long long size,
                                                                         int flags, cv::Mat* out, char* error,
                                                                         int errorSize)
{
    if (!data || size <= 0 || size > 0x7fffffff || !out)
        return 0;
    try {
        const cv::Mat encoded(1, int(size), CV_8UC1, const_cast<unsigned char*>(data));
        *out = cv::imdecode(encoded, flags);
        if (out->empty() && error && errorSize > 0)
            std::snprintf(error, size_t(errorSize), "%s", "unknown or damaged picture data");
        return out->empty() ? 0 : 1;
    } catch (const std::exception& e) {
        out->release();
        if (error && errorSize > 0)
            std::snprintf(error, size_t(errorSize), "%s", e.what());
        return 0;
    } catch (...) {
        out->release();
        if (error && errorSize > 0)
            std::snprintf(error, size_t(errorSize), "%s", "picture reader failed");
        return 0;
    }
}
