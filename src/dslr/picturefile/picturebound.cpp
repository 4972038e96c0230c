/*
 * Holds pictures to a pixel count, either by choosing a JPEG's reduction from its sides before
 * decoding or by shrinking pixels already decoded.
 */
#include "picturefile/picturebound.h"

#include "picturefile/jpegcodec.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace picturebound {

int jpegReduction(int width, int height, qint64 maxPixels)
{
    if (maxPixels <= 0)
        return 1;
    // Tries 1, 2 and 4, least first; 8 is returned untested.
    for (int reduction = 1; reduction < 8; reduction *= 2) {
        if (qint64(jpegcodec::reducedSide(width, reduction)) * jpegcodec::reducedSide(height, reduction)
            <= maxPixels)
            return reduction;
    }
    return 8;
}

void fit(cv::Mat& picture, qint64 maxPixels)
{
    const qint64 pixels = qint64(picture.cols) * picture.rows;
    if (maxPixels <= 0 || pixels <= maxPixels)
        return;
    // The root, since the scale applies to both sides: 6000 x 4000 held to 4,000,000 gives about
    // 0.408, so 2449 x 1632.
    const double scale = std::sqrt(double(maxPixels) / double(pixels));
    // Rounded down, so the bound holds; never below one pixel a side.
    const int width = std::max(1, int(std::floor(picture.cols * scale)));
    const int height = std::max(1, int(std::floor(picture.rows * scale)));
    cv::Mat reduced;
    cv::resize(picture, reduced, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    // Another Mat sharing the old pixels keeps them unchanged.
    picture = reduced;
}

} // namespace picturebound
