/*
 * One static call takes a path to binary JSON: a pooled reader extracts the facts, they are
 * decoded to add the file's name, and the whole is encoded again.
 */
#include "image/dslrexifreader.h"

#include "core/nativepath.h"
#include "image/picturereaderpool.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

DslrExifReader::DslrExifReader(QObject* parent)
    : QObject(parent)
{
}

QByteArray DslrExifReader::readExif(const QString& path, const std::shared_ptr<ReadStop>& stop)
{
    QJsonObject object;
    if (!path.isEmpty() && nativepath::isFile(path)) {
        const auto read = [&path](PictureReader& reader) { return reader.exif(path); };
        const PictureReader::Result facts = PictureReaderPool::shared().with(stop, read);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // A failed read leaves the object empty, so the insert below yields the name alone; after
        // a good read it replaces any "Image" the reader sent.
        if (facts.ok())
            object = QJsonDocument::fromBinaryData(facts.data).object();
#pragma GCC diagnostic pop
        // The name is the program's own: a file the reader could not finish
        // keeps it, and the viewer still shows it.
        object.insert(QStringLiteral("Image"), nativepath::displayName(QFileInfo(path).fileName()));
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return QJsonDocument(object).toBinaryData();
#pragma GCC diagnostic pop
}
