#include "image/gpsexiftags.h"

#include "core/diskflush.h"
#include "image/dslrimageobject.h"
#include "picturefile/filesource.h"
#include "image/picturereaderpool.h"
#include "image/taggedpicturecheck.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool writeCopy(const QString& copy, const uchar* data, qint64 size, QFileDevice::Permissions permissions,
               QString* error)
{
    QFile file(copy);
    if (!data || size <= 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), size) != size || !file.flush()
        || !file.setPermissions(permissions))
        return fail(error, QStringLiteral("cannot write the tagged copy: %1").arg(file.errorString()));
    return true;
}

// The tagged bytes hold the picture the file at `path` holds.
bool samePicture(const QString& path, const cv::Mat& tagged, QString* why)
{
    FileSource original;
    QString wrong;
    if (!original.open(path, &wrong)) {
        *why = QStringLiteral("the original cannot be read to check the tagged copy: %1").arg(wrong);
        return false;
    }
    MemorySource copy(tagged.data, qint64(tagged.total()));
    if (taggedpicturecheck::samePicture(original, copy, &wrong))
        return true;
    *why = QStringLiteral("the tagged copy does not hold the same picture (%1); the original is kept").arg(wrong);
    return false;
}

PictureReader::Result readerTags(const QString& path, const QGeoCoordinate& coordinate, const QDateTime& taggedAt)
{
    return PictureReaderPool::shared().with([&](PictureReader& reader) {
        return reader.gpsTags(path, coordinate.latitude(), coordinate.longitude(), coordinate.altitude(),
                              coordinate.type() == QGeoCoordinate::Coordinate3D, taggedAt);
    });
}

} // namespace

namespace gpsexiftags {

bool writeTags(const QString& path, const QGeoCoordinate& coordinate, const QDateTime& taggedAt, QString* error,
               const Tagger& tagger, bool* pictureDiffers)
{
    if (pictureDiffers)
        *pictureDiffers = false;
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
    const PictureReader::Result tagged = tagger ? tagger(path, coordinate, taggedAt)
                                                : readerTags(path, coordinate, taggedAt);
    // A file the reader refused says why in the reader's words; a limit or
    // a reader that ended, in the plain sentence.
    QString why = tagged.failure == PictureReader::Failure::Refused ? tagged.error : tagged.words;
    // Only metadata may change: bytes that carry another picture (a writer
    // fault on an odd file, a reader gone wrong) never take its place.
    const bool same = tagged.ok() && samePicture(path, tagged.picture, &why);
    if (tagged.ok() && !same && pictureDiffers)
        *pictureDiffers = true;
    const bool written = same
                         && writeCopy(copy, tagged.picture.data, qint64(tagged.picture.total()), info.permissions(), &why);
    // The tagged copy takes the picture's name: its data reaches the disk
    // first, or a power cut could leave the name over no picture at all.
    bool replaced = written;
    if (replaced && !diskflush::fileData(copy, &why)) {
        replaced = false;
        why = QStringLiteral("the tagged copy could not be written: %1").arg(why);
    }
    if (replaced && std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
        replaced = false;
        why = QStringLiteral("cannot replace the file");
    }
    if (replaced)
        diskflush::folderEntries(info.absolutePath());
    if (!replaced) {
        QFile::remove(copy);
        return fail(error, why);
    }
    return true;
}

} // namespace gpsexiftags
