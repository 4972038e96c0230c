#pragma once
// Which file system a folder lies on, as the kernel names it: the device
// number, the mount the folder is reached through (by the id the mount
// table gives it, which the kernel hands to a later mount once it is
// freed, and, where the kernel has one, by the id it never hands out
// again) and the folder's own inode. A folder that is itself a mount point (a card mounted at
// /media/card) still stands as a bare folder once its card is unmounted,
// on the disk beneath: only its disk tells the two apart.

#include <QString>

class FolderDisk
{
public:
    // What became of a folder since its disk was taken.
    enum class Change {
        // The same folder (the same inode) on the same disk, through the
        // same mount.
        Same,
        // The same disk mounted again (a card taken out and put back): the
        // folder is there, reached through a new mount.
        MountedAgain,
        // A disk was mounted over the folder or above it since (a card put
        // in after the folder was taken as a bare mount point).
        MountedOver,
        // Another folder at the path, on the very mount the folder was on
        // (by the id no other mount is given): the folder removed and made
        // again, nothing mounted or unmounted there.
        MadeAgain,
        // Not there, not a folder, or another disk stands in its place (the
        // disk beneath an unmounted card, another card).
        Gone,
    };

    // The folder at `path` as it is now; not there() when it is missing or
    // not a folder. Two statx calls (one for each mount id).
    static FolderDisk of(const QString& path);

    FolderDisk() = default;
    // A folder that is there, as `of` would find it.
    FolderDisk(quint64 device, quint64 mountId, quint64 inode, quint64 uniqueMountId = 0);

    bool there() const { return m_there; }
    quint64 device() const { return m_device; }
    // 0 when the kernel does not tell a folder's mount.
    quint64 mountId() const { return m_mountId; }
    // 0 when the kernel has no mount ids that are never used again.
    quint64 uniqueMountId() const { return m_uniqueMountId; }
    quint64 inode() const { return m_inode; }

    // What became of the folder taken as `before`, now found as `now`. A
    // change of disk reads the mount table (only then).
    static Change compare(const FolderDisk& before, const FolderDisk& now);

    // Whether `mount` was mounted on a folder reached through `ancestor`
    // (or through a mount that was), by this process's mount table; false
    // for the mount itself and for a mount no longer in the table.
    static bool descendsFrom(quint64 mount, quint64 ancestor);

private:
    quint64 m_device = 0;
    quint64 m_mountId = 0;
    quint64 m_uniqueMountId = 0;
    quint64 m_inode = 0;
    bool m_there = false;
};
