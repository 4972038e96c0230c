// The header of a picture of any format as a file or a camera hands it over,
// read for the size it declares before a decoder is given it: whatever the
// bytes, the answer is either no size or one whose sides are each between 1
// and 2^31 - 1, of a known format, and the bound never lets through more
// pixels than the caps and the bytes allow.
#include "fuzzquiet.h"

#include "image/jpegcodec.h"
#include "image/picturesize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lqFuzzQuietMessages();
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
    return 0;
}
