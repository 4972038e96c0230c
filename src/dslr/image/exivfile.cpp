#include "image/exivfile.h"

#include "image/bytesource.h"
#include "image/filebytes.h"
#include "image/filesource.h"
#include "image/jpegsegments.h"
#include "image/metadataranges.h"
#include "image/partialfilecopy.h"
#include "image/pngchunks.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>

#include <cstring>
#include <exception>
#include <new>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcExiv, "lq.image.exiv")

namespace {

// Exiv2 writes its complaints about damaged files to stderr; the callers
// report the failure themselves, so the details belong in the debug log.
void logHandler(int level, const char* message)
{
    if (level >= Exiv2::LogMsg::warn)
        qCDebug(lcExiv) << "exiv2:" << QByteArray(message).trimmed();
}

// The XMP parser keeps process-wide state that must be set up once before
// several threads read files.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(logHandler);
        // Exiv2 formats every complaint it has a handler for before the
        // handler sees it, on every read of such a file (a raw's strips
        // lying past what was read give one each time): with the debug log
        // off nobody reads them, so they are not made at all.
        if (!lcExiv().isDebugEnabled())
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Bytes a directory points to before Exiv2 reads them: the start of every
// preview, so that Exiv2 can tell its kind and size, and the whole of a
// small one (a thumbnail), which Exiv2 copies out while it reads the
// directories.
constexpr qint64 PreviewStartBytes = 64 * 1024;
constexpr qint64 SmallPreviewBytes = 256 * 1024;
// What Exiv2 adds to a preview's strips to make a TIFF of them, at most.
constexpr qint64 TiffWrapperBytes = 64 * 1024;

void setError(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

// The file's source, its partial copy and where its directories point.
struct CopyHolder
{
    FileSource source;
    PartialFileCopy copy;
    metadataranges::Ranges ranges;
};

// Holds the copy for CopyIo: a base class is made before the members of the
// class deriving from it, so the copy is there when the MemIo over it is
// made.
struct CopyOwner
{
    explicit CopyOwner(std::unique_ptr<CopyHolder> h)
        : holder(std::move(h))
    {
    }
    std::unique_ptr<CopyHolder> holder;
};

// Exiv2's memory reader over a partial copy of the file, which it owns: the
// copy lives as long as the image that reads it.
class CopyIo : private CopyOwner, public Exiv2::MemIo
{
public:
    explicit CopyIo(std::unique_ptr<CopyHolder> h)
        : CopyOwner(std::move(h))
        , Exiv2::MemIo(holder->copy.data(), long(holder->copy.size()))
    {
    }

    CopyHolder& parts() { return *holder; }
};

bool fill(CopyHolder& h, const metadataranges::Range& r, QString* error)
{
    if (h.copy.fill(r.offset, r.length, error))
        return true;
    if (!h.source.errorString().isEmpty())
        setError(error, h.source.errorString());
    return false;
}

// What a TIFF-based file's directories point to, with the entries and
// directories left out handed empty. The copy reaches as far as the
// furthest byte read, so Exiv2 takes anything past it as lying past the
// file.
bool fillCopy(CopyHolder& h, exivfile::Reading reading, QString* error)
{
    if (!h.copy.create(&h.source, h.ranges.extent, exivfile::MetadataBytes + exivfile::PreviewBytes, error))
        return false;
    for (const metadataranges::Range& r : qAsConst(h.ranges.structure)) {
        if (!fill(h, r, error))
            return false;
    }
    if (reading == exivfile::Reading::Previews) {
        for (const metadataranges::Picture& p : qAsConst(h.ranges.pictures)) {
            if (p.bytes > exivfile::PreviewBytes || p.pieces.isEmpty())
                continue;
            const metadataranges::Range& first = p.pieces.first();
            const QVector<metadataranges::Range> wanted = p.bytes <= SmallPreviewBytes
                ? p.pieces
                : QVector<metadataranges::Range>{{first.offset, qMin(first.length, PreviewStartBytes)}};
            for (const metadataranges::Range& r : wanted) {
                if (!fill(h, r, error))
                    return false;
            }
        }
        // Exiv2 copies each preview whole while it lists them: the pages
        // never read are handed as zeros without a fault apiece. Strips
        // lying close together go in one call.
        for (const metadataranges::Picture& p : qAsConst(h.ranges.pictures)) {
            qint64 from = 0, to = -1;
            for (const metadataranges::Range& r : p.pieces) {
                if (to >= 0 && r.offset >= from && r.offset <= to + PreviewStartBytes) {
                    to = qMax(to, r.offset + r.length);
                    continue;
                }
                if (to >= 0)
                    h.copy.mapZeros(from, to - from);
                from = r.offset;
                to = r.offset + r.length;
            }
            if (to >= 0)
                h.copy.mapZeros(from, to - from);
        }
    }
    for (const metadataranges::Range& r : qAsConst(h.ranges.emptied))
        h.copy.clear(r.offset, r.length);
    return true;
}

// What a TIFF-based file may hand Exiv2.
metadataranges::Limits exivLimits()
{
    metadataranges::Limits limits;
    limits.valueBytes = exivfile::MetadataBytes;
    limits.chargeBytes = exivfile::ExivBytes;
    limits.pictureBytes = exivfile::PreviewBytes;
    return limits;
}

bool startsWith(const char* data, qint64 length, const char* prefix, int prefixLength)
{
    return length >= prefixLength && std::memcmp(data, prefix, size_t(prefixLength)) == 0;
}

// The segments of a JPEG's head Exiv2 makes metadata of, charged as the
// same values in a TIFF-based file are: the EXIF segment walked as one
// (entries past the budget handed empty), the XMP packet, and every
// Photoshop (IPTC) and colour profile segment, which Exiv2 joins however
// many there are. A segment past the budget is handed with its bytes
// zeroed, which Exiv2 takes for a segment it does not know.
void keepToBudget(QByteArray& head, const std::vector<JpegSegment>& segments)
{
    constexpr quint16 XmpTag = 700, IptcTag = 33723;
    qint64 charged = 0;
    bool exif = false, xmp = false;
    for (const JpegSegment& s : segments) {
        if (s.end() > head.size())
            break;
        char* data = head.data() + s.dataOffset;
        const qint64 length = s.dataLength;
        if (s.marker == 0xe1 && !exif && startsWith(data, length, "Exif\0\0", 6)) {
            exif = true;
            MemorySource tiff(data + 6, length - 6);
            metadataranges::Limits limits = exivLimits();
            limits.chargeBytes -= charged;
            metadataranges::Ranges ranges;
            if (metadataranges::collect(tiff, limits, ranges)) {
                for (const metadataranges::Range& r : qAsConst(ranges.emptied)) {
                    if (r.offset >= 0 && r.offset + r.length <= length - 6)
                        std::memset(data + 6 + r.offset, 0, size_t(r.length));
                }
                charged += ranges.charged;
            }
            continue;
        }
        qint64 cost = 0;
        if (s.marker == 0xe1 && !xmp && startsWith(data, length, "http://ns.adobe.com/xap/1.0/\0", 29)) {
            xmp = true;
            cost = metadataranges::charge(XmpTag, false, quint64(length));
        } else if (s.marker == 0xed && startsWith(data, length, "Photoshop 3.0\0", 14)) {
            cost = metadataranges::charge(IptcTag, false, quint64(length));
        } else if (s.marker == 0xe2 && startsWith(data, length, "ICC_PROFILE\0", 12)) {
            cost = metadataranges::charge(0, false, quint64(length));
        } else {
            continue;
        }
        if (cost > exivfile::ExivBytes - charged)
            std::memset(data, 0, size_t(length));
        else
            charged += cost;
    }
}

// A JPEG's segments up to its first scan (Exiv2 reads no further), the walk
// reading a marker and a length at a time and skipping every segment's data.
bool readJpegHead(FileSource& source, Exiv2::MemIo& io, QString* error)
{
    JpegSegments jpeg(source);
    JpegSegment segment;
    std::vector<JpegSegment> segments;
    while (jpeg.next(&segment)) {
        segments.push_back(segment);
        if (jpeg.position() > exivfile::MetadataBytes)
            break;
    }
    if (jpeg.stop() == JpegSegments::Stop::ReadError) {
        setError(error, source.errorString());
        return false;
    }
    // Cut short or damaged: what the walk passed, for Exiv2 to make out what
    // it can.
    const qint64 end = qMin(jpeg.position(), exivfile::MetadataBytes);
    QByteArray head(int(qMax<qint64>(end, 0)), Qt::Uninitialized);
    const qint64 got = source.readAt(0, head.data(), head.size());
    if (got < 0) {
        setError(error, source.errorString());
        return false;
    }
    head.truncate(int(got));
    keepToBudget(head, segments);
    return io.write(reinterpret_cast<const Exiv2::byte*>(head.constData()), long(got)) == long(got);
}

// Of a PNG, its chunks but the pixels' (Exiv2 reads the others, wherever
// they lie); of any other file, its first MetadataBytes. Exiv2 is handed
// just the bytes read: nothing past them reads as the file's.
bool readHead(FileSource& source, Exiv2::MemIo& io, QString* error)
{
    QByteArray head;
    if (!pngchunks::readMetadata(source, exivfile::MetadataBytes, &head)) {
        const qint64 size = source.size() < 0 ? exivfile::MetadataBytes : qMin(source.size(), exivfile::MetadataBytes);
        head = QByteArray(int(size), Qt::Uninitialized);
        const qint64 got = source.readAt(0, head.data(), head.size());
        if (got < 0) {
            setError(error, source.errorString());
            return false;
        }
        head.truncate(int(got));
    }
    return io.write(reinterpret_cast<const Exiv2::byte*>(head.constData()), long(head.size())) == long(head.size());
}

// Exiv2's image over `io`, its metadata read; null ("not an image file")
// when Exiv2 knows no such format. Exiv2 reports a damaged file by
// throwing: the callers catch it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::unique_ptr<Exiv2::Image> readMetadata(Exiv2::BasicIo::AutoPtr& io, QString* error)
{
    Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(io);
    std::unique_ptr<Exiv2::Image> image(opened.release());
    if (!image) {
        setError(error, QStringLiteral("not an image file"));
        return nullptr;
    }
    image->readMetadata();
    return image;
}
#pragma GCC diagnostic pop

std::unique_ptr<Exiv2::Image> openFile(const QString& path, exivfile::Reading reading, QString* error)
{
    initialiseOnce();
    try {
        auto holder = std::make_unique<CopyHolder>();
        if (!holder->source.open(path, error))
            return nullptr;
        uchar magic[2] = {};
        const qint64 got = holder->source.readAt(0, reinterpret_cast<char*>(magic), 2);
        if (got < 0) {
            setError(error, holder->source.errorString());
            return nullptr;
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::BasicIo::AutoPtr io;
#pragma GCC diagnostic pop
        if (got == 2 && magic[0] == 0xff && magic[1] == 0xd8) {
            auto* memory = new Exiv2::MemIo;
            io.reset(memory);
            if (!readJpegHead(holder->source, *memory, error))
                return nullptr;
        } else if (metadataranges::collect(holder->source, exivLimits(), holder->ranges)) {
            if (!fillCopy(*holder, reading, error))
                return nullptr;
            io.reset(new CopyIo(std::move(holder)));
        } else {
            auto* memory = new Exiv2::MemIo;
            io.reset(memory);
            if (!readHead(holder->source, *memory, error))
                return nullptr;
        }
        return readMetadata(io, error);
    } catch (const std::exception& e) {
        setError(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        setError(error, QStringLiteral("unknown error"));
    }
    return nullptr;
}

// The whole file, to be written back.
std::unique_ptr<Exiv2::Image> openWholeFile(const QString& path, QString* error)
{
    initialiseOnce();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // The pieces go straight into Exiv2's own buffer, which grows as
        // they come: the file is held once.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo);
        // A file too large is refused by its size before any of it is read.
        if (!filebytes::readWhole(path, exivfile::WholeBytes, [&](const char* data, qint64 size) {
                if (io->write(reinterpret_cast<const Exiv2::byte*>(data), long(size)) != long(size))
                    throw std::bad_alloc();
                return true;
            }, error))
            return nullptr;
#pragma GCC diagnostic pop
        return readMetadata(io, error);
    } catch (const std::exception& e) {
        setError(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        setError(error, QStringLiteral("unknown error"));
    }
    return nullptr;
}

} // namespace

namespace exivfile {

std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error, Reading reading)
{
    return openFile(path, reading, error);
}

bool fillPreview(Exiv2::Image& image, const Exiv2::PreviewProperties& preview, QString* error)
{
    const qint64 bytes = qint64(preview.size_);
    // Exiv2 gives a preview held as strips as a TIFF it makes of them: a
    // header and a directory beside the strips' bytes.
    const bool strips = preview.mimeType_ == "image/tiff";
    auto* io = dynamic_cast<CopyIo*>(&image.io());
    // Not a partial copy: the bytes read are all there is.
    if (!io)
        return true;
    if (bytes > PreviewBytes) {
        setError(error, QStringLiteral("preview of %1 bytes").arg(bytes));
        return false;
    }
    CopyHolder& parts = io->parts();
    bool found = false, filled = false;
    for (const metadataranges::Picture& p : qAsConst(parts.ranges.pictures)) {
        if (strips ? p.bytes >= bytes || bytes - p.bytes > TiffWrapperBytes : p.bytes != bytes)
            continue;
        found = true;
        for (const metadataranges::Range& r : p.pieces) {
            if (parts.copy.isFilled(r.offset, r.length))
                continue;
            if (!fill(parts, r, error))
                return false;
            filled = true;
        }
    }
    // A preview none of the directories walked points to: its bytes may
    // never have been read, and zeros are no picture.
    if (!found) {
        setError(error, QStringLiteral("preview of %1 bytes lies where nothing was read").arg(bytes));
        return false;
    }
    // Exiv2 copies some previews out while it reads the directories: read
    // again, they take the bytes now there.
    try {
        if (filled)
            image.readMetadata();
    } catch (const std::exception& e) {
        setError(error, QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

std::unique_ptr<Exiv2::Image> openWhole(const QString& path, QString* error)
{
    return openWholeFile(path, error);
}

int orientation(const Exiv2::ExifData& exif)
{
    try {
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() < 1)
            return 1;
        const long value = it->toLong(0);
        return value >= 1 && value <= 8 ? int(value) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

} // namespace exivfile
