#include "helper/arearesize.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One source sample's share of one output sample: output index `di`, source
// index `si` (both counted in channels), weight `alpha`.
struct Tap
{
    int di;
    int si;
    float alpha;
};

// The weights of one axis as the library's area interpolation lays them out:
// for each output cell, a partial first source pixel, the whole ones, a
// partial last one, each weighted by the share of the cell it covers.
std::vector<Tap> areaTaps(int sourceSize, int size, int cn, double scale)
{
    std::vector<Tap> taps;
    taps.reserve(size_t(sourceSize) * 2);
    for (int d = 0; d < size; ++d) {
        const double from = d * scale;
        const double to = from + scale;
        const double cell = std::min(scale, sourceSize - from);
        int s1 = cvCeil(from);
        int s2 = cvFloor(to);
        s2 = std::min(s2, sourceSize - 1);
        s1 = std::min(s1, s2);
        if (s1 - from > 1e-3)
            taps.push_back({d * cn, (s1 - 1) * cn, float((s1 - from) / cell)});
        for (int s = s1; s < s2; ++s)
            taps.push_back({d * cn, s * cn, float(1.0 / cell)});
        if (to - s2 > 1e-3)
            taps.push_back({d * cn, s2 * cn, float(std::min(std::min(to - s2, 1.0), cell) / cell)});
    }
    return taps;
}

bool wholeNumber(double v)
{
    return std::abs(v - cv::saturate_cast<int>(v)) < DBL_EPSILON;
}

} // namespace

void resizeArea(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    // A header of its own: dst may be src.
    const cv::Mat source = src;
    const int cn = source.channels();
    if (source.empty() || source.dims != 2 || source.depth() != CV_8U || cn > 4 || size.width <= 0
        || size.height <= 0) {
        cv::resize(source, dst, size, 0, 0, cv::INTER_AREA);
        return;
    }
    // The factors exactly as the library works them out.
    const double scaleX = 1.0 / (double(size.width) / source.cols);
    const double scaleY = 1.0 / (double(size.height) / source.rows);
    if (scaleX < 1.0 || scaleY < 1.0 || (wholeNumber(scaleX) && wholeNumber(scaleY))) {
        cv::resize(source, dst, size, 0, 0, cv::INTER_AREA);
        return;
    }

    const std::vector<Tap> xTaps = areaTaps(source.cols, size.width, cn, scaleX);
    const std::vector<Tap> yTaps = areaTaps(source.rows, size.height, 1, scaleY);
    // Each output pixel's taps, and the output pixels each source pixel
    // reaches (a contiguous run, in order).
    std::vector<int> tapStart(size_t(size.width) + 1, int(xTaps.size()));
    std::vector<int> reachFirst(size_t(source.cols), INT_MAX);
    std::vector<int> reachLast(size_t(source.cols), -1);
    for (int k = int(xTaps.size()) - 1; k >= 0; --k) {
        const int d = xTaps[size_t(k)].di / cn;
        const int s = xTaps[size_t(k)].si / cn;
        tapStart[size_t(d)] = k;
        reachFirst[size_t(s)] = std::min(reachFirst[size_t(s)], d);
        reachLast[size_t(s)] = std::max(reachLast[size_t(s)], d);
    }
    for (int d = size.width - 1; d >= 0; --d)
        tapStart[size_t(d)] = std::min(tapStart[size_t(d)], tapStart[size_t(d) + 1]);

    const int width = size.width * cn;
    std::vector<float> row(size_t(width), 0.0f);
    std::vector<float> sum(size_t(width), 0.0f);
    const auto shrinkPixels = [&](const uchar* s, int from, int to) {
        for (int d = from; d <= to; ++d) {
            float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = tapStart[size_t(d)]; k < tapStart[size_t(d) + 1]; ++k) {
                const Tap& t = xTaps[size_t(k)];
                for (int c = 0; c < cn; ++c)
                    acc[c] = acc[c] + s[t.si + c] * t.alpha;
            }
            for (int c = 0; c < cn; ++c)
                row[size_t(d * cn + c)] = acc[c];
        }
    };
    // Works `row` out for a source row from the row it holds: only the
    // output pixels reached by the 16-byte blocks that differ.
    const int rowBytes = source.cols * cn;
    const uchar* held = nullptr;
    int done = -1;
    const auto redo = [&](const uchar* s, int from, int to) {
        int first = INT_MAX, last = -1;
        for (int p = from / cn; p <= to / cn; ++p) {
            first = std::min(first, reachFirst[size_t(p)]);
            last = std::max(last, reachLast[size_t(p)]);
        }
        first = std::max(first, done + 1);
        if (first <= last) {
            shrinkPixels(s, first, last);
            done = last;
        }
    };
    const auto shrinkRow = [&](const uchar* s) {
        if (held == s)
            return;
        if (!held) {
            shrinkPixels(s, 0, size.width - 1);
            held = s;
            return;
        }
        done = -1;
        int b = 0;
        for (; b + 16 <= rowBytes; b += 16) {
            if (cv::v_check_any(cv::v_load(s + b) != cv::v_load(held + b)))
                redo(s, b, b + 15);
        }
        for (; b < rowBytes; ++b) {
            if (s[b] != held[b])
                redo(s, b, b);
        }
        held = s;
    };

    dst.create(size, source.type());
    // The sums rounded to the nearest (halves to even) and saturated, as the
    // library converts them; four vectors at a time.
    const auto writeRow = [&](int y) {
        uchar* out = dst.ptr<uchar>(y);
        const float* v = sum.data();
        int i = 0;
        for (; i + 16 <= width; i += 16) {
            const cv::v_int16x8 lo = cv::v_pack(cv::v_round(cv::v_load(v + i)), cv::v_round(cv::v_load(v + i + 4)));
            const cv::v_int16x8 hi =
                cv::v_pack(cv::v_round(cv::v_load(v + i + 8)), cv::v_round(cv::v_load(v + i + 12)));
            cv::v_store(out + i, cv::v_pack_u(lo, hi));
        }
        for (; i < width; ++i)
            out[i] = cv::saturate_cast<uchar>(v[i]);
    };
    // sum = beta x row, or sum += beta x row; products and sums in single
    // precision, one rounding each, as the library does them.
    const auto accumulate = [&](float beta, bool restart) {
        float* a = sum.data();
        const float* r = row.data();
        const cv::v_float32x4 b = cv::v_setall_f32(beta);
        int i = 0;
        if (restart) {
            for (; i + 4 <= width; i += 4)
                cv::v_store(a + i, b * cv::v_load(r + i));
            for (; i < width; ++i)
                a[i] = beta * r[i];
        } else {
            for (; i + 4 <= width; i += 4)
                cv::v_store(a + i, cv::v_load(a + i) + b * cv::v_load(r + i));
            for (; i < width; ++i)
                a[i] += beta * r[i];
        }
    };
    int current = yTaps.empty() ? 0 : yTaps.front().di;
    for (const Tap& t : yTaps) {
        shrinkRow(source.ptr<uchar>(t.si));
        const bool next = t.di != current;
        if (next) {
            writeRow(current);
            current = t.di;
        }
        accumulate(t.alpha, next);
    }
    writeRow(current);
}
