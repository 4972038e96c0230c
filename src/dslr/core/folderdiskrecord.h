#pragma once
// The disks the program's own folders were found on: the save folder when
// it is chosen and at start, the default image folder at start. A picture
// is written into such a folder (or one inside it) only while the folder is
// still on that disk: a save folder that was a card's mount point stands on
// the disk beneath once the card is unmounted, and pictures written there
// would hide under the card when it is back. Such a folder counts as not
// there, as a removed one does.
//
// The same card mounted again, a card put in on a folder taken while it
// was a bare mount point, and the folder removed and made again where it
// was, are the folder again (and taken anew). A folder bound over the one
// taken is written through while it is there, but the record still names
// the folder beneath, which is the folder again once the bind goes. Any
// thread.

#include "core/folderdisk.h"

#include <QHash>
#include <QMutex>
#include <QString>

class FolderDiskRecord
{
public:
    explicit FolderDiskRecord(
        FolderDisk::MountIdentity identity = FolderDisk::MountIdentity::LastingIdWhereKnown);
    FolderDiskRecord(const FolderDiskRecord&) = delete;
    FolderDiskRecord& operator=(const FolderDiskRecord&) = delete;

    // The record the program's folders are taken in.
    static FolderDiskRecord& forProcess();

    // Takes the disk `folder` is on now, in place of what was taken for it
    // before. A folder not there yet is taken when it is first found.
    void remember(const QString& folder);

    // Whether `folder` is there: a folder, and when it is or lies inside a
    // folder remembered, that folder still on the disk taken for it. One or
    // two statx of each (twice that for a folder inside one); a change of
    // disk also reads the mount table.
    bool isThere(const QString& folder);

private:
    struct Entry
    {
        // As taken: chosen, or found when it was not there before, or
        // taken anew when its disk came back in a new mount.
        FolderDisk taken;
        // A folder bound over it since, written through while it stays;
        // not there() when none.
        FolderDisk boundOver;
    };

    bool stillOnItsDisk(const QString& folder, Entry& entry);

    const FolderDisk::MountIdentity m_identity;
    QMutex m_mutex;
    // Clean absolute folder → its disk when taken.
    QHash<QString, Entry> m_entries;
};
