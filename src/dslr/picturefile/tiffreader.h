#pragma once
// The one reader of TIFF structures: TIFF and BigTIFF files, the TIFF-based
// raws (NEF, CR2, DNG, ARW, ...) and the TIFF inside a JPEG's EXIF segment.
// The size check, the orientation, the thumbnails and the EXIF panel all
// read directories through it, so none of them can read a directory
// differently from another. Where a tag is repeated in a directory it reads
// the first, as libtiff (the decoder behind OpenCV) does, and says so
// (TiffDirectory::repeats) for callers that would rather refuse.
//
// It reads from a ByteSource in small pieces: the header, a directory's
// entries, a value the caller asks for. Every count, offset and size comes
// from outside and is checked against the bytes there before use; a
// directory chain that loops or runs on is cut at a bound.

#include "picturefile/bytesource.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// Tags the program reads.
namespace tifftag {
constexpr quint16 NewSubfileType = 254;
constexpr quint16 ImageWidth = 256;
constexpr quint16 ImageLength = 257;
constexpr quint16 BitsPerSample = 258;
constexpr quint16 Compression = 259;
constexpr quint16 PhotometricInterpretation = 262;
constexpr quint16 StripOffsets = 273;
constexpr quint16 Orientation = 274;
constexpr quint16 SamplesPerPixel = 277;
constexpr quint16 RowsPerStrip = 278;
constexpr quint16 StripByteCounts = 279;
constexpr quint16 PlanarConfiguration = 284;
constexpr quint16 TileWidth = 322;
constexpr quint16 TileLength = 323;
constexpr quint16 TileOffsets = 324;
constexpr quint16 TileByteCounts = 325;
constexpr quint16 SubIfds = 330;
constexpr quint16 JpegInterchangeFormat = 513;
constexpr quint16 JpegInterchangeFormatLength = 514;
constexpr quint16 ExifIfd = 34665;
constexpr quint16 GpsIfd = 34853;
constexpr quint16 InteroperabilityIfd = 40965;
} // namespace tifftag

// Field types, as numbered in the format.
namespace tifftype {
constexpr quint16 Byte = 1;
constexpr quint16 Ascii = 2;
constexpr quint16 Short = 3;
constexpr quint16 Long = 4;
constexpr quint16 Rational = 5;
constexpr quint16 SByte = 6;
constexpr quint16 Undefined = 7;
constexpr quint16 SShort = 8;
constexpr quint16 SLong = 9;
constexpr quint16 SRational = 10;
constexpr quint16 Float = 11;
constexpr quint16 Double = 12;
constexpr quint16 Ifd = 13;
constexpr quint16 Long8 = 16;
constexpr quint16 SLong8 = 17;
constexpr quint16 Ifd8 = 18;

// Bytes per value; 0 for a type the format does not define.
int size(quint16 type);
} // namespace tifftype

// One entry of a directory, as it lies in the file.
struct TiffEntry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint64 count = 0;
    // Where the values lie, from the start of the TIFF structure: inside the
    // entry when they fit there, else the offset the entry holds. Unchecked
    // until a value is read.
    quint64 valueOffset = 0;
    // The entry's own value field (4 bytes, 8 in BigTIFF), as stored.
    uchar field[8] = {};

    // count x the type's size; false for an unknown type or a size past
    // 64 bits.
    bool byteSize(quint64* bytes) const;
    // The values lie in the entry itself.
    bool isInline(bool bigTiff) const;
};

// Where a directory was found.
enum class TiffDirectoryKind {
    Main,            // IFD 0, 1, ... of the chain the header starts
    Sub,             // one of a directory's SubIFDs (330), and their chain
    Exif,            // the Exif directory (34665)
    Gps,             // the GPS directory (34853)
    Interoperability // the Interoperability directory (40965)
};

struct TiffDirectory
{
    quint64 offset = 0; // from the start of the TIFF structure
    TiffDirectoryKind kind = TiffDirectoryKind::Main;
    // Place in its chain (IFD 0, 1, ...) or among its parent's SubIFDs.
    int index = 0;
    // The directory that pointed to it; 0 for IFD 0.
    quint64 parent = 0;
    // Nesting: 0 for the main chain, 1 for its sub-directories, ...
    int depth = 0;
    std::vector<TiffEntry> entries; // in file order
    quint64 next = 0; // the next directory of the chain; 0 for none
    // The bytes ended inside the directory (or could not be read there):
    // `entries` holds those before the cut, and `next` is unknown.
    bool cutShort = false;

    // The first entry of a tag (the one libtiff keeps); null without one.
    const TiffEntry* find(quint16 tag) const;
    // How many entries have this tag.
    int count(quint16 tag) const;
    // The tag appears more than once.
    bool repeats(quint16 tag) const { return count(tag) > 1; }
};

class TiffReader
{
public:
    // Entries in one directory: libtiff's bound, also for BigTIFF.
    static constexpr quint64 MaxEntries = 65535;
    // Directories a walk visits at most, and how deep it nests.
    static constexpr int MaxDirectories = 256;
    static constexpr int MaxDepth = 4;
    // SubIFDs taken from one entry.
    static constexpr quint64 MaxSubIfds = 64;

    // A TIFF structure starting at `base` in `source` (0 for a TIFF file;
    // the byte behind "Exif\0\0" in an EXIF segment), of at most `limit`
    // bytes from there (-1: up to wherever the source ends). Offsets
    // everywhere below are from `base`.
    explicit TiffReader(ByteSource& source, qint64 base = 0, qint64 limit = -1);

    // Reads the header: byte order, classic or BigTIFF, the first directory.
    // False when the bytes are no TIFF header or end inside it.
    bool readHeader();
    // Also takes the headers of the raws that are TIFF but for their mark:
    // Olympus ("IIRO", "IIRS", "MMOR") and Panasonic ("IIU\0"), classic
    // TIFF otherwise. Off unless asked: a decoder takes no such file.
    void setRawMarks(bool accept) { m_rawMarks = accept; }
    // Directories with no header of their own (those inside a maker note):
    // classic TIFF in the byte order given.
    void assumeHeader(bool bigEndian);
    bool bigEndian() const { return m_bigEndian; }
    bool bigTiff() const { return m_bigTiff; }
    quint64 firstDirectory() const { return m_firstDirectory; }

    // Reads the directory at `offset` into `out` (kind and place left as
    // they are). True when the whole directory and its next offset were
    // read; false otherwise, with `out->cutShort` set when the bytes ended
    // inside it (the whole entries before the cut are in `out->entries`).
    bool readDirectory(quint64 offset, TiffDirectory* out);

    // Value `index` of an entry of an integer type (BYTE, SHORT, LONG,
    // LONG8, IFD, IFD8; the signed ones when not negative). False for
    // another type, an index past the count, or values past the bytes.
    bool readUnsigned(const TiffEntry& entry, quint64 index, quint64* out);
    // The first value of the directory's first entry of `tag`.
    bool readUnsigned(const TiffDirectory& directory, quint16 tag, quint64* out);
    // All values of an integer entry, if there are at most `maxCount`.
    bool readUnsigneds(const TiffEntry& entry, quint64 maxCount, std::vector<quint64>* out);
    // Value `index` of a RATIONAL or SRATIONAL entry.
    bool readRational(const TiffEntry& entry, quint64 index, qint64* numerator, qint64* denominator);
    // The entry's values as stored (in the file's byte order), if they take
    // at most `maxBytes`.
    bool readBytes(const TiffEntry& entry, qint64 maxBytes, QByteArray* out);

    // Calls `visit` for every directory: IFD 0, its sub-directories
    // (SubIFDs and their chains, Exif, GPS, Interoperability, nested), then
    // IFD 1 and its own, and so on. Each directory is visited once whatever
    // points to it twice; at most MaxDirectories, MaxDepth deep. `visit`
    // returns false to stop the walk. A directory cut short is visited with
    // the entries it has (cutShort set); one with none is passed over.
    // False when the header or IFD 0 cannot be read.
    using Visitor = std::function<bool(const TiffDirectory&)>;
    bool walk(const Visitor& visit);

    // What the last failure was, for messages.
    QString error() const { return m_error; }

    // The offsets of a directory's sub-directories of `tag` (SubIfds,
    // ExifIfd, GpsIfd, InteroperabilityIfd); empty without any. Of an Exif,
    // GPS or Interoperability pointer, its first value, whatever its count.
    std::vector<quint64> subDirectories(const TiffDirectory& directory, quint16 tag);

private:
    // Exactly `count` bytes at `offset`, within the limit.
    bool read(quint64 offset, void* out, quint64 count);
    // Up to `count` bytes at `offset`, within the limit; how many were read.
    quint64 readSome(quint64 offset, void* out, quint64 count);
    bool fail(const QString& why);

    ByteSource& m_source;
    qint64 m_base;
    qint64 m_limit;
    bool m_bigEndian = false;
    bool m_bigTiff = false;
    bool m_haveHeader = false;
    bool m_rawMarks = false;
    quint64 m_firstDirectory = 0;
    QString m_error;
};
