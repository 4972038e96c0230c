// The Sony live-view stream as a camera (or anything on the network) might
// send it, in reads of any size: every packet cut must be one whole packet of
// the layout, and the reader must never hold more than one packet of the
// largest size plus one read.
#include "fuzzquiet.h"
#include "sony/sonylvcutter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lqFuzzQuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses how the rest is cut into reads.
    const int step = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    SonyLvCutter cutter;
    for (int at = 0; at < bytes.size(); at += step) {
        const QByteArray chunk = bytes.mid(at, step);
        QByteArray newest;
        const int cut = cutter.feed(chunk, &newest);
        if (cutter.bufferedBytes() > SonyLvCutter::MaximumPacketBytes + chunk.size())
            std::abort();
        if (cut == 0)
            continue;
        if (newest.size() < SonyLvCutter::HeaderBytes || newest.mid(8, 4) != SonyLvCutter::StartCode)
            std::abort();
        const auto* h = reinterpret_cast<const uchar*>(newest.constData()) + 8;
        const int length = SonyLvCutter::HeaderBytes + ((h[4] << 16) | (h[5] << 8) | h[6]) + h[7];
        if (newest.size() != length)
            std::abort();
    }
    return 0;
}
