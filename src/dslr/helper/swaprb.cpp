/*
 * Trades bytes 0 and 2 of each packed 3-byte pixel, row by row, so padding between rows stays
 * untouched. swapRedBlueInPlace sends other layouts to cv::cvtColor and picks the shuffle loop at
 * run time if the processor has SSSE3, else swapRow alone. The shuffle loop leaves each row's
 * remainder to swapRow.
 */
#include "helper/swaprb.h"

#include <opencv2/imgproc.hpp>

#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include "helper/shuffle48.h"

#include <tmmintrin.h>
#define LQ_SWAPRB_SSSE3 1
#endif

namespace {

void swapRow(uchar* p, int from, int bytes)
{
    for (int i = from; i + 3 <= bytes; i += 3)
        std::swap(p[i], p[i + 2]);
}

#ifdef LQ_SWAPRB_SSSE3
// For 16 pixels: each byte takes its pixel's byte at the mirrored place,
// so the first and the third of the pixel trade and the middle one stays.
Shuffle48 makeMasks()
{
    // Output byte 15 takes byte 17, which lies in the second vector, and byte 17 takes byte 15.
    return makeShuffle48([](int out) { return 3 * (out / 3) + 2 - out % 3; });
}

__attribute__((target("ssse3"))) void swapSsse3(cv::Mat& image)
{
    static const Shuffle48 k = makeMasks();
    const int bytes = image.cols * 3;
    for (int y = 0; y < image.rows; ++y) {
        uchar* p = image.ptr<uchar>(y);
        int i = 0;
        for (; i + 48 <= bytes; i += 48) {
            // Load all three before storing: pixels 5 and 10 straddle the vector borders.
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
            // Output bytes 0 to 15 need inputs 0 to 17 only, so c is left out; o2 needs 30 to 47
            // and leaves out a.
            const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, k.m[0][0]), _mm_shuffle_epi8(b, k.m[0][1]));
            const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, k.m[1][0]), _mm_shuffle_epi8(b, k.m[1][1])),
                                            _mm_shuffle_epi8(c, k.m[1][2]));
            const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, k.m[2][1]), _mm_shuffle_epi8(c, k.m[2][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), o0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 16), o1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 32), o2);
        }
        // With 20 columns, i stops at 48 of 60 bytes and four pixels remain.
        swapRow(p, i, bytes);
    }
}
#endif

} // namespace

void swapRedBlueInPlace(cv::Mat& image)
{
    if (image.type() != CV_8UC3 || image.dims != 2) {
        cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
        return;
    }
#ifdef LQ_SWAPRB_SSSE3
    if (__builtin_cpu_supports("ssse3")) {
        swapSsse3(image);
        return;
    }
#endif
    for (int y = 0; y < image.rows; ++y)
        swapRow(image.ptr<uchar>(y), 0, image.cols * 3);
}
