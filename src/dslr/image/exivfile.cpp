#include "image/exivfile.h"

#include "image/bytesource.h"
#include "image/filebytes.h"
#include "image/jpegsegments.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>

#include <exception>
#include <new>
#include <mutex>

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
        Exiv2::XmpParser::initialize();
    });
}

std::unique_ptr<Exiv2::Image> openInMemory(const QString& path, qint64 limit, bool whole, QString* error,
                                           bool* more)
{
    initialiseOnce();
    if (more)
        *more = false;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // The pieces go straight into Exiv2's own buffer, which grows as
        // they come: the file is held once.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo);
        bool walking = !whole, ended = false;
        const filebytes::Extent extent = filebytes::read(path, limit, [&](const char* data, qint64 size) {
            if (io->write(reinterpret_cast<const Exiv2::byte*>(data), long(size)) != long(size))
                throw std::bad_alloc();
            if (!walking)
                return true;
            const qint64 end = exivfile::jpegMetadataEnd(io->mmap(), qint64(io->size()));
            walking = end == -1;
            ended = end >= 0;
            return !ended;
        }, error);
        if (extent == filebytes::Extent::Failed)
            return nullptr;
        if (extent == filebytes::Extent::Head && whole) {
            if (error)
                *error = QStringLiteral("file too large");
            return nullptr;
        }
        if (more)
            *more = extent == filebytes::Extent::Head && !ended;
        Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(io);
#pragma GCC diagnostic pop
        std::unique_ptr<Exiv2::Image> image(opened.release());
        if (!image) {
            if (error)
                *error = QStringLiteral("not an image file");
            return nullptr;
        }
        image->readMetadata();
        return image;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        if (error)
            *error = QStringLiteral("unknown error");
    }
    return nullptr;
}

} // namespace

namespace exivfile {

std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error, qint64 limit, bool* more)
{
    return openInMemory(path, qMin(limit, HeadBytes), false, error, more);
}

std::unique_ptr<Exiv2::Image> openWhole(const QString& path, QString* error)
{
    return openInMemory(path, WholeBytes, true, error, nullptr);
}

qint64 jpegMetadataEnd(const uchar* data, qint64 size)
{
    if (size < 2)
        return -1;
    MemorySource source(data, size);
    JpegSegments jpeg(source);
    JpegSegment segment;
    bool scan = false;
    while (jpeg.next(&segment))
        scan = segment.marker == 0xDA;
    switch (jpeg.stop()) {
    case JpegSegments::Stop::StartOfScan:
        // The scan's header is the metadata's last part.
        return scan && jpeg.isWhole(segment) ? jpeg.position() : -1;
    case JpegSegments::Stop::EndOfImage:
        return jpeg.position();
    case JpegSegments::Stop::CutShort:
        return -1;
    default:
        return -2;
    }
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
