// The first bytes of a picture as a camera sends them (a partial read of its
// file) or a file holds them: the orientation read from them is none or one
// of EXIF's eight, and nothing is read past the bytes.
#include "picturefile/exiforientation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly this size, so a read past it is caught.
    std::unique_ptr<uchar[]> bytes(new uchar[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    const int fromHead = exiforientation::fromHead(bytes.get(), qint64(size));
    const int fromTiff = exiforientation::fromTiff(bytes.get(), qint64(size));
    if (fromHead < 0 || fromHead > 8 || fromTiff < 0 || fromTiff > 8)
        std::abort();
    return 0;
}
