#pragma once
// The few EXIF facts the viewer's panel lists, read with Exiv2 in the
// picture reader (DslrExifReader asks it for them).

#include <QJsonObject>
#include <QStringList>

namespace Exiv2 {
class ExifData;
}

namespace exifsummary {

// "<title>@<Exiv2 key>", in the order the viewer asks for them.
QStringList panelTags();

// Adds to `object` the file's name ("Image") and, when Exiv2 reads the file,
// its upright size ("Resolution") and every tag of `tags` it has, printed
// as Exiv2 interprets it. A tag Exiv2 cannot print is left out. Throws only
// when memory runs out.
void fill(const QString& path, const QStringList& tags, QJsonObject& object);

} // namespace exifsummary
