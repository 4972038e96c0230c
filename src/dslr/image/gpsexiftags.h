#pragma once
// The EXIF GPS tags of one position, written into an image file without
// putting the file at risk: a picture reader tags the file's bytes
// (gpstagging), which go into a copy beside it, which then replaces the
// original in one rename. A reader never sees a half-written file, and a
// file that can't be tagged stays byte for byte as it was.

#include <QDateTime>
#include <QGeoCoordinate>
#include <QString>

namespace gpsexiftags {

// Tags the file at `path` with `coordinate` (latitude, longitude and, when
// it has one, altitude) and the UTC time `taggedAt`. False, with the reason
// in `error`, when the file was left alone.
bool writeTags(const QString& path, const QGeoCoordinate& coordinate, const QDateTime& taggedAt,
               QString* error = nullptr);

} // namespace gpsexiftags
