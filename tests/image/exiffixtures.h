#pragma once
// Files for the EXIF, decoding and GPS tests, all made here: JPEGs (colour
// and grey) with EXIF tags written through Exiv2, a small CFA DNG (16-bit
// samples, RGGB pattern, colour matrix, RGB preview) that LibRaw and Exiv2
// recognise by content whatever its extension, and hand-built TIFF
// structures for damaged files.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <string>
#include <vector>

#include "picturereader/exivfile.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace exiffixtures {

inline std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets EXIF tags (Exiv2 key -> text, parsed into the tag's own type) in an
// existing file.
inline bool setExif(const QString& path, const QMap<QString, QString>& tags)
{
    // Tagged in memory, as the program tags, and written back.
    const std::unique_ptr<Exiv2::Image> image = exivfile::openWhole(path);
    if (!image)
        return false;
    try {
        Exiv2::ExifData exif = image->exifData();
        for (auto it = tags.constBegin(); it != tags.constEnd(); ++it)
            exif[it.key().toStdString()] = it.value().toStdString();
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        return writeFile(path, QByteArray(reinterpret_cast<const char*>(io.mmap()), int(io.size())));
    } catch (const std::exception&) {
        return false;
    }
}

// The 13 tags the viewer lists, with values whose printed forms are known.
inline QMap<QString, QString> allTags()
{
    return {
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.FNumber", "56/10"},
        {"Exif.Photo.ISOSpeedRatings", "400"},
        {"Exif.Image.DateTime", "2018:01:02 00:30:05"},
        {"Exif.Image.Orientation", "1"},
        {"Exif.Image.Model", "LQ Camera"},
        {"Exif.Photo.WhiteBalance", "0"},
        {"Exif.Photo.ExposureBiasValue", "-1/3"},
        {"Exif.Photo.ExposureProgram", "3"},
        {"Exif.Photo.ExposureMode", "1"},
        {"Exif.Photo.MeteringMode", "5"},
        {"Exif.Photo.Flash", "16"},
        {"Exif.Photo.FocalLength", "50/1"},
    };
}

// Colour patches at known places: left third red, middle third green,
// right third blue (in the picture's own RGB sense), over a mid-grey band at
// the bottom.
inline cv::Mat patches(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    const int band = height * 3 / 4;
    img(cv::Rect(0, 0, width / 3, band)).setTo(cv::Scalar(0, 0, 230));          // red (BGR)
    img(cv::Rect(width / 3, 0, width / 3, band)).setTo(cv::Scalar(0, 230, 0));  // green
    img(cv::Rect(2 * width / 3, 0, width - 2 * width / 3, band)).setTo(cv::Scalar(230, 0, 0)); // blue
    return img;
}

inline QByteArray jpegBytes(const cv::Mat& img, int quality = 92)
{
    std::vector<uchar> buf;
    cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, quality});
    return QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
}

// A JPEG of the colour patches (or their grey version) with the given tags.
inline bool makeJpeg(const QString& path, int width, int height, bool grey,
                     const QMap<QString, QString>& tags = allTags())
{
    cv::Mat img = patches(width, height);
    if (grey)
        cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
    if (!writeFile(path, jpegBytes(img)))
        return false;
    return tags.isEmpty() || setExif(path, tags);
}

// ---------------------------------------------------------------------------
// A little TIFF writer (little-endian), enough for DNG files and for damaged
// EXIF blocks.

enum TiffType : quint16 { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, SRational = 10 };

struct TiffEntry
{
    quint16 tag = 0;
    quint16 type = Long;
    quint32 count = 1;
    QByteArray bytes;   // the value, little-endian
    int ifdRef = -1;    // the value is the offset of this IFD
    int blobRef = -1;   // the value is the offset of this blob
    bool raw = false;   // `bytes` are the 4-byte value field as it stands
};

struct TiffIfd
{
    QVector<TiffEntry> entries;
    int next = -1;       // index of the next IFD in the chain
    quint32 nextRaw = 0; // or this offset verbatim
};

inline QByteArray le16(quint16 v) { QByteArray b(2, 0); qToLittleEndian(v, b.data()); return b; }
inline QByteArray le32(quint32 v) { QByteArray b(4, 0); qToLittleEndian(v, b.data()); return b; }

inline TiffEntry shorts(quint16 tag, std::initializer_list<quint16> values)
{
    TiffEntry e; e.tag = tag; e.type = Short; e.count = quint32(values.size());
    for (quint16 v : values) e.bytes += le16(v);
    return e;
}
inline TiffEntry longs(quint16 tag, std::initializer_list<quint32> values)
{
    TiffEntry e; e.tag = tag; e.type = Long; e.count = quint32(values.size());
    for (quint32 v : values) e.bytes += le32(v);
    return e;
}
inline TiffEntry bytes(quint16 tag, std::initializer_list<quint8> values)
{
    TiffEntry e; e.tag = tag; e.type = Byte; e.count = quint32(values.size());
    for (quint8 v : values) e.bytes += char(v);
    return e;
}
inline TiffEntry ascii(quint16 tag, const QByteArray& text)
{
    TiffEntry e; e.tag = tag; e.type = Ascii; e.bytes = text + '\0'; e.count = quint32(e.bytes.size());
    return e;
}
inline TiffEntry srationals(quint16 tag, const std::vector<double>& values)
{
    TiffEntry e; e.tag = tag; e.type = SRational; e.count = quint32(values.size());
    for (double v : values) { e.bytes += le32(quint32(qint32(qRound(v * 10000)))); e.bytes += le32(10000); }
    return e;
}
inline TiffEntry rationals(quint16 tag, const std::vector<double>& values)
{
    TiffEntry e; e.tag = tag; e.type = Rational; e.count = quint32(values.size());
    for (double v : values) { e.bytes += le32(quint32(qRound(v * 10000))); e.bytes += le32(10000); }
    return e;
}
inline TiffEntry ifdPointer(quint16 tag, int ifd) { TiffEntry e; e.tag = tag; e.ifdRef = ifd; return e; }
inline TiffEntry blobPointer(quint16 tag, int blob) { TiffEntry e; e.tag = tag; e.blobRef = blob; return e; }
inline TiffEntry rawEntry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    TiffEntry e; e.tag = tag; e.type = type; e.count = count; e.bytes = le32(value); e.raw = true;
    return e;
}

// One directory as it stands when written at `at`: its entries (sorted
// here), the next directory's offset verbatim, then the longer values.
// Pointers to other places (pictures, directories) are given as rawEntry.
// For files laid out by hand, a directory anywhere.
inline QByteArray directoryAt(quint32 at, QVector<TiffEntry> entries, quint32 next = 0)
{
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    QByteArray head = le16(quint16(entries.size()));
    QByteArray values;
    const quint32 valuesAt = at + 2 + 12 * quint32(entries.size()) + 4;
    for (const TiffEntry& e : entries) {
        head += le16(e.tag) + le16(e.type) + le32(e.count);
        if (e.raw || e.bytes.size() <= 4) {
            head += e.bytes.leftJustified(4, '\0', true);
        } else {
            head += le32(valuesAt + quint32(values.size()));
            values += e.bytes;
            if (values.size() % 2)
                values += '\0';
        }
    }
    return head + le32(next) + values;
}

// A little-endian TIFF header whose first directory is at `ifd0`.
inline QByteArray tiffHeader(quint32 ifd0)
{
    return QByteArray("II*\0", 4) + le32(ifd0);
}

// A file of `size` bytes with the given pieces at their offsets and a hole
// (a sparse file) everywhere else: tens of megabytes cost a few kilobytes.
struct Piece
{
    qint64 at;
    QByteArray bytes;
};

inline bool writeSparse(const QString& path, qint64 size, const QVector<Piece>& pieces)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        return false;
    for (const Piece& p : pieces) {
        if (!f.seek(p.at) || f.write(p.bytes) != p.bytes.size())
            return false;
    }
    return true;
}

// Values of any count and type, given as their bytes.
inline TiffEntry valueEntry(quint16 tag, quint16 type, quint32 count, const QByteArray& bytes)
{
    TiffEntry e; e.tag = tag; e.type = type; e.count = count; e.bytes = bytes;
    return e;
}

// The exposure the EXIF panel shows, in an Exif directory.
inline QVector<TiffEntry> exposureEntries()
{
    return {
        valueEntry(33434, Rational, 1, le32(1) + le32(250)),
        valueEntry(33437, Rational, 1, le32(56) + le32(10)),
        shorts(34855, {400}),
        ascii(36867, "2018:01:02 00:30:05"),
    };
}

// A raw as a NEF is laid out, in a sparse file of `fileBytes`: IFD 0 with
// a JPEG preview and the exposure in its Exif directory, and one value of
// `valueBytes` (a hole at 40 MB, never written) named by IFD 0 and by each
// of `subIfds` SubIFDs. Whatever parses every value it is handed makes that
// value once per naming.
inline bool makeNamedValueRaw(const QString& path, qint64 fileBytes, quint32 valueBytes, int subIfds,
                              const QByteArray& preview)
{
    const quint16 tag = 0xfde8;
    const quint32 valueAt = 40u << 20, exifAt = 0x8000, subAt = 0x10000, previewAt = 0x30000;
    QByteArray subOffsets;
    for (int i = 0; i < subIfds; ++i)
        subOffsets += le32(subAt + quint32(i) * 0x100);
    QVector<TiffEntry> ifd0{
        longs(254, {0}), shorts(259, {6}), ascii(271, "Fixture"), ascii(272, "Named value"),
        shorts(274, {1}), longs(513, {previewAt}), longs(514, {quint32(preview.size())}),
        rawEntry(tag, Undefined, valueBytes, valueAt), rawEntry(34665, Long, 1, exifAt),
    };
    if (subIfds > 0)
        ifd0 << valueEntry(330, Long, quint32(subIfds), subOffsets);
    QVector<Piece> pieces{{0, tiffHeader(8)}, {8, directoryAt(8, ifd0)},
                          {exifAt, directoryAt(exifAt, exposureEntries())}, {previewAt, preview}};
    for (int i = 0; i < subIfds; ++i) {
        const quint32 at = subAt + quint32(i) * 0x100;
        pieces << Piece{at, directoryAt(at, {longs(254, {0}), rawEntry(tag, Undefined, valueBytes, valueAt)})};
    }
    return writeSparse(path, fileBytes, pieces);
}

// Lays out: header, the IFDs one after the other (IFD 0 first in the
// chain), the entries' out-of-line values, then the blobs.
inline QByteArray buildTiff(QVector<TiffIfd> ifds, const QVector<QByteArray>& blobs)
{
    for (TiffIfd& ifd : ifds)
        std::stable_sort(ifd.entries.begin(), ifd.entries.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    QVector<quint32> ifdOffsets;
    quint32 pos = 8;
    for (const TiffIfd& ifd : ifds) {
        ifdOffsets << pos;
        pos += 2 + 12 * quint32(ifd.entries.size()) + 4;
    }
    QByteArray extra;
    QVector<QVector<quint32>> extraOffsets(ifds.size());
    for (int i = 0; i < ifds.size(); ++i) {
        for (const TiffEntry& e : ifds.at(i).entries) {
            quint32 off = 0;
            if (!e.raw && e.ifdRef < 0 && e.blobRef < 0 && e.bytes.size() > 4) {
                off = pos + quint32(extra.size());
                extra += e.bytes;
                if (extra.size() % 2)
                    extra += '\0';
            }
            extraOffsets[i] << off;
        }
    }
    pos += quint32(extra.size());
    QVector<quint32> blobOffsets;
    for (const QByteArray& blob : blobs) {
        blobOffsets << pos;
        pos += quint32(blob.size()) + (blob.size() % 2);
    }

    QByteArray out("II*\0", 4);
    out += le32(8);
    for (int i = 0; i < ifds.size(); ++i) {
        const TiffIfd& ifd = ifds.at(i);
        out += le16(quint16(ifd.entries.size()));
        for (int j = 0; j < ifd.entries.size(); ++j) {
            const TiffEntry& e = ifd.entries.at(j);
            out += le16(e.tag);
            out += le16(e.ifdRef >= 0 || e.blobRef >= 0 ? quint16(Long) : e.type);
            out += le32(e.count);
            if (e.ifdRef >= 0)
                out += le32(ifdOffsets.at(e.ifdRef));
            else if (e.blobRef >= 0)
                out += le32(blobOffsets.at(e.blobRef));
            else if (e.raw || e.bytes.size() <= 4)
                out += e.bytes.leftJustified(4, '\0', true);
            else
                out += le32(extraOffsets.at(i).at(j));
        }
        out += le32(ifd.next >= 0 ? ifdOffsets.at(ifd.next) : ifd.nextRaw);
    }
    out += extra;
    for (const QByteArray& blob : blobs) {
        out += blob;
        if (blob.size() % 2)
            out += '\0';
    }
    return out;
}

// `bytes` zero bytes packed with PackBits: each run of 128 in two bytes.
inline QByteArray packBitsZeros(qint64 bytes)
{
    QByteArray packed;
    packed.reserve(int(bytes / 64 + 2));
    for (qint64 left = bytes; left > 0; left -= 128) {
        const int run = int(qMin<qint64>(left, 128));
        packed += char(1 - run); // a repeat of the next byte, 1 - count
        packed += '\0';
    }
    return packed;
}

// A raw-like file (TIFF structure, as NEF files have) whose first directory
// is a preview of `width` x `height` black RGB pixels, packed with PackBits in
// one strip: a few megabytes that a decoder unpacks to 64 times as many.
inline QByteArray packedPreviewRaw(int width, int height)
{
    const QByteArray strip = packBitsZeros(qint64(width) * height * 3);
    TiffIfd ifd0;
    ifd0.entries = {
        longs(254, {1}), longs(256, {quint32(width)}), longs(257, {quint32(height)}),
        shorts(258, {8, 8, 8}), shorts(259, {32773}), shorts(262, {2}),
        ascii(271, "Fixture"), ascii(272, "LQ Raw"),
        blobPointer(273, 0), shorts(274, {1}), shorts(277, {3}), longs(278, {quint32(height)}),
        longs(279, {quint32(strip.size())}), shorts(284, {1}),
    };
    return buildTiff({ifd0}, {strip});
}

// A JPEG whose APP1 segment carries `tiff` as its EXIF block.
inline QByteArray jpegWithExifBlock(const QByteArray& jpeg, const QByteArray& tiff)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    const quint16 length = quint16(qMin(payload.size() + 2, 0xFFFF));
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += payload.left(length - 2);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A CFA DNG of width x height 16-bit samples (RGGB) showing the colour
// patches, with a camera matrix that makes the camera's colours sRGB and a
// small RGB preview in IFD 0. The raw image sits in a sub-IFD, as cameras
// write them. `claimWidth`/`claimHeight` override the declared size and
// `stripOffset` the strip's place, for damaged files.
struct DngOptions
{
    int width = 64;
    int height = 48;
    quint32 claimWidth = 0;
    quint32 claimHeight = 0;
    quint32 stripOffset = 0;
};

// The colour patches as a camera's RGGB mosaic sees them, 16 bits a sample.
inline QByteArray mosaic(int w, int h)
{
    const cv::Mat rgb = patches(w, h); // BGR order
    QByteArray raw(w * h * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<uchar*>(raw.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b px = rgb.at<cv::Vec3b>(y, x);
            // RGGB: red at even/even, blue at odd/odd, green elsewhere.
            const int channel = (y % 2 == 0 && x % 2 == 0) ? 2 : (y % 2 == 1 && x % 2 == 1) ? 0 : 1;
            const quint16 v = quint16(px[channel] * 256 + 255 * (px[channel] > 0));
            qToLittleEndian(v, samples + 2 * (y * w + x));
        }
    }
    return raw;
}

inline QByteArray dngBytes(const DngOptions& o)
{
    const int w = o.width, h = o.height;
    const cv::Mat rgb = patches(w, h); // BGR order
    const QByteArray raw = mosaic(w, h);
    const int pw = 16, ph = 12;
    cv::Mat preview;
    cv::resize(rgb, preview, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
    cv::cvtColor(preview, preview, cv::COLOR_BGR2RGB);
    const QByteArray previewBytes(reinterpret_cast<const char*>(preview.data), pw * ph * 3);

    TiffIfd ifd0;
    ifd0.entries = {
        longs(254, {1}),
        longs(256, {quint32(pw)}), longs(257, {quint32(ph)}),
        shorts(258, {8, 8, 8}), shorts(259, {1}), shorts(262, {2}),
        ascii(271, "Fixture"), ascii(272, "LQ Raw"),
        blobPointer(273, 0), shorts(274, {1}), shorts(277, {3}), longs(278, {quint32(ph)}),
        longs(279, {quint32(previewBytes.size())}), shorts(284, {1}),
        ifdPointer(330, 1),
        bytes(50706, {1, 4, 0, 0}), bytes(50707, {1, 1, 0, 0}),
        ascii(50708, "LQ Raw"),
        // XYZ (D65) to camera: the camera sees linear sRGB.
        srationals(50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}),
        shorts(50778, {21}),
        rationals(50728, {1.0, 1.0, 1.0}),
    };
    TiffIfd rawIfd;
    rawIfd.entries = {
        longs(254, {0}),
        longs(256, {o.claimWidth ? o.claimWidth : quint32(w)}),
        longs(257, {o.claimHeight ? o.claimHeight : quint32(h)}),
        shorts(258, {16}), shorts(259, {1}), shorts(262, {32803}),
        o.stripOffset ? longs(273, {o.stripOffset}) : blobPointer(273, 1),
        shorts(277, {1}), longs(278, {quint32(h)}),
        longs(279, {quint32(raw.size())}), shorts(284, {1}),
        shorts(33421, {2, 2}), bytes(33422, {0, 1, 1, 2}),
        longs(50717, {65535}),
    };
    return buildTiff({ifd0, rawIfd}, {previewBytes, raw});
}

inline bool makeDng(const QString& path, const DngOptions& o, const QMap<QString, QString>& tags = allTags())
{
    if (!writeFile(path, dngBytes(o)))
        return false;
    return tags.isEmpty() || setExif(path, tags);
}

} // namespace exiffixtures
