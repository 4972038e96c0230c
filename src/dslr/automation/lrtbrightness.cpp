#include "automation/lrtbrightness.h"

#include "helper/chistlib.h"

#include <QLoggingCategory>

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcLrTimelapse)

namespace {

const std::array<double, 256>& weights()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int bin = 0; bin < 256; ++bin) {
            const double j = bin + 1;
            values[size_t(bin)] = std::pow(j, j / 256.0) / 256.0;
        }
        return values;
    }();
    return table;
}

} // namespace

double LrtBrightness::weight(int bin)
{
    if (bin < 0 || bin > 255)
        return 0.0;
    return weights()[size_t(bin)];
}

double LrtBrightness::fromHistogram(const float* histogram)
{
    double sum = 0.0;
    for (int bin = 0; bin < 256; ++bin)
        sum += double(histogram[bin]) * weights()[size_t(bin)];
    return sum / 256.0;
}

bool LrtBrightness::measure(const cv::Mat& image, bool useRegion, const QRectF& region, double& average)
{
    if (image.empty() || image.total() == 0 || image.depth() != CV_8U)
        return false;
    try {
        cv::Mat measured = image;
        if (useRegion) {
            // Whole pixels, truncated towards zero, and only what lies on
            // the picture: a region from an older, larger sample must not
            // reach outside this one.
            const cv::Rect wanted(int(region.left()), int(region.top()), int(region.width()),
                                  int(region.height()));
            const cv::Rect clipped = wanted & cv::Rect(0, 0, image.cols, image.rows);
            if (clipped.empty())
                return false;
            measured = image(clipped);
        }
        cv::Mat bgr;
        switch (measured.channels()) {
        case 1:
            cv::cvtColor(measured, bgr, cv::COLOR_GRAY2BGR);
            break;
        case 3:
        case 4:
            bgr = measured;
            break;
        default:
            return false;
        }
        cv::Mat blue, green, red;
        CHistLib().ComputeHistogramBGR(bgr, blue, green, red);
        std::array<float, 256> largest{};
        for (int bin = 0; bin < 256; ++bin)
            largest[size_t(bin)] = std::max({blue.at<float>(bin), green.at<float>(bin), red.at<float>(bin)});
        average = fromHistogram(largest.data());
        return true;
    } catch (const cv::Exception& error) {
        qCWarning(lcLrTimelapse) << "sample not measured:" << error.what();
        return false;
    }
}
