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
bool FolderDiskRecord::stillOnItsDisk(const QString& folder, FolderDisk& taken)
{
    const FolderDisk now = FolderDisk::of(folder, m_identity);
    switch (FolderDisk::compare(taken, now)) {
    case FolderDisk::Change::Same:
        if (!taken.there())
            taken = now.withMountPlace();
        return true;
    case FolderDisk::Change::MountedAgain:
    case FolderDisk::Change::MountedOver:
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "is on a disk mounted since; taken as it is now";
        taken = now.withMountPlace();
        return true;
    case FolderDisk::Change::MadeAgain:
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "was made again where it was; taken as it is now";
        taken = now.withMountPlace();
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
    m_entries.insert(path, taken);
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
