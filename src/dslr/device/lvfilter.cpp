/*
 * Rewrites a live-view frame with one effect, picked by number in applyLvFilter. The edge-based
 * filters reduce the frame to one smoothed gray channel, look for edges there, and then either
 * spread the result back over three channels or use it to mark, mask or redraw the frame, so the
 * caller still holds a BGR picture. Contours and Canny take their gray picture from buffers kept
 * per thread, and so must finish with it before the next call on that thread.
 */
#include "device/lvfilter.h"

#include "helper/boxblur3.h"
#include "helper/callingthread.h"
#include "helper/canny3.h"
#include "helper/rgbgray.h"
#include "helper/thickpolyline.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

// The filters' gray picture: the RGB-to-gray weights applied to the BGR
// frame (0.299 B + 0.587 G + 0.114 R). The gray filter itself uses the
// proper BGR luma.
cv::Mat swappedLuma(const cv::Mat& frame)
{
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_RGB2GRAY);
    return gray;
}

void gaussian3(const cv::Mat& in, cv::Mat& out)
{
    cv::GaussianBlur(in, out, cv::Size(3, 3), 0, 0);
}

// Laplacian edge strength of the blurred frame's gray picture.
cv::Mat laplacianEdges(const cv::Mat& frame)
{
    cv::Mat blurred;
    gaussian3(frame, blurred);
    const cv::Mat gray = swappedLuma(blurred);
    cv::Mat laplacian, edges;
    // Signed 16 bits keep the negative side of an edge, which 8 bits would clip to 0. A pixel of
    // 200 among neighbours of 100 gives 4 * 100 - 4 * 200 = -400, stored below as 255.
    cv::Laplacian(gray, laplacian, CV_16S, 1, 1, 0);
    cv::convertScaleAbs(laplacian, edges, 1, 0);
    return edges;
}

void dilateEdges(cv::Mat& edges, int iterations)
{
    // The empty kernel stands for a 3x3 square, so each iteration widens a line by one pixel on
    // both sides: a one-pixel line is 5 wide after two iterations and 7 after three.
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), iterations, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
}

// The box-blurred gray picture of the edge filters. Its buffers are kept by
// the calling thread and handed back on its next call: the result is only
// good until then.
const cv::Mat& boxBlurredSwappedLuma(const cv::Mat& frame)
{
    thread_local cv::Mat gray;
    thread_local cv::Mat blurred;
    rgbToGray(frame, gray);
    boxBlur3(gray, blurred);
    return blurred;
}

} // namespace

void applyLvFilter(int filterType, cv::Mat& frame, int colorMapId)
{
    switch (filterType) {
    case LV_FILTER_GRAY:
        lvFilterGray(frame);
        break;
    case LV_FILTER_INVERT:
        lvFilterInvert(frame);
        break;
    case LV_FILTER_FOCUS_PEAK:
        lvFilterFocusPeak(frame);
        break;
    case LV_FILTER_LAPLACIAN:
        lvFilterLaplacian(frame);
        break;
    case LV_FILTER_SEPIA:
        lvFilterSepia(frame);
        break;
    case LV_FILTER_CONTOURS:
        lvFilterContours(frame);
        break;
    case LV_FILTER_SOBEL:
        lvFilterSobel(frame);
        break;
    case LV_FILTER_CANNY:
        lvFilterCanny(frame);
        break;
    case LV_FILTER_FAST:
        lvFilterFast(frame);
        break;
    case LV_FILTER_COLOR_MAP:
        lvFilterColorMap(frame, colorMapId);
        break;
    default:
        break;
    }
}

void lvFilterGray(cv::Mat& frame)
{
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(gray, frame, cv::COLOR_GRAY2BGR);
}

void lvFilterInvert(cv::Mat& frame)
{
    cv::subtract(cv::Scalar(255, 255, 255, 255), frame, frame);
}

void lvFilterFocusPeak(cv::Mat& frame)
{
    cv::Mat edges = laplacianEdges(frame);
    dilateEdges(edges, 2);
    // Doubling saturates, so an edge strength of 128 or more already counts as full.
    edges.convertTo(edges, -1, 2, 0);
    std::vector<cv::Mat> planes;
    cv::split(frame, planes);
    // The planes are in B, G, R order and the arithmetic clips at 0 and 255. With a doubled edge
    // of 40, (120, 130, 140) becomes (80, 90, 180); with 200 it becomes pure red.
    cv::subtract(planes[0], edges, planes[0]);
    cv::subtract(planes[1], edges, planes[1]);
    cv::add(planes[2], edges, planes[2]);
    cv::merge(planes, frame);
}

void lvFilterLaplacian(cv::Mat& frame)
{
    cv::Mat edges = laplacianEdges(frame);
    dilateEdges(edges, 3);
    cv::cvtColor(edges, frame, cv::COLOR_GRAY2BGR);
}

void lvFilterSepia(cv::Mat& frame)
{
    // Rows give the new B, G and R, columns take the old B, G and R. The last two rows add up to
    // more than 1, so bright areas clip: white becomes (239, 255, 255).
    const cv::Matx33f m(0.272f, 0.534f, 0.131f, //
                        0.349f, 0.686f, 0.168f, //
                        0.393f, 0.769f, 0.189f);
    cv::transform(frame, frame, m);
}

void lvFilterContours(cv::Mat& frame)
{
    runOnCallingThread([&frame] {
        thread_local cv::Mat edges;
        thread_local std::vector<std::vector<cv::Point>> contours;
        thread_local std::vector<cv::Vec4i> hierarchy;
        // The edges must be found before the frame is cleared, because it is both the source and
        // the canvas.
        canny3(boxBlurredSwappedLuma(frame), edges, 50, 100);
        cv::findContours(edges, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
        // The lines are drawn on black in the frame's own buffer.
        frame.setTo(cv::Scalar::all(0));
        // A new generator per frame: contour i gets the same colour every frame.
        cv::RNG rng(12345);
        for (const std::vector<cv::Point>& contour : contours) {
            // Each contour takes exactly three draws; skipping some for one contour would shift
            // the colours of all later ones.
            const int r1 = rng.uniform(0, 255);
            const int r2 = rng.uniform(0, 255);
            const int r3 = rng.uniform(0, 255);
            drawClosedOutline2(frame, contour, cv::Scalar(r3, r2, r1));
        }
    });
}

void lvFilterSobel(cv::Mat& frame)
{
    cv::Mat blurred;
    gaussian3(frame, blurred);
    const cv::Mat gray = swappedLuma(blurred);
    cv::Mat gx, gy, ax, ay, sum;
    cv::Sobel(gray, gx, CV_16S, 1, 0, 3, 1, 0);
    cv::Sobel(gray, gy, CV_16S, 0, 1, 3, 1, 0);
    cv::convertScaleAbs(gx, ax);
    cv::convertScaleAbs(gy, ay);
    // Halving each direction keeps the sum within 8 bits: 200 across and 100 down give 150.
    cv::addWeighted(ax, 0.5, ay, 0.5, 0, sum);
    cv::cvtColor(sum, frame, cv::COLOR_GRAY2BGR);
}

void lvFilterCanny(cv::Mat& frame)
{
    runOnCallingThread([&frame] {
        cv::Mat out = cv::Mat::zeros(frame.size(), frame.type());
        cv::Mat edges;
        canny3(boxBlurredSwappedLuma(frame), edges, 10, 40);
        frame.copyTo(out, edges);
        // The frame now refers to a new buffer, so another cv::Mat that shared the old pixels does
        // not see the effect.
        frame = out;
    });
}

void lvFilterFast(cv::Mat& frame)
{
    std::vector<cv::KeyPoint> keyPoints;
    // A corner needs a run of circle pixels differing from its centre by more than 20; the last
    // argument keeps only the strongest of adjacent corners.
    cv::FAST(swappedLuma(frame), keyPoints, 20, true);
    cv::drawKeypoints(frame, keyPoints, frame, cv::Scalar(0, 0, 255), cv::DrawMatchesFlags::DRAW_OVER_OUTIMG);
}

void lvFilterColorMap(cv::Mat& frame, int colorMapId)
{
    // OpenCV raises an error for a map number it does not know, so the range is checked first.
    if (colorMapId < cv::COLORMAP_AUTUMN || colorMapId > cv::COLORMAP_HOT)
        return;
    cv::applyColorMap(frame, frame, colorMapId);
}
