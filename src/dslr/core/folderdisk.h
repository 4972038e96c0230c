#pragma once
// Which file system a folder lies on, as the kernel names it: the device
// number, the mount the folder is reached through and the folder's own
// inode. The mount is named by the id the mount table gives it, which the
// kernel hands to a later mount once it is freed, and beside it by what
// no later mount shares: the id the kernel never hands out again where it
// has one (6.8 on), else the mount's place in the table (where it is
// mounted and which folder of its file system it shows). A folder that is
// itself a mount point (a card mounted at /media/card) still stands as a
// bare folder once its card is unmounted, on the disk beneath: only its
// disk tells the two apart.

#include <QByteArray>
#include <QString>

class FolderDisk
{
public:
    // What names the mount a folder is reached through, beside the table's
    // reusable id.
    enum class MountIdentity {
        // The kernel's lasting mount id where it has one, else the mount's
        // place in the mount table.
        LastingIdWhereKnown,
        // The mount's place in the mount table, as on a kernel without the
        // lasting id, whatever this kernel has.
        TablePlace,
    };

    // What became of a folder since its disk was taken.
    enum class Change {
        // The same folder (the same inode) on the same disk, through the
        // same mount.
        Same,
        // The same disk mounted again (a card taken out and put back): the
        // folder is there, reached through a new mount.
        MountedAgain,
        // A whole file system mounted since on the folder or above it (a
        // card put in after the folder was taken as a bare mount point).
        DiskMountedOver,
        // A folder bound since on the folder or above it: the folder is
        // still there beneath, and back when the bind goes.
        FolderBoundOver,
        // Another folder at the path, on the very mount the folder was on
        // (by the lasting id, or by the same place in the mount table on
        // the same device): the folder removed and made again, nothing
        // mounted or unmounted there.
        MadeAgain,
        // Not there, not a folder, or another disk stands in its place (the
        // disk beneath an unmounted card, another card).
        Gone,
    };

    // The folder at `path` as it is now; not there() when it is missing or
    // not a folder. One statx, and a second for the lasting id while the
    // kernel may have it; the mount table is not read.
    static FolderDisk of(const QString& path,
                         MountIdentity identity = MountIdentity::LastingIdWhereKnown);

    FolderDisk() = default;
    // A folder that is there, as `of` would find it (and `withMountPlace`,
    // given a place).
    FolderDisk(quint64 device, quint64 mountId, quint64 inode, quint64 uniqueMountId = 0,
               const QByteArray& mountPoint = QByteArray(), const QByteArray& mountRoot = QByteArray());

    bool there() const { return m_there; }
    quint64 device() const { return m_device; }
    // 0 when the kernel does not tell a folder's mount.
    quint64 mountId() const { return m_mountId; }
    // 0 when the kernel has no mount ids that are never used again (or
    // they were not asked for).
    quint64 uniqueMountId() const { return m_uniqueMountId; }
    quint64 inode() const { return m_inode; }
    // Where the folder's mount is mounted and the folder of its file
    // system it shows, as the mount table writes them; empty unless taken
    // by `withMountPlace`.
    QByteArray mountPoint() const { return m_mountPoint; }
    QByteArray mountRoot() const { return m_mountRoot; }

    // The same folder with its mount's place read from the mount table,
    // when there is no lasting id to name the mount by (one read of the
    // table); as it is otherwise, or when the mount is no longer there.
    FolderDisk withMountPlace() const;

    // Whether `now` is this very folder through this very mount: what
    // `compare` answers Same for, without reading anything.
    bool isVeryFolder(const FolderDisk& now) const;

    // What became of the folder taken as `before`, now found as `now`. A
    // change of disk reads the mount table (only then).
    static Change compare(const FolderDisk& before, const FolderDisk& now);

private:
    quint64 m_device = 0;
    quint64 m_mountId = 0;
    quint64 m_uniqueMountId = 0;
    quint64 m_inode = 0;
    QByteArray m_mountPoint;
    QByteArray m_mountRoot;
    bool m_there = false;
};
