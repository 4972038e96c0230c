/*
 * Generates picture and raw fixtures and keeps a simulated card's objects, with their properties
 * in a map and their bytes in files of a temporary folder. addFile() writes the file before it
 * enters the object, and read() and view() later find it through the stored path, the first
 * copying and the second mapping it. Handles count up from 1 and are not reused, which leaves 0
 * free to report failure. objectInfo() and storageInfo() turn the same records into PTP datasets.
 * The class takes no lock, and even the const view() changes the map of mapped files, so callers
 * must keep their calls from overlapping.
 */
#include "simobjectstore.h"

#include "simwire.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

namespace lqsim {

namespace SimFixtures {

// Sizes below 16 are raised to 16, so the picture can be larger than asked for.
QByteArray jpeg(int width, int height, int seed, const QString& caption)
{
    QImage img(qMax(16, width), qMax(16, height), QImage::Format_RGB888);
    QRandomGenerator rng{quint32(seed)};
    // Smooth colour bands and a few blocks: compresses like a photograph,
    // and every seed gives a different picture.
    for (int y = 0; y < img.height(); ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            // The mask wraps the sum, so a seed moves the place where the band jumps. With seed 3
            // at width 160, column 80 gives 127 + 111 = 238 and column 120 gives 191 + 111 = 302,
            // stored as 46.
            line[3 * x] = uchar((x * 255 / img.width() + seed * 37) & 0xFF);
            line[3 * x + 1] = uchar((y * 255 / img.height() + seed * 11) & 0xFF);
            line[3 * x + 2] = uchar(((x + y) * 128 / (img.width() + img.height()) + seed * 5) & 0xFF);
        }
    }
    QPainter p(&img);
    for (int i = 0; i < 6; ++i) {
        const QColor c(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256)));
        p.fillRect(int(rng.bounded(img.width())), int(rng.bounded(img.height())), img.width() / 6, img.height() / 6, c);
    }
    // A row of squares spelling the caption's checksum in bits: text would
    // need fonts, which a core application does not have.
    if (!caption.isEmpty()) {
        const quint32 bits = qChecksum(caption.toUtf8().constData(), uint(caption.toUtf8().size()));
        const int side = qMax(2, img.width() / 40);
        for (int b = 0; b < 16; ++b)
            p.fillRect(side * (2 + b), img.height() - 3 * side, side, side, (bits >> b) & 1 ? Qt::white : Qt::black);
    }
    // The painter has to finish before the image is saved.
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 85);
    return out;
}

QByteArray raw(int size, int seed)
{
    SimWriter w;
    // "II*\0" and the offset of the first directory: enough for a file
    // manager to call it TIFF-based, which NEF and CR2 files are.
    w.bytes(QByteArray("II*\0", 4)).u32(8);
    const QByteArray preview = jpeg(160, 120, seed);
    w.u32(quint32(preview.size())).bytes(preview);
    QByteArray data = w.data();
    const int start = data.size();
    // A size smaller than the header and preview cuts nothing off: the result is then longer than
    // asked for.
    if (size > start) {
        data.resize(size);
        QRandomGenerator rng{quint32(seed) * 2654435761u};
        // Each draw fills four bytes, low byte first; the inner bound stops the last draw at the
        // end. With 6 bytes to fill, the second draw supplies only 2.
        for (int i = start; i < size; i += 4) {
            const quint32 v = rng.generate();
            for (int k = 0; k < 4 && i + k < size; ++k)
                data[i + k] = char((v >> (8 * k)) & 0xFF);
        }
    }
    return data;
}

// The orientation is only written into the tag and never applied to pixels, so a reader that
// ignores it shows red at the top left for every value.
QByteArray orientedJpeg(int width, int height, int orientation, QByteArray* thumb)
{
    QImage sensor(qMax(16, width), qMax(16, height), QImage::Format_RGB888);
    // With an odd size the right and lower parts take the extra pixel: 101 wide splits into 50 and
    // 51.
    const int w = sensor.width() / 2, h = sensor.height() / 2;
    QPainter p(&sensor);
    p.fillRect(0, 0, w, h, QColor(220, 0, 0));
    p.fillRect(w, 0, sensor.width() - w, h, QColor(0, 200, 0));
    p.fillRect(0, h, w, sensor.height() - h, QColor(0, 0, 220));
    p.fillRect(w, h, sensor.width() - w, sensor.height() - h, QColor(220, 220, 0));
    p.end();
    auto encode = [](const QImage& image) {
        QByteArray out;
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        image.save(&buf, "JPEG", 90);
        return out;
    };
    // Within 160 x 120, of the picture's own shape.
    const QByteArray small = encode(sensor.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    if (thumb)
        *thumb = small;

    // Little-endian TIFF: IFD 0 with the orientation, IFD 1 pointing at the
    // thumbnail right behind it.
    constexpr quint32 kIfd1 = 8 + 2 + 12 + 4;
    // Each directory takes 2 bytes of count, 12 per entry and 4 for the next offset. That puts IFD
    // 1 at 26 and the thumbnail at 26 + 2 + 24 + 4 = 56, counted from the TIFF header and not from
    // the Exif prefix. Another entry in either directory means changing these sums too.
    constexpr quint32 kThumbAt = kIfd1 + 2 + 2 * 12 + 4;
    SimWriter tiff;
    tiff.bytes(QByteArray("II*\0", 4)).u32(8);
    // The orientation is a 16-bit value in a four-byte field, so it comes first and two zero bytes
    // fill the rest.
    tiff.u16(1).u16(0x0112).u16(3).u32(1).u16(quint16(orientation)).u16(0).u32(kIfd1);
    tiff.u16(2).u16(0x0201).u16(4).u32(1).u32(kThumbAt).u16(0x0202).u16(4).u32(1).u32(quint32(small.size())).u32(0);
    tiff.bytes(small).zeros(8192);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff.data();
    SimWriter segment;
    // JPEG lengths are big-endian, unlike the TIFF data inside, and count their own two bytes but
    // not the marker. The field holds at most 65535, which leaves 57279 bytes for the thumbnail
    // after the prefix, directories and padding.
    segment.u16be(0xFFE1).u16be(quint16(2 + exif.size())).bytes(exif);

    const QByteArray picture = encode(sensor);
    // The segment goes right behind the two-byte start marker.
    return picture.left(2) + segment.data() + picture.mid(2);
}

} // namespace SimFixtures

SimObjectStore::SimObjectStore() = default;

void SimObjectStore::addStorage(const SimStorage& s)
{
    m_storages.append(s);
}

// Removing the card of slot 1 turns 0x00010001 into 0x00010000, and inserting it sets the low half
// to 1 again. Objects keep the storage id they were added with, so those under 0x00010001 belong
// to the card again once it is back.
void SimObjectStore::setCardPresent(quint32 physical, bool present)
{
    for (SimStorage& s : m_storages) {
        if ((s.id >> 16) == physical)
            s.id = (physical << 16) | (present ? 1u : 0u);
    }
}

// Slots without a card are listed too, with a low half of 0.
QVector<quint32> SimObjectStore::storageIds() const
{
    QVector<quint32> ids;
    for (const SimStorage& s : m_storages)
        ids.append(s.id);
    return ids;
}

// An id with a low half of 0 finds nothing even though storageIds() lists it. The pointer leads
// into m_storages, so do not hold it across addStorage().
const SimStorage* SimObjectStore::storage(quint32 id) const
{
    for (const SimStorage& s : m_storages) {
        if (s.id == id && (id & 0xFFFF) != 0)
            return &s;
    }
    return nullptr;
}

quint64 SimObjectStore::freeBytes(quint32 id) const
{
    const SimStorage* s = storage(id);
    if (!s)
        return 0;
    quint64 used = 0;
    for (const SimObject& o : m_objects) {
        if (o.storageId == id)
            used += o.size;
    }
    // addFile() does not check the capacity, so the sum can exceed it; the unsigned difference
    // would then wrap to a huge number.
    return used >= s->capacity ? 0 : s->capacity - used;
}

quint32 SimObjectStore::addFolder(quint32 storageId, quint32 parent, const QString& name)
{
    SimObject o;
    o.handle = m_nextHandle++;
    o.storageId = storageId;
    o.format = Fmt::Association;
    o.parent = parent;
    o.name = name;
    o.captured = QDateTime::currentDateTime();
    m_objects.insert(o.handle, o);
    return o.handle;
}

quint32 SimObjectStore::addFile(quint32 storageId, quint32 parent, const QString& name, const QByteArray& data,
                                quint16 format, const QByteArray& thumb, int width, int height)
{
    if (!m_dir.isValid())
        return 0;
    SimObject o;
    o.handle = m_nextHandle++;
    o.storageId = storageId;
    o.format = format;
    o.parent = parent;
    o.name = name;
    // The file on disk is named after the handle: object names come from
    // tests and must not choose a path.
    o.path = QDir(m_dir.path()).filePath(QStringLiteral("obj%1.bin").arg(o.handle));
    QFile f(o.path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return 0;
    // QFile buffers what it writes; closing passes it on before anyone opens the file by its path.
    f.close();
    o.size = quint32(data.size());
    o.captured = QDateTime::currentDateTime();
    o.thumb = thumb;
    o.width = width;
    o.height = height;
    m_objects.insert(o.handle, o);
    return o.handle;
}

// Emptying a tree has to go from the children up. False means either an unknown handle or a folder
// still in use. The protected flag is not consulted here, so a caller that honours it must test it
// first.
bool SimObjectStore::remove(quint32 handle)
{
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return false;
    if (it->isFolder()) {
        for (const SimObject& o : m_objects) {
            if (o.parent == handle)
                return false; // a folder with content stays
        }
    } else {
        // A reply still holding the mapping keeps the removed file's bytes.
        m_mapped.remove(handle);
        QFile::remove(it->path);
    }
    m_objects.erase(it);
    return true;
}

const SimObject* SimObjectStore::object(quint32 handle) const
{
    auto it = m_objects.constFind(handle);
    return it == m_objects.constEnd() ? nullptr : &it.value();
}

// A format of 0 matches every format. The map is sorted by handle, so the result is in order of
// creation.
QVector<quint32> SimObjectStore::handles(quint32 storageId, quint16 format, quint32 parent) const
{
    QVector<quint32> out;
    for (const SimObject& o : m_objects) {
        if (storageId != 0xFFFFFFFF && o.storageId != storageId)
            continue;
        if (format != 0 && o.format != format)
            continue;
        // An object in folder 5 is left out for 0xFFFFFFFF, as its parent is not 0, kept for 0 and
        // for 5, and left out for 7.
        if (parent == 0xFFFFFFFF ? o.parent != 0 : (parent != 0 && o.parent != parent))
            continue;
        out.append(o.handle);
    }
    return out;
}

QByteArray SimObjectStore::read(quint32 handle, quint64 offset, quint32 length) const
{
    const SimObject* o = object(handle);
    if (!o || o->isFolder() || offset >= o->size)
        return {};
    QFile f(o->path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(offset)))
        return {};
    // A request past the end is shortened: 50 bytes from offset 90 of a 100-byte object give 10.
    // The check of the offset above keeps the subtraction from wrapping.
    return f.read(qint64(qMin<quint64>(length, o->size - offset)));
}

// An object's file mapped in memory; closing the file (when the last
// holder lets go) unmaps it.
struct SimObjectStore::Mapped
{
    // Stays open as long as the mapping is needed, because destroying it ends the mapping that
    // bytes points into.
    QFile file;
    const uchar* bytes = nullptr;
};

// The whole file is mapped on the first call and later calls share that mapping, whatever their
// offset. The store holds it too, until remove() or its own end. `keep` must not be null.
QByteArray SimObjectStore::view(quint32 handle, quint64 offset, quint32 length, std::shared_ptr<const void>* keep) const
{
    const SimObject* o = object(handle);
    if (!o || o->isFolder() || offset >= o->size)
        return {};
    // The lookup adds an empty entry for a new handle, and the reference points into the map.
    std::shared_ptr<Mapped>& mapped = m_mapped[handle];
    if (!mapped) {
        auto opened = std::make_shared<Mapped>();
        opened->file.setFileName(o->path);
        if (opened->file.open(QIODevice::ReadOnly))
            opened->bytes = opened->file.map(0, o->size);
        // Without a mapping the empty entry is taken out again, after which `mapped` must not be
        // used. read() returns bytes of its own, so `keep` stays unset.
        if (!opened->bytes) {
            m_mapped.remove(handle);
            return read(handle, offset, length);
        }
        mapped = opened;
    }
    *keep = mapped;
    // fromRawData() does not copy, so the array and its shared copies must not be used after the
    // last holder of the mapping lets go.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(mapped->bytes + offset),
                                   int(qMin<quint64>(length, o->size - offset)));
}

// The dataset has no field names: the order and width of the writes are the format, so a field
// moved or resized shifts everything behind it.
QByteArray SimObjectStore::objectInfo(quint32 handle) const
{
    const SimObject* o = object(handle);
    if (!o)
        return {};
    const QString date = o->captured.toString(QStringLiteral("yyyyMMddThhmmss"));
    SimWriter w;
    w.u32(o->storageId).u16(o->format).u16(o->protectedObject ? 1 : 0).u32(o->size);
    w.u16(o->thumb.isEmpty() ? 0 : Fmt::Jpeg).u32(quint32(o->thumb.size()));
    w.u32(o->thumb.isEmpty() ? 0 : 160).u32(o->thumb.isEmpty() ? 0 : 120);
    w.u32(quint32(o->width)).u32(quint32(o->height)).u32(o->isFolder() ? 0 : 24);
    w.u32(o->parent).u16(o->isFolder() ? 1 : 0).u32(0).u32(0);
    // The one stored time serves as both capture and modification date, and the closing empty
    // string is the keywords field.
    w.ptpString(o->name).ptpString(date).ptpString(date).ptpString(QString());
    return w.data();
}

QByteArray SimObjectStore::storageInfo(quint32 id) const
{
    const SimStorage* s = storage(id);
    if (!s)
        return {};
    const quint64 free = freeBytes(id);
    SimWriter w;
    w.u16(0x0004 /* removable RAM */).u16(0x0002 /* DCF */).u16(s->readOnly ? 1 : 0);
    // Estimates the pictures that still fit at 4,000,000 bytes each, so 1,000,000,000 free bytes
    // give 250. The cap stays below 0xFFFFFFFF, which in PTP says that the field is not used.
    w.u64(s->capacity).u64(free).u32(quint32(qMin<quint64>(free / 4000000, 0xFFFFFFFEu)));
    w.ptpString(s->description).ptpString(s->label);
    return w.data();
}

// Works for folders as well as files and only sets the flag, which objectInfo() then reports.
bool SimObjectStore::setProtected(quint32 handle, bool protectedObject)
{
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return false;
    it->protectedObject = protectedObject;
    return true;
}

} // namespace lqsim
