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

// ---------------------------------------------------------------------------
// Maker notes with the structure the bodies write, which Exiv2 parses: the
// tags each brand's bodies write, of their types and counts, the binary
// records opening with the version their decoders look for, the rest bytes
// of a fixed pseudo-random sequence.

inline QByteArray noiseBytes(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xff);
    }
    return out;
}

// An entry of `count` values of `type`, its bytes `prefix` then noise.
inline TiffEntry noteEntry(quint16 tag, quint16 type, quint32 count, quint32 seed, const QByteArray& prefix = {})
{
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
    const int bytes = int(count) * sizes[type < 11 ? type : 7];
    QByteArray value = prefix.left(bytes) + noiseBytes(qMax(0, bytes - prefix.size()), seed + tag);
    if (type == Ascii)
        value = value.left(bytes - 1).replace('\0', ' ') + '\0';
    return valueEntry(tag, type, count, value);
}

// A Nikon note of the third kind as a D850 writes it: "Nikon", its version,
// a TIFF structure of its own ten bytes in with some fifty entries, among
// them the shot, lens, flash, focus and colour records (about 30 kB).
inline QByteArray nikonMakerNote(quint32 seed)
{
    const QVector<TiffEntry> entries{
        valueEntry(0x0001, Undefined, 4, "0211"), shorts(0x0002, {0, 400}), ascii(0x0004, "FINE   "),
        ascii(0x0005, "AUTO        "), ascii(0x0007, "AF-S  "), ascii(0x0008, "NORMAL      "),
        noteEntry(0x000b, Short, 2, seed), rationals(0x000c, {2.0, 1.5, 1.0, 1.0}),
        noteEntry(0x000d, Undefined, 4, seed), noteEntry(0x000e, Undefined, 4, seed),
        noteEntry(0x0012, Undefined, 4, seed), shorts(0x0013, {0, 400}), shorts(0x0016, {0, 0, 8256, 5504}),
        noteEntry(0x0017, Undefined, 4, seed), noteEntry(0x0018, Undefined, 4, seed),
        srationals(0x0019, {0.0}), shorts(0x001b, {0, 8288, 5520, 8288, 5520, 0, 0}),
        noteEntry(0x001c, Undefined, 3, seed), ascii(0x001d, "6012345"), shorts(0x001e, {1}),
        noteEntry(0x001f, Undefined, 8, seed, "0100"), shorts(0x0022, {65535}),
        noteEntry(0x0023, Undefined, 58, seed, "0100STANDARD"), noteEntry(0x0024, Undefined, 4, seed),
        noteEntry(0x0025, Undefined, 14, seed), shorts(0x002a, {1}), noteEntry(0x002b, Undefined, 16, seed, "0100"),
        noteEntry(0x002c, Undefined, 94, seed, "0100"), noteEntry(0x0032, Undefined, 8, seed),
        noteEntry(0x0035, Undefined, 6, seed, "0100"), bytes(0x0083, {14}), rationals(0x0084, {24, 70, 2.8, 2.8}),
        bytes(0x0087, {0}), shorts(0x0089, {0}), shorts(0x008a, {0}), noteEntry(0x008b, Undefined, 4, seed),
        noteEntry(0x0091, Undefined, 8902, seed, "0243"), shorts(0x0093, {3}), ascii(0x0095, "OFF "),
        noteEntry(0x0097, Undefined, 1302, seed, "0219"), noteEntry(0x0098, Undefined, 33, seed, "0204"),
        longs(0x00a7, {12345}), noteEntry(0x00a8, Undefined, 49, seed, "0107"),
        noteEntry(0x00b0, Undefined, 16, seed, "0100"), shorts(0x00b1, {4}), noteEntry(0x00b6, Undefined, 8, seed),
        noteEntry(0x00b7, Undefined, 84, seed, "0300"), noteEntry(0x00b8, Undefined, 172, seed, "0100"),
        noteEntry(0x00bb, Undefined, 6, seed, "0100"), noteEntry(0x00bf, Undefined, 12, seed),
        noteEntry(0x00c0, Undefined, 8, seed), noteEntry(0x0e00, Undefined, 132, seed, QByteArray("PrintIM\0" "0300", 12)),
        shorts(0x0e22, {0, 1, 0, 0}), noteEntry(0x0e23, Undefined, 12288, seed, "0100"),
    };
    return QByteArray("Nikon\0\2\x11\0\0", 10) + tiffHeader(8) + directoryAt(8, entries);
}

// Canon's focus record: its size, the area mode, nine points (how many,
// how many valid), the picture's size twice, each point's width, height and
// place, which are in focus and which were chosen. Its decoder trusts the
// point count, so it is told the truth.
inline TiffEntry canonAfInfo()
{
    QByteArray v;
    for (quint16 x : {96, 2, 9, 9, 8192, 5464, 8192, 5464})
        v += le16(x);
    for (int field = 0; field < 4; ++field) {
        for (int point = 0; point < 9; ++point)
            v += le16(quint16(field < 2 ? 200 : quint16(qint16((point % 3 - 1) * (field == 2 ? 1500 : 1000)))));
    }
    for (quint16 x : {1, 1, 0, 0})
        v += le16(x);
    return valueEntry(0x0026, Short, 48, v);
}

// A Canon note as an EOS body writes it: a directory at the note's start
// whose offsets count from the file's TIFF header (so it depends on where
// it lies), the settings, shot, focus and colour records among some forty
// entries (about 12 kB).
inline QByteArray canonMakerNote(quint32 noteAt, quint32 seed)
{
    const QVector<TiffEntry> entries{
        noteEntry(0x0001, Short, 49, seed, QByteArray("\x62\0", 2)), shorts(0x0002, {0, 50, 36, 24}),
        shorts(0x0003, {0, 0, 0, 0}), noteEntry(0x0004, Short, 34, seed, QByteArray("\x44\0", 2)),
        ascii(0x0006, "Canon EOS R5"), ascii(0x0007, "Firmware Version 1.8.1"), ascii(0x0009, ""),
        longs(0x000c, {123456789}), noteEntry(0x000d, Undefined, 1536, seed), longs(0x0010, {0x80000421}),
        shorts(0x0013, {0, 159, 7, 112}), shorts(0x0019, {1}), canonAfInfo(),
        longs(0x0035, {16, 0, 60, 0}), noteEntry(0x0093, Short, 32, seed, QByteArray("\x40\0", 2)),
        ascii(0x0095, "RF24-105mm F4 L IS USM"), ascii(0x0096, "XA1234567"),
        noteEntry(0x0097, Undefined, 1024, seed), shorts(0x0098, {0, 0, 0, 0}),
        noteEntry(0x0099, Long, 160, seed), longs(0x009a, {0, 8192, 5464, 0, 0}),
        noteEntry(0x00a0, Short, 14, seed, QByteArray("\x1c\0", 2)), noteEntry(0x00aa, Short, 6, seed),
        shorts(0x00b4, {1}), longs(0x00d0, {0}), noteEntry(0x00e0, Short, 17, seed, QByteArray("\x22\0", 2)),
        noteEntry(0x4001, Short, 1816, seed), shorts(0x4008, {129, 129, 129}), shorts(0x4009, {129, 129, 129}),
        ascii(0x4010, ""), noteEntry(0x4011, Undefined, 252, seed), longs(0x4013, {20, 0, 0, 0, 0}),
        noteEntry(0x4015, Undefined, 116, seed), longs(0x4016, {28, 0, 1, 0, 0, 0, 0}),
        noteEntry(0x4018, Long, 7, seed), noteEntry(0x4019, Undefined, 30, seed), longs(0x4020, {16, 0, 0, 0}),
        noteEntry(0x4024, Undefined, 48, seed), longs(0x4025, {20, 0, 0, 0, 0}), noteEntry(0x4028, Long, 24, seed),
    };
    return directoryAt(noteAt, entries);
}

// The EXIF block (a TIFF structure, little-endian) of a JPEG as an EOS body
// writes it: IFD 0 with the make, the model, the orientation and the time,
// the Exif directory with the exposure and the Canon note, IFD 1 with the
// JPEG thumbnail.
inline QByteArray canonExifBlock(const QByteArray& thumb, quint32 seed)
{
    const quint32 ifd0 = 8, exifAt = 0x200, noteAt = 0x400;
    const QByteArray noteProbe = canonMakerNote(noteAt, seed);
    const quint32 ifd1 = (noteAt + quint32(noteProbe.size()) + 15) & ~15u;
    const quint32 thumbAt = ifd1 + 0x80;
    const QVector<TiffEntry> ifd0Entries{
        ascii(271, "Canon"), ascii(272, "Canon EOS R5"), shorts(274, {1}), rationals(282, {72}),
        rationals(283, {72}), shorts(296, {2}), ascii(306, "2026:12:15 12:00:00"), ascii(315, ""),
        ascii(33432, ""), rawEntry(34665, Long, 1, exifAt),
    };
    QVector<TiffEntry> exif = exposureEntries();
    exif << valueEntry(36864, Undefined, 4, "0231") << ascii(36868, "2026:12:15 12:00:00")
         << srationals(37380, {0.0}) << shorts(37383, {5}) << shorts(37385, {16}) << rationals(37386, {50.0})
         << rawEntry(37500, Undefined, quint32(noteProbe.size()), noteAt) << shorts(40961, {1})
         << longs(40962, {8192}) << longs(40963, {5464}) << shorts(41986, {0}) << shorts(41987, {0});
    QByteArray out = tiffHeader(ifd0) + directoryAt(ifd0, ifd0Entries, ifd1);
    out = out.leftJustified(int(exifAt), '\0') + directoryAt(exifAt, exif);
    out = out.leftJustified(int(noteAt), '\0') + noteProbe;
    out = out.leftJustified(int(ifd1), '\0')
          + directoryAt(ifd1, {shorts(259, {6}), longs(513, {thumbAt}), longs(514, {quint32(thumb.size())})});
    return out.leftJustified(int(thumbAt), '\0') + thumb;
}

} // namespace rawlayouts
