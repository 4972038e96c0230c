#include "image/exivfile.h"

#include "core/nativepath.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>

#include <exception>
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

} // namespace

namespace exivfile {

std::unique_ptr<Exiv2::Image> open(const QString& path, QString* error)
{
    initialiseOnce();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(nativepath::encode(path).toStdString());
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
