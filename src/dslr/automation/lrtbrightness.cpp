#include "automation/lrtbrightness.h"


#include <QLoggingCategory>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <mutex>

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

double LrtBrightness::fromHistogram(const double* histogram)
{
    double sum = 0.0;
    for (int bin = 0; bin < 256; ++bin)
        sum += histogram[bin] * weights()[size_t(bin)];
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
        // The blue, green and red counts in one pass over the pixels, in
        // row stripes on several cores: the sample is measured once per
        // frame of a running ramp, so this pass is as cheap as the decode
        // allows (three separate histogram passes cost as much as the
        // decode itself).
        const int channels = bgr.channels();
        std::mutex merge;
        std::array<std::array<quint64, 256>, 3> counts{};
        cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
            std::array<std::array<quint32, 256>, 3> local{};
            for (int y = rows.start; y < rows.end; ++y) {
                const uchar* p = bgr.ptr<uchar>(y);
                const uchar* end = p + size_t(bgr.cols) * size_t(channels);
                for (; p < end; p += channels) {
                    ++local[0][p[0]];
                    ++local[1][p[1]];
                    ++local[2][p[2]];
                }
            }
            std::lock_guard<std::mutex> lock(merge);
            for (int c = 0; c < 3; ++c)
                for (int bin = 0; bin < 256; ++bin)
                    counts[size_t(c)][size_t(bin)] += local[size_t(c)][size_t(bin)];
        });
        std::array<double, 256> largest{};
        for (int bin = 0; bin < 256; ++bin)
            largest[size_t(bin)] =
                double(std::max({counts[0][size_t(bin)], counts[1][size_t(bin)], counts[2][size_t(bin)]}));
        average = fromHistogram(largest.data());
        return true;
    } catch (const cv::Exception& error) {
        qCWarning(lcLrTimelapse) << "sample not measured:" << error.what();
        return false;
    }
}
