#pragma once
// Byte shuffles over 48 bytes held in three 16-byte vectors (16 packed
// 3-byte pixels, or three planes of 16), for the pixel loops that move
// channels with SSSE3's byte shuffle. Output vector j is the OR of the
// shuffles of input vectors 0, 1 and 2 by m[j][0], m[j][1] and m[j][2]; each
// mask picks the bytes that lie in its input vector and gives 0 (0x80)
// elsewhere.

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

struct Shuffle48
{
    __m128i m[3][3]; // [output vector][input vector]
};

// `sourceOf(out)`: which of the 48 input bytes output byte `out` (0 .. 47)
// takes.
template <class SourceOf>
Shuffle48 makeShuffle48(SourceOf sourceOf)
{
    Shuffle48 masks;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            alignas(16) signed char b[16];
            for (int k = 0; k < 16; ++k) {
                const int in = sourceOf(16 * j + k);
                b[k] = (in >= 16 * i && in < 16 * i + 16) ? static_cast<signed char>(in - 16 * i)
                                                           : static_cast<signed char>(-128);
            }
            masks.m[j][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        }
    }
    return masks;
}
#endif
