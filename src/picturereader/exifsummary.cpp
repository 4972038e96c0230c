#include "picturereader/exifsummary.h"

#include "core/nativepath.h"
#include "picturereader/exivfile.h"

#include <QFileInfo>

#include <new>

namespace {

void addTag(QJsonObject& object, const QString& entry, const Exiv2::ExifData& exifData)
{
    const QStringList parts = entry.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    try {
        const Exiv2::ExifKey key(parts.at(1).toStdString());
        const auto it = exifData.findKey(key);
        if (it == exifData.end())
            return;
        // Printing interprets the value (an exposure as "1/250 s", a flash
        // mode by name); a damaged value can make Exiv2 throw here, and then
        // only this tag is left out.
        const std::string printed = it->print(&exifData);
        object.insert(parts.at(0), QString::fromUtf8(printed.data(), int(printed.size())));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
}

} // namespace

namespace exifsummary {

QStringList panelTags()
{
    return {
        QStringLiteral("Shutter@Exif.Photo.ExposureTime"),
        QStringLiteral("fNumber@Exif.Photo.FNumber"),
        QStringLiteral("ISO@Exif.Photo.ISOSpeedRatings"),
        QStringLiteral("Date@Exif.Image.DateTime"),
        QStringLiteral("Orientation@Exif.Image.Orientation"),
        QStringLiteral("Camera@Exif.Image.Model"),
        QStringLiteral("WB@Exif.Photo.WhiteBalance"),
        QStringLiteral("EV@Exif.Photo.ExposureBiasValue"),
        QStringLiteral("Program@Exif.Photo.ExposureProgram"),
        QStringLiteral("Mode@Exif.Photo.ExposureMode"),
        QStringLiteral("Metering@Exif.Photo.MeteringMode"),
        QStringLiteral("Flash@Exif.Photo.Flash"),
        QStringLiteral("Focal@Exif.Photo.FocalLength"),
    };
}

void fill(const QString& path, const QStringList& tags, QJsonObject& object)
{
    if (!nativepath::isFile(path))
        return;
    object.insert(QStringLiteral("Image"), nativepath::displayName(QFileInfo(path).fileName()));

    // A file Exiv2 cannot read keeps just its name: the viewer still shows
    // the picture when the decoder can, and the caller's job goes on.
    const std::unique_ptr<Exiv2::Image> image = exivfile::open(path);
    if (!image)
        return;
    QJsonObject found;
    try {
        const Exiv2::ExifData& exifData = image->exifData();
        // The size of the picture as the viewer shows it: upright.
        const int orientation = exivfile::orientation(exifData);
        const bool sideways = orientation >= 5 && orientation <= 8;
        found.insert(QStringLiteral("Resolution"),
                     QStringLiteral("%1x%2")
                         .arg(sideways ? image->pixelHeight() : image->pixelWidth())
                         .arg(sideways ? image->pixelWidth() : image->pixelHeight()));
        for (const QString& entry : tags)
            addTag(found, entry, exifData);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return;
    }
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        object.insert(it.key(), it.value());
}

} // namespace exifsummary
