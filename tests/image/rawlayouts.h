#pragma once
// Raws laid out by hand as the bodies lay them out, each with its preview
// where that body puts it (a SubIFD, a maker note, a tag's value, across
// the 4 MB and 32 MB marks), in sparse files: the raw data is a hole.

#include "exiffixtures.h"

namespace rawlayouts {

using namespace exiffixtures;

constexpr qint64 MiB = 1 << 20;

// A NEF as laid out by the body: IFD 0 a small RGB picture, a SubIFD with
// the JPEG preview (past 32 MB here), a SubIFD with the raw data (a hole),
// the exposure in the Exif directory.
inline bool nefLike(const QString& path, const QByteArray& jpeg)
{
    const quint32 stripAt = 0x1000, sub0 = 0x2000, sub1 = 0x2100, exifAt = 0x3000;
    const quint32 previewAt = quint32(33 * MiB);
    const QByteArray strip(16 * 12 * 3, char(90));
    const QVector<TiffEntry> ifd0{
        longs(254, {1}), longs(256, {16}), longs(257, {12}), shorts(258, {8, 8, 8}), shorts(259, {1}),
        shorts(262, {2}), ascii(271, "NIKON CORPORATION"), ascii(272, "NIKON D850"), longs(273, {stripAt}),
        shorts(274, {1}), shorts(277, {3}), longs(278, {12}), longs(279, {quint32(strip.size())}),
        valueEntry(330, Long, 2, le32(sub0) + le32(sub1)), rawEntry(34665, Long, 1, exifAt),
    };
    return writeSparse(path, 40 * MiB,
                       {{0, tiffHeader(8)}, {8, directoryAt(8, ifd0)}, {stripAt, strip},
                        {sub0, directoryAt(sub0, {longs(254, {1}), shorts(259, {6}), longs(513, {previewAt}),
                                                  longs(514, {quint32(jpeg.size())})})},
                        {sub1, directoryAt(sub1, {longs(254, {0}), longs(256, {4000}), longs(257, {3000}),
                                                  shorts(258, {14}), shorts(259, {1}), shorts(262, {32803}),
                                                  longs(273, {quint32(20 * MiB)}), longs(277, {1}),
                                                  longs(278, {3000}), longs(279, {quint32(4000 * 3000 * 2)})})},
                        {exifAt, directoryAt(exifAt, exposureEntries())}, {previewAt, jpeg}});
}

// A Nikon maker note (its own TIFF structure after ten bytes) whose
// preview directory and picture lie just after the note's bytes.
inline bool makerNotePreview(const QString& path, const QByteArray& jpeg)
{
    const quint32 exifAt = 0x1000, noteAt = 0x2000;
    // Offsets in the note count from its TIFF header, ten bytes in.
    const quint32 noteIfd = 8, noteEnd = 0x100, previewIfd = noteEnd + 8, jpegAt = previewIfd + 0x40;
    QByteArray note = QByteArray("Nikon\0\2\x10\0\0", 10) + tiffHeader(noteIfd);
    note += directoryAt(noteIfd, {valueEntry(0x0001, Undefined, 4, "0210"), ascii(0x0004, "FINE      "),
                                  rawEntry(0x0011, Long, 1, previewIfd)});
    note = note.leftJustified(int(noteEnd) + 10, '\0');
    const QVector<TiffEntry> exif = exposureEntries() << rawEntry(37500, Undefined, quint32(note.size()), noteAt);
    return writeSparse(
        path, 4 * MiB,
        {{0, tiffHeader(8)},
         {8, directoryAt(8, {shorts(274, {1}), ascii(271, "NIKON CORPORATION"), ascii(272, "NIKON D7"),
                             rawEntry(34665, Long, 1, exifAt)})},
         {exifAt, directoryAt(exifAt, exif)},
         {noteAt, note},
         {noteAt + 10 + previewIfd, directoryAt(previewIfd, {shorts(259, {6}), longs(513, {jpegAt}),
                                                             longs(514, {quint32(jpeg.size())})})},
         {noteAt + 10 + jpegAt, jpeg}});
}

// A CR2 as laid out by the body: its own mark after the header, IFD 0 the
// JPEG preview as one strip (straddling 4 MB here), a Canon maker note
// (a directory at its start, offsets from the file's start), IFD 1 a
// small JPEG thumbnail.
inline bool cr2Like(const QString& path, const QByteArray& jpeg, const QByteArray& thumb)
{
    const quint32 ifd1 = 0x800, exifAt = 0x1000, noteAt = 0x2000, modelAt = 0x2100, thumbAt = 0x3000;
    const quint32 previewAt = quint32(4 * MiB) - quint32(jpeg.size() / 2);
    const QByteArray header = QByteArray("II*\0\x10\0\0\0CR\2\0\0\0\0\0", 16);
    const QByteArray model("Canon EOS Fixture\0", 18);
    const QVector<TiffEntry> ifd0{
        longs(256, {640}), longs(257, {424}), shorts(259, {6}), ascii(271, "Canon"), ascii(272, "Canon EOS Fixture"),
        longs(273, {previewAt}), shorts(274, {1}), longs(279, {quint32(jpeg.size())}),
        rawEntry(34665, Long, 1, exifAt),
    };
    const QByteArray note = directoryAt(noteAt, {shorts(0x0001, {0, 1, 2, 3, 4, 5, 6, 7}),
                                                 rawEntry(0x0006, Ascii, quint32(model.size()), modelAt)});
    const QVector<TiffEntry> exif = exposureEntries() << rawEntry(37500, Undefined, quint32(note.size()), noteAt);
    return writeSparse(path, 12 * MiB,
                       {{0, header}, {16, directoryAt(16, ifd0, ifd1)},
                        {ifd1, directoryAt(ifd1, {shorts(259, {6}), longs(513, {thumbAt}),
                                                  longs(514, {quint32(thumb.size())})})},
                        {exifAt, directoryAt(exifAt, exif)}, {noteAt, note}, {modelAt, model},
                        {thumbAt, thumb}, {previewAt, jpeg}});
}

// A Panasonic raw: "IIU" for a mark, its preview a JPEG held as the value
// of a tag (straddling 32 MB here).
inline bool rw2Like(const QString& path, const QByteArray& jpeg)
{
    const quint32 previewAt = quint32(32 * MiB) - quint32(jpeg.size() / 2);
    const QVector<TiffEntry> ifd0{
        valueEntry(0x0001, Undefined, 4, "0310"), shorts(0x0002, {4000}), shorts(0x0003, {3000}),
        rawEntry(0x002e, Undefined, quint32(jpeg.size()), previewAt), ascii(271, "Panasonic"),
        ascii(272, "DC-FIXTURE"), shorts(274, {1}),
    };
    return writeSparse(path, 40 * MiB,
                       {{0, QByteArray("IIU\0\x08\0\0\0", 8)}, {8, directoryAt(8, ifd0)}, {previewAt, jpeg}});
}

// An Olympus raw: "IIRO" for a mark, its preview pointed to by the camera
// settings of the maker note, from the note's start (straddling 32 MB).
inline bool orfLike(const QString& path, const QByteArray& jpeg)
{
    const quint32 exifAt = 0x1000, noteAt = 0x2000, settings = 0x40;
    const quint32 previewAt = quint32(32 * MiB) - quint32(jpeg.size() / 2);
    QByteArray note = QByteArray("OLYMPUS\0II\3\0", 12);
    note += directoryAt(12, {valueEntry(0x0000, Undefined, 4, "0100"), rawEntry(0x2020, 13, 1, settings)});
    note = note.leftJustified(int(settings), '\0');
    note += directoryAt(settings, {valueEntry(0x0000, Undefined, 4, "0100"), longs(0x0100, {1}),
                                   longs(0x0101, {previewAt - noteAt}), longs(0x0102, {quint32(jpeg.size())})});
    const QVector<TiffEntry> exif = exposureEntries() << rawEntry(37500, Undefined, quint32(note.size()), noteAt);
    return writeSparse(
        path, 40 * MiB,
        {{0, QByteArray("IIRO\x08\0\0\0", 8)},
         {8, directoryAt(8, {longs(256, {4000}), longs(257, {3000}), ascii(271, "OLYMPUS IMAGING CORP."),
                             ascii(272, "E-FIXTURE"), shorts(274, {1}), rawEntry(34665, Long, 1, exifAt)})},
         {exifAt, directoryAt(exifAt, exif)},
         {noteAt, note},
         {previewAt, jpeg}});
}

} // namespace rawlayouts
