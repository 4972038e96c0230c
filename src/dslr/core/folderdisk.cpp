#include "core/folderdisk.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Far more mounts than any machine has; the walk up the table stops there
// whatever the table says.
constexpr int kMaxMountDepth = 4096;
// Far more than the mount table of any machine takes.
constexpr int kMaxTableBytes = 16 * 1024 * 1024;
// Asks statx for the mount's id that is never given to another mount
// (kernels from 6.8 on; older ones leave it out of the answer's mask).
constexpr unsigned kStatxMountIdUnique = 0x4000U;

// Each mount's parent, from this process's mount table: its lines begin
// "<mount id> <parent id> ...".
QHash<quint64, quint64> mountParents()
{
    QHash<quint64, quint64> parents;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return parents;
    // Read to its end: a file of /proc tells no size, so Qt would take it
    // as ended before its first line.
    QByteArray text;
    while (text.size() < kMaxTableBytes) {
        const QByteArray piece = table.read(64 * 1024);
        if (piece.isEmpty())
            break;
        text += piece;
    }
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2)
            continue;
        bool idOk = false;
        bool parentOk = false;
        const quint64 id = fields.at(0).toULongLong(&idOk);
        const quint64 parent = fields.at(1).toULongLong(&parentOk);
        if (idOk && parentOk)
            parents.insert(id, parent);
    }
    return parents;
}

} // namespace

FolderDisk::FolderDisk(quint64 device, quint64 mountId, quint64 inode, quint64 uniqueMountId)
    : m_device(device)
    , m_mountId(mountId)
    , m_uniqueMountId(uniqueMountId)
    , m_inode(inode)
    , m_there(true)
{
}

FolderDisk FolderDisk::of(const QString& path)
{
    FolderDisk disk;
    if (path.isEmpty())
        return disk;
    struct statx st;
    // Links are followed, as a picture written into the folder follows them.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0)
        return disk;
    if (!S_ISDIR(st.stx_mode))
        return disk;
    disk.m_there = true;
    disk.m_device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor));
    disk.m_inode = quint64(st.stx_ino);
    disk.m_mountId = (st.stx_mask & STATX_MNT_ID) ? quint64(st.stx_mnt_id) : 0;
    // The one answer holds one mount id: the table's (which the walk up
    // the mount table needs) above, the lasting one here.
    struct statx unique;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | kStatxMountIdUnique, &unique) == 0
        && (unique.stx_mask & kStatxMountIdUnique) && unique.stx_ino == st.stx_ino)
        disk.m_uniqueMountId = quint64(unique.stx_mnt_id);
    return disk;
}

bool FolderDisk::descendsFrom(quint64 mount, quint64 ancestor)
{
    if (mount == 0 || ancestor == 0 || mount == ancestor)
        return false;
    const QHash<quint64, quint64> parents = mountParents();
    if (!parents.contains(ancestor))
        return false;
    quint64 at = mount;
    for (int depth = 0; depth < kMaxMountDepth; ++depth) {
        const auto parent = parents.constFind(at);
        // The root of the table is its own parent, or has one outside the
        // namespace.
        if (parent == parents.constEnd() || parent.value() == at)
            return false;
        if (parent.value() == ancestor)
            return true;
        at = parent.value();
    }
    return false;
}

FolderDisk::Change FolderDisk::compare(const FolderDisk& before, const FolderDisk& now)
{
    if (!now.there())
        return Change::Gone;
    if (!before.there())
        return Change::Same;
    const bool mountKnown = before.mountId() != 0 && now.mountId() != 0;
    // Only the very folder is the same: the kernel gives a freed mount id
    // to the next mount, so another folder of the same disk bound where the
    // first was bound comes with the same device and mount id.
    if (now.device() == before.device() && now.inode() == before.inode()) {
        if (!mountKnown || now.mountId() == before.mountId())
            return Change::Same;
        // The very folder, through another mount: its disk was mounted
        // again.
        return Change::MountedAgain;
    }
    // Another folder on the very mount, which only the lasting id tells
    // from a later mount given the same id: the folder made again. Without
    // that id the two cannot be told apart, and the folder counts as gone.
    if (now.device() == before.device() && before.uniqueMountId() != 0
        && now.uniqueMountId() == before.uniqueMountId())
        return Change::MadeAgain;
    // A disk mounted since on the folder or above it: the user put a card
    // in. The disk the folder was on is then still mounted beneath.
    if (mountKnown && descendsFrom(now.mountId(), before.mountId()))
        return Change::MountedOver;
    return Change::Gone;
}
