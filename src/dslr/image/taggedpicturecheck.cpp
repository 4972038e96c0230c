/*
 * Decides whether two byte sources carry the same picture data while their metadata may differ.
 * samePicture classifies both by their first bytes, then takes either the JPEG or the TIFF path.
 * Each path locates the data in both sources separately, since it may sit at different offsets,
 * compares the sizes or layout, and only then reads the bytes through sameBytes. The first
 * mismatch or failed read ends the comparison with false, and its reason is passed outwards, with
 * the side it concerns added where a caller knows it.
 */
#include "image/taggedpicturecheck.h"

#include "picturefile/jpegsegments.h"
#include "picturefile/tiffreader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Returns false whatever the input, so that a caller can record the reason and leave in one
// statement. `why` may be null.
bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// Pieces a directory may list: a raw written one strip per row has some
// thousands, a tiled one some tens of thousands.
constexpr quint64 MaxPieces = 1u << 20;
// Bounds the memory of a comparison: two buffers of this size at most, however large the picture.
constexpr qint64 ChunkBytes = 256 * 1024;

// The bytes from `a` in `first` and from `b` in `second`, `count` of them,
// are the same and all there.
bool sameBytes(ByteSource& first, qint64 a, ByteSource& second, qint64 b, qint64 count, QString* why)
{
    // `count` must not be negative. With 0 both buffers are empty, the loop does not run and the
    // ranges count as equal.
    std::vector<char> left(size_t(std::min(count, ChunkBytes)));
    std::vector<char> right(left.size());
    for (qint64 done = 0; done < count;) {
        // The last chunk may be shorter: 600000 bytes are read as 262144, 262144 and 75712.
        const qint64 n = std::min(count - done, ChunkBytes);
        if (!first.readExactly(a + done, left.data(), n))
            return fail(why, QStringLiteral("the picture's data could not be read at %1").arg(a + done));
        if (!second.readExactly(b + done, right.data(), n))
            return fail(why, QStringLiteral("the tagged copy ends inside the picture's data, at %1").arg(b + done));
        // Only the start of the differing chunk is reported, hence "near": the difference lies
        // somewhere within the n bytes from there.
        if (std::memcmp(left.data(), right.data(), size_t(n)) != 0)
            return fail(why, QStringLiteral("the picture's data differs near byte %1 of the original").arg(a + done));
        done += n;
    }
    return true;
}

// Where the first scan's header starts.
bool firstScan(ByteSource& source, qint64* at, QString* why)
{
    JpegSegments walk(source);
    JpegSegment segment;
    while (walk.next(&segment)) {
        // 0xDA is the start-of-scan marker. Stopping at the first one puts any later scans of a
        // progressive JPEG inside the compared range as well.
        if (segment.marker == 0xDA) {
            *at = segment.offset;
            return true;
        }
    }
    return fail(why, QStringLiteral("no scan in it"));
}

// What follows the first scan's header is read to the end in both.
qint64 lengthFrom(ByteSource& source, qint64 at)
{
    // -1 stands for an unknown size or a start past the end; a start exactly at the end gives 0.
    const qint64 size = source.size();
    return size < 0 || at > size ? -1 : size - at;
}

bool sameJpeg(ByteSource& original, ByteSource& tagged, QString* why)
{
    qint64 a = 0, b = 0;
    QString wrong;
    if (!firstScan(original, &a, &wrong))
        return fail(why, QStringLiteral("the original's scan cannot be found: %1").arg(wrong));
    if (!firstScan(tagged, &b, &wrong))
        return fail(why, QStringLiteral("the tagged copy's scan cannot be found: %1").arg(wrong));
    const qint64 length = lengthFrom(original, a);
    // Testing only the original for -1 is enough: a -1 from the tagged copy cannot equal a length
    // that is 0 or more.
    if (length < 0 || length != lengthFrom(tagged, b))
        return fail(why, QStringLiteral("the picture's data is %1 bytes in the original, %2 in the tagged copy")
                             .arg(length)
                             .arg(lengthFrom(tagged, b)));
    if (!sameBytes(original, a, tagged, b, length, why))
        return false;
    // A file that grew or shrank while it was read has no end to compare.
    char extra;
    // One byte is asked for just past the compared range, and anything but 0 bytes read fails. A
    // file that shrank has already failed in readExactly.
    if (original.readAt(a + length, &extra, 1) != 0)
        return fail(why, QStringLiteral("the original changed while it was compared"));
    return true;
}

// One directory's picture: its size and the pieces of data it points to.
struct Picture
{
    quint64 width = 0;
    quint64 height = 0;
    // offsets[i] and counts[i] describe one piece, so both vectors must stay equally long.
    std::vector<quint64> offsets;
    std::vector<quint64> counts;
};

// Appends to `out` rather than replacing, so one picture can gather strips, tiles and an embedded
// JPEG. Having neither tag is fine, but one without the other fails, as do lists of unequal
// length.
bool pieces(TiffReader& tiff, const TiffDirectory& directory, quint16 offsetTag, quint16 countTag, Picture* out,
            QString* why)
{
    const TiffEntry* offsets = directory.find(offsetTag);
    const TiffEntry* counts = directory.find(countTag);
    if (!offsets && !counts)
        return true;
    std::vector<quint64> at, length;
    if (!offsets || !counts || !tiff.readUnsigneds(*offsets, MaxPieces, &at)
        || !tiff.readUnsigneds(*counts, MaxPieces, &length) || at.size() != length.size())
        return fail(why, QStringLiteral("a directory's data (tag %1) cannot be read").arg(offsetTag));
    out->offsets.insert(out->offsets.end(), at.begin(), at.end());
    out->counts.insert(out->counts.end(), length.begin(), length.end());
    return true;
}

// Every directory's picture, in the order of the walk.
bool pictures(ByteSource& source, std::vector<Picture>* out, QString* why)
{
    TiffReader tiff(source);
    // Same setting as in layoutOf, so a header accepted there is read the same way here.
    tiff.setRawMarks(true);
    QString wrong;
    const bool walked = tiff.walk([&](const TiffDirectory& directory) {
        if (directory.cutShort) {
            wrong = QStringLiteral("a directory is cut short");
            return false;
        }
        Picture picture;
        tiff.readUnsigned(directory, tifftag::ImageWidth, &picture.width);
        tiff.readUnsigned(directory, tifftag::ImageLength, &picture.height);
        // The fixed order of these three calls gives both files the same piece order, which lets
        // sameTiff pair pieces by index.
        if (!pieces(tiff, directory, tifftag::StripOffsets, tifftag::StripByteCounts, &picture, &wrong)
            || !pieces(tiff, directory, tifftag::TileOffsets, tifftag::TileByteCounts, &picture, &wrong)
            || !pieces(tiff, directory, tifftag::JpegInterchangeFormat, tifftag::JpegInterchangeFormatLength,
                       &picture, &wrong))
            return false;
        // A directory pointing to no data is left out, so adding or dropping one does not shift
        // the pairing of pictures.
        if (!picture.offsets.empty())
            out->push_back(std::move(picture));
        return true;
    });
    // `wrong` is tested besides the walk's result, so a reason set in the callback fails the call
    // either way and takes precedence over the reader's own error.
    if (!walked || !wrong.isEmpty())
        return fail(why, wrong.isEmpty() ? tiff.error() : wrong);
    return true;
}

bool sameTiff(ByteSource& original, ByteSource& tagged, QString* why)
{
    std::vector<Picture> before, after;
    QString wrong;
    if (!pictures(original, &before, &wrong))
        return fail(why, QStringLiteral("the original's directories cannot be read: %1").arg(wrong));
    if (!pictures(tagged, &after, &wrong))
        return fail(why, QStringLiteral("the tagged copy's directories cannot be read: %1").arg(wrong));
    // Without this, two files with no pieces would pass with nothing compared.
    if (before.empty())
        return fail(why, QStringLiteral("the original points to no picture data"));
    if (before.size() != after.size())
        return fail(why, QStringLiteral("the original holds %1 pictures, the tagged copy %2")
                             .arg(before.size())
                             .arg(after.size()));
    // Pieces never overlap in a sound file; a file whose pieces claim more
    // than its size would make the comparison read it over and over.
    const qint64 size = original.size();
    // Runs across all pictures, not per picture.
    qint64 total = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const Picture& a = before[i];
        const Picture& b = after[i];
        // Offsets are left out because pieces may move. Equal counts also guarantee that b.offsets
        // has an entry for every p below.
        if (a.width != b.width || a.height != b.height || a.counts != b.counts)
            return fail(why, QStringLiteral("picture %1 differs in size or layout in the tagged copy").arg(i + 1));
        for (size_t p = 0; p < a.offsets.size(); ++p) {
            const quint64 count = a.counts[p];
            // The single count is checked before it is added, so the cast stays positive and the
            // sum cannot overflow. In a file of 1000 bytes, pieces of 600 and 500 fail at the
            // second, with a total of 1100.
            if (size < 0 || count > quint64(size) || (total += qint64(count)) > size)
                return fail(why, QStringLiteral("the original's pieces claim more than the file holds"));
            // Checks only where a piece starts; one that runs past the end fails in sameBytes.
            if (a.offsets[p] > quint64(size) || (tagged.size() >= 0 && b.offsets[p] > quint64(tagged.size())))
                return fail(why, QStringLiteral("picture %1 lies past the end of the file").arg(i + 1));
            if (!sameBytes(original, qint64(a.offsets[p]), tagged, qint64(b.offsets[p]), qint64(count), why))
                return false;
        }
    }
    return true;
}

} // namespace

namespace taggedpicturecheck {

Layout layoutOf(ByteSource& source)
{
    uchar head[4] = {};
    // Two bytes are enough to recognise a JPEG; a shorter or failed read gives Other.
    if (source.readAt(0, reinterpret_cast<char*>(head), 4) < 2)
        return Layout::Other;
    if (head[0] == 0xFF && head[1] == 0xD8)
        return Layout::Jpeg;
    TiffReader tiff(source);
    tiff.setRawMarks(true);
    return tiff.readHeader() ? Layout::Tiff : Layout::Other;
}

bool samePicture(ByteSource& original, ByteSource& tagged, QString* why)
{
    // Two sources that are both Other pass the kind test and reach the final failure below.
    const Layout layout = layoutOf(original);
    if (layoutOf(tagged) != layout)
        return fail(why, QStringLiteral("the tagged copy is no longer of the original's kind"));
    switch (layout) {
    case Layout::Jpeg:
        return sameJpeg(original, tagged, why);
    case Layout::Tiff:
        return sameTiff(original, tagged, why);
    case Layout::Other:
        break;
    }
    return fail(why, QStringLiteral("not a JPEG or TIFF picture"));
}

} // namespace taggedpicturecheck
