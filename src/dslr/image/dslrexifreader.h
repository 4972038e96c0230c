#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

namespace Exiv2 {
class ExifData;
}

// Reads the few EXIF facts that the image viewer lists, and the file's name
// and pixel size, into one JSON object of strings that travels as the binary
// form of a Qt JSON document. A reader lives for one call; readExif is what
// callers use, from any thread.
class DslrExifReader : public QObject
{
    Q_OBJECT

public:
    explicit DslrExifReader(QObject* parent = nullptr);

    // The EXIF object of the file at `path` as binary JSON: empty for a path
    // without a file, only "Image" for a file Exiv2 cannot read.
    static QByteArray readExif(const QString& path);

    void fillExifObject(const QString& path, QJsonObject& object);
    void addExifTag(QJsonObject& object, const QString& entry, const Exiv2::ExifData& exifData);
    void insertValue(QJsonObject& object, const QString& title, const QString& value);

    // "<title>@<Exiv2 key>", in the order the viewer asks for them.
    QStringList tagList;
};
