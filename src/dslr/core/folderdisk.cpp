#include "core/folderdisk.h"

#include "core/mounttable.h"

#include <QFile>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Asks statx for the mount's id that is never given to another mount
// (kernels from 6.8 on; older ones leave it out of the answer's mask).
constexpr unsigned kStatxMountIdUnique = 0x4000U;

// Whether the running kernel gave the lasting id when last asked: until it
// leaves it out once it is asked for with every look; after that, never
// again (a kernel does not learn it while it runs).
std::atomic<bool> g_kernelMayHaveLastingIds{true};

// The root a mount shows when it is a whole file system, not a bound
// folder of one.
const QByteArray kWholeFileSystem("/");

} // namespace

FolderDisk::FolderDisk(quint64 device, quint64 mountId, quint64 inode, quint64 uniqueMountId,
                       const QByteArray& mountPoint, const QByteArray& mountRoot)
    : m_device(device)
    , m_mountId(mountId)
    , m_uniqueMountId(uniqueMountId)
    , m_inode(inode)
    , m_mountPoint(mountPoint)
    , m_mountRoot(mountRoot)
    , m_there(true)
{
}

FolderDisk FolderDisk::of(const QString& path, MountIdentity identity)
{
    FolderDisk disk;
    if (path.isEmpty())
        return disk;
    const QByteArray name = QFile::encodeName(path);
    struct statx st;
    // Links are followed, as a picture written into the folder follows them.
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0)
        return disk;
    if (!S_ISDIR(st.stx_mode))
        return disk;
    disk.m_there = true;
    disk.m_device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor));
    disk.m_inode = quint64(st.stx_ino);
    disk.m_mountId = (st.stx_mask & STATX_MNT_ID) ? quint64(st.stx_mnt_id) : 0;
    if (identity != MountIdentity::LastingIdWhereKnown || !g_kernelMayHaveLastingIds.load(std::memory_order_relaxed))
        return disk;
    // The one answer holds one mount id: the table's (which the walk up
    // the mount table needs) above, the lasting one here.
    struct statx unique;
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_INO | kStatxMountIdUnique, &unique) != 0)
        return disk;
    if (!(unique.stx_mask & kStatxMountIdUnique)) {
        g_kernelMayHaveLastingIds.store(false, std::memory_order_relaxed);
        return disk;
    }
    if (unique.stx_ino == st.stx_ino)
        disk.m_uniqueMountId = quint64(unique.stx_mnt_id);
    return disk;
}

FolderDisk FolderDisk::withMountPlace() const
{
    FolderDisk placed = *this;
    if (!m_there || m_mountId == 0 || m_uniqueMountId != 0)
        return placed;
    const MountTable table = MountTable::read();
    if (const MountTable::Mount* mount = table.find(m_mountId)) {
        placed.m_mountPoint = mount->mountPoint;
        placed.m_mountRoot = mount->root;
    }
    return placed;
}

bool FolderDisk::isVeryFolder(const FolderDisk& now) const
{
    if (!m_there || !now.m_there || now.m_device != m_device || now.m_inode != m_inode)
        return false;
    // Only the very folder is the same: the kernel gives a freed mount id
    // to the next mount, so another folder of the same disk bound where the
    // first was bound comes with the same device and mount id.
    return m_mountId == 0 || now.m_mountId == 0 || now.m_mountId == m_mountId;
}

FolderDisk::Change FolderDisk::compare(const FolderDisk& before, const FolderDisk& now)
{
    if (!now.there())
        return Change::Gone;
    if (!before.there() || before.isVeryFolder(now))
        return Change::Same;
    const bool mountKnown = before.mountId() != 0 && now.mountId() != 0;
    // The very folder, through another mount: its disk was mounted again.
    if (now.device() == before.device() && now.inode() == before.inode())
        return Change::MountedAgain;
    const bool sameDevice = now.device() == before.device();
    // Another folder on the very mount, which the lasting id tells from a
    // later mount given the same id: the folder made again.
    if (sameDevice && before.uniqueMountId() != 0 && now.uniqueMountId() == before.uniqueMountId())
        return Change::MadeAgain;
    if (!mountKnown)
        return Change::Gone;
    const MountTable table = MountTable::read();
    const MountTable::Mount* mount = table.find(now.mountId());
    if (!mount)
        return Change::Gone;
    // Without the lasting id, a mount in the same place showing the same
    // folder of the same device is the same disk as the folder's: the
    // folder made again. Another folder bound where the first was bound
    // shows another root; another card is another device.
    if (sameDevice && before.uniqueMountId() == 0 && now.uniqueMountId() == 0 && !before.mountPoint().isEmpty()
        && mount->mountPoint == before.mountPoint() && mount->root == before.mountRoot())
        return Change::MadeAgain;
    // Mounted since on the folder or above it, the folder's own mount
    // still beneath: a whole file system is a card put in, anything else a
    // folder bound over.
    if (table.descendsFrom(now.mountId(), before.mountId()))
        return mount->root == kWholeFileSystem ? Change::DiskMountedOver : Change::FolderBoundOver;
    return Change::Gone;
}
