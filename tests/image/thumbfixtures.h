#pragma once
// Image files made by the tests themselves: JPEGs with and without an EXIF
// thumbnail, a raw-like TIFF file with an embedded preview, damaged files.

#include "exiffixtures.h"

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

// A scene as a camera sees one, for pictures whose JPEG costs what a
// photograph's does: a sky graded to the horizon over ground, detail at
// every scale (value noise of several octaves), shapes with hard edges,
// and a sensor's grain.
inline cv::Mat cameraScene(int width, int height, int seed)
{
    cv::Mat img(height, width, CV_8UC3);
    const int horizon = height * 2 / 5;
    for (int y = 0; y < height; ++y) {
        const cv::Vec3b colour = y < horizon
                                     ? cv::Vec3b(uchar(230 - 60 * y / horizon), uchar(170 - 30 * y / horizon), 90)
                                     : cv::Vec3b(50, uchar(110 - 40 * (y - horizon) / (height - horizon)), 70);
        img.row(y).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
    }
    cv::RNG rng(quint64(seed) * 7919 + 1);
    cv::Mat detail(height, width, CV_16SC3, cv::Scalar::all(0));
    for (int cells = 8, amplitude = 48; cells <= width / 8; cells *= 4, amplitude /= 2) {
        cv::Mat coarse(qMax(2, cells * height / width), cells, CV_16SC3);
        rng.fill(coarse, cv::RNG::UNIFORM, -amplitude, amplitude);
        cv::Mat fine;
        cv::resize(coarse, fine, img.size(), 0, 0, cv::INTER_CUBIC);
        detail += fine;
    }
    cv::Mat grain(height, width, CV_16SC3);
    rng.fill(grain, cv::RNG::NORMAL, 0, 3);
    detail += grain;
    for (int i = 0; i < 30; ++i) {
        const cv::Point at(rng.uniform(0, width), rng.uniform(horizon / 2, height));
        const cv::Size size(rng.uniform(width / 60, width / 8), rng.uniform(height / 30, height / 4));
        cv::rectangle(detail, cv::Rect(at, size), cv::Scalar(rng.uniform(-80, 80), rng.uniform(-80, 80),
                                                             rng.uniform(-80, 80)), -1);
    }
    cv::Mat base;
    img.convertTo(base, CV_16SC3);
    base += detail;
    base.convertTo(img, CV_8UC3);
    return img;
}

// Four quadrants of distinct colours (red, green over blue, yellow): any
// turn or mirror of the picture moves them somewhere else.
inline cv::Mat quadrants(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3);
    const int w = width / 2, h = height / 2;
    img(cv::Rect(0, 0, w, h)).setTo(cv::Scalar(0, 0, 220));
    img(cv::Rect(w, 0, width - w, h)).setTo(cv::Scalar(0, 200, 0));
    img(cv::Rect(0, h, w, height - h)).setTo(cv::Scalar(220, 0, 0));
    img(cv::Rect(w, h, width - w, height - h)).setTo(cv::Scalar(0, 220, 220));
    return img;
}

inline QByteArray encode(const cv::Mat& img, int quality = 90)
{
    std::vector<uchar> buf;
    cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, quality});
    return QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
}

// The picture as a JPEG of at most `maxBytes`, at the highest quality that
// keeps to it (at least 20).
inline QByteArray encodeWithin(const cv::Mat& img, int maxBytes)
{
    QByteArray best = encode(img, 20);
    for (int low = 21, high = 98; low <= high;) {
        const int quality = (low + high) / 2;
        const QByteArray jpeg = encode(img, quality);
        if (jpeg.size() > maxBytes) {
            high = quality - 1;
        } else {
            best = jpeg;
            low = quality + 1;
        }
    }
    return best;
}

inline QByteArray jpegBytes(int width, int height, int quality = 90)
{
    return encode(picture(width, height), quality);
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

// Exiv2 over the whole file, opened by name and its metadata read; throws
// as Exiv2 does.
inline Exiv2::Image::AutoPtr openWhole(const QString& path)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(local(path));
#pragma GCC diagnostic pop
    image->readMetadata();
    return image;
}

// Puts `thumb` (any bytes; normally a JPEG) as the EXIF thumbnail of an
// existing JPEG or TIFF file, and the orientation tag unless it is 0.
inline bool setExifThumb(const QString& path, const QByteArray& thumb, int orientation = 0)
{
    try {
        Exiv2::Image::AutoPtr image = openWhole(path);
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Make"] = "Fixture";
        if (orientation != 0)
            exif["Exif.Image.Orientation"] = uint16_t(orientation);
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()),
                                                thumb.size());
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Sets the orientation tag of an existing JPEG or TIFF file.
inline bool setOrientation(const QString& path, int orientation)
{
    try {
        Exiv2::Image::AutoPtr image = openWhole(path);
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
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

// A raw as 45-60 MP bodies write them, laid out by hand: a TIFF structure
// whose first directory (at `ifd0`) holds the make, the orientation and a
// JPEG preview at `previewAt`, in a file of `fileBytes` whose rest (the raw
// data) is a hole. The preview may lie anywhere: across the first megabytes,
// past 32 MB, or before a directory written last.
inline bool makeRawWithPreviewAt(const QString& path, qint64 fileBytes, quint32 ifd0, quint32 previewAt,
                                 const QByteArray& preview, int orientation = 1)
{
    using namespace exiffixtures;
    const QVector<TiffEntry> entries{
        longs(0x00fe, {1}),
        shorts(0x0103, {6}),
        ascii(0x010f, "Fixture"),
        ascii(0x0110, "Large preview"),
        shorts(0x0112, {quint16(orientation)}),
        longs(0x0201, {previewAt}),
        longs(0x0202, {quint32(preview.size())}),
    };
    return writeSparse(path, fileBytes,
                       {{0, tiffHeader(ifd0)}, {ifd0, directoryAt(ifd0, entries)}, {previewAt, preview}});
}

} // namespace thumbfixtures
