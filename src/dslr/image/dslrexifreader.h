#pragma once

#include "image/readstop.h"

#include <QByteArray>
#include <QObject>

#include <memory>

// Reads the few EXIF facts that the image viewer lists (exifsummary), and
// the file's name and pixel size, into one JSON object of strings that
// travels as the binary form of a Qt JSON document. The file is parsed in a
// picture reader (PictureReaderPool); readExif is what callers use, from
// any thread.
class DslrExifReader : public QObject
{
    Q_OBJECT

public:
    explicit DslrExifReader(QObject* parent = nullptr);

    // The EXIF object of the file at `path` as binary JSON: empty for a path
    // without a file, only "Image" for a file Exiv2 cannot read (or that the
    // reader could not finish, or `stop` called the read off).
    static QByteArray readExif(const QString& path, const std::shared_ptr<ReadStop>& stop = {});
};
