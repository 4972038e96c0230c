#pragma once
// Whether a thumbnail shows its picture as the viewer shows it: the picture
// decoded upright through the program's own JPEG decoder (which applies the
// EXIF orientation), brought to the thumbnail's size, against the thumbnail's
// pixels read as stored (no tag of its own may turn it).

#include "core/dslrsettings.h"
#include "picturefile/jpegcodec.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace lqtest {

// The thumbnail cache as the application sets it up at its start (a camera
// test that never starts the application has none, and no local thumbnail
// is made); the save folder the test chose stays.
inline void enableThumbnailCache()
{
    DslrSettings* settings = DslrSettings::instance();
    if (!settings->thumbsFolder().isEmpty())
        return;
    const QString saveFolder = settings->savePath();
    settings->initialize();
    settings->setSavePath(saveFolder);
}

// Empty when the thumbnail file at `thumbPath` is `picture` (a JPEG file's
// bytes) upright with its shape kept; otherwise what is wrong.
inline QString uprightThumbnailMismatch(const QString& thumbPath, const QByteArray& picture)
{
    cv::Mat upright;
    QString error;
    if (!jpegcodec::decode(picture, upright, jpegcodec::Request(), &error))
        return QStringLiteral("the picture does not decode: %1").arg(error);
    const cv::Mat thumb =
        cv::imread(QFile::encodeName(thumbPath).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (thumb.empty())
        return QStringLiteral("no thumbnail at %1").arg(thumbPath);
    const double pictureRatio = double(upright.cols) / upright.rows;
    const double thumbRatio = double(thumb.cols) / thumb.rows;
    // A pixel of rounding on the thumbnail's short side.
    if (std::abs(thumbRatio - pictureRatio) > pictureRatio * (1.5 / qMin(thumb.cols, thumb.rows)))
        return QStringLiteral("thumbnail %1 x %2 for a picture shown %3 x %4")
            .arg(thumb.cols)
            .arg(thumb.rows)
            .arg(upright.cols)
            .arg(upright.rows);
    cv::Mat expected;
    cv::resize(upright, expected, thumb.size(), 0, 0, cv::INTER_AREA);
    cv::Mat diff;
    cv::absdiff(thumb, expected, diff);
    const cv::Scalar mean = cv::mean(diff);
    const double meanDiff = (mean[0] + mean[1] + mean[2]) / 3.0;
    if (meanDiff > 16.0)
        return QStringLiteral("thumbnail differs from the upright picture by %1 on average").arg(meanDiff);
    return QString();
}

} // namespace lqtest
