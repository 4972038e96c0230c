#pragma once
// The EXIF GPS tags of one position, written into an image file without
// putting the file at risk: a picture reader tags the file's bytes
// (gpstagging), which go into a copy beside it, which then replaces the
// original in one rename. A reader never sees a half-written file, and a
// file that can't be tagged stays byte for byte as it was.

#include "image/picturereader.h"

#include <QDateTime>
#include <QGeoCoordinate>
#include <QString>

#include <functional>

namespace gpsexiftags {

// What hands back a file's bytes with the tags written in: a picture
// reader's gpsTags when none is given.
using Tagger = std::function<PictureReader::Result(const QString& path, const QGeoCoordinate& coordinate,
                                                   const QDateTime& taggedAt)>;

// Tags the file at `path` with `coordinate` (latitude, longitude and, when
// it has one, altitude) and the UTC time `taggedAt`. False, with the reason
// in `error`, when the file was left alone. The tagged bytes replace the
// file only when they hold the same picture (taggedpicturecheck); when they
// do not, or cannot be checked, `pictureDiffers` is set.
bool writeTags(const QString& path, const QGeoCoordinate& coordinate, const QDateTime& taggedAt,
               QString* error = nullptr, const Tagger& tagger = Tagger(), bool* pictureDiffers = nullptr);

} // namespace gpsexiftags
