#include "picturereader/exivfile.h"

#include "core/nativepath.h"
#include "picturefile/filebytes.h"
#include "picturereader/mappingarea.h"
#include "picturereader/picturefileio.h"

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
        // Exiv2 formats every complaint it has a handler for before the
        // handler sees it, on every read of such a file (a raw's strips
        // lying past what was read give one each time): with the debug log
        // off nobody reads them, so they are not made at all.
        if (!lcExiv().isDebugEnabled())
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

void setError(QString* error, const QString& why)
{
    if (error)
        *error = why;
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

// Exiv2 reads the file by name, as it reads any file: a JPEG in
// sequential reads, a TIFF-based file through a mapping of it, both through
// the reader's own access (PictureFileIo). The reader process it runs in
// bounds whatever a file makes it allocate, and a file cut short under the
// mapping ends that process, not the program.
std::unique_ptr<Exiv2::Image> openFile(const QString& path, QString* error)
{
    initialiseOnce();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::BasicIo::AutoPtr io(
            new PictureFileIo(std::string(nativepath::encode(path).constData()), MappingArea::shared()));
#pragma GCC diagnostic pop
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

std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error)
{
    return openFile(path, error);
}

std::unique_ptr<Exiv2::Image> openWhole(const QString& path, QString* error)
{
    return openWholeFile(path, error);
}

int orientation(const Exiv2::ExifData& exif)
{
    try {
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        return it == exif.end() ? 1 : orientation(*it);
    } catch (const std::exception&) {
        return 1;
    }
}

int orientation(const Exiv2::Exifdatum& tag)
{
    try {
        if (tag.count() < 1)
            return 1;
        const long value = tag.toLong(0);
        return value >= 1 && value <= 8 ? int(value) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

} // namespace exivfile
