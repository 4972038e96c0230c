#include "helper/boxblur3.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace {

// Mirrored without repeating the edge: row -1 is row 1, row n is row n - 2.
inline int mirrored(int i, int n)
{
    return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i);
}

// The nine-pixel sum (at most 2295) to its rounded mean: (s + 4) / 9 for
// every such sum, as (s + 4) * 7282 >> 16, which 16-bit lanes can do.
constexpr unsigned kNinthScale = 7282;

inline uchar meanOfNine(unsigned sum)
{
    return uchar(((sum + 4) * kNinthScale) >> 16);
}

} // namespace

void boxBlur3(const cv::Mat& src, cv::Mat& dst)
{
    if (src.type() != CV_8UC1 || src.cols < 2 || src.rows < 2 || src.data == dst.data) {
        cv::blur(src, dst, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT | cv::BORDER_ISOLATED);
        return;
    }
    const int w = src.cols;
    const int h = src.rows;
    dst.create(h, w, CV_8UC1);
    // Column sums of three rows, with one mirrored column on each side and
    // room for the last vector's reads past the end.
    thread_local std::vector<std::uint16_t> columns;
    columns.assign(size_t(w) + 2 + 16, 0);
    std::uint16_t* const c = columns.data() + 1;
    for (int y = 0; y < h; ++y) {
        const uchar* above = src.ptr<uchar>(mirrored(y - 1, h));
        const uchar* row = src.ptr<uchar>(y);
        const uchar* below = src.ptr<uchar>(mirrored(y + 1, h));
        int x = 0;
#if CV_SIMD128
        for (; x + 16 <= w; x += 16) {
            cv::v_uint16x8 a0, a1, b0, b1, e0, e1;
            cv::v_expand(cv::v_load(above + x), a0, a1);
            cv::v_expand(cv::v_load(row + x), b0, b1);
            cv::v_expand(cv::v_load(below + x), e0, e1);
            cv::v_store(c + x, a0 + b0 + e0);
            cv::v_store(c + x + 8, a1 + b1 + e1);
        }
#endif
        for (; x < w; ++x)
            c[x] = std::uint16_t(above[x] + row[x] + below[x]);
        c[-1] = c[1];
        c[w] = c[w - 2];

        uchar* out = dst.ptr<uchar>(y);
        x = 0;
#if CV_SIMD128
        const cv::v_uint16x8 four = cv::v_setall_u16(4);
        const cv::v_uint16x8 scale = cv::v_setall_u16(std::uint16_t(kNinthScale));
        for (; x + 16 <= w; x += 16) {
            const cv::v_uint16x8 s0 = cv::v_load(c + x - 1) + cv::v_load(c + x) + cv::v_load(c + x + 1) + four;
            const cv::v_uint16x8 s1 = cv::v_load(c + x + 7) + cv::v_load(c + x + 8) + cv::v_load(c + x + 9) + four;
            cv::v_store(out + x, cv::v_pack(cv::v_mul_hi(s0, scale), cv::v_mul_hi(s1, scale)));
        }
#endif
        for (; x < w; ++x)
            out[x] = meanOfNine(unsigned(c[x - 1]) + c[x] + c[x + 1]);
    }
}
