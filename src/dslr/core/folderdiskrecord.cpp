#include "core/folderdiskrecord.h"

#include "core/folderdisk.h"

#include <QDir>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>

Q_LOGGING_CATEGORY(lcFolderDisk, "lq.core.folderdisk")

namespace {

struct Record
{
    QMutex mutex;
    // Clean absolute folder → its disk when taken (not there(): not found
    // yet).
    QHash<QString, FolderDisk> disks;
};

Record& record()
{
    static Record instance;
    return instance;
}

QString key(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

// Whether the remembered folder `folder` is still on its disk, taking it
// anew when it was mounted again, a card was mounted on it or it was not
// found before. Under the record's lock.
bool stillOnItsDisk(const QString& folder, FolderDisk& taken)
{
    const FolderDisk now = FolderDisk::of(folder);
    switch (FolderDisk::compare(taken, now)) {
    case FolderDisk::Change::Same:
        if (!taken.there())
            taken = now;
        return true;
    case FolderDisk::Change::MountedAgain:
    case FolderDisk::Change::MountedOver:
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "is on a disk mounted since; taken as it is now";
        taken = now;
        return true;
    case FolderDisk::Change::MadeAgain:
        qCInfo(lcFolderDisk).noquote() << "folder" << folder << "was made again where it was; taken as it is now";
        taken = now;
        return true;
    case FolderDisk::Change::Gone:
        break;
    }
    if (now.there())
        qCWarning(lcFolderDisk).noquote() << "folder" << folder
                                          << "is no longer on its disk (unmounted?); not written to";
    return false;
}

} // namespace

void FolderDiskRecord::remember(const QString& folder)
{
    const QString path = key(folder);
    if (path.isEmpty())
        return;
    Record& r = record();
    QMutexLocker lock(&r.mutex);
    r.disks.insert(path, FolderDisk::of(path));
}

bool FolderDiskRecord::isThere(const QString& folder)
{
    const QString path = key(folder);
    if (path.isEmpty())
        return false;
    Record& r = record();
    QMutexLocker lock(&r.mutex);
    // The remembered folder itself, and those it lies in: a folder inside
    // a card's mount point is missing once the card is out, but one made
    // there on the disk beneath must not pass either.
    bool remembered = false;
    for (auto it = r.disks.begin(); it != r.disks.end(); ++it) {
        const QString& taken = it.key();
        const bool itself = taken == path;
        const bool within = itself
            || path.startsWith(taken.endsWith(QLatin1Char('/')) ? taken : taken + QLatin1Char('/'));
        if (within && !stillOnItsDisk(taken, it.value()))
            return false;
        remembered = remembered || itself;
    }
    return remembered || FolderDisk::of(path).there();
}
