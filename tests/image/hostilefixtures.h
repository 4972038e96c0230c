#pragma once
// Files whose few bytes make a picture library take gigabytes or minutes,
// each through a path of the library that a check of the file's own
// structure does not follow: a directory pointer given as several values,
// a maker note where the library finds one, a tile whose JPEG frame
// declares its own size, a lossless WebP the decoder keeps twice, text
// chunks inflated before the picture, a progressive JPEG of thousands of
// valid scans. All are made here, most of them by hand: a library that
// encodes them would need the memory they cost to decode.

#include "claimfixtures.h"
#include "exiffixtures.h"
#include "rawfixtures.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace hostilefixtures {

using namespace exiffixtures;

// ---------------------------------------------------------------------------
// Directories that name one value many times.

// A directory of `entries` entries (tags from 0xfd00 up, undefined bytes)
// that all name the same `valueBytes` at `valueAt`: whatever copies each
// entry's value makes `entries` copies of it.
inline QByteArray namingDirectory(quint32 at, int entries, quint32 valueBytes, quint32 valueAt, quint32 next = 0)
{
    QVector<TiffEntry> list;
    for (int i = 0; i < entries; ++i)
        list << rawEntry(quint16(0xfd00 + i), Undefined, valueBytes, valueAt);
    return directoryAt(at, list, next);
}

inline int namingDirectoryBytes(int entries)
{
    return 2 + 12 * entries + 4;
}

// The IFD 0 pointer whose values name the directories.
enum class Pointer : quint16 { Exif = 0x8769, Gps = 0x8825, SubIfds = 0x014a };

// What a TIFF structure of pointers to naming directories holds.
struct ManyPointers
{
    Pointer pointer = Pointer::SubIfds;
    int pointers = 9;         // values of the pointer, one directory each
    int entries = 60;         // entries of each directory
    quint32 valueBytes = 0;   // the value each entry names
    QByteArray make = "NIKON CORPORATION";
    QByteArray model = "NIKON D850";
};

// The TIFF structure (header, IFD 0, the directories) with the named value
// at `valueAt`, which the caller puts there (or leaves a hole). IFD 0 names
// the pointer's values; every directory lies at an offset of its own, as
// the library reads a directory only once per offset.
inline QByteArray manyPointerStructure(const ManyPointers& m, quint32 valueAt)
{
    const quint32 ifd0 = 8, firstDirectory = 0x200;
    QByteArray offsets;
    QVector<quint32> at;
    quint32 next = firstDirectory;
    for (int i = 0; i < m.pointers; ++i) {
        at << next;
        offsets += le32(next);
        next += quint32(namingDirectoryBytes(m.entries) + 2) & ~1u;
    }
    QVector<TiffEntry> entries{ascii(271, m.make), ascii(272, m.model), shorts(274, {1})};
    entries << valueEntry(quint16(m.pointer), Long, quint32(m.pointers), offsets);
    QByteArray out = tiffHeader(ifd0) + directoryAt(ifd0, entries);
    for (int i = 0; i < m.pointers; ++i) {
        out = out.leftJustified(int(at.at(i)), '\0');
        out += namingDirectory(at.at(i), m.entries, m.valueBytes, valueAt);
    }
    return out;
}

// The structure with its value right behind it: a file of `fileBytes` in
// all (the value takes what the structure leaves), in memory.
inline QByteArray manyPointerTiff(ManyPointers m, int fileBytes)
{
    const int structure = manyPointerStructure(m, 0).size();
    const quint32 valueAt = quint32(structure + 15) & ~15u;
    m.valueBytes = quint32(fileBytes) - valueAt;
    QByteArray out = manyPointerStructure(m, valueAt).leftJustified(int(valueAt), '\0');
    // Bytes of a picture's kind, not a run a filesystem could leave out.
    for (quint32 i = 0; i < m.valueBytes; ++i)
        out += char((i * 2654435761u) >> 24);
    return out;
}

// A raw of `fileBytes` laid out as a NEF (TIFF structure) whose value, the
// raw data's place, is a hole of the sparse file: megabytes a copy, a few
// kilobytes on disk.
inline bool manyPointerSparseRaw(const QString& path, ManyPointers m, qint64 fileBytes)
{
    const quint32 valueAt = 1u << 20;
    m.valueBytes = quint32(fileBytes - valueAt);
    return writeSparse(path, fileBytes, {{0, manyPointerStructure(m, valueAt)}});
}

// A Nikon maker note of the third kind (its own TIFF structure ten bytes
// in, offsets counted from there) whose directory names one value inside
// the note `entries` times; `version` is the byte after "Nikon\0", which
// the library does not look at to find the TIFF header.
inline QByteArray nikonNamingNote(int noteBytes, int entries, char version = '\2')
{
    const quint32 ifd = 8;
    const quint32 valueAt = quint32(ifd + namingDirectoryBytes(entries) + 15) & ~15u;
    const quint32 valueBytes = quint32(noteBytes - 10) - valueAt;
    QByteArray note = QByteArray("Nikon\0", 6) + version + QByteArray("\x10\0\0", 3);
    note += tiffHeader(ifd) + namingDirectory(ifd, entries, valueBytes, valueAt);
    note = note.leftJustified(int(10 + valueAt), '\0');
    for (quint32 i = 0; i < valueBytes; ++i)
        note += char((i * 2654435761u) >> 24);
    return note;
}

// A TIFF of `make`'s whose IFD 0 holds `note` as the value of `tag`: the
// maker note tag (in an Exif directory) or the DNG's private data (0xc634,
// in IFD 0 beside the DNG version).
inline QByteArray tiffWithNote(quint16 tag, const QByteArray& note, const QByteArray& make)
{
    const quint32 exifAt = 0x100, noteAt = 0x200;
    QVector<TiffEntry> ifd0{ascii(271, make), ascii(272, "Fixture"), shorts(274, {1})};
    QByteArray out;
    if (tag == 0xc634) {
        ifd0 << bytes(50706, {1, 4, 0, 0}) << rawEntry(tag, Byte, quint32(note.size()), noteAt);
        out = tiffHeader(8) + directoryAt(8, ifd0);
    } else {
        ifd0 << rawEntry(34665, Long, 1, exifAt);
        out = tiffHeader(8) + directoryAt(8, ifd0);
        out = out.leftJustified(int(exifAt), '\0');
        out += directoryAt(exifAt, exposureEntries() << rawEntry(tag, Undefined, quint32(note.size()), noteAt));
    }
    return out.leftJustified(int(noteAt), '\0') + note;
}

// A PNG chunk with its checksum.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray length(4, '\0');
    claimfixtures::putBe32(length, 0, quint32(data.size()));
    QByteArray crc(4, '\0');
    claimfixtures::putBe32(crc, 0, claimfixtures::crc32(type + data));
    return length + type + data + crc;
}

// A small PNG with `chunks` put right after its header chunk.
inline QByteArray pngWithChunks(const QByteArray& chunks)
{
    const QByteArray png = claimfixtures::encoded(".png", patches(16, 16));
    const int afterHeader = 8 + 25; // signature, IHDR
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

// A PNG whose eXIf chunk carries `tiff`.
inline QByteArray pngWithExif(const QByteArray& tiff)
{
    return pngWithChunks(pngChunk("eXIf", tiff));
}

// A 16 x 16 PNG whose text chunk of `chunkBytes` (a hole: the file is
// sparse and costs no disk) comes right after its header chunk: a reader
// of its metadata holds the chunk, and copies of its text, whole. The
// checksum is left zero; no reader gets that far.
inline bool pngWithHoleChunk(const QString& path, qint64 chunkBytes)
{
    const QByteArray png = claimfixtures::encoded(".png", patches(16, 16));
    const int afterHeader = 8 + 25; // signature, IHDR
    QByteArray head(4, '\0');
    claimfixtures::putBe32(head, 0, quint32(chunkBytes));
    head += "tEXt";
    const qint64 rest = afterHeader + 8 + chunkBytes + 4;
    return writeSparse(path, rest + png.size() - afterHeader,
                       {{0, png.left(afterHeader) + head}, {rest, png.mid(afterHeader)}});
}

// A 16 x 16 PNG with `count` zTXt chunks of `inflated` bytes each (the
// library keeps every one, up to its limit of 8,000,000 bytes a chunk).
inline QByteArray pngWithTextChunks(int count, int inflated = 7'999'000)
{
    const QByteArray stream = qCompress(QByteArray(inflated, ' '), 9).mid(4); // a zlib stream
    const QByteArray chunk = pngChunk("zTXt", QByteArray("Comment\0\0", 9) + stream);
    return pngWithChunks(chunk.repeated(count));
}

// ---------------------------------------------------------------------------
// JPEG written by hand, bit by bit.

class BitWriter
{
public:
    // `value`'s low `count` bits, the highest first.
    void put(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_bits = (m_bits << 1) | ((value >> i) & 1);
            if (++m_count == 8)
                flushByte();
        }
    }
    // `count` zero bits, quickly.
    void zeros(qint64 count)
    {
        while (count > 0 && m_count != 0) {
            put(0, 1);
            --count;
        }
        m_bytes.append(QByteArray(int(count / 8), '\0'));
        put(0, int(count % 8));
    }
    // Pads the last byte with ones, as a scan's data ends.
    QByteArray take()
    {
        if (m_count > 0)
            put((1u << (8 - m_count)) - 1, 8 - m_count);
        QByteArray out;
        out.swap(m_bytes);
        return out;
    }

private:
    void flushByte()
    {
        m_bytes += char(m_bits & 0xff);
        if ((m_bits & 0xff) == 0xff)
            m_bytes += '\0';
        m_bits = 0;
        m_count = 0;
    }
    QByteArray m_bytes;
    quint32 m_bits = 0;
    int m_count = 0;
};

inline QByteArray jpegSegment(quint8 marker, const QByteArray& body)
{
    QByteArray out(2, char(0xff));
    out[1] = char(marker);
    out += char((body.size() + 2) >> 8);
    out += char((body.size() + 2) & 0xff);
    return out + body;
}

// A progressive JPEG of a flat picture: one DC scan, then `acScans` scans
// of all the luma's AC coefficients, each the same valid first scan (a
// decoder sees one more refinement of nothing and goes over every block
// again). Colour is 4:2:0, grey one component. Every block is a run of
// end-of-blocks, so each AC scan is a few bytes whatever the picture's
// size. `padTo` adds a comment for a file of that many bytes.
inline QByteArray flatProgressiveJpeg(int width, int height, bool colour, int acScans, int padTo = 0)
{
    const int components = colour ? 3 : 1;
    QByteArray out("\xff\xd8", 2);
    out += jpegSegment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame(1, char(8));
    frame += char(height >> 8);
    frame += char(height & 0xff);
    frame += char(width >> 8);
    frame += char(width & 0xff);
    frame += char(components);
    for (int c = 0; c < components; ++c) {
        frame += char(c + 1);
        frame += char(c == 0 && colour ? 0x22 : 0x11);
        frame += '\0';
    }
    out += jpegSegment(0xc2, frame);
    // DC: one code of one bit, a difference of nothing. AC: end-of-block
    // runs of 2^r (r = 0..14) in codes of four bits.
    QByteArray dc(1, '\0');
    dc += '\1';
    dc += QByteArray(15, '\0');
    dc += '\0';
    QByteArray ac(1, char(0x10));
    ac += QByteArray(3, '\0');
    ac += char(15);
    ac += QByteArray(12, '\0');
    for (int r = 0; r <= 14; ++r)
        ac += char(r << 4);
    out += jpegSegment(0xc4, dc + ac);
    if (out.size() < padTo) {
        const int data = qMin(65533, padTo - out.size() - 4);
        out += jpegSegment(0xfe, QByteArray(qMax(0, data), ' '));
    }
    // The DC scan: every block of every component, one bit each.
    const qint64 mcus = qint64((width + (colour ? 15 : 7)) / (colour ? 16 : 8))
                        * ((height + (colour ? 15 : 7)) / (colour ? 16 : 8));
    QByteArray dcScan(1, char(components));
    for (int c = 0; c < components; ++c)
        dcScan += QByteArray(1, char(c + 1)) + QByteArray(1, '\0');
    dcScan += QByteArray("\0\0\0", 3);
    out += jpegSegment(0xda, dcScan);
    BitWriter bits;
    bits.zeros(mcus * (colour ? 6 : 1));
    out += bits.take();
    // The AC scans of the luma, non-interleaved: its own blocks.
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    for (qint64 left = blocks; left > 0;) {
        const qint64 run = qMin<qint64>(left, 30000); // no run of ones to stuff
        int r = 0;
        while ((run >> (r + 1)) != 0)
            ++r;
        bits.put(quint32(r), 4);
        bits.put(quint32(run - (1 << r)), r);
        left -= run;
    }
    const QByteArray acData = bits.take();
    const QByteArray acScan = jpegSegment(0xda, QByteArray("\1\1\0\1\x3f\0", 6)) + acData;
    out += acScan.repeated(acScans);
    out += QByteArray("\xff\xd9", 2);
    // Where the comment could not take it all at the start (it is one
    // segment), the rest goes as comments before the end.
    while (out.size() < padTo) {
        const int data = qMin(65533, qMax(1, padTo - out.size() - 4));
        out.insert(out.size() - 2, jpegSegment(0xfe, QByteArray(data, ' ')));
    }
    return out;
}

// ---------------------------------------------------------------------------
// WebP written by hand.

// A lossless WebP of `width` x `height` opaque pixels of one colour: every
// prefix code has one symbol, so the pixels take no bits at all. Padded to
// `padTo` bytes with a chunk decoders skip (the extended layout).
inline QByteArray flatLosslessWebp(int width, int height, int padTo = 0)
{
    // The bit stream is written lowest bit first.
    QByteArray stream(1, char(0x2f));
    quint64 acc = 0;
    int n = 0;
    const auto put = [&](quint32 value, int count) {
        acc |= quint64(value) << n;
        n += count;
        while (n >= 8) {
            stream += char(acc & 0xff);
            acc >>= 8;
            n -= 8;
        }
    };
    put(quint32(width - 1), 14);
    put(quint32(height - 1), 14);
    put(0, 1); // no alpha
    put(0, 3); // version
    put(0, 1); // no transform
    put(0, 1); // no colour cache
    put(0, 1); // no meta prefix codes
    // Green, red, blue, alpha, distance: a simple code of one symbol.
    const quint32 symbols[5] = {0x40, 0x80, 0xc0, 0xff, 0};
    for (quint32 s : symbols) {
        put(1, 1); // simple
        put(0, 1); // one symbol
        put(1, 1); // of eight bits
        put(s, 8);
    }
    if (n > 0)
        put(0, 8 - n);
    QByteArray vp8l = QByteArray("VP8L", 4) + le32(quint32(stream.size())) + stream;
    if (vp8l.size() % 2)
        vp8l += '\0';
    QByteArray body("WEBP", 4);
    if (padTo > 0) {
        QByteArray vp8x = QByteArray("VP8X", 4) + le32(10) + QByteArray(4, '\0');
        QByteArray sizes(6, '\0');
        claimfixtures::putLe(sizes, 0, quint32(width - 1), 3);
        claimfixtures::putLe(sizes, 3, quint32(height - 1), 3);
        body += vp8x + sizes + vp8l;
        const int pad = qMax(0, padTo - 8 - body.size() - 8) & ~1;
        body += QByteArray("LQPD", 4) + le32(quint32(pad)) + QByteArray(pad, '\0');
    } else {
        body += vp8l;
    }
    return QByteArray("RIFF", 4) + le32(quint32(body.size())) + body;
}

// ---------------------------------------------------------------------------
// A raw whose one tile is a JPEG of its own.

// A DNG (named as the caller likes) of one 256 x 256 tile, lossy (each tile
// a JPEG of three 8-bit colours), whose tile is a progressive JPEG frame
// that declares `side` x `side`, in a file of `fileBytes` (zeros after).
inline QByteArray lossyDngClaimingTile(int side, qint64 fileBytes = 0)
{
    rawfixtures::RawDng o;
    o.width = o.height = 256;
    o.tileWidth = o.tileHeight = 256;
    o.linear = true;
    o.bitsPerSample = 8;
    o.compression = 34892;
    o.piece = claimfixtures::jpegClaiming(side, side, true, true);
    o.fileBytes = fileBytes;
    return rawfixtures::rawDng(o);
}

// ---------------------------------------------------------------------------
// The files, each with the library it takes past any bound.

enum class Library { Exiv2, LibRaw, Decoder };
enum class Cost { Memory, Time };

struct Hostile
{
    const char* tag;
    const char* fileName;
    Library library; // what it takes far: Exiv2 reading the metadata, LibRaw unpacking, a picture decoder
    Cost cost;
    std::function<bool(const QString& path)> make;
};

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    return !bytes.isEmpty() && writeFile(path, bytes);
}

inline ManyPointers pointers(Pointer p)
{
    ManyPointers m;
    m.pointer = p;
    return m;
}

inline QVector<Hostile> hostileFiles()
{
    constexpr int TwoMB = 2 << 20;
    return {
        {"Exif pointer of nine values, 2 MB TIFF", "exifpointers.tif", Library::Exiv2, Cost::Memory,
         [](const QString& p) { return writeBytes(p, manyPointerTiff(pointers(Pointer::Exif), TwoMB)); }},
        {"GPS pointer of nine values, 2 MB TIFF", "gpspointers.tif", Library::Exiv2, Cost::Memory,
         [](const QString& p) { return writeBytes(p, manyPointerTiff(pointers(Pointer::Gps), TwoMB)); }},
        {"nine SubIFDs, 2 MB TIFF", "subifds.tif", Library::Exiv2, Cost::Memory,
         [](const QString& p) { return writeBytes(p, manyPointerTiff(pointers(Pointer::SubIfds), TwoMB)); }},
        {"nine SubIFDs over a hole, sparse 200 MB NEF", "subifds.nef", Library::Exiv2, Cost::Memory,
         [](const QString& p) {
             ManyPointers m = pointers(Pointer::SubIfds);
             m.entries = 2;
             return manyPointerSparseRaw(p, m, 200LL << 20);
         }},
        {"DNG private data read as a Nikon note, 2 MB", "privatedata.dng", Library::Exiv2, Cost::Memory,
         [](const QString& p) { return writeBytes(p, tiffWithNote(0xc634, nikonNamingNote(TwoMB - 0x200, 250), "NIKON CORPORATION")); }},
        {"Nikon note of version 1 with a TIFF header, 2 MB NEF", "version1.nef", Library::Exiv2, Cost::Memory,
         [](const QString& p) {
             return writeBytes(p, tiffWithNote(37500, nikonNamingNote(TwoMB - 0x200, 250, '\1'), "NIKON CORPORATION"));
         }},
        {"PNG whose eXIf names nine SubIFDs, 2 MB", "exif.png", Library::Exiv2, Cost::Memory,
         [](const QString& p) { return writeBytes(p, pngWithExif(manyPointerTiff(pointers(Pointer::SubIfds), TwoMB))); }},
        {"JPEG whose EXIF names nine SubIFDs, 65 kB", "pointers.jpg", Library::Exiv2, Cost::Memory,
         [](const QString& p) {
             ManyPointers m = pointers(Pointer::SubIfds);
             m.entries = 250;
             return writeBytes(p, jpegWithExifBlock(claimfixtures::jpegClaiming(64, 64, false, false),
                                                    manyPointerTiff(m, 65'500)));
         }},
        {"lossy DNG tile framing 20000x20000, 4.9 kB NEF", "tile.nef", Library::LibRaw, Cost::Memory,
         [](const QString& p) { return writeBytes(p, lossyDngClaimingTile(20000, 4935)); }},
        {"lossless WebP of 8190x8190, 64 kB", "flat.webp", Library::Decoder, Cost::Memory,
         [](const QString& p) { return writeBytes(p, flatLosslessWebp(8190, 8190, 64 << 10)); }},
        {"PNG of 16x16 with 8 MB text chunks, 468 kB, named JPG", "text.JPG", Library::Decoder, Cost::Memory,
         [](const QString& p) { return writeBytes(p, pngWithTextChunks(58)); }},
        {"PNG of 16x16 with 1000 8 MB text chunks, 7.7 MB", "text1000.png", Library::Decoder, Cost::Memory,
         [](const QString& p) { return writeBytes(p, pngWithTextChunks(1000)); }},
        {"PNG of 16x16 with a 1.6 GB text chunk over a hole, sparse", "hole.png", Library::Exiv2, Cost::Memory,
         [](const QString& p) { return pngWithHoleChunk(p, 1'600'000'000LL); }},
        {"progressive JPEG of 14000x14000, 650 kB", "huge.jpg", Library::Decoder, Cost::Memory,
         [](const QString& p) { return writeBytes(p, flatProgressiveJpeg(14000, 14000, true, 0, 650'000)); }},
        {"progressive JPEG of 2000x2000 in 70000 scans, 1 MB", "scans.jpg", Library::Decoder, Cost::Time,
         [](const QString& p) { return writeBytes(p, flatProgressiveJpeg(2000, 2000, true, 70'000)); }},
        {"progressive grey JPEG of 100 MP in 11000 scans, 1.3 MB", "scans100.jpg", Library::Decoder, Cost::Time,
         [](const QString& p) { return writeBytes(p, flatProgressiveJpeg(10000, 10000, false, 11'000)); }},
    };
}

} // namespace hostilefixtures
