#pragma once
// Raw files laid out as the raw decoder reads them, for the tests of what a
// raw's data can hold and what its decode takes: CFA DNGs (which LibRaw
// takes whatever the file's name) with their data in one strip, in several
// strips or in tiles, of any compression, whose declared size may outrun
// their data, and which may or may not carry a preview beside the raw.

#include "exiffixtures.h"

#include <QVector>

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
    // strips (uncompressed, in strips only).
    QByteArray piece;
    // Zeros after the data up to this many bytes in all.
    qint64 fileBytes = 0;
    // A small RGB preview in the first directory, the raw in a sub-directory
    // as cameras write them; otherwise the raw is the first directory and
    // the file has no preview.
    bool preview = false;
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

inline QByteArray rawDng(const RawDng& o)
{
    const bool tiled = o.tileWidth > 0 && o.tileHeight > 0;
    QVector<QByteArray> pieces;
    if (o.piece.isEmpty()) {
        const QByteArray all = mosaic(int(o.width), int(o.height));
        const int rows = int(o.rowsPerStrip ? o.rowsPerStrip : o.height);
        const int stride = int(o.width) * 2;
        for (int y = 0; y < int(o.height); y += rows)
            pieces << all.mid(y * stride, rows * stride);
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
            longs(254, {0}), longs(256, {o.width}), longs(257, {o.height}),
            shorts(258, {16}), shorts(259, {o.compression}), shorts(262, {32803}),
            shorts(277, {1}), shorts(284, {1}),
            shorts(33421, {2, 2}), bytes(33422, {0, 1, 1, 2}), longs(50717, {65535}),
        };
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
