#include "helper/rgbgray.h"
#include "helper/avx2.h"
#include "helper/shuffle48.h"

#include <opencv2/imgproc.hpp>


namespace {

// The library's weights in 15-bit fixed point, rounded to nearest.
constexpr int kShift = 15;
constexpr int kRed = 9798;
constexpr int kGreen = 19235;
constexpr int kBlue = 3735;

inline uchar grayOf(const uchar* p)
{
    return uchar((p[0] * kRed + p[1] * kGreen + p[2] * kBlue + (1 << (kShift - 1))) >> kShift);
}

#ifdef LQ_AVX2_PATHS
// Output vector c holds channel c of the 16 pixels: byte k is byte
// 3 k + c of the 48.
Shuffle48 makeMasks()
{
    return makeShuffle48([](int out) { return 3 * (out % 16) + out / 16; });
}

__attribute__((target("avx2"))) inline __m256i channel(const Shuffle48& k, int c, __m128i a, __m128i b, __m128i d)
{
    const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, k.m[c][0]), _mm_shuffle_epi8(b, k.m[c][1])),
                                       _mm_shuffle_epi8(d, k.m[c][2]));
    return _mm256_cvtepu8_epi16(bytes);
}

__attribute__((target("avx2"))) void grayAvx2(const cv::Mat& src, cv::Mat& dst)
{
    static const Shuffle48 k = makeMasks();
    // (red, green) and (blue, 1) pairs against (weight, weight) and
    // (weight, rounding): each pair's sum is one 32-bit lane.
    const __m256i redGreen = _mm256_set1_epi32(kRed | (kGreen << 16));
    const __m256i blueRound = _mm256_set1_epi32(kBlue | ((1 << (kShift - 1)) << 16));
    const __m256i one = _mm256_set1_epi16(1);
    for (int y = 0; y < src.rows; ++y) {
        const uchar* in = src.ptr<uchar>(y);
        uchar* out = dst.ptr<uchar>(y);
        int x = 0;
        for (; x + 16 <= src.cols; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 16));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 32));
            const __m256i r = channel(k, 0, a, b, d);
            const __m256i g = channel(k, 1, a, b, d);
            const __m256i bl = channel(k, 2, a, b, d);
            // Unpacking and packing both stay within 128-bit halves, so
            // the pixels come out in order.
            const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), redGreen),
                                                 _mm256_madd_epi16(_mm256_unpacklo_epi16(bl, one), blueRound));
            const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), redGreen),
                                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(bl, one), blueRound));
            const __m256i gray16 =
                _mm256_packs_epi32(_mm256_srli_epi32(low, kShift), _mm256_srli_epi32(high, kShift));
            const __m256i gray8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(gray16, gray16), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(gray8));
        }
        for (; x < src.cols; ++x)
            out[x] = grayOf(in + 3 * x);
    }
}
#endif

} // namespace

void rgbToGray(const cv::Mat& src, cv::Mat& dst)
{
#ifdef LQ_AVX2_PATHS
    if (cpuHasAvx2() && src.type() == CV_8UC3 && src.dims == 2 && src.data != dst.data) {
        dst.create(src.rows, src.cols, CV_8UC1);
        grayAvx2(src, dst);
        return;
    }
#endif
    cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY);
}
