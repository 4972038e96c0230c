#pragma once
// The simulated camera's memory cards: storages and objects kept as real
// files in a private temporary folder, so downloads read what a test can
// compare byte for byte.

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

namespace lqsim {

namespace Fmt {
enum : quint16 {
    Undefined = 0x3000, Association = 0x3001, Jpeg = 0x3801, Tiff = 0x380D,
    NikonNef = 0x3000, CanonCr2 = 0xB103,
};
}

struct SimStorage
{
    quint32 id = 0;           // high half physical, low half logical (0: no card)
    QString description;
    QString label;
    quint64 capacity = 0;
    bool readOnly = false;
};

struct SimObject
{
    quint32 handle = 0;
    quint32 storageId = 0;
    quint16 format = 0;
    quint32 parent = 0;       // 0: root of the store
    QString name;
    QString path;             // file on disk; empty for folders
    quint32 size = 0;
    QDateTime captured;
    QByteArray thumb;         // JPEG thumbnail; empty: none
    int width = 0, height = 0;
    bool protectedObject = false;
    bool isFolder() const { return format == Fmt::Association; }
};

// Generated fixtures. Deterministic for a seed, so a test can rebuild them.
namespace SimFixtures {
QByteArray jpeg(int width, int height, int seed, const QString& caption = QString());
// A raw file: a TIFF header, a small embedded preview and pseudo-random sensor bytes.
QByteArray raw(int size, int seed);
// A picture as a camera held on its side writes it: the sensor's pixels
// stored unturned (four quadrants of distinct colours, so that any turn
// shows), an EXIF segment with the Orientation tag (1 to 8) and the EXIF
// thumbnail, which carries no tag of its own, followed by maker-note bytes
// that take the segment past the first few kilobytes. `thumb` receives the
// thumbnail as the camera sends it alone (GetThumb).
QByteArray orientedJpeg(int width, int height, int orientation, QByteArray* thumb);
}

class SimObjectStore
{
public:
    SimObjectStore();

    bool isValid() const { return m_dir.isValid(); }
    QString rootPath() const { return m_dir.path(); }

    void addStorage(const SimStorage& s);
    void setCardPresent(quint32 physical, bool present);
    QVector<quint32> storageIds() const;
    const SimStorage* storage(quint32 id) const;
    quint64 freeBytes(quint32 id) const;

    quint32 addFolder(quint32 storageId, quint32 parent, const QString& name);
    // Writes the bytes to a file and announces an object for it.
    quint32 addFile(quint32 storageId, quint32 parent, const QString& name, const QByteArray& data,
                    quint16 format, const QByteArray& thumb = QByteArray(), int width = 0, int height = 0);
    bool remove(quint32 handle);
    // A protected object is refused by DeleteObject (Access Denied).
    bool setProtected(quint32 handle, bool protectedObject);

    const SimObject* object(quint32 handle) const;
    // Object handles of a store (0xFFFFFFFF: all stores); parent 0: every
    // object, 0xFFFFFFFF: the root only, else the children of that folder.
    QVector<quint32> handles(quint32 storageId, quint16 format, quint32 parent) const;
    QByteArray read(quint32 handle, quint64 offset, quint32 length) const;
    // The same bytes without a copy: a view into the object's file mapped in
    // memory, valid while `keep` is held (even if the object goes meanwhile).
    // Empty (and `keep` unset) when read() would be.
    QByteArray view(quint32 handle, quint64 offset, quint32 length, std::shared_ptr<const void>* keep) const;
    QByteArray objectInfo(quint32 handle) const;
    QByteArray storageInfo(quint32 id) const;
    int count() const { return m_objects.size(); }

private:
    QTemporaryDir m_dir;
    QVector<SimStorage> m_storages;
    QMap<quint32, SimObject> m_objects;
    struct Mapped;
    mutable QMap<quint32, std::shared_ptr<Mapped>> m_mapped; // files mapped by view(), per handle
    quint32 m_nextHandle = 1;
};

} // namespace lqsim
