#include "image/metadataranges.h"

#include "image/makernotelayout.h"
#include "image/tiffreader.h"

#include <algorithm>
#include <limits>
#include <set>

namespace {

// Strips of one picture taken at most: previews have one or a few.
constexpr quint64 MaxStrips = 4096;
constexpr quint16 NewSubfileReduced = 1;
constexpr quint16 MakeTag = 271;
constexpr quint16 MakerNoteTag = 37500;
constexpr quint16 XmpTag = 700;
constexpr quint16 IptcTag = 33723;
constexpr quint16 PhotoshopTag = 34377;
// Exiv2 passes over an entry of this many values or more.
constexpr quint64 ExivMaxCount = 0x10000000;
// Directories of one maker note walked at most.
constexpr int MaxNoteDirectories = 16;
// A value, its copy in the EXIF data and the copies made on the way (a
// text is copied most: measured 4.4 times its bytes).
constexpr qint64 ValueFactor = 5;
// Values Exiv2 takes apart into small objects of their own: an XMP
// property or an IPTC dataset every few bytes (measured 170 and 130 times
// their bytes).
constexpr qint64 PartsFactor = 256;
// A maker note's values: Exiv2 makes an element of every one or two bytes
// of the arrays it knows (measured 680 times the bytes of an array of
// SHORTs: twice that for one of bytes).
constexpr qint64 MakerNoteFactor = 1536;
// A value of bytes this long may be a picture (a JPEG held as a value).
constexpr quint64 MinValuePicture = 1024;

bool within(quint64 offset, quint64 length, qint64 size)
{
    return size < 0 || (offset <= quint64(size) && length <= quint64(size) - offset);
}

// Exiv2's size of an entry's values: a type it does not know takes a byte
// a value.
bool exivBytes(const TiffEntry& e, quint64* bytes)
{
    const quint64 unit = quint64(std::max(1, tifftype::size(e.type)));
    if (e.count > ~quint64(0) / unit)
        return false;
    *bytes = e.count * unit;
    return true;
}

using namespace metadataranges;

class Collector
{
public:
    Collector(ByteSource& source, const Limits& limits, Ranges& out)
        : m_source(source), m_limits(limits), m_out(out), m_size(source.size())
    {
    }

    // A directory of the file's own structure (base 0).
    void fileDirectory(TiffReader& tiff, const TiffDirectory& d);
    // Decides the pictures copied on read, and the extent.
    void finish();

private:
    struct Place
    {
        TiffReader* reader = nullptr;
        qint64 base = 0;
        bool makerNote = false;
        const makernotelayout::Layout* note = nullptr;
    };
    struct Named
    {
        Picture picture;
        QVector<Range> names; // the count fields of the entries naming it
        bool read = false;    // read already, as a value
    };

    // Its entries and values; false when it is handed empty.
    bool directory(const Place& place, const TiffDirectory& d);
    void makerNote(TiffReader& tiff, const TiffDirectory& exif, size_t index);
    bool take(quint64 bytes, qint64 charged);
    void empty(qint64 at, qint64 length) { m_out.emptied.append({at, length}); }
    Range countField(const Place& place, const TiffDirectory& d, size_t index) const;
    void addPicture(const Place& place, const TiffDirectory& d, const std::vector<quint64>& offsets,
                    const std::vector<quint64>& lengths, std::initializer_list<quint16> tags, bool copiedOnRead);

    ByteSource& m_source;
    const Limits& m_limits;
    Ranges& m_out;
    const qint64 m_size;
    qint64 m_valueBytes = 0;
    QByteArray m_make;
    QVector<Named> m_pictures;
};

Range Collector::countField(const Place& place, const TiffDirectory& d, size_t index) const
{
    const bool big = place.reader->bigTiff();
    const qint64 entry = place.base + qint64(d.offset) + (big ? 8 : 2) + qint64(index) * (big ? 20 : 12);
    return {entry + 4, big ? 8 : 4};
}

bool Collector::take(quint64 bytes, qint64 charged)
{
    if (bytes > quint64(m_limits.valueBytes - m_valueBytes) || charged > m_limits.chargeBytes - m_out.charged)
        return false;
    m_valueBytes += qint64(bytes);
    m_out.charged += charged;
    return true;
}

void Collector::addPicture(const Place& place, const TiffDirectory& d, const std::vector<quint64>& offsets,
                           const std::vector<quint64>& lengths, std::initializer_list<quint16> tags,
                           bool copiedOnRead)
{
    Named n;
    n.picture.copiedOnRead = copiedOnRead;
    for (size_t i = 0; i < offsets.size() && i < lengths.size(); ++i) {
        const quint64 at = quint64(place.base) + offsets[i];
        if (lengths[i] == 0 || !within(at, lengths[i], m_size))
            return;
        n.picture.pieces.append({qint64(at), qint64(lengths[i])});
        n.picture.bytes += qint64(lengths[i]);
    }
    if (n.picture.pieces.isEmpty())
        return;
    for (size_t i = 0; i < d.entries.size(); ++i) {
        if (std::find(tags.begin(), tags.end(), d.entries[i].tag) != tags.end())
            n.names.append(countField(place, d, i));
    }
    m_pictures.append(n);
}

bool Collector::directory(const Place& place, const TiffDirectory& d)
{
    TiffReader& tiff = *place.reader;
    const bool big = tiff.bigTiff();
    const quint64 entryBytes = big ? 20 : 12;
    const qint64 at = place.base + qint64(d.offset);
    if (!take(0, qint64(d.entries.size()) * EntryCharge)) {
        // Too many entries in all: this directory is handed with none.
        empty(at, big ? 8 : 2);
        return false;
    }
    m_out.structure.append({at, qint64((big ? 8 : 2) + entryBytes * d.entries.size() + (big ? 8 : 4))});
    // The make tells how a maker note (in the Exif directory, walked after
    // IFD 0) is laid out.
    const TiffEntry* make = d.find(MakeTag);
    if (make && !place.makerNote && d.kind == TiffDirectoryKind::Main && d.index == 0)
        tiff.readBytes(*make, 256, &m_make);
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const TiffEntry& e = d.entries[i];
        quint64 bytes = 0;
        if (!exivBytes(e, &bytes) || e.count >= ExivMaxCount) {
            empty(countField(place, d, i).offset, countField(place, d, i).length);
            continue;
        }
        if (bytes <= (big ? 8u : 4u))
            continue;
        if (!place.makerNote && d.kind == TiffDirectoryKind::Exif && e.tag == MakerNoteTag) {
            makerNote(tiff, d, i);
            continue;
        }
        const quint64 valueAt = quint64(place.base) + e.valueOffset;
        if (!within(valueAt, bytes, m_size) || !take(bytes, charge(e.tag, place.makerNote, bytes))) {
            empty(countField(place, d, i).offset, countField(place, d, i).length);
            continue;
        }
        m_out.structure.append({qint64(valueAt), qint64(bytes)});
        // A JPEG held as a value: read already, the preview may be it.
        if ((e.type == tifftype::Undefined || e.type == tifftype::Byte) && bytes >= MinValuePicture) {
            Named n;
            n.picture.pieces.append({qint64(valueAt), qint64(bytes)});
            n.picture.bytes = qint64(bytes);
            n.read = true;
            m_pictures.append(n);
        }
    }
    if (place.makerNote) {
        for (const auto& [offsetTag, lengthTag] : place.note->pictures) {
            quint64 offset = 0, length = 0;
            if (tiff.readUnsigned(d, offsetTag, &offset) && tiff.readUnsigned(d, lengthTag, &length))
                addPicture(place, d, {offset}, {length}, {offsetTag, lengthTag}, true);
        }
        return true;
    }
    const bool thumbnailDirectory = d.kind == TiffDirectoryKind::Main && d.index == 1;
    // A JPEG the directory points to: a thumbnail or a preview.
    quint64 offset = 0, length = 0;
    if (tiff.readUnsigned(d, tifftag::JpegInterchangeFormat, &offset)
        && tiff.readUnsigned(d, tifftag::JpegInterchangeFormatLength, &length))
        addPicture(place, d, {offset}, {length}, {tifftag::JpegInterchangeFormat, tifftag::JpegInterchangeFormatLength},
                   thumbnailDirectory);
    // Strips that hold a preview: those of a reduced-resolution image, and
    // those of a first directory compressed as JPEG (the full-size preview
    // of some raws). Never the strips of the raw data itself.
    quint64 subfile = 0, compression = 0;
    tiff.readUnsigned(d, tifftag::NewSubfileType, &subfile);
    tiff.readUnsigned(d, tifftag::Compression, &compression);
    const bool firstDirectory = d.kind == TiffDirectoryKind::Main && d.index == 0;
    const TiffEntry* offsets = d.find(tifftag::StripOffsets);
    const TiffEntry* counts = d.find(tifftag::StripByteCounts);
    if (offsets && counts
        && ((subfile & NewSubfileReduced) || thumbnailDirectory
            || (firstDirectory && (compression == 6 || compression == 7)))) {
        std::vector<quint64> o, c;
        if (tiff.readUnsigneds(*offsets, MaxStrips, &o) && tiff.readUnsigneds(*counts, MaxStrips, &c)
            && o.size() == c.size())
            addPicture(place, d, o, c, {tifftag::StripOffsets, tifftag::StripByteCounts}, thumbnailDirectory);
    }
    return true;
}

void Collector::makerNote(TiffReader& tiff, const TiffDirectory& exif, size_t index)
{
    const Place file{&tiff, 0, false, nullptr};
    const TiffEntry& e = exif.entries[index];
    const Range count = countField(file, exif, index);
    quint64 bytes = 0;
    exivBytes(e, &bytes);
    QByteArray head(makernotelayout::HeadBytes, '\0');
    if (!within(e.valueOffset, bytes, m_size)
        || m_source.readAt(qint64(e.valueOffset), head.data(), std::min<qint64>(head.size(), qint64(bytes))) < 0) {
        empty(count.offset, count.length);
        return;
    }
    head.truncate(int(std::min<quint64>(bytes, quint64(head.size()))));
    const makernotelayout::Layout layout =
        makernotelayout::layout(head, m_make, qint64(e.valueOffset), tiff.bigEndian());
    // A note Exiv2 would take apart in a way not walked here is handed
    // empty: what it would read from it is not known.
    if (layout.kind == makernotelayout::Kind::Unknown || !take(bytes, qint64(bytes) * ValueFactor)) {
        empty(count.offset, count.length);
        return;
    }
    m_out.structure.append({qint64(e.valueOffset), qint64(bytes)});
    if (layout.kind != makernotelayout::Kind::Directory)
        return;
    TiffReader note(m_source, layout.base);
    quint64 first = layout.directory;
    if (layout.ownHeader) {
        if (!note.readHeader())
            return;
        m_out.structure.append({layout.base, 8});
        first = note.firstDirectory();
    } else {
        note.assumeHeader(layout.bigEndian);
    }
    const Place place{&note, layout.base, true, &layout};
    std::vector<quint64> pending{first};
    std::set<quint64> seen;
    int visited = 0;
    while (!pending.empty() && visited < MaxNoteDirectories) {
        const quint64 at = pending.back();
        pending.pop_back();
        if (!seen.insert(at).second)
            continue;
        TiffDirectory d;
        const bool whole = note.readDirectory(at, &d);
        if (!whole && d.entries.empty())
            continue;
        ++visited;
        if (!directory(place, d))
            continue;
        for (quint16 tag : layout.subDirectories) {
            const TiffEntry* sub = d.find(tag);
            quint64 offset = 0;
            if (sub && (sub->type == tifftype::Long || sub->type == tifftype::Ifd) && note.readUnsigned(*sub, 0, &offset)
                && offset != 0)
                pending.push_back(offset);
        }
    }
}

void Collector::fileDirectory(TiffReader& tiff, const TiffDirectory& d)
{
    directory(Place{&tiff, 0, false, nullptr}, d);
}

void Collector::finish()
{
    for (Named& n : m_pictures) {
        if (n.picture.copiedOnRead && !n.read) {
            // Exiv2 copies it while it reads: read now, within the bounds, or
            // its entries are handed empty and it is no picture.
            if (n.picture.bytes <= m_limits.pictureBytes
                && take(quint64(n.picture.bytes), n.picture.bytes * ValueFactor)) {
                m_out.structure += n.picture.pieces;
            } else {
                for (const Range& r : qAsConst(n.names))
                    empty(r.offset, r.length);
                continue;
            }
        }
        m_out.pictures.append(n.picture);
    }
    qint64 extent = 0;
    for (const Range& r : qAsConst(m_out.structure))
        extent = std::max(extent, r.offset + r.length);
    for (const Picture& p : qAsConst(m_out.pictures)) {
        if (p.bytes > m_limits.pictureBytes)
            continue;
        for (const Range& r : p.pieces)
            extent = std::max(extent, r.offset + r.length);
    }
    m_out.extent = m_size < 0 ? extent : std::min(extent, m_size);
}

} // namespace

namespace metadataranges {

qint64 charge(quint16 tag, bool inMakerNote, quint64 bytes)
{
    const bool parts = tag == XmpTag || tag == IptcTag || tag == PhotoshopTag;
    const qint64 factor = inMakerNote ? MakerNoteFactor : parts ? PartsFactor : ValueFactor;
    const quint64 most = quint64(std::numeric_limits<qint64>::max() / factor);
    return qint64(std::min(bytes, most)) * factor;
}

bool collect(ByteSource& source, const Limits& limits, Ranges& out)
{
    out = Ranges();
    TiffReader tiff(source);
    tiff.setRawMarks(true);
    if (!tiff.readHeader())
        return false;
    out.structure.append({0, tiff.bigTiff() ? 16 : 8});
    Collector collector(source, limits, out);
    tiff.walk([&](const TiffDirectory& d) {
        collector.fileDirectory(tiff, d);
        return true;
    });
    collector.finish();
    return true;
}

} // namespace metadataranges
