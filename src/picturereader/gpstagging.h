#pragma once
// GPS tags written into a picture's bytes with Exiv2, in the picture
// reader: the file is read whole and tagged in memory; the program writes
// the result beside the file and renames it in place (gpsexiftags).

#include <QDateTime>
#include <QString>

namespace cv {
class Mat;
}

namespace gpstagging {

// "d/1 m/1 s/1": whole degrees, minutes and seconds of |value|.
QString degreesMinutesSeconds(double value);

struct Position
{
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    bool hasAltitude = false;
};

// `tagged` becomes the file's bytes with the position's GPS tags and the
// UTC time `taggedAt` written in (one row of bytes); false, with the reason
// in `error`, when the file cannot be tagged. Throws only when memory runs
// out.
bool tag(const QString& path, const Position& position, const QDateTime& taggedAt, cv::Mat& tagged,
         QString* error);

} // namespace gpstagging
