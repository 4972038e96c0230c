#pragma once
// Raw files laid out as the raw decoder reads them, for the tests of what a
// raw's data can hold and what its decode takes: CFA DNGs (which LibRaw
// takes whatever the file's name) with their data in one strip, in several
// strips or in tiles, of any compression, whose declared size may outrun
// their data, and which may or may not carry a preview beside the raw.

#include "exiffixtures.h"

#include <QVector>

#include <algorithm>
#include <cstdlib>

namespace rawfixtures {

using namespace exiffixtures;

struct RawDng
{
    // The size declared.
    quint32 width = 64;
    quint32 height = 48;
    quint16 compression = 1;
    // Rows in each strip (0: one strip), or the tiles' size (0: strips).
    quint32 rowsPerStrip = 0;
    quint32 tileWidth = 0;
    quint32 tileHeight = 0;
    // Each strip's or tile's bytes, all alike; empty: the samples of the
    // colour patches at the declared size, 16 bits each, cut into the
    // strips (in strips only; compression 7 makes each a lossless JPEG,
    // any other leaves them uncompressed).
    QByteArray piece;
    // Zeros after the data up to this many bytes in all.
    qint64 fileBytes = 0;
    // A small RGB preview in the first directory, the raw in a sub-directory
    // as cameras write them; otherwise the raw is the first directory and
    // the file has no preview.
    bool preview = false;
    // Black instead of the colour patches (a frame with the lens cap on,
    // which compresses the best).
    bool black = false;
    // Three samples a pixel, red, green and blue, instead of a colour
    // mosaic (a linear DNG, as converters write them).
    bool linear = false;
    // Bits of each sample as declared (a lossy DNG's tiles hold 8).
    quint16 bitsPerSample = 16;
};

inline TiffEntry longArray(quint16 tag, const QVector<quint32>& values)
{
    TiffEntry e;
    e.tag = tag;
    e.type = Long;
    e.count = quint32(values.size());
    for (quint32 v : values)
        e.bytes += le32(v);
    return e;
}

// The colour patches as red, green and blue samples of 16 bits.
inline QByteArray linearSamples(int w, int h)
{
    cv::Mat rgb;
    cv::cvtColor(patches(w, h), rgb, cv::COLOR_BGR2RGB);
    QByteArray out(w * h * 3 * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<uchar*>(out.data());
    for (int i = 0; i < w * h * 3; ++i)
        qToLittleEndian(quint16(rgb.data[i] * 257), samples + 2 * i);
    return out;
}

// 16-bit samples (little-endian, `width` a row) as a lossless JPEG of one
// component, each sample predicted from the one on its left (the first of
// a row from the first of the row above), as DNG writers store a strip.
// The Huffman code gives a difference of 0 one bit, as the best of the
// coders cameras use: a flat picture takes a bit a sample.
inline QByteArray losslessJpeg(const QByteArray& samples, int width, int height)
{
    // Categories 0..16: 0 in one bit, 1..14 in five, 15 and 16 in six.
    QVector<int> lengths(17, 5);
    lengths[0] = 1;
    lengths[15] = lengths[16] = 6;
    QVector<quint32> codes(17);
    quint32 code = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int symbol = 0; symbol < 17; ++symbol) {
            if (lengths[symbol] == length)
                codes[symbol] = code++;
        }
        code <<= 1;
    }
    QByteArray out("\xFF\xD8", 2);
    // The table: counts of each length, then the symbols by length.
    QByteArray table(1, '\0');
    for (int length = 1; length <= 16; ++length)
        table += char(std::count(lengths.begin(), lengths.end(), length));
    for (int length = 1; length <= 16; ++length) {
        for (int symbol = 0; symbol < 17; ++symbol) {
            if (lengths[symbol] == length)
                table += char(symbol);
        }
    }
    const auto segment = [&out](quint16 marker, const QByteArray& body) {
        out += char(0xFF);
        out += char(marker & 0xFF);
        out += char((body.size() + 2) >> 8);
        out += char((body.size() + 2) & 0xFF);
        out += body;
    };
    segment(0xC4, table);
    QByteArray frame;
    frame += char(16);
    frame += char(height >> 8);
    frame += char(height & 0xFF);
    frame += char(width >> 8);
    frame += char(width & 0xFF);
    frame += QByteArray("\x01\x01\x11\x00", 4);
    segment(0xC3, frame);
    segment(0xDA, QByteArray("\x01\x01\x00\x01\x00\x00", 6));

    quint64 bits = 0;
    int count = 0;
    const auto put = [&](quint32 value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count == 8) {
                out += char(bits & 0xFF);
                if ((bits & 0xFF) == 0xFF)
                    out += '\0';
                bits = 0;
                count = 0;
            }
        }
    };
    const auto* in = reinterpret_cast<const uchar*>(samples.constData());
    int above = 1 << 15;
    for (int y = 0; y < height; ++y) {
        int left = 0;
        for (int x = 0; x < width; ++x) {
            const int value = qFromLittleEndian<quint16>(in + 2 * (y * width + x));
            const int predicted = x == 0 ? above : left;
            int diff = (value - predicted) & 0xFFFF;
            if (diff >= 0x8000)
                diff -= 0x10000;
            int category = 0;
            while (category < 16 && (std::abs(diff) >> category) != 0)
                ++category;
            put(codes[category], lengths[category]);
            if (category > 0 && category < 16)
                put(quint32(diff >= 0 ? diff : diff + (1 << category) - 1), category);
            if (x == 0)
                above = value;
            left = value;
        }
    }
    if (count > 0)
        put((1u << (8 - count)) - 1, 8 - count);
    out += QByteArray("\xFF\xD9", 2);
    return out;
}

inline QByteArray rawDng(const RawDng& o)
{
    const bool tiled = o.tileWidth > 0 && o.tileHeight > 0;
    QVector<QByteArray> pieces;
    if (o.piece.isEmpty()) {
        const int samples = o.linear ? 3 : 1;
        const QByteArray all = o.black    ? QByteArray(int(o.width * o.height * 2 * samples), '\0')
                               : o.linear ? linearSamples(int(o.width), int(o.height))
                                          : mosaic(int(o.width), int(o.height));
        const int rows = int(o.rowsPerStrip ? o.rowsPerStrip : o.height);
        const int stride = int(o.width) * 2 * samples;
        for (int y = 0; y < int(o.height); y += rows) {
            const QByteArray strip = all.mid(y * stride, rows * stride);
            pieces << (o.compression == 7 ? losslessJpeg(strip, int(o.width) * samples, strip.size() / stride) : strip);
        }
    } else {
        const quint32 count = tiled ? ((o.width + o.tileWidth - 1) / o.tileWidth)
                                          * ((o.height + o.tileHeight - 1) / o.tileHeight)
                              : o.rowsPerStrip ? (o.height + o.rowsPerStrip - 1) / o.rowsPerStrip : 1;
        for (quint32 i = 0; i < count; ++i)
            pieces << o.piece;
    }
    QByteArray data;
    QVector<quint32> at, sizes;
    for (const QByteArray& p : pieces) {
        at << quint32(data.size());
        sizes << quint32(p.size());
        data += p;
    }

    const auto layout = [&](quint32 dataAt) {
        QVector<quint32> offsets;
        for (quint32 a : at)
            offsets << dataAt + a;
        QVector<TiffEntry> raw{
            longs(254, {0}), longs(256, {o.width}), longs(257, {o.height}), shorts(259, {o.compression}),
            shorts(284, {1}), longs(50717, {65535}),
        };
        if (o.linear)
            raw << shorts(258, {o.bitsPerSample, o.bitsPerSample, o.bitsPerSample}) << shorts(262, {34892})
                << shorts(277, {3});
        else
            raw << shorts(258, {o.bitsPerSample}) << shorts(262, {32803}) << shorts(277, {1}) << shorts(33421, {2, 2})
                << bytes(33422, {0, 1, 1, 2});
        if (tiled)
            raw << longs(322, {o.tileWidth}) << longs(323, {o.tileHeight}) << longArray(324, offsets)
                << longArray(325, sizes);
        else
            raw << longArray(273, offsets) << longs(278, {o.rowsPerStrip ? o.rowsPerStrip : o.height})
                << longArray(279, sizes);
        const QVector<TiffEntry> dng{
            ascii(271, "Fixture"), ascii(272, "LQ Raw"), shorts(274, {1}),
            bytes(50706, {1, 4, 0, 0}), bytes(50707, {1, 1, 0, 0}), ascii(50708, "LQ Raw"),
            srationals(50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}),
            shorts(50778, {21}), rationals(50728, {1.0, 1.0, 1.0}),
        };
        if (!o.preview) {
            TiffIfd only;
            only.entries = raw + dng;
            return buildTiff({only}, {data});
        }
        const int pw = 16, ph = 12;
        const QByteArray preview(pw * ph * 3, char(128));
        TiffIfd ifd0, rawIfd;
        ifd0.entries = QVector<TiffEntry>{
            longs(254, {1}), longs(256, {quint32(pw)}), longs(257, {quint32(ph)}),
            shorts(258, {8, 8, 8}), shorts(259, {1}), shorts(262, {2}),
            blobPointer(273, 1), shorts(277, {3}), longs(278, {quint32(ph)}),
            longs(279, {quint32(preview.size())}), shorts(284, {1}), ifdPointer(330, 1),
        } + dng;
        rawIfd.entries = raw;
        return buildTiff({ifd0, rawIfd}, {data, preview});
    };
    // Laid out once to learn where the data lands (the offsets' values do
    // not move it: the blobs come last, the data first of them), then again
    // with them.
    const QByteArray first = layout(0);
    const int previewBytes = o.preview ? 16 * 12 * 3 : 0;
    const int dataAt = first.size() - previewBytes - data.size() - data.size() % 2;
    QByteArray file = layout(quint32(dataAt));
    if (o.fileBytes > file.size())
        file += QByteArray(int(o.fileBytes - file.size()), '\0');
    return file;
}

} // namespace rawfixtures
