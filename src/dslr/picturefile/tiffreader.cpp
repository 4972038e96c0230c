/*
 * Decodes TIFF and BigTIFF directories from a ByteSource; its reads go through readSome(), which
 * adds the base and applies the limit. readHeader() or assumeHeader() must come first, because the
 * byte order and layout they set decide how later bytes are taken. readDirectory() turns raw
 * entries into TiffEntry records without fetching values stored elsewhere, and the value readers
 * fetch those on request. walk() joins these steps: it reads the header, then follows directory
 * offsets from a stack and hands each directory to the visitor.
 */
#include "picturefile/tiffreader.h"

#include "picturefile/byteorder.h"

#include <algorithm>
#include <climits>
#include <set>

namespace {

// Entries read per piece: a directory of a few dozen entries is one read,
// one that claims 65,535 costs no more than the bytes actually there.
constexpr quint64 EntriesPerRead = 256;

// UNDEFINED is left out, so subDirectories() retypes such a pointer first. A type added here also
// needs a size in tifftype::size(), as readUnsigned() divides by it.
bool isInteger(quint16 type)
{
    switch (type) {
    case tifftype::Byte:
    case tifftype::Short:
    case tifftype::Long:
    case tifftype::Long8:
    case tifftype::Ifd:
    case tifftype::Ifd8:
    case tifftype::SByte:
    case tifftype::SShort:
    case tifftype::SLong:
    case tifftype::SLong8:
        return true;
    default:
        return false;
    }
}

bool isSigned(quint16 type)
{
    return type == tifftype::SByte || type == tifftype::SShort || type == tifftype::SLong
        || type == tifftype::SLong8 || type == tifftype::SRational;
}

// A `bytes`-byte value sign-extended.
qint64 signExtend(quint64 v, int bytes)
{
    if (bytes >= 8)
        return qint64(v);
    // The value's top bit moves to bit 63 and the shift back copies it down: for one byte 0xFF the
    // shift is 56 and the result -1, while 0x7F stays 127. `bytes` must be at least 1.
    const int shift = 64 - 8 * bytes;
    return qint64(v << shift) >> shift;
}

} // namespace

int tifftype::size(quint16 type)
{
    switch (type) {
    case Byte:
    case Ascii:
    case SByte:
    case Undefined:
        return 1;
    case Short:
    case SShort:
        return 2;
    case Long:
    case SLong:
    case Float:
    case Ifd:
        return 4;
    case Rational:
    case SRational:
    case Double:
    case Long8:
    case SLong8:
    case Ifd8:
        return 8;
    default:
        return 0;
    }
}

bool TiffEntry::byteSize(quint64* bytes) const
{
    const int unit = tifftype::size(type);
    // The division tests for overflow before multiplying: with 8-byte values a count of 2^61 is
    // refused, since the product would be 2^64 and wrap to 0.
    if (unit == 0 || count > ~quint64(0) / quint64(unit))
        return false;
    *bytes = count * quint64(unit);
    return true;
}

// Two SHORTs take 4 bytes and fit a classic entry; three take 6 and fit only BigTIFF's 8. A count
// of 0 is inline too.
bool TiffEntry::isInline(bool bigTiff) const
{
    quint64 bytes = 0;
    return byteSize(&bytes) && bytes <= (bigTiff ? 8u : 4u);
}

const TiffEntry* TiffDirectory::find(quint16 tag) const
{
    const auto it = std::find_if(entries.begin(), entries.end(), [tag](const TiffEntry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

int TiffDirectory::count(quint16 tag) const
{
    return int(std::count_if(entries.begin(), entries.end(), [tag](const TiffEntry& e) { return e.tag == tag; }));
}

TiffReader::TiffReader(ByteSource& source, qint64 base, qint64 limit)
    : m_source(source), m_base(std::max<qint64>(base, 0)), m_limit(limit)
{
}

// Returns false so that callers can write `return fail(...)`. A later success does not clear the
// text, so error() means something only after a failure.
bool TiffReader::fail(const QString& why)
{
    m_error = why;
    return false;
}

quint64 TiffReader::readSome(quint64 offset, void* out, quint64 count)
{
    // How many bytes may be addressed from the base. Without a limit this keeps m_base + offset
    // within qint64. With a limit of 100, a read of 16 bytes at 90 is trimmed to 10.
    const quint64 room = m_limit < 0 ? quint64(INT64_MAX) - quint64(m_base) : quint64(m_limit);
    if (offset >= room)
        return 0;
    const qint64 got = m_source.readAt(m_base + qint64(offset), static_cast<char*>(out), qint64(std::min(count, room - offset)));
    return got > 0 ? quint64(got) : 0;
}

bool TiffReader::read(quint64 offset, void* out, quint64 count)
{
    return readSome(offset, out, count) == count;
}

bool TiffReader::readHeader()
{
    // Cleared first, so that after a failed second call readDirectory() refuses to work instead of
    // using the earlier header.
    m_haveHeader = false;
    uchar h[16];
    if (!read(0, h, 8))
        return fail(QStringLiteral("no TIFF header"));
    if (h[0] == 'I' && h[1] == 'I')
        m_bigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M')
        m_bigEndian = true;
    else
        return fail(QStringLiteral("no TIFF byte order mark"));
    const quint64 version = byteorder::load(h + 2, 2, m_bigEndian);
    // The marks are compared with the byte order applied: "IIRO" stores 0x52 0x4F, little-endian
    // 0x4F52, and "MMOR" stores 0x4F 0x52, big-endian 0x4F52 as well. "IIRS" gives 0x5352.
    const bool rawMark = m_rawMarks
        && (version == 0x55 || (!m_bigEndian && (version == 0x4f52 || version == 0x5352))
            || (m_bigEndian && version == 0x4f52));
    if (version == 42 || rawMark) {
        m_bigTiff = false;
        m_firstDirectory = byteorder::load(h + 4, 4, m_bigEndian);
    } else if (version == 43) {
        // BigTIFF: offsets of 8 bytes, and a header of 16.
        if (!read(8, h + 8, 8))
            return fail(QStringLiteral("BigTIFF header cut short"));
        if (byteorder::load(h + 4, 2, m_bigEndian) != 8 || byteorder::load(h + 6, 2, m_bigEndian) != 0)
            return fail(QStringLiteral("BigTIFF header with another offset size"));
        m_bigTiff = true;
        m_firstDirectory = byteorder::load(h + 8, 8, m_bigEndian);
    } else {
        return fail(QStringLiteral("TIFF version %1 is none").arg(version));
    }
    m_haveHeader = true;
    return true;
}

// walk() calls readHeader() and would replace what is set here, so directories without a header
// are read with readDirectory() at offsets the caller knows.
void TiffReader::assumeHeader(bool bigEndian)
{
    m_bigEndian = bigEndian;
    m_bigTiff = false;
    m_firstDirectory = 0;
    m_haveHeader = true;
}

bool TiffReader::readDirectory(quint64 offset, TiffDirectory* out)
{
    out->offset = offset;
    out->entries.clear();
    out->next = 0;
    out->cutShort = false;
    if (!m_haveHeader)
        return fail(QStringLiteral("TIFF header not read"));
    const quint64 countBytes = m_bigTiff ? 8 : 2;
    const quint64 entryBytes = m_bigTiff ? 20 : 12;
    const int word = m_bigTiff ? 8 : 4;
    if (offset < (m_bigTiff ? 16u : 8u))
        return fail(QStringLiteral("directory offset %1 lies in the header").arg(offset));
    uchar countField[8];
    if (!read(offset, countField, countBytes)) {
        out->cutShort = true;
        return fail(QStringLiteral("directory at %1 lies past the bytes").arg(offset));
    }
    const quint64 count = byteorder::load(countField, int(countBytes), m_bigEndian);
    if (count > MaxEntries)
        return fail(QStringLiteral("directory at %1 claims %2 entries").arg(offset).arg(count));
    // The count field was read, so `offset` lies in the readable range, and at most 65,535 entries
    // of 20 bytes are added to it: the sums below cannot wrap.
    const quint64 first = offset + countBytes;
    std::vector<uchar> piece;
    out->entries.reserve(size_t(std::min(count, EntriesPerRead)));
    for (quint64 done = 0; done < count;) {
        const quint64 n = std::min(EntriesPerRead, count - done);
        const quint64 at = first + done * entryBytes;
        piece.resize(size_t(n * entryBytes));
        // The whole entries there are, even where the bytes end inside the
        // directory: a reader of one early tag (the orientation) still finds
        // it in a head cut short.
        const quint64 whole = readSome(at, piece.data(), n * entryBytes) / entryBytes;
        // With 30 bytes left of a classic directory, `whole` is 30 / 12 = 2 and the 6 odd bytes
        // are dropped.
        for (quint64 i = 0; i < whole; ++i) {
            const uchar* e = piece.data() + i * entryBytes;
            TiffEntry entry;
            entry.tag = quint16(byteorder::load(e, 2, m_bigEndian));
            entry.type = quint16(byteorder::load(e + 2, 2, m_bigEndian));
            entry.count = byteorder::load(e + 4, word, m_bigEndian);
            std::copy(e + 4 + word, e + 4 + 2 * word, entry.field);
            // An inline value gets the position of its own field, counted from the base like a
            // stored offset. In a classic directory at 8, entry 0 starts at 10 and its field at
            // 18.
            entry.valueOffset = entry.isInline(m_bigTiff) ? at + i * entryBytes + 4 + quint64(word)
                                                          : byteorder::load(entry.field, word, m_bigEndian);
            out->entries.push_back(entry);
        }
        if (whole < n) {
            out->cutShort = true;
            return fail(QStringLiteral("directory at %1 cut short").arg(offset));
        }
        done += n;
    }
    uchar next[8];
    // When the bytes end here all entries are kept, but the directory counts as cut short: walk()
    // still visits it and does not follow `next`.
    if (!read(first + count * entryBytes, next, quint64(word))) {
        out->cutShort = true;
        return fail(QStringLiteral("directory at %1 ends before its next offset").arg(offset));
    }
    out->next = byteorder::load(next, word, m_bigEndian);
    return true;
}

bool TiffReader::readUnsigned(const TiffEntry& entry, quint64 index, quint64* out)
{
    if (!isInteger(entry.type) || index >= entry.count)
        return fail(QStringLiteral("tag %1 has no integer value %2").arg(entry.tag).arg(index));
    const int unit = tifftype::size(entry.type);
    uchar b[8];
    if (entry.isInline(m_bigTiff)) {
        std::copy(entry.field + index * quint64(unit), entry.field + (index + 1) * quint64(unit), b);
    } else {
        // The first test keeps the sum from wrapping round to a low, readable offset. Only this
        // one value has to be there, so an early value of an array that is cut short can still be
        // read.
        if (index > (~quint64(0) - entry.valueOffset) / quint64(unit)
            || !read(entry.valueOffset + index * quint64(unit), b, quint64(unit)))
            return fail(QStringLiteral("tag %1's values lie past the bytes").arg(entry.tag));
    }
    const quint64 v = byteorder::load(b, unit, m_bigEndian);
    if (isSigned(entry.type) && signExtend(v, unit) < 0)
        return fail(QStringLiteral("tag %1 is negative").arg(entry.tag));
    *out = v;
    return true;
}

bool TiffReader::readUnsigned(const TiffDirectory& directory, quint16 tag, quint64* out)
{
    const TiffEntry* entry = directory.find(tag);
    if (!entry)
        return fail(QStringLiteral("no tag %1").arg(tag));
    return readUnsigned(*entry, 0, out);
}

bool TiffReader::readUnsigneds(const TiffEntry& entry, quint64 maxCount, std::vector<quint64>* out)
{
    out->clear();
    if (!isInteger(entry.type))
        return fail(QStringLiteral("tag %1 is no integer").arg(entry.tag));
    if (entry.count > maxCount)
        return fail(QStringLiteral("tag %1 has %2 values, more than %3").arg(entry.tag).arg(entry.count).arg(maxCount));
    QByteArray bytes;
    // No integer type is wider than 8 bytes, hence the factor. The cap of 2^27 holds the product
    // to 2^30 whatever maxCount is; subDirectories() passes 64, which allows 512 bytes.
    if (!readBytes(entry, qint64(std::min<quint64>(maxCount, 1u << 27) * 8), &bytes))
        return false;
    const int unit = tifftype::size(entry.type);
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    out->reserve(size_t(entry.count));
    for (quint64 i = 0; i < entry.count; ++i) {
        const quint64 v = byteorder::load(p + i * quint64(unit), unit, m_bigEndian);
        if (isSigned(entry.type) && signExtend(v, unit) < 0) {
            out->clear();
            return fail(QStringLiteral("tag %1 is negative").arg(entry.tag));
        }
        out->push_back(v);
    }
    return true;
}

bool TiffReader::readRational(const TiffEntry& entry, quint64 index, qint64* numerator, qint64* denominator)
{
    if ((entry.type != tifftype::Rational && entry.type != tifftype::SRational) || index >= entry.count)
        return fail(QStringLiteral("tag %1 has no rational value %2").arg(entry.tag).arg(index));
    uchar b[8];
    // Only a single value in BigTIFF is inline, as a classic field holds 4 bytes; `index` is then
    // 0.
    if (entry.isInline(m_bigTiff)) {
        std::copy(entry.field, entry.field + 8, b);
    } else if (index > (~quint64(0) - entry.valueOffset) / 8 || !read(entry.valueOffset + index * 8, b, 8)) {
        return fail(QStringLiteral("tag %1's values lie past the bytes").arg(entry.tag));
    }
    // A denominator of 0 is passed on as stored, so callers must test it before dividing.
    const quint64 n = byteorder::load(b, 4, m_bigEndian), d = byteorder::load(b + 4, 4, m_bigEndian);
    const bool sign = entry.type == tifftype::SRational;
    *numerator = sign ? signExtend(n, 4) : qint64(n);
    *denominator = sign ? signExtend(d, 4) : qint64(d);
    return true;
}

bool TiffReader::readBytes(const TiffEntry& entry, qint64 maxBytes, QByteArray* out)
{
    out->clear();
    quint64 bytes = 0;
    if (!entry.byteSize(&bytes))
        return fail(QStringLiteral("tag %1 has an unknown type %2").arg(entry.tag).arg(entry.type));
    if (maxBytes < 0 || bytes > quint64(maxBytes) || bytes > quint64(INT_MAX))
        return fail(QStringLiteral("tag %1 takes %2 bytes, more than %3").arg(entry.tag).arg(bytes).arg(maxBytes));
    if (entry.isInline(m_bigTiff)) {
        *out = QByteArray(reinterpret_cast<const char*>(entry.field), int(bytes));
        return true;
    }
    // Only what the bytes hold is allocated: the size is checked first.
    const qint64 size = m_source.size(), known = size - m_base;
    // A negative size skips this test, and the bounds above alone hold the allocation. The
    // reader's own limit is not considered here; read() applies it below.
    if (size >= 0
        && (known < 0 || entry.valueOffset > quint64(known) || bytes > quint64(known) - entry.valueOffset))
        return fail(QStringLiteral("tag %1's values lie past the bytes").arg(entry.tag));
    out->resize(int(bytes));
    if (!read(entry.valueOffset, out->data(), bytes)) {
        out->clear();
        return fail(QStringLiteral("tag %1's values lie past the bytes").arg(entry.tag));
    }
    return true;
}

std::vector<quint64> TiffReader::subDirectories(const TiffDirectory& directory, quint16 tag)
{
    std::vector<quint64> offsets;
    const TiffEntry* entry = directory.find(tag);
    if (!entry)
        return offsets;
    // Some writers give a pointer as UNDEFINED bytes: taken as a LONG.
    TiffEntry e = *entry;
    // Only the copy is retyped, not the directory's entry. Four bytes are inline in both layouts,
    // so the offset comes from the start of `field`.
    if (e.type == tifftype::Undefined && e.count == 4) {
        e.type = tifftype::Long;
        e.count = 1;
    }
    if (tag == tifftag::SubIfds) {
        // An entry with more than MaxSubIfds offsets gives none at all, not the first 64.
        if (!readUnsigneds(e, MaxSubIfds, &offsets))
            offsets.clear();
    } else {
        // An Exif, GPS or Interoperability pointer is the entry's first
        // value, read where the entry's own count and type put it: one
        // given as two LONGs has its values outside the entry.
        quint64 offset = 0;
        if (readUnsigned(e, 0, &offset))
            offsets.push_back(offset);
    }
    // An offset of 0 points to no directory. walk() numbers what is left, so stored offsets 0, 500
    // and 900 give 500 the index 0.
    offsets.erase(std::remove(offsets.begin(), offsets.end(), 0u), offsets.end());
    return offsets;
}

bool TiffReader::walk(const Visitor& visit)
{
    if (!readHeader())
        return false;
    struct Pending
    {
        quint64 offset;
        TiffDirectoryKind kind;
        int index;
        quint64 parent;
        int depth;
    };
    // Offsets are recorded before they are read, which ends a looping chain: a second arrival at
    // an offset is dropped, even under another kind.
    std::set<quint64> seen;
    // Depth first: a directory's sub-directories before the next of its
    // chain, so IFD 0's Exif comes before IFD 1.
    std::vector<Pending> stack{{m_firstDirectory, TiffDirectoryKind::Main, 0, 0, 0}};
    int visited = 0;
    bool first = true;
    while (!stack.empty() && visited < MaxDirectories) {
        const Pending p = stack.back();
        stack.pop_back();
        if (!seen.insert(p.offset).second)
            continue;
        TiffDirectory d;
        d.kind = p.kind;
        d.index = p.index;
        d.parent = p.parent;
        d.depth = p.depth;
        const bool whole = readDirectory(p.offset, &d);
        if (!whole && d.entries.empty()) {
            // Only the first directory can fail the walk; a bad pointer further on costs just its
            // own branch.
            if (first)
                return false;
            continue;
        }
        first = false;
        ++visited;
        if (!visit(d))
            return true;
        // Filled in reverse of the visiting order, since the stack gives back the last one first.
        // For SubIFDs A and B, an Exif directory E and a next directory N, the order pushed is N,
        // E, B, A, and A, B, E, N come off, with A's own children before B.
        std::vector<Pending> children;
        // The next of a chain: the main chain, or a SubIFD's own.
        if (whole && d.next != 0 && (d.kind == TiffDirectoryKind::Main || d.kind == TiffDirectoryKind::Sub))
            children.push_back({d.next, d.kind, d.index + 1, d.kind == TiffDirectoryKind::Main ? 0 : d.parent, d.depth});
        // At MaxDepth no sub-directories are looked for, but a SubIFD's chain there still goes on,
        // bounded by `seen` and MaxDirectories.
        if (d.depth < MaxDepth) {
            static const std::pair<quint16, TiffDirectoryKind> kinds[] = {
                {tifftag::InteroperabilityIfd, TiffDirectoryKind::Interoperability},
                {tifftag::GpsIfd, TiffDirectoryKind::Gps},
                {tifftag::ExifIfd, TiffDirectoryKind::Exif},
                {tifftag::SubIfds, TiffDirectoryKind::Sub},
            };
            for (const auto& [tag, kind] : kinds) {
                const std::vector<quint64> offsets = subDirectories(d, tag);
                for (size_t i = offsets.size(); i-- > 0;)
                    children.push_back({offsets[i], kind, int(i), d.offset, d.depth + 1});
            }
        }
        stack.insert(stack.end(), children.begin(), children.end());
    }
    return true;
}
