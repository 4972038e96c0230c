#pragma once

#include <QRectF>

#include <opencv2/core.hpp>

// The brightness figure of an exposure-ramping sample: per histogram bin the
// largest of the blue, green and red counts, weighted so that bright pixels
// count far more than dark ones (bin i weighs (i+1)^((i+1)/256) / 256), summed
// and divided by 256. The figure grows with the number of measured pixels, so
// only samples of the same size and region compare.
class LrtBrightness
{
public:
    // The weight of bin `bin` (0..255).
    static double weight(int bin);
    // The figure of a 256-bin histogram.
    static double fromHistogram(const double* histogram);
    // Measures `image` (8-bit grey, BGR or BGRA), only inside `region` when
    // `useRegion`; the region is cut to the image. False, with `average`
    // untouched, for an image that cannot be measured: empty, another depth
    // or channel count, a region that misses the image, or an OpenCV error.
    static bool measure(const cv::Mat& image, bool useRegion, const QRectF& region, double& average);
};
