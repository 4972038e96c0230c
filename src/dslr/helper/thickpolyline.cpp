#include "helper/thickpolyline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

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

const Offsets& keptRunPixels(cv::Point step)
{
    thread_local std::unordered_map<std::uint64_t, Offsets> kept;
    const std::uint64_t key = (std::uint64_t(std::uint32_t(step.x)) << 32) | std::uint32_t(step.y);
    auto it = kept.find(key);
    if (it == kept.end())
        it = kept.emplace(key, runPixels(step)).first;
    return it->second;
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
            for (const cv::Point& offset : keptRunPixels(unit * kLongestKept))
                image.at<cv::Vec3b>(at + offset) = pixel;
            at += unit * kLongestKept;
        }
        for (const cv::Point& offset : keptRunPixels(to - at))
            image.at<cv::Vec3b>(at + offset) = pixel;
    }
}
