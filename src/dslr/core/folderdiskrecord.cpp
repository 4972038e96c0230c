#include "core/folderdiskrecord.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderDisk, "lq.core.folderdisk")

namespace {

QString key(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

} // namespace

FolderDiskRecord::FolderDiskRecord(FolderDisk::MountIdentity identity)
    : m_identity(identity)
{
}

FolderDiskRecord& FolderDiskRecord::forProcess()
{
    static FolderDiskRecord record;
    return record;
}

// Whether the remembered folder `folder` is still on its disk, taking it
// anew when it was mounted again, made again, a card was mounted on it or
// it was not found before. Under the record's lock.
bool FolderDiskRecord::stillOnItsDisk(const QString& folder, Entry& entry)
{
    const FolderDisk now = FolderDisk::of(folder, m_identity);
    // The bind seen over it before, still there: no need to read the mount
    // table with every picture.
    if (entry.boundOver.isVeryFolder(now))
        return true;
    const FolderDisk::Change change = FolderDisk::compare(entry.taken, now);
    if (change != FolderDisk::Change::Gone)
        entry.boundOver = FolderDisk();
    switch (change) {
    case FolderDisk::Change::Same:
        if (!entry.taken.there())
            entry.taken = now.withMountPlace();
        return true;
    case FolderDisk::Change::MountedAgain:
    case FolderDisk::Change::DiskMountedOver:
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "is on a disk mounted since; taken as it is now";
        entry.taken = now.withMountPlace();
        return true;
    case FolderDisk::Change::MadeAgain:
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "was made again where it was; taken as it is now";
        entry.taken = now.withMountPlace();
        return true;
    case FolderDisk::Change::FolderBoundOver:
        // Written through while it stays; the folder beneath is still the
        // one taken, and the folder again once the bind goes.
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "has a folder bound over it; written through it";
        entry.boundOver = now;
        return true;
    case FolderDisk::Change::Gone:
        break;
    }
    if (now.there())
        qCWarning(lcFolderDisk).noquote() << "folder" << folder
                                          << "is no longer on its disk (unmounted?); not written to";
    return false;
}

void FolderDiskRecord::remember(const QString& folder)
{
    const QString path = key(folder);
    if (path.isEmpty())
        return;
    const FolderDisk taken = FolderDisk::of(path, m_identity).withMountPlace();
    QMutexLocker lock(&m_mutex);
    m_entries.insert(path, Entry{taken, FolderDisk()});
}

bool FolderDiskRecord::isThere(const QString& folder)
{
    const QString path = key(folder);
    if (path.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    // The remembered folder itself, and those it lies in: a folder inside
    // a card's mount point is missing once the card is out, but one made
    // there on the disk beneath must not pass either.
    bool remembered = false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const QString& taken = it.key();
        const bool itself = taken == path;
        const bool within = itself
            || path.startsWith(taken.endsWith(QLatin1Char('/')) ? taken : taken + QLatin1Char('/'));
        if (within && !stillOnItsDisk(taken, it.value()))
            return false;
        remembered = remembered || itself;
    }
    return remembered || FolderDisk::of(path, m_identity).there();
}
