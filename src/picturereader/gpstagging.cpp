/*
 * Puts a position and a time into a picture's EXIF data and hands back the whole rewritten file as
 * one row of bytes. tag() opens the file, has setGpsTags() edit a copy of its EXIF data, sets the
 * copy back, lets Exiv2 write, and only then takes size and bytes from the image's io(). The
 * number tags hold absolute values; the Ref tags beside them carry the sign.
 */
#include "picturereader/gpstagging.h"

#include "picturereader/exivfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>

namespace {

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Replaces the tag's value, whatever type it had, by one of exactly `type`, adding the tag when it
// is missing.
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

void setGpsTags(Exiv2::ExifData& exif, const gpstagging::Position& p, const QDateTime& taggedAt)
{
    // A file that already has a GPS version keeps its version and datum.
    if (exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end()) {
        setTyped(exif, "Exif.GPSInfo.GPSVersionID", Exiv2::unsignedByte, "2 2 0 0");
        exif["Exif.GPSInfo.GPSMapDatum"] = "WGS-84";
    }
    exif["Exif.GPSInfo.GPSLatitudeRef"] = p.latitude < 0 ? "S" : "N";
    exif["Exif.GPSInfo.GPSLatitude"] = gpstagging::degreesMinutesSeconds(p.latitude).toStdString();
    exif["Exif.GPSInfo.GPSLongitudeRef"] = p.longitude < 0 ? "W" : "E";
    exif["Exif.GPSInfo.GPSLongitude"] = gpstagging::degreesMinutesSeconds(p.longitude).toStdString();
    if (p.hasAltitude) {
        // EXIF gives the reference the type BYTE; readers that check types
        // ignore it otherwise.
        setTyped(exif, "Exif.GPSInfo.GPSAltitudeRef", Exiv2::unsignedByte, p.altitude < 0 ? "1" : "0");
        char text[48];
        // Whole centimetres without the sign, the rest cut off: -12.345 gives 1234/100 with the
        // reference 1.
        std::snprintf(text, sizeof text, "%ld/100", long(std::floor(std::fabs(p.altitude * 100))));
        exif["Exif.GPSInfo.GPSAltitude"] = std::string(text);
    } else {
        // A fix without altitude: an altitude left from an earlier position
        // would not belong to this one.
        erase(exif, "Exif.GPSInfo.GPSAltitudeRef");
        erase(exif, "Exif.GPSInfo.GPSAltitude");
    }
    // Time and date must come from the same UTC moment, as the date can differ from the local one:
    // 00:30 on 7 March 2024 at UTC+2 becomes 22/1 30/1 0/1 and 2024:03:06.
    const QDateTime utc = taggedAt.toUTC();
    char text[48];
    std::snprintf(text, sizeof text, "%d/1 %d/1 %d/1", utc.time().hour(), utc.time().minute(), utc.time().second());
    exif["Exif.GPSInfo.GPSTimeStamp"] = std::string(text);
    std::snprintf(text, sizeof text, "%d:%02d:%02d", utc.date().year(), utc.date().month(), utc.date().day());
    exif["Exif.GPSInfo.GPSDateStamp"] = std::string(text);
    exif["Exif.GPSInfo.GPSProcessingMethod"] = "GPS";
}

} // namespace

namespace gpstagging {

QString degreesMinutesSeconds(double value)
{
    // Flooring keeps minutes and seconds below 60 without a carry: -33.8688 gives 33 degrees,
    // 0.8688 x 60 = 52.128, so 52 minutes, and 0.128 x 60 = 7.68, so 7 seconds.
    const double a = std::fabs(value);
    const double d = std::floor(a);
    const double m = std::floor((a - d) * 60);
    const double s = std::floor(((a - d) * 60 - m) * 60);
    return QStringLiteral("%1/1 %2/1 %3/1").arg(qint64(d)).arg(qint64(m)).arg(qint64(s));
}

bool tag(const QString& path, const Position& position, const QDateTime& taggedAt, cv::Mat& tagged, QString* error)
{
    QString why;
    const std::unique_ptr<Exiv2::Image> image = exivfile::openWhole(path, &why);
    if (!image)
        return fail(error, why);
    try {
        Exiv2::ExifData exif = image->exifData();
        setGpsTags(exif, position, taggedAt);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        const qint64 size = qint64(io.size());
        const Exiv2::byte* data = io.mmap();
        if (!data || size <= 0 || size > exivfile::WholeBytes)
            return fail(error, QStringLiteral("the tagged picture is empty or too large"));
        // WholeBytes is below INT_MAX, so the size fits the int. The bytes are copied because the
        // mapped ones go with the image on return.
        tagged.create(1, int(size), CV_8UC1);
        std::memcpy(tagged.data, data, size_t(size));
        return true;
    } catch (const std::bad_alloc&) {
        // Caught ahead of its base std::exception, so that running out of memory reaches the
        // caller.
        throw;
    } catch (const std::exception& e) {
        return fail(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(error, QStringLiteral("unknown error"));
    }
}

} // namespace gpstagging
