/*
 * Lists a folder in two steps: the system's directory calls gather the entries, then one sort
 * orders them. Names pass through nativepath both ways, decoded for the stored path and encoded
 * again for each system call.
 */
#include "image/localfolderlisting.h"

#include "core/nativepath.h"

#include <QDir>

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace localfolderlisting {

QVector<LocalFolderEntry> list(const QString& folder)
{
    QVector<LocalFolderEntry> entries;
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray name = nativepath::encode(base);
    // The pointer closes the directory on each way out, and its deleter is not run on the null of
    // a failed open.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(name.constData()), ::closedir);
    if (!dir)
        return entries;
    // The root already ends in a slash; another would give "//name".
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    while (const dirent* entry = ::readdir(dir.get())) {
        // Hidden entries, "." and ".." among them, are not listed.
        if (entry->d_name[0] == '.')
            continue;
        const QString path = prefix + nativepath::decode(QByteArray(entry->d_name));
        struct stat st;
        if (::stat(nativepath::encode(path).constData(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue;
        LocalFolderEntry item;
        item.path = path;
        item.isDir = S_ISDIR(st.st_mode);
        // Whole milliseconds: 5 s and 250900000 ns give 5250, so files less than a millisecond
        // apart can tie and fall to the name.
        item.modified =
            QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
        entries.append(item);
    }
    // With prefix "/a/" the comparison starts at character 3.
    const int nameStart = prefix.size();
    std::sort(entries.begin(), entries.end(), [nameStart](const LocalFolderEntry& a, const LocalFolderEntry& b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path.mid(nameStart).toLower() < b.path.mid(nameStart).toLower();
    });
    return entries;
}

} // namespace localfolderlisting
