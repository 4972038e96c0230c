#include "picturereader/exifsummary.h"

#include "core/nativepath.h"
#include "picturereader/exivfile.h"

#include <QFileInfo>

#include <new>
#include <vector>

namespace {

// A tag the panel lists: its title, and where Exiv2 files it.
struct Wanted {
    QString title;
    Exiv2::ExifKey key;
};

// The tags asked for, parsed once per thread for as long as the same are
// asked: a key is parsed by looking its names up in Exiv2's tables, which
// took longer than finding every tag in a file. An entry that is not
// "<title>@<key>", or whose key Exiv2 does not know, is left out.
const std::vector<Wanted>& parsed(const QStringList& tags)
{
    thread_local QStringList parsedFor;
    thread_local std::vector<Wanted> wanted;
    thread_local bool done = false;
    if (done && parsedFor == tags)
        return wanted;
    std::vector<Wanted> fresh;
    for (const QString& entry : tags) {
        const QStringList parts = entry.split(QLatin1Char('@'), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        try {
            fresh.push_back({parts.at(0), Exiv2::ExifKey(parts.at(1).toStdString())});
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
        }
    }
    wanted = std::move(fresh);
    parsedFor = tags;
    done = true;
    return wanted;
}

// The first tag of the file under each key, as ExifData::findKey finds
// it, in one pass over the file's tags: a tag is matched by its number and
// directory, where findKey made each tag's name to compare it.
std::vector<const Exiv2::Exifdatum*> firstOf(const Exiv2::ExifData& exifData,
                                             const std::vector<const Exiv2::ExifKey*>& keys)
{
    std::vector<const Exiv2::Exifdatum*> found(keys.size(), nullptr);
    size_t left = keys.size();
    for (auto it = exifData.begin(); it != exifData.end() && left > 0; ++it) {
        const uint16_t tag = it->tag();
        const int ifd = it->ifdId();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!found[i] && keys[i]->tag() == tag && keys[i]->ifdId() == ifd) {
                found[i] = &*it;
                --left;
            }
        }
    }
    return found;
}

// Adds the tag as Exiv2 prints it: printing interprets the value (an
// exposure as "1/250 s", a flash mode by name); a damaged value can make
// Exiv2 throw here, and then only this tag is left out.
void addTag(QJsonObject& object, const QString& title, const Exiv2::Exifdatum* tag, const Exiv2::ExifData& exifData)
{
    if (!tag)
        return;
    try {
        const std::string printed = tag->print(&exifData);
        object.insert(title, QString::fromUtf8(printed.data(), int(printed.size())));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
}

} // namespace

namespace exifsummary {

QStringList panelTags()
{
    return {
        QStringLiteral("Shutter@Exif.Photo.ExposureTime"),
        QStringLiteral("fNumber@Exif.Photo.FNumber"),
        QStringLiteral("ISO@Exif.Photo.ISOSpeedRatings"),
        QStringLiteral("Date@Exif.Image.DateTime"),
        QStringLiteral("Orientation@Exif.Image.Orientation"),
        QStringLiteral("Camera@Exif.Image.Model"),
        QStringLiteral("WB@Exif.Photo.WhiteBalance"),
        QStringLiteral("EV@Exif.Photo.ExposureBiasValue"),
        QStringLiteral("Program@Exif.Photo.ExposureProgram"),
        QStringLiteral("Mode@Exif.Photo.ExposureMode"),
        QStringLiteral("Metering@Exif.Photo.MeteringMode"),
        QStringLiteral("Flash@Exif.Photo.Flash"),
        QStringLiteral("Focal@Exif.Photo.FocalLength"),
    };
}

void fill(const QString& path, const QStringList& tags, QJsonObject& object)
{
    if (!nativepath::isFile(path))
        return;
    object.insert(QStringLiteral("Image"), nativepath::displayName(QFileInfo(path).fileName()));

    // A file Exiv2 cannot read keeps just its name: the viewer still shows
    // the picture when the decoder can, and the caller's job goes on.
    const std::unique_ptr<Exiv2::Image> image = exivfile::open(path);
    if (!image)
        return;
    QJsonObject found;
    try {
        const Exiv2::ExifData& exifData = image->exifData();
        static const Exiv2::ExifKey orientationKey("Exif.Image.Orientation");
        const std::vector<Wanted>& wanted = parsed(tags);
        std::vector<const Exiv2::ExifKey*> keys{&orientationKey};
        for (const Wanted& w : wanted)
            keys.push_back(&w.key);
        const std::vector<const Exiv2::Exifdatum*> first = firstOf(exifData, keys);
        // The size of the picture as the viewer shows it: upright.
        const int orientation = first[0] ? exivfile::orientation(*first[0]) : 1;
        const bool sideways = orientation >= 5 && orientation <= 8;
        found.insert(QStringLiteral("Resolution"),
                     QStringLiteral("%1x%2")
                         .arg(sideways ? image->pixelHeight() : image->pixelWidth())
                         .arg(sideways ? image->pixelWidth() : image->pixelHeight()));
        for (size_t i = 0; i < wanted.size(); ++i)
            addTag(found, wanted[i].title, first[i + 1], exifData);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return;
    }
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        object.insert(it.key(), it.value());
}

} // namespace exifsummary
