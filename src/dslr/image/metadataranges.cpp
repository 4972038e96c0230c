#include "image/metadataranges.h"

#include "image/tiffreader.h"

#include <algorithm>

namespace {

// Strips of one picture taken at most: previews have one or a few.
constexpr quint64 MaxStrips = 4096;
constexpr quint16 NewSubfileReduced = 1;

bool within(quint64 offset, quint64 length, qint64 size)
{
    return size < 0 || (offset <= quint64(size) && length <= quint64(size) - offset);
}

} // namespace

namespace metadataranges {

bool collect(ByteSource& source, qint64 maxValueBytes, Ranges& out)
{
    out = Ranges();
    TiffReader tiff(source);
    if (!tiff.readHeader())
        return false;
    const qint64 size = source.size();
    const bool big = tiff.bigTiff();
    out.structure.append({0, big ? 16 : 8});
    qint64 valueBytes = 0;
    const auto addPicture = [&](const std::vector<quint64>& offsets, const std::vector<quint64>& lengths,
                                bool copiedOnRead) {
        Picture p;
        p.copiedOnRead = copiedOnRead;
        for (size_t i = 0; i < offsets.size() && i < lengths.size(); ++i) {
            if (lengths[i] == 0 || !within(offsets[i], lengths[i], size))
                return;
            p.pieces.append({qint64(offsets[i]), qint64(lengths[i])});
            p.bytes += qint64(lengths[i]);
        }
        if (!p.pieces.isEmpty())
            out.pictures.append(p);
    };
    tiff.walk([&](const TiffDirectory& d) {
        const quint64 entryBytes = big ? 20 : 12;
        out.structure.append(
            {qint64(d.offset), qint64((big ? 8 : 2) + entryBytes * d.entries.size() + (big ? 8 : 4))});
        for (const TiffEntry& e : d.entries) {
            quint64 bytes = 0;
            if (e.isInline(big) || !e.byteSize(&bytes) || !within(e.valueOffset, bytes, size))
                continue;
            // Values past the bound are left out (a reader then finds that
            // tag without its value); what is left stays within it.
            if (qint64(bytes) > maxValueBytes - valueBytes)
                continue;
            valueBytes += qint64(bytes);
            out.structure.append({qint64(e.valueOffset), qint64(bytes)});
        }
        const bool thumbnailDirectory = d.kind == TiffDirectoryKind::Main && d.index == 1;
        // A JPEG the directory points to: a thumbnail or a preview.
        quint64 at = 0, length = 0;
        if (tiff.readUnsigned(d, tifftag::JpegInterchangeFormat, &at)
            && tiff.readUnsigned(d, tifftag::JpegInterchangeFormatLength, &length))
            addPicture({at}, {length}, thumbnailDirectory);
        // Strips that hold a preview: those of a reduced-resolution image,
        // and those of a first directory compressed as JPEG (the full-size
        // preview of some raws). Never the strips of the raw data itself.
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
                addPicture(o, c, thumbnailDirectory);
        }
        return true;
    });
    return true;
}

} // namespace metadataranges
