#include "picturefile/thumbnailsize.h"

#include "picturefile/jpegcodec.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace thumbnailsize {

void fit(cv::Mat& picture)
{
    // Brought within the cache's size with its shape kept: every view fits
    // it into its cell as it is, so a portrait stays a portrait.
    if (picture.rows <= Height && picture.cols <= Width)
        return;
    const double scale = std::min(double(Width) / picture.cols, double(Height) / picture.rows);
    const cv::Size size(std::clamp(int(std::lround(picture.cols * scale)), 1, Width),
                        std::clamp(int(std::lround(picture.rows * scale)), 1, Height));
    cv::resize(picture, picture, size, 0, 0, cv::INTER_LINEAR);
}

bool fromJpeg(const uchar* data, qint64 size, int orientation, cv::Mat& out, QString* error)
{
    try {
        if (!jpegcodec::decode(data, size, out, jpegcodec::Request::thumbnail(Width, Height, orientation), error))
            return false;
        fit(out);
        return true;
    } catch (const std::exception& e) {
        out.release();
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

int choosePreview(const QVector<QSize>& sizes)
{
    for (int i = 0; i < sizes.size(); ++i) {
        if (sizes.at(i).width() >= Width || sizes.at(i).height() >= Height)
            return i;
    }
    return sizes.size() - 1;
}

} // namespace thumbnailsize
