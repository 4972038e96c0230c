#pragma once
// Pictures that cameras and their owners' tools make and that no bound of
// the picture reader may refuse, made by the tests: a 45 MP raw without a
// preview, a panorama TIFF of several gigabytes whose directories and
// preview lie in its first megabyte (a sparse file: it costs no disk), and
// a star field whose JPEG takes few bytes for its pixels.

#include "exiffixtures.h"
#include "rawfixtures.h"

#include <QVector>

#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace legitimatefixtures {

using namespace exiffixtures;

// A night sky: a dark field with a few thousand stars, one to three pixels
// across, and little noise, at quality 95: well under a byte for every
// twenty pixels, as a camera's star field takes.
inline QByteArray starFieldJpeg(int width, int height)
{
    cv::Mat sky(height, width, CV_8UC3, cv::Scalar::all(6));
    cv::RNG rng(7);
    for (int i = 0; i < 4000; ++i) {
        const cv::Point at(rng.uniform(0, width), rng.uniform(0, height));
        const int brightness = rng.uniform(60, 256);
        cv::circle(sky, at, rng.uniform(0, 2),
                   cv::Scalar(brightness, brightness, rng.uniform(brightness / 2, brightness + 1)), cv::FILLED,
                   cv::LINE_AA);
    }
    return jpegBytes(sky, 95);
}

// A 45 MP raw (8256 x 5504) without a preview: the colour patches as
// lossless JPEG strips, as a camera writes them.
inline QByteArray largeRawWithoutPreview()
{
    rawfixtures::RawDng large;
    large.width = 8256;
    large.height = 5504;
    large.compression = 7;
    large.rowsPerStrip = 688;
    return rawfixtures::rawDng(large);
}

// Bytes of the panorama TIFF below.
constexpr qint64 PanoramaBytes = 3'500'000'000LL;

// A stitched panorama of 62000 x 18800 pixels, 8-bit RGB in one
// uncompressed strip, in a TIFF of PanoramaBytes: the first directory
// names the camera and carries the exposure, the second a JPEG thumbnail
// of the colour patches, all in the first 64 kB; the strip from 1 MB on is
// a hole.
inline bool makePanoramaTiff(const QString& path)
{
    const quint32 width = 62000, height = 18800;
    const quint32 exifAt = 0x1000, ifd1At = 0x2000, thumbAt = 0x3000, stripAt = 1u << 20;
    const QByteArray thumb = jpegBytes(patches(320, 240));
    const QVector<TiffEntry> ifd0{
        longs(254, {0}),
        longs(256, {width}),
        longs(257, {height}),
        valueEntry(258, Short, 3, le16(8) + le16(8) + le16(8)),
        shorts(259, {1}),
        shorts(262, {2}),
        ascii(271, "Fixture"),
        ascii(272, "Panorama"),
        longs(273, {stripAt}),
        shorts(274, {1}),
        shorts(277, {3}),
        longs(278, {height}),
        longs(279, {width * height * 3}),
        rawEntry(34665, Long, 1, exifAt),
    };
    const QVector<TiffEntry> ifd1{
        shorts(259, {6}),
        longs(513, {thumbAt}),
        longs(514, {quint32(thumb.size())}),
    };
    return writeSparse(path, PanoramaBytes,
                       {{0, tiffHeader(8)},
                        {8, directoryAt(8, ifd0, ifd1At)},
                        {exifAt, directoryAt(exifAt, exposureEntries())},
                        {ifd1At, directoryAt(ifd1At, ifd1)},
                        {thumbAt, thumb}});
}

struct Legitimate
{
    const char* tag;
    const char* fileName;
    std::function<bool(const QString&)> make;
};

inline QVector<Legitimate> legitimateFiles()
{
    return {
        {"45 MP raw without a preview", "DSC_4500.NEF",
         [](const QString& p) { return writeFile(p, largeRawWithoutPreview()); }},
        {"panorama TIFF of 3.5 GB, its directories first", "panorama.tif", makePanoramaTiff},
        {"star field of 6000x4000 at quality 95", "stars.jpg",
         [](const QString& p) { return writeFile(p, starFieldJpeg(6000, 4000)); }},
    };
}

} // namespace legitimatefixtures
