#pragma once
// Image files made by the tests themselves: JPEGs with and without an EXIF
// thumbnail, a raw-like TIFF file with an embedded preview, damaged files.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace thumbfixtures {

// A picture with some structure (a gradient and a few shapes), so JPEG
// encoding costs what it costs for a photograph more or less.
inline cv::Mat picture(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x)
            row[x] = cv::Vec3b(uchar(x * 255 / qMax(1, width)), uchar(y * 255 / qMax(1, height)),
                               uchar((x ^ y) & 0xff));
    }
    cv::circle(img, cv::Point(width / 2, height / 2), qMax(1, qMin(width, height) / 4),
               cv::Scalar(20, 200, 240), -1);
    return img;
}

inline QByteArray jpegBytes(int width, int height, int quality = 90)
{
    std::vector<uchar> buf;
    cv::imencode(".jpg", picture(width, height), buf, {cv::IMWRITE_JPEG_QUALITY, quality});
    return QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Puts `thumb` (any bytes; normally a JPEG) as the EXIF thumbnail of an
// existing JPEG or TIFF file.
inline bool setExifThumb(const QString& path, const QByteArray& thumb)
{
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(local(path));
#pragma GCC diagnostic pop
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Make"] = "Fixture";
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()),
                                                thumb.size());
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A JPEG of width x height, with an EXIF thumbnail of thumbW x thumbH unless
// that is 0.
inline bool makeJpeg(const QString& path, int width, int height, int thumbW = 0, int thumbH = 0)
{
    if (!writeFile(path, jpegBytes(width, height)))
        return false;
    if (thumbW > 0 && thumbH > 0)
        return setExifThumb(path, jpegBytes(thumbW, thumbH));
    return true;
}

// A raw-like file: TIFF structure (as NEF, CR2 and ARW files have) with a
// small main image and a JPEG preview in its thumbnail directory.
inline bool makeRawLike(const QString& path, int previewW, int previewH)
{
    const QString tiff = path + QStringLiteral(".tif");
    if (!cv::imwrite(local(tiff), picture(64, 48)))
        return false;
    QFile::remove(path);
    if (!QFile::rename(tiff, path))
        return false;
    return setExifThumb(path, jpegBytes(previewW, previewH));
}

} // namespace thumbfixtures
