#include "image/gpsexiftags.h"

#include "core/diskflush.h"
#include "image/dslrimageobject.h"
#include "image/exivfile.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace {

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

void setTyped(Exiv2::ExifData& exif, const char* key, Exiv2::TypeId type, const std::string& text)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
#pragma GCC diagnostic pop
    value->read(text);
    exif[key].setValue(value.get());
}

void erase(Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end())
        exif.erase(it);
}

bool writeCopy(const QString& copy, const Exiv2::byte* data, qint64 size, QFileDevice::Permissions permissions,
               QString* error)
{
    QFile file(copy);
    if (!data || size <= 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), size) != size || !file.flush()
        || !file.setPermissions(permissions))
        return fail(error, QStringLiteral("cannot write the tagged copy: %1").arg(file.errorString()));
    return true;
}

void setGpsTags(Exiv2::ExifData& exif, const QGeoCoordinate& c, const QDateTime& taggedAt)
{
    // A file that already has a GPS version keeps its version and datum.
    if (exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end()) {
        setTyped(exif, "Exif.GPSInfo.GPSVersionID", Exiv2::unsignedByte, "2 2 0 0");
        exif["Exif.GPSInfo.GPSMapDatum"] = "WGS-84";
    }
    exif["Exif.GPSInfo.GPSLatitudeRef"] = c.latitude() < 0 ? "S" : "N";
    exif["Exif.GPSInfo.GPSLatitude"] = gpsexiftags::degreesMinutesSeconds(c.latitude()).toStdString();
    exif["Exif.GPSInfo.GPSLongitudeRef"] = c.longitude() < 0 ? "W" : "E";
    exif["Exif.GPSInfo.GPSLongitude"] = gpsexiftags::degreesMinutesSeconds(c.longitude()).toStdString();
    if (c.type() == QGeoCoordinate::Coordinate3D) {
        // EXIF gives the reference the type BYTE; readers that check types
        // ignore it otherwise.
        setTyped(exif, "Exif.GPSInfo.GPSAltitudeRef", Exiv2::unsignedByte, c.altitude() < 0 ? "1" : "0");
        char text[48];
        std::snprintf(text, sizeof text, "%ld/100", long(std::floor(std::fabs(c.altitude() * 100))));
        exif["Exif.GPSInfo.GPSAltitude"] = std::string(text);
    } else {
        // A fix without altitude: an altitude left from an earlier position
        // would not belong to this one.
        erase(exif, "Exif.GPSInfo.GPSAltitudeRef");
        erase(exif, "Exif.GPSInfo.GPSAltitude");
    }
    const QDateTime utc = taggedAt.toUTC();
    char text[48];
    std::snprintf(text, sizeof text, "%d/1 %d/1 %d/1", utc.time().hour(), utc.time().minute(), utc.time().second());
    exif["Exif.GPSInfo.GPSTimeStamp"] = std::string(text);
    std::snprintf(text, sizeof text, "%d:%02d:%02d", utc.date().year(), utc.date().month(), utc.date().day());
    exif["Exif.GPSInfo.GPSDateStamp"] = std::string(text);
    exif["Exif.GPSInfo.GPSProcessingMethod"] = "GPS";
}

} // namespace

namespace gpsexiftags {

QString degreesMinutesSeconds(double value)
{
    const double a = std::fabs(value);
    const double d = std::floor(a);
    const double m = std::floor((a - d) * 60);
    const double s = std::floor(((a - d) * 60 - m) * 60);
    return QStringLiteral("%1/1 %2/1 %3/1").arg(qint64(d)).arg(qint64(m)).arg(qint64(s));
}

bool writeTags(const QString& path, const QGeoCoordinate& coordinate, const QDateTime& taggedAt, QString* error)
{
    if (!coordinate.isValid())
        return fail(error, QStringLiteral("no valid position"));
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(error, QStringLiteral("no such file"));
    // Exiv2 can't write the tags into movies safely.
    if (DslrImageObject::isMovieExtension(info.suffix().toLower()))
        return fail(error, QStringLiteral("movies are not tagged"));

    // The picture is read whole and tagged in memory (a file mapped while
    // another program cuts it short would end the program); the tagged bytes
    // go into a copy beside it, which keeps the original's permissions and,
    // by its extension, stays out of the image folders' listings while it
    // exists.
    const QString copy = path + QStringLiteral(".lqgps.tmp");
    QFile::remove(copy);
    QString why;
    const std::unique_ptr<Exiv2::Image> image = exivfile::openWhole(path, &why);
    if (!image)
        return fail(error, why);
    bool written = false;
    try {
        Exiv2::ExifData exif = image->exifData();
        setGpsTags(exif, coordinate, taggedAt);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& tagged = image->io();
        written = writeCopy(copy, tagged.mmap(), qint64(tagged.size()), info.permissions(), &why);
    } catch (const std::exception& e) {
        why = QString::fromLocal8Bit(e.what());
    } catch (...) {
        why = QStringLiteral("unknown error");
    }
    // The tagged copy takes the picture's name: its data reaches the disk
    // first, or a power cut could leave the name over no picture at all.
    if (written && !diskflush::fileData(copy, &why)) {
        written = false;
        why = QStringLiteral("the tagged copy could not be written: %1").arg(why);
    }
    if (written && std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
        written = false;
        why = QStringLiteral("cannot replace the file");
    }
    if (written)
        diskflush::folderEntries(info.absolutePath());
    if (!written) {
        QFile::remove(copy);
        return fail(error, why);
    }
    return true;
}

} // namespace gpsexiftags
