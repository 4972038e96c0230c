#include "core/folderdisk.h"

#include "core/mounttable.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Asks statx for the mount's id that is never given to another mount
// (kernels from 6.8 on; older ones leave it out of the answer's mask).
constexpr unsigned kStatxMountIdUnique = 0x4000U;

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
    return MountTable::read().descendsFrom(mount, ancestor);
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
