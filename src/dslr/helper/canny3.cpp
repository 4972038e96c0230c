#include "helper/canny3.h"
#include "helper/avx2.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>


namespace {

// tan(22.5 degrees) in the fixed point of the direction test (15 bits).
constexpr int kShift = 15;
constexpr int kTan22 = 13573;

// The map's marks: 0 a candidate (above the low threshold and a local
// maximum), 1 no edge, 2 an edge.
constexpr uchar kCandidate = 0;
constexpr uchar kNoEdge = 1;
constexpr uchar kEdge = 2;

// Room for a vector's reads and writes past a row's end.
constexpr int kSlack = 16;

struct Buffers
{
    std::vector<std::int16_t> columnSum;  // above + 2 * row + below, per column
    std::vector<std::int16_t> columnDiff; // below - above, per column
    std::vector<std::int16_t> dx;         // two rows
    std::vector<std::int16_t> dy;         // two rows
    std::vector<std::int16_t> magnitude;  // three rows and a zero row, each with a zero column on both sides
    std::vector<uchar> map;               // the picture with a one-pixel frame of kNoEdge
    std::vector<uchar*> stack;            // edges whose neighbours are still to be looked at
};

#ifdef LQ_AVX2_PATHS
// Where the processor has AVX2, the gradient and the marking take sixteen
// pixels a step.

__attribute__((target("avx2"))) inline __m256i load16(const std::int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void store16(std::int16_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

__attribute__((target("avx2"))) inline __m256i loadExpanded(const uchar* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The column sums of the row's pixels from 0 on; returns where it stopped.
__attribute__((target("avx2"))) int columnSumsAvx2(const uchar* above, const uchar* row, const uchar* below, int w,
                                                   std::int16_t* s, std::int16_t* d)
{
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i a = loadExpanded(above + x);
        const __m256i r = loadExpanded(row + x);
        const __m256i e = loadExpanded(below + x);
        store16(s + x, _mm256_add_epi16(_mm256_add_epi16(a, e), _mm256_add_epi16(r, r)));
        store16(d + x, _mm256_sub_epi16(e, a));
    }
    return x;
}

// The gradient and magnitude from the column sums, from 0 on; returns where
// it stopped.
__attribute__((target("avx2"))) int gradientAvx2(const std::int16_t* s, const std::int16_t* d, int w,
                                                 std::int16_t* dx, std::int16_t* dy, std::int16_t* mag)
{
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i gx = _mm256_sub_epi16(load16(s + x + 1), load16(s + x - 1));
        const __m256i centre = load16(d + x);
        const __m256i gy = _mm256_add_epi16(_mm256_add_epi16(load16(d + x - 1), load16(d + x + 1)),
                                            _mm256_add_epi16(centre, centre));
        store16(dx + x, gx);
        store16(dy + x, gy);
        store16(mag + x, _mm256_add_epi16(_mm256_abs_epi16(gx), _mm256_abs_epi16(gy)));
    }
    return x;
}
#endif

// The Sobel gradient of row y (borders repeat the edge pixel, as the
// library's edge finder does) and its L1 magnitude.
void gradientRow(const cv::Mat& src, int y, Buffers& b, std::int16_t* dx, std::int16_t* dy, std::int16_t* mag,
                 [[maybe_unused]] bool wide)
{
    const int w = src.cols;
    const uchar* above = src.ptr<uchar>(std::max(y - 1, 0));
    const uchar* row = src.ptr<uchar>(y);
    const uchar* below = src.ptr<uchar>(std::min(y + 1, src.rows - 1));
    std::int16_t* const s = b.columnSum.data() + 1;
    std::int16_t* const d = b.columnDiff.data() + 1;
    int x = 0;
#ifdef LQ_AVX2_PATHS
    if (wide)
        x = columnSumsAvx2(above, row, below, w, s, d);
#endif
#if CV_SIMD128
    for (; x + 16 <= w; x += 16) {
        cv::v_uint16x8 a0, a1, r0, r1, e0, e1;
        cv::v_expand(cv::v_load(above + x), a0, a1);
        cv::v_expand(cv::v_load(row + x), r0, r1);
        cv::v_expand(cv::v_load(below + x), e0, e1);
        cv::v_store(s + x, cv::v_reinterpret_as_s16(a0 + r0 + r0 + e0));
        cv::v_store(s + x + 8, cv::v_reinterpret_as_s16(a1 + r1 + r1 + e1));
        cv::v_store(d + x, cv::v_reinterpret_as_s16(e0) - cv::v_reinterpret_as_s16(a0));
        cv::v_store(d + x + 8, cv::v_reinterpret_as_s16(e1) - cv::v_reinterpret_as_s16(a1));
    }
#endif
    for (; x < w; ++x) {
        s[x] = std::int16_t(above[x] + 2 * row[x] + below[x]);
        d[x] = std::int16_t(below[x] - above[x]);
    }
    s[-1] = s[0];
    s[w] = s[w - 1];
    d[-1] = d[0];
    d[w] = d[w - 1];

    x = 0;
#ifdef LQ_AVX2_PATHS
    if (wide)
        x = gradientAvx2(s, d, w, dx, dy, mag);
#endif
#if CV_SIMD128
    for (; x + 8 <= w; x += 8) {
        const cv::v_int16x8 gx = cv::v_load(s + x + 1) - cv::v_load(s + x - 1);
        const cv::v_int16x8 centre = cv::v_load(d + x);
        const cv::v_int16x8 gy = cv::v_load(d + x - 1) + centre + centre + cv::v_load(d + x + 1);
        cv::v_store(dx + x, gx);
        cv::v_store(dy + x, gy);
        cv::v_store(mag + x, cv::v_reinterpret_as_s16(cv::v_abs(gx) + cv::v_abs(gy)));
    }
#endif
    for (; x < w; ++x) {
        const int gx = s[x + 1] - s[x - 1];
        const int gy = d[x - 1] + 2 * d[x] + d[x + 1];
        dx[x] = std::int16_t(gx);
        dy[x] = std::int16_t(gy);
        mag[x] = std::int16_t(std::abs(gx) + std::abs(gy));
    }
}

// Marks pixel x of a row above the low threshold: it is a candidate when it
// is the largest of its two neighbours across the gradient's direction (one
// of four), and an edge when above the high threshold too. Of two equal
// neighbours the one after it (to the right, or below) loses, so that a flat
// ridge two pixels wide keeps one.
inline void markAboveLow(const std::int16_t* prev, const std::int16_t* cur, const std::int16_t* next,
                         const std::int16_t* dx, const std::int16_t* dy, int x, int high, uchar* map,
                         std::vector<uchar*>& stack)
{
    const int m = cur[x];
    const int gx = dx[x];
    const int gy = dy[x];
    const int ax = std::abs(gx);
    const int ay = std::abs(gy) << kShift;
    const int tan22 = ax * kTan22;
    bool maximum;
    if (ay < tan22) {
        maximum = m > cur[x - 1] && m >= cur[x + 1];
    } else if (ay > tan22 + (ax << (kShift + 1))) {
        maximum = m > prev[x] && m >= next[x];
    } else {
        const int s = (gx ^ gy) < 0 ? -1 : 1;
        maximum = m > prev[x - s] && m > next[x + s];
    }
    if (!maximum)
        return;
    if (m > high) {
        map[x] = kEdge;
        stack.push_back(map + x);
    } else {
        map[x] = kCandidate;
    }
}

#ifdef LQ_AVX2_PATHS
// Which of sixteen gradients lie within 22.5 degrees of the horizontal
// (`across`, the ridge runs up and down) and of the vertical (`along`), as
// markAboveLow's 32-bit tests decide.
__attribute__((target("avx2"))) void directionsAvx2(__m256i gx, __m256i gy, __m256i& across, __m256i& along)
{
    const __m256i ax = _mm256_abs_epi16(gx);
    const __m256i ay = _mm256_abs_epi16(gy);
    const __m256i tan22Factor = _mm256_set1_epi32(kTan22);
    __m256i lessThan22[2], moreThan67[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i x32 = _mm256_cvtepi16_epi32(half ? _mm256_extracti128_si256(ax, 1) : _mm256_castsi256_si128(ax));
        const __m256i y32 = _mm256_slli_epi32(
            _mm256_cvtepi16_epi32(half ? _mm256_extracti128_si256(ay, 1) : _mm256_castsi256_si128(ay)), kShift);
        const __m256i tan22 = _mm256_mullo_epi32(x32, tan22Factor);
        const __m256i tan67 = _mm256_add_epi32(tan22, _mm256_slli_epi32(x32, kShift + 1));
        lessThan22[half] = _mm256_cmpgt_epi32(tan22, y32);
        moreThan67[half] = _mm256_cmpgt_epi32(y32, tan67);
    }
    // The packs work within 128-bit halves: put the four quarters back in order.
    across = _mm256_permute4x64_epi64(_mm256_packs_epi32(lessThan22[0], lessThan22[1]), 0xD8);
    along = _mm256_permute4x64_epi64(_mm256_packs_epi32(moreThan67[0], moreThan67[1]), 0xD8);
}

// suppressRow sixteen pixels a step from 0 on, markAboveLow's tests on all
// sixteen at once where any is above the low threshold; returns where it
// stopped.
__attribute__((target("avx2"))) int suppressAvx2(const std::int16_t* prev, const std::int16_t* cur,
                                                 const std::int16_t* next, const std::int16_t* dx,
                                                 const std::int16_t* dy, int w, int low, int high, uchar* map,
                                                 std::vector<uchar*>& stack)
{
    const __m256i lows = _mm256_set1_epi16(std::int16_t(low));
    const __m256i highs = _mm256_set1_epi16(std::int16_t(high));
    const __m256i ones = _mm256_set1_epi16(1);
    const __m128i noEdge = _mm_set1_epi8(char(kNoEdge));
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i m = load16(cur + x);
        const __m256i aboveLow = _mm256_cmpgt_epi16(m, lows);
        if (_mm256_testz_si256(aboveLow, aboveLow)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(map + x), noEdge);
            continue;
        }
        const __m256i gx = load16(dx + x);
        const __m256i gy = load16(dy + x);
        __m256i across, along;
        directionsAvx2(gx, gy, across, along);
        // Diagonal: up-left and down-right when the signs agree, else
        // up-right and down-left.
        const __m256i signsDiffer = _mm256_srai_epi16(_mm256_xor_si256(gx, gy), 15);
        __m256i first = _mm256_blendv_epi8(load16(prev + x - 1), load16(prev + x + 1), signsDiffer);
        __m256i second = _mm256_blendv_epi8(load16(next + x + 1), load16(next + x - 1), signsDiffer);
        first = _mm256_blendv_epi8(first, load16(cur + x - 1), across);
        second = _mm256_blendv_epi8(second, load16(cur + x + 1), across);
        first = _mm256_blendv_epi8(first, load16(prev + x), along);
        second = _mm256_blendv_epi8(second, load16(next + x), along);
        // The second neighbour may equal the pixel, except on a diagonal.
        const __m256i straight = _mm256_or_si256(across, along);
        const __m256i beatsSecond = _mm256_or_si256(_mm256_cmpgt_epi16(m, second),
                                                    _mm256_andnot_si256(_mm256_cmpgt_epi16(second, m), straight));
        const __m256i maximum = _mm256_and_si256(_mm256_and_si256(aboveLow, _mm256_cmpgt_epi16(m, first)), beatsSecond);
        const __m256i edge = _mm256_and_si256(maximum, _mm256_cmpgt_epi16(m, highs));
        // 1, then 0 for a maximum, 2 for an edge (the masks are -1).
        const __m256i marks = _mm256_sub_epi16(_mm256_add_epi16(ones, maximum), _mm256_add_epi16(edge, edge));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(map + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(marks), _mm256_extracti128_si256(marks, 1)));
        // Two mask bits a pixel: keep the lower.
        for (unsigned lanes = unsigned(_mm256_movemask_epi8(edge)) & 0x55555555u; lanes != 0; lanes &= lanes - 1)
            stack.push_back(map + x + __builtin_ctz(lanes) / 2);
    }
    return x;
}
#endif

// Marks one row. Most of a picture is flat: sixteen pixels at a time are
// marked as no edge, and only those above the low threshold looked at.
void suppressRow(const std::int16_t* prev, const std::int16_t* cur, const std::int16_t* next, const std::int16_t* dx,
                 const std::int16_t* dy, int w, int low, int high, uchar* map, std::vector<uchar*>& stack,
                 [[maybe_unused]] bool wide)
{
    int x = 0;
#ifdef LQ_AVX2_PATHS
    if (wide)
        x = suppressAvx2(prev, cur, next, dx, dy, w, low, high, map, stack);
#endif
#if CV_SIMD128
    const cv::v_int16x8 lows = cv::v_setall_s16(std::int16_t(low));
    const cv::v_uint8x16 noEdge = cv::v_setall_u8(kNoEdge);
    for (; x + 16 <= w; x += 16) {
        const cv::v_int8x16 above = cv::v_pack(cv::v_load(cur + x) > lows, cv::v_load(cur + x + 8) > lows);
        cv::v_store(map + x, noEdge);
        for (unsigned lanes = unsigned(cv::v_signmask(above)); lanes != 0; lanes &= lanes - 1)
            markAboveLow(prev, cur, next, dx, dy, x + __builtin_ctz(lanes), high, map, stack);
    }
#endif
    for (; x < w; ++x) {
        map[x] = kNoEdge;
        if (cur[x] > low)
            markAboveLow(prev, cur, next, dx, dy, x, high, map, stack);
    }
}

// Every candidate joined to an edge through candidates (eight neighbours)
// becomes an edge. The map's frame is never a candidate, so the walk stays
// inside.
void followEdges(std::vector<uchar*>& stack, std::ptrdiff_t mapStep)
{
    const std::ptrdiff_t around[8] = {-mapStep - 1, -mapStep, -mapStep + 1, -1, 1, mapStep - 1, mapStep, mapStep + 1};
    while (!stack.empty()) {
        uchar* const p = stack.back();
        stack.pop_back();
        for (std::ptrdiff_t offset : around) {
            if (p[offset] == kCandidate) {
                p[offset] = kEdge;
                stack.push_back(p + offset);
            }
        }
    }
}

void writeEdges(const uchar* map, int w, uchar* out)
{
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 edge = cv::v_setall_u8(kEdge);
    for (; x + 16 <= w; x += 16)
        cv::v_store(out + x, cv::v_load(map + x) == edge);
#endif
    for (; x < w; ++x)
        out[x] = map[x] == kEdge ? 255 : 0;
}

void findEdges(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2, bool wide)
{
    if (src.type() != CV_8UC1 || src.empty() || src.data == dst.data) {
        cv::Canny(src, dst, threshold1, threshold2, 3, false);
        return;
    }
    // A magnitude is at most 2040: thresholds beyond -1 and 32767 act as
    // those, and fit the 16-bit lanes.
    auto level = [](double threshold) { return cvFloor(std::min(std::max(threshold, -1.0), 32767.0)); };
    const int low = level(std::min(threshold1, threshold2));
    const int high = level(std::max(threshold1, threshold2));
    const int w = src.cols;
    const int h = src.rows;
    const std::ptrdiff_t rowStep = w + 2 + kSlack;
    const std::ptrdiff_t mapStep = w + 2;

    thread_local Buffers b;
    b.columnSum.resize(size_t(rowStep));
    b.columnDiff.resize(size_t(rowStep));
    b.dx.resize(size_t(2 * rowStep));
    b.dy.resize(size_t(2 * rowStep));
    b.magnitude.assign(size_t(4 * rowStep), 0);
    b.map.resize(size_t(mapStep * (h + 2)));
    b.stack.clear();

    uchar* const map = b.map.data();
    std::fill(map, map + mapStep, kNoEdge);
    std::fill(map + mapStep * (h + 1), map + mapStep * (h + 2), kNoEdge);
    for (int y = 1; y <= h; ++y) {
        map[mapStep * y] = kNoEdge;
        map[mapStep * y + w + 1] = kNoEdge;
    }

    // Row y's magnitude in ring slot y % 3, its gradient in slot y % 2;
    // slot 3 stays zero for the rows above and below the picture. A row is
    // marked once the one below it is known.
    auto magnitudeRow = [&](int slot) { return b.magnitude.data() + slot * rowStep + 1; };
    const std::int16_t* const zero = magnitudeRow(3);
    for (int y = 0; y <= h; ++y) {
        if (y < h) {
            std::int16_t* const mag = magnitudeRow(y % 3);
            gradientRow(src, y, b, b.dx.data() + (y % 2) * rowStep, b.dy.data() + (y % 2) * rowStep, mag, wide);
            mag[-1] = 0;
            mag[w] = 0;
        }
        if (y == 0)
            continue;
        const int marked = y - 1;
        const std::int16_t* prev = marked > 0 ? magnitudeRow((marked - 1) % 3) : zero;
        const std::int16_t* next = y < h ? magnitudeRow(y % 3) : zero;
        const std::ptrdiff_t gradient = (marked % 2) * rowStep;
        suppressRow(prev, magnitudeRow(marked % 3), next, b.dx.data() + gradient, b.dy.data() + gradient, w, low, high,
                    map + mapStep * (marked + 1) + 1, b.stack, wide);
    }
    followEdges(b.stack, mapStep);

    dst.create(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        writeEdges(map + mapStep * (y + 1) + 1, w, dst.ptr<uchar>(y));
}

} // namespace

void canny3(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2)
{
#ifdef LQ_AVX2_PATHS
    findEdges(src, dst, threshold1, threshold2, cpuHasAvx2());
#else
    findEdges(src, dst, threshold1, threshold2, false);
#endif
}

void canny3Narrow(const cv::Mat& src, cv::Mat& dst, double threshold1, double threshold2)
{
    findEdges(src, dst, threshold1, threshold2, false);
}
