#pragma once
// Pictures of each format the program decodes whose headers claim a size of
// the test's choosing: real files made by OpenCV's encoders with the size
// fields changed afterwards (and a PNG's header checksum made right again),
// or small hand-built ones.

#include "exiffixtures.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace claimfixtures {

using namespace exiffixtures;

inline QByteArray encoded(const char* extension, const cv::Mat& img, const std::vector<int>& params = {})
{
    std::vector<uchar> buf;
    if (!cv::imencode(extension, img, buf, params))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
}

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putBe32(QByteArray& bytes, int at, quint32 v)
{
    qToBigEndian(v, bytes.data() + at);
}

inline void putLe(QByteArray& bytes, int at, quint32 v, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((v >> (8 * i)) & 0xff);
}

// A real PNG whose IHDR then claims another size, with the chunk's CRC made
// right again (a decoder checks it before it reads the size).
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = encoded(".png", patches(32, 24));
    putBe32(png, 16, width);
    putBe32(png, 20, height);
    putBe32(png, 29, crc32(png.mid(12, 17)));
    return png;
}

// Uncompressed RGB in one strip of `stripBytes` bytes.
inline QByteArray tiffClaiming(quint32 width, quint32 height, int stripBytes = 64)
{
    TiffIfd ifd;
    ifd.entries = {longs(256, {width}), longs(257, {height}), shorts(258, {8, 8, 8}), shorts(259, {1}),
                   shorts(262, {2}), blobPointer(273, 0), shorts(277, {3}), longs(278, {height}),
                   longs(279, {quint32(stripBytes)})};
    return buildTiff({ifd}, {QByteArray(stripBytes, '\x40')});
}

// A TIFF whose directory gives its size twice: `first` x `first`, then
// `last` x `last`. libtiff keeps the first. The picture is Deflate-packed
// in strips of 16 rows that all point at one packed strip, so a few
// kilobytes decode to `first` x `first` pixels (30000: 9 kB, 2.7 GB).
inline QByteArray tiffGivingSizeTwice(quint32 first, quint32 last)
{
    const quint32 rows = 16;
    const QByteArray strip = qCompress(QByteArray(int(first * rows * 3), '\x40'), 9).mid(4); // zlib stream
    const int strips = int((first + rows - 1) / rows);
    // Offsets and counts as SHORTs, as small as they come; the offsets are
    // filled in below, once the strip's place is known.
    TiffEntry stripOffsets = shorts(273, {}), stripCounts = shorts(279, {});
    stripOffsets.count = stripCounts.count = quint32(strips);
    const QByteArray placeholder = QByteArray("\xab\xcd", 2).repeated(strips);
    stripOffsets.bytes = placeholder;
    for (int i = 0; i < strips; ++i)
        stripCounts.bytes += le16(quint16(strip.size()));
    TiffIfd ifd;
    ifd.entries = {longs(256, {first}), longs(256, {last}), longs(257, {first}), longs(257, {last}),
                   shorts(258, {8, 8, 8}), shorts(259, {8}), shorts(262, {2}), stripOffsets,
                   shorts(277, {3}), longs(278, {rows}), stripCounts, shorts(284, {1})};
    QByteArray tiff = buildTiff({ifd}, {strip});
    const int stripAt = tiff.size() - strip.size() - (strip.size() % 2);
    const int offsetsAt = tiff.indexOf(placeholder);
    for (int i = 0; i < strips; ++i)
        tiff.replace(offsetsAt + 2 * i, 2, le16(quint16(stripAt)));
    return tiff;
}

// A TIFF of `width` x `height` RGB pixels in one tile of `tileWidth` x
// `tileLength`, `bytes` bytes of tile data: the decoder fills the whole
// tile before it has a pixel of the picture.
inline QByteArray tiffWithOneTile(quint32 width, quint32 height, quint32 tileWidth, quint32 tileLength, int bytes)
{
    TiffIfd ifd;
    ifd.entries = {longs(256, {width}),     longs(257, {height}),    shorts(258, {8, 8, 8}), shorts(259, {1}),
                   shorts(262, {2}),        shorts(277, {3}),        longs(322, {tileWidth}), longs(323, {tileLength}),
                   blobPointer(324, 0),     longs(325, {quint32(bytes)})};
    return buildTiff({ifd}, {QByteArray(bytes, '\x40')});
}

// A lossless WebP whose header then claims another size (14 bits a side).
inline QByteArray webpLosslessClaiming(quint32 width, quint32 height)
{
    QByteArray webp = encoded(".webp", patches(32, 24), {cv::IMWRITE_WEBP_QUALITY, 101});
    if (webp.mid(12, 4) != "VP8L")
        return QByteArray();
    const quint32 bits = quint32(quint8(webp[21])) | quint32(quint8(webp[22])) << 8 | quint32(quint8(webp[23])) << 16
                         | quint32(quint8(webp[24])) << 24;
    putLe(webp, 21, (bits & 0xf0000000u) | ((height - 1) & 0x3fff) << 14 | ((width - 1) & 0x3fff), 4);
    return webp;
}

// A lossy WebP frame whose header then claims another size.
inline QByteArray webpLossyClaiming(quint32 width, quint32 height)
{
    QByteArray webp = encoded(".webp", patches(32, 24), {cv::IMWRITE_WEBP_QUALITY, 80});
    if (webp.mid(12, 4) != "VP8 ")
        return QByteArray();
    putLe(webp, 26, width & 0x3fff, 2);
    putLe(webp, 28, height & 0x3fff, 2);
    return webp;
}

// The extended layout: a VP8X header with the canvas size, then the frame.
inline QByteArray webpExtendedClaiming(quint32 width, quint32 height)
{
    const QByteArray plain = encoded(".webp", patches(32, 24), {cv::IMWRITE_WEBP_QUALITY, 80});
    QByteArray vp8x("VP8X", 4);
    vp8x += le32(10);
    vp8x += QByteArray(4, '\0');
    QByteArray sizes(6, '\0');
    putLe(sizes, 0, width - 1, 3);
    putLe(sizes, 3, height - 1, 3);
    vp8x += sizes;
    QByteArray body = QByteArray("WEBP", 4) + vp8x + plain.mid(12);
    return QByteArray("RIFF", 4) + le32(quint32(body.size())) + body;
}

inline QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray bmp = encoded(".bmp", patches(32, 24));
    putLe(bmp, 18, quint32(width), 4);
    putLe(bmp, 22, quint32(height), 4);
    return bmp;
}

inline QByteArray pnmClaiming(const QByteArray& header)
{
    return header + QByteArray(256, '\x40');
}

// How a JPEG's scans are laid out: one scan of all colours (baseline), the
// library's simple progression (ten scans), or a sequential scan per colour.
enum class Scans { One, Progressive, PerColour };

// A JPEG of an 8-bit BGR picture written by libjpeg, its colours sampled
// 4:2:0 or 4:4:4.
inline QByteArray jpegOf(const cv::Mat& picture, Scans scans, bool full444, int quality = 75)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = JDIMENSION(picture.cols);
    c.image_height = JDIMENSION(picture.rows);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = full444 ? 1 : 2;
    jpeg_scan_info perColour[3];
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&c);
    } else if (scans == Scans::PerColour) {
        for (int i = 0; i < 3; ++i)
            perColour[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
        c.scan_info = perColour;
        c.num_scans = 3;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {const_cast<uchar*>(picture.ptr<uchar>(int(c.next_scanline)))};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray jpeg(reinterpret_cast<const char*>(buffer), int(length));
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return jpeg;
}

// A JPEG of 64 x 64 pixels as jpegOf() writes it, whose frame header then
// claims `width` x `height`. With `padTo`, comment segments before the
// frame bring it to that many bytes: a picture whose bytes allow what its
// pixels alone claim.
inline QByteArray jpegClaiming(int width, int height, bool progressive, bool full444, int padTo = 0)
{
    cv::Mat gradient(64, 64, CV_8UC3);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x)
            gradient.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 4), uchar(y * 4), uchar((x + y) * 2));
    }
    QByteArray jpeg = jpegOf(gradient, progressive ? Scans::Progressive : Scans::One, full444);
    for (int i = 2; i + 8 < jpeg.size(); ++i) {
        const uchar m = uchar(jpeg.at(i + 1));
        if (uchar(jpeg.at(i)) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            break;
        }
    }
    while (jpeg.size() < padTo) {
        const int data = qMin(65533, qMax(1, padTo - jpeg.size() - 4));
        QByteArray comment("\xFF\xFE", 2);
        comment.append(char((data + 2) >> 8)).append(char((data + 2) & 0xFF)).append(QByteArray(data, ' '));
        jpeg.insert(2, comment);
    }
    return jpeg;
}

// A TIFF of `width` x `height` pixels in one strip that holds `jpeg`
// (compression 7: each strip a JPEG of its own, its colours YCbCr sampled
// as the JPEG's: 4:4:4 or 4:2:0; or the old compression 6), padded with
// zeros behind to `padTo` bytes.
inline QByteArray tiffWithJpegStrip(quint32 width, quint32 height, const QByteArray& jpeg, bool full444,
                                    int padTo = 0, quint16 compression = 7)
{
    const quint16 sampling = full444 ? 1 : 2;
    TiffIfd ifd;
    ifd.entries = {longs(256, {width}),  longs(257, {height}), shorts(258, {8, 8, 8}), shorts(259, {compression}),
                   shorts(262, {6}),     blobPointer(273, 0),  shorts(277, {3}),       longs(278, {height}),
                   longs(279, {quint32(jpeg.size())}), shorts(284, {1}), shorts(530, {sampling, sampling})};
    QByteArray tiff = buildTiff({ifd}, {jpeg});
    if (tiff.size() < padTo)
        tiff.append(QByteArray(padTo - tiff.size(), '\0'));
    return tiff;
}

} // namespace claimfixtures
