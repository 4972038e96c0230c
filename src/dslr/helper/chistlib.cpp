#include "helper/chistlib.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// The name the library's errors carry as their source file.
const char* const kSourceFile = "src/dslr/helper/chistlib.cpp";

void raiseUnsupported(const char* text, const char* function)
{
    cv::error(cv::Error::StsUnsupportedFormat, text, function, kSourceFile, __LINE__);
}

cv::Mat calcOneChannel(const cv::Mat& image, int channel, int bins)
{
    const int channels[] = {channel};
    const int histSize[] = {bins};
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::Mat histogram;
    cv::calcHist(&image, 1, channels, cv::Mat(), histogram, 1, histSize, ranges, true, false);
    return histogram;
}

} // namespace

CHistLib::CHistLib() = default;

void CHistLib::ComputeHistogramBGR(const cv::Mat& source, cv::Mat& blue, cv::Mat& green, cv::Mat& red) const
{
    cv::Mat bgr;
    if (source.type() == CV_8UC3)
        bgr = source;
    else if (source.type() == CV_8UC4)
        cv::cvtColor(source, bgr, cv::COLOR_BGRA2BGR);
    else
        raiseUnsupported("CHistLib::DrawHistogramGray", "CHistLib::ComputeHistogramBGR");
    blue = calcOneChannel(bgr, 0, bins);
    green = calcOneChannel(bgr, 1, bins);
    red = calcOneChannel(bgr, 2, bins);
}

void CHistLib::ComputeHistogramValue(const cv::Mat& source, cv::Mat& histogram) const
{
    cv::Mat value;
    if (source.type() == CV_8UC1) {
        value = source.clone();
    } else if (source.type() == CV_8UC3 || source.type() == CV_8UC4) {
        cv::Mat bgr = source;
        if (source.type() == CV_8UC4)
            cv::cvtColor(source, bgr, cv::COLOR_BGRA2BGR);
        cv::Mat hsv;
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        cv::extractChannel(hsv, value, 2);
    } else {
        raiseUnsupported("CHistLib::DrawHistogramValue", "CHistLib::ComputeHistogramValue");
    }
    histogram = calcOneChannel(value, 0, bins);
}

namespace {

// The library's BGR-to-gray conversion of 8-bit pixels (0.114 B + 0.587 G +
// 0.299 R in 15-bit fixed point, rounded; the same value for every colour),
// without a gray picture to write and read back.
inline int luma(int b, int g, int r)
{
    return (b * 3735 + g * 19235 + r * 9798 + (1 << 14)) >> 15;
}

// Where row y's samples start: scattered over the stride by a
// multiplicative hash, so that no stripe or check pattern of the picture
// can fall in step with the grid.
inline int rowOffset(int y, int stride)
{
    return int(((std::uint32_t(y) * 2654435761u) >> 16) % std::uint32_t(stride));
}

// Pictures up to this many pixels are counted whole; larger ones on a grid
// of about this many, which draws the same bars at the panel's size.
constexpr std::int64_t kExactPixels = 320'000;
constexpr std::int64_t kGridPixels = 160'000;
// The grid keeps at least this many rows of a picture.
constexpr int kGridRows = 64;

// One row in this many is taken for a grid of one pixel in `stride`: about
// the square root, so that the grid is as sparse down as across, and odd,
// so that rows of two or four (a sensor's pattern, a picture's blocks) are
// taken in turn. A picture
// of hundreds of megabytes (a 196 MP one in the viewer) is then read in a
// few of its pages, where a sample in every row touched every page of it:
// pages that a picture mapped from elsewhere may not yet have in memory,
// and that a checking build shadows at an eighth of their size.
int gridRowStep(int stride, int rows)
{
    int step = 1;
    while (std::int64_t(step + 1) * (step + 1) <= stride)
        ++step;
    step = std::min(step, rows / kGridRows);
    return std::max(1, step % 2 == 0 ? step - 1 : step);
}

} // namespace

int CHistLib::panelSampleStride(int cols, int rows)
{
    const std::int64_t pixels = std::int64_t(cols) * rows;
    if (pixels <= kExactPixels || cols <= 0)
        return 1;
    return int(std::min<std::int64_t>(cols, pixels / kGridPixels));
}

void CHistLib::ComputeHistogramsBGRLuma(const cv::Mat& source, cv::Mat& blue, cv::Mat& green, cv::Mat& red,
                                        cv::Mat& luminance, int stride)
{
    if (source.type() != CV_8UC3)
        raiseUnsupported("CHistLib::DrawHistogramGray", "CHistLib::ComputeHistogramsBGRLuma");
    stride = std::max(1, stride);
    // Two interleaved sets of counters halve the stores that hit the same
    // counter back to back on flat areas. One thread: the counting is a
    // fraction of a frame's work, and worker threads spun waiting for it on
    // a busy machine.
    std::array<std::uint32_t, 256> counts[4][2] = {};
    const int n = source.cols;
    const int rowStep = stride == 1 ? 1 : gridRowStep(stride, source.rows);
    const int columnStride = std::max(1, stride / rowStep);
    for (int y = rowStep / 2; y < source.rows; y += rowStep) {
        const uchar* row = source.ptr<uchar>(y);
        if (stride == 1) {
            const uchar* p = row;
            int x = 0;
            for (; x + 1 < n; x += 2, p += 6) {
                ++counts[0][0][p[0]];
                ++counts[1][0][p[1]];
                ++counts[2][0][p[2]];
                ++counts[3][0][luma(p[0], p[1], p[2])];
                ++counts[0][1][p[3]];
                ++counts[1][1][p[4]];
                ++counts[2][1][p[5]];
                ++counts[3][1][luma(p[3], p[4], p[5])];
            }
            if (x < n) {
                ++counts[0][0][p[0]];
                ++counts[1][0][p[1]];
                ++counts[2][0][p[2]];
                ++counts[3][0][luma(p[0], p[1], p[2])];
            }
            continue;
        }
        // Every columnStride-th pixel of the row, from a scattered start.
        for (int x = rowOffset(y, columnStride); x < n; x += columnStride) {
            const uchar* p = row + 3 * x;
            ++counts[0][0][p[0]];
            ++counts[1][0][p[1]];
            ++counts[2][0][p[2]];
            ++counts[3][0][luma(p[0], p[1], p[2])];
        }
    }
    cv::Mat* outs[4] = {&blue, &green, &red, &luminance};
    for (int c = 0; c < 4; ++c) {
        cv::Mat histogram(256, 1, CV_32F);
        for (int v = 0; v < 256; ++v)
            histogram.at<float>(v) = float(std::uint64_t(counts[c][0][v]) + counts[c][1][v]);
        *outs[c] = histogram;
    }
}

void CHistLib::setColorMode(bool on)
{
    binWidth = on ? 3 : 1;
}

int CHistLib::vectorLength(const cv::Mat& histogram)
{
    if (histogram.dims != 2 || histogram.empty())
        return 0;
    if (histogram.rows == 1 && histogram.cols >= 2)
        return histogram.cols;
    if (histogram.cols == 1 && histogram.rows >= 2)
        return histogram.rows;
    return 0;
}

int CHistLib::panelGraphHeight(int hint)
{
    if (hint == 0)
        return 133;
    // Signed: a small hint gives a negative height, which is out of range.
    const double g = double(hint) * 0.8 * 0.25 - 15.0;
    if (g < 1.0 || g >= 2049.0)
        return 150;
    return int(g);
}

bool CHistLib::isGraphImage(const cv::Mat& image, int barCount) const
{
    return image.dims == 2 && image.type() == CV_8UC3 && image.data && image.rows == 2 * margin + histHeight
           && image.cols == 2 * margin + barCount * binWidth;
}

void CHistLib::prepareGraphImage(cv::Mat& image, int barCount, bool clear) const
{
    if (!isGraphImage(image, barCount))
        image.create(2 * margin + histHeight, 2 * margin + barCount * binWidth, CV_8UC3);
    if (clear)
        image.setTo(backgroundColor);
}

void CHistLib::DrawHistogram(const cv::Mat& histogram, cv::Mat& image, bool clear) const
{
    const int n = vectorLength(histogram);
    if (n == 0)
        return;
    prepareGraphImage(image, n, clear);
    DrawBars(histogram, image, lineColor);
    if (showFrame)
        DrawFrame(image, n);
}

void CHistLib::scaleInPlace(cv::Mat& histogram, double largest) const
{
    const float height = float(histHeight);
    const float m = float(largest);
    // Every entry of a row or a column vector (a 1 x n histogram too).
    for (int r = 0; r < histogram.rows; ++r) {
        for (int c = 0; c < histogram.cols; ++c) {
            switch (histogram.type()) {
            case CV_32S: {
                int& e = histogram.at<int>(r, c);
                e = int(float(e) * height / m);
                break;
            }
            case CV_32F: {
                float& e = histogram.at<float>(r, c);
                e = height * e / m;
                break;
            }
            case CV_64F: {
                double& e = histogram.at<double>(r, c);
                e = double(height * float(e) / m);
                break;
            }
            default:
                return;
            }
        }
    }
}

void CHistLib::DrawNormalizedHistogram(cv::Mat& histogram, cv::Mat& image, bool clear) const
{
    const int n = vectorLength(histogram);
    if (n == 0)
        return;
    double largest = 0.0;
    cv::minMaxLoc(histogram, nullptr, &largest);
    if (largest <= 0.0) {
        // Nothing counted: no bar, only the empty graph.
        prepareGraphImage(image, n, clear);
        if (showFrame)
            DrawFrame(image, n);
        return;
    }
    scaleInPlace(histogram, largest);
    DrawHistogram(histogram, image, clear);
}

void CHistLib::DrawCombinedHistogram(cv::Mat& blue, cv::Mat& green, cv::Mat& red, cv::Mat& image,
                                     bool clear) const
{
    double largest = 0.0;
    for (cv::Mat* h : {&blue, &green, &red}) {
        if (h->empty() || h->channels() != 1)
            continue;
        double m = 0.0;
        cv::minMaxLoc(*h, nullptr, &m);
        largest = std::max(largest, m);
    }
    prepareGraphImage(image, bins, clear);
    if (largest > 0.0) {
        for (cv::Mat* h : {&blue, &green, &red}) {
            if (!h->empty() && h->channels() == 1)
                scaleInPlace(*h, largest);
        }
        const cv::Scalar black(0, 0, 0);
        DrawBars(blue, image, black);
        DrawBars(green, image, black);
        DrawBars(red, image, black);
        // The three colours add up where bars overlap.
        const cv::Scalar colours[3] = {cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255)};
        const cv::Mat* histograms[3] = {&blue, &green, &red};
        for (int k = 0; k < 3; ++k) {
            cv::Mat layer = cv::Mat::zeros(image.size(), image.type());
            DrawBars(*histograms[k], layer, colours[k]);
            cv::add(image, layer, image);
        }
    }
    if (showFrame)
        DrawFrame(image, bins);
}

void CHistLib::DrawBars(const cv::Mat& histogram, cv::Mat& image, const cv::Scalar& colour) const
{
    if (histogram.empty() || histogram.channels() != 1 || histogram.dims != 2)
        return;
    const bool byColumn = histogram.rows < histogram.cols;
    const int n = byColumn ? histogram.cols : histogram.rows;
    for (int i = 0; i < n; ++i) {
        const int r = byColumn ? 0 : i;
        const int c = byColumn ? i : 0;
        switch (histogram.type()) {
        case CV_32S:
            DrawBar(image, histogram.at<int>(r, c), i * binWidth, colour);
            break;
        case CV_32F:
            DrawBar(image, histogram.at<float>(r, c), i * binWidth, colour);
            break;
        case CV_64F:
            DrawBar(image, histogram.at<double>(r, c), i * binWidth, colour);
            break;
        default:
            return;
        }
    }
}

void CHistLib::DrawBar(cv::Mat& image, int height, int x, const cv::Scalar& colour) const
{
    if (height == 0)
        return;
    const int base = margin + histHeight;
    const int column = x + margin;
    if (image.type() != CV_8UC3 || image.dims != 2) {
        cv::line(image, cv::Point(column, base), cv::Point(column, base - height), colour, 1, cv::LINE_8, 0);
        return;
    }
    // The pixels the library's vertical 8-connected line sets (both ends
    // included, clipped to the image), written directly: a panel has a
    // thousand bars per frame.
    if (column < 0 || column >= image.cols)
        return;
    const int top = std::max(0, std::min(base, base - height));
    const int bottom = std::min(image.rows - 1, std::max(base, base - height));
    const uchar b = cv::saturate_cast<uchar>(colour[0]);
    const uchar g = cv::saturate_cast<uchar>(colour[1]);
    const uchar r = cv::saturate_cast<uchar>(colour[2]);
    for (int y = top; y <= bottom; ++y) {
        uchar* p = image.ptr<uchar>(y) + 3 * column;
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
}

void CHistLib::DrawBar(cv::Mat& image, float height, int x, const cv::Scalar& colour) const
{
    DrawBar(image, cvRound(height), x, colour);
}

void CHistLib::DrawBar(cv::Mat& image, double height, int x, const cv::Scalar& colour) const
{
    DrawBar(image, cvRound(height), x, colour);
}

void CHistLib::DrawFrame(cv::Mat& image, int barCount) const
{
    cv::rectangle(image, cv::Point(margin, margin), cv::Point(margin + barCount * binWidth, margin + histHeight),
                  frameColor, 1);
}

void drawHistogramPanel(const cv::Mat& source, cv::Mat& panel, cv::Mat& luminance, cv::Mat& red, cv::Mat& green,
                        cv::Mat& blue, int mode, int heightHint)
{
    if (mode == 0)
        return;
    CHistLib lib;
    lib.histHeight = CHistLib::panelGraphHeight(heightHint);
    const int n = CHistLib::vectorLength(luminance);
    const int W = n ? n + 2 * lib.margin : 0;
    const int H = n ? lib.histHeight + 2 * lib.margin : 0;
    const int rows = (mode == 1 ? 4 * H : 2 * H) + 10;
    panel = cv::Mat::zeros(rows, W + 10, source.type());

    const cv::Scalar white(255, 255, 255);
    lib.lineColor = white;
    lib.frameColor = white;
    cv::Mat view = panel(cv::Rect(5, 5, W, H));
    lib.DrawNormalizedHistogram(luminance, view, false);
    if (mode == 1) {
        const cv::Scalar colours[3] = {cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255)};
        cv::Mat* histograms[3] = {&blue, &green, &red};
        for (int k = 0; k < 3; ++k) {
            cv::Mat graph = panel(cv::Rect(5, 5 + (k + 1) * H, W, H));
            lib.lineColor = colours[k];
            lib.DrawNormalizedHistogram(*histograms[k], graph, false);
        }
    } else {
        cv::Mat graph = panel(cv::Rect(5, 5 + H, W, H));
        lib.DrawCombinedHistogram(blue, green, red, graph, false);
    }
}

void drawHistogramOverlay(const cv::Mat& source, cv::Mat& panel, int mode, int heightHint)
{
    if (mode == 0)
        return;
    cv::Mat blue, green, red, luminance;
    if (source.type() == CV_8UC3) {
        // The counts of the three channel histograms and the histogram of
        // the gray image in one pass, on a grid for a large picture: the
        // graphs are scaled to their largest bar, so a grid draws the same
        // bars as every pixel.
        CHistLib::ComputeHistogramsBGRLuma(source, blue, green, red, luminance,
                                           CHistLib::panelSampleStride(source.cols, source.rows));
    } else {
        CHistLib lib;
        lib.ComputeHistogramBGR(source, blue, green, red);
        cv::Mat gray;
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        lib.ComputeHistogramValue(gray, luminance);
    }
    drawHistogramPanel(source, panel, luminance, red, green, blue, mode, heightHint);
}
