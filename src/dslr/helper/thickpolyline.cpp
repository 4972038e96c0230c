#include "helper/thickpolyline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kThickness = 2;
// Runs up to this long are kept: 8 directions x 64 lengths, a few hundred
// kilobytes at most.
constexpr int kLongestKept = 64;
// How far a run's pixels reach past its ends and sides.
constexpr int kReach = 2;

using Offsets = std::vector<cv::Point>;

// The pixels of the run from (0, 0) to `step`, drawn once by the library
// on a small picture of its own.
Offsets runPixels(cv::Point step)
{
    const int margin = kReach + 1;
    cv::Mat canvas = cv::Mat::zeros(std::abs(step.y) + 2 * margin + 1, std::abs(step.x) + 2 * margin + 1, CV_8UC1);
    const cv::Point start(margin + (step.x < 0 ? -step.x : 0), margin + (step.y < 0 ? -step.y : 0));
    cv::line(canvas, start, start + step, cv::Scalar(255), kThickness, cv::LINE_8);
    Offsets pixels;
    for (int y = 0; y < canvas.rows; ++y) {
        const uchar* row = canvas.ptr<uchar>(y);
        for (int x = 0; x < canvas.cols; ++x) {
            if (row[x])
                pixels.emplace_back(x - start.x, y - start.y);
        }
    }
    return pixels;
}

// A kept run: its pixels, and where they lie in bytes from the run's start
// in a picture with rows `rowBytes` apart.
struct KeptRun
{
    Offsets pixels;
    std::vector<std::ptrdiff_t> bytes;
    size_t rowBytes = 0;
};

// The calling thread's kept runs, by direction and length.
std::vector<KeptRun>& keptRuns()
{
    thread_local std::vector<KeptRun> kept(9 * (kLongestKept + 1));
    return kept;
}

// The kept run of a straight step no longer than kLongestKept.
const KeptRun& keptRun(std::vector<KeptRun>& kept, cv::Point step, size_t rowBytes)
{
    const int length = std::max(std::abs(step.x), std::abs(step.y));
    const int direction = 3 * ((step.y > 0) - (step.y < 0) + 1) + (step.x > 0) - (step.x < 0) + 1;
    KeptRun& run = kept[size_t(direction * (kLongestKept + 1) + length)];
    if (run.pixels.empty())
        run.pixels = runPixels(step);
    if (run.rowBytes != rowBytes) {
        run.bytes.clear();
        for (const cv::Point& p : run.pixels)
            run.bytes.push_back(std::ptrdiff_t(p.y) * std::ptrdiff_t(rowBytes) + 3 * p.x);
        run.rowBytes = rowBytes;
    }
    return run;
}

void drawKeptRun(std::vector<KeptRun>& kept, cv::Mat& image, cv::Point from, cv::Point step, const uchar* pixel)
{
    uchar* const start = image.ptr<uchar>(from.y) + 3 * from.x;
    for (std::ptrdiff_t offset : keptRun(kept, step, image.step[0]).bytes) {
        uchar* p = start + offset;
        p[0] = pixel[0];
        p[1] = pixel[1];
        p[2] = pixel[2];
    }
}

// Horizontal, vertical or diagonal.
bool isStraightStep(cv::Point step)
{
    const int dx = std::abs(step.x);
    const int dy = std::abs(step.y);
    return dx == 0 || dy == 0 || dx == dy;
}

bool wellInside(cv::Point p, const cv::Mat& image)
{
    return p.x >= kReach && p.y >= kReach && p.x < image.cols - kReach && p.y < image.rows - kReach;
}

} // namespace

void drawClosedOutline2(cv::Mat& image, const std::vector<cv::Point>& points, const cv::Scalar& colour)
{
    if (image.type() != CV_8UC3) {
        cv::polylines(image, points, true, colour, kThickness, cv::LINE_8);
        return;
    }
    const cv::Vec3b pixel(cv::saturate_cast<uchar>(colour[0]), cv::saturate_cast<uchar>(colour[1]),
                          cv::saturate_cast<uchar>(colour[2]));
    std::vector<KeptRun>& kept = keptRuns();
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Point from = points[i == 0 ? n - 1 : i - 1];
        const cv::Point to = points[i];
        const cv::Point step = to - from;
        if (!isStraightStep(step) || !wellInside(from, image) || !wellInside(to, image)) {
            cv::line(image, from, to, colour, kThickness, cv::LINE_8);
            continue;
        }
        // A longer run is drawn as runs of the longest kept length one after
        // the other: the library's pixels of a straight run are those of its
        // pieces, round ends and all.
        const cv::Point unit((step.x > 0) - (step.x < 0), (step.y > 0) - (step.y < 0));
        cv::Point at = from;
        for (int left = std::max(std::abs(step.x), std::abs(step.y)); left > kLongestKept; left -= kLongestKept) {
            drawKeptRun(kept, image, at, unit * kLongestKept, pixel.val);
            at += unit * kLongestKept;
        }
        drawKeptRun(kept, image, at, to - at, pixel.val);
    }
}
