#pragma once
// The listing of a local folder for the gallery, read from the system by the
// names' bytes (core/nativepath.h), so that a file whose name is no valid
// UTF-8 is listed under a path that still opens it.

#include <QDateTime>
#include <QString>
#include <QVector>

struct LocalFolderEntry
{
    QString path; // absolute, as nativepath keeps it
    bool isDir = false;
    QDateTime modified;
};

namespace localfolderlisting {

// The files and sub-folders of `folder`, hidden ones left out, as QDir lists
// them with the filters Dirs, Files and NoDotAndDotDot and the sort flags
// Time, DirsFirst and IgnoreCase: folders first, each group newest first,
// entries of the same time by name ignoring case. A link counts as what it
// points to; a broken link, a socket or a device is left out. Empty when the
// folder cannot be read.
QVector<LocalFolderEntry> list(const QString& folder);

} // namespace localfolderlisting
