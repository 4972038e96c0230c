#include "core/dslrfoldersweep.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders nested deeper than this are left as they are: the program makes
// two levels, and a bound keeps a hostile tree from using up descriptors
// or the stack.
constexpr int kMaxDepth = 64;

// An open folder, closed when it goes out of scope.
class FolderHandle
{
public:
    // Opens `name` inside the folder `parent` (or the path itself with
    // AT_FDCWD) only when it is a folder and not a link.
    FolderHandle(int parent, const char* name)
        : m_fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK))
        , m_openError(m_fd < 0 ? errno : 0)
    {
    }
    ~FolderHandle()
    {
        if (m_dir)
            ::closedir(m_dir);
        else if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int openError() const { return m_openError; }

    // The next entry's name other than "." and ".."; null at the end.
    const char* next()
    {
        if (!m_dir) {
            // fdopendir takes the descriptor over; a duplicate keeps fd()
            // valid for the *at calls either way.
            const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                return nullptr;
            m_dir = ::fdopendir(copy);
            if (!m_dir) {
                ::close(copy);
                return nullptr;
            }
        }
        while (const dirent* entry = ::readdir(m_dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                return entry->d_name;
        }
        return nullptr;
    }

private:
    int m_fd;
    int m_openError;
    DIR* m_dir = nullptr;
};

// What an entry is, the entry itself and not what a link names.
mode_t entryType(int folder, const char* name)
{
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

// Removes everything inside the open folder; failures leave entries behind.
void removeContents(FolderHandle& folder, int depth)
{
    // Names are collected first: removing while reading may skip entries.
    QList<QByteArray> names;
    while (const char* name = folder.next())
        names.append(QByteArray(name));
    for (const QByteArray& name : names) {
        if (entryType(folder.fd(), name.constData()) == S_IFDIR) {
            if (depth >= kMaxDepth)
                continue;
            FolderHandle inner(folder.fd(), name.constData());
            if (!inner.isOpen())
                continue;
            removeContents(inner, depth + 1);
            ::unlinkat(folder.fd(), name.constData(), AT_REMOVEDIR);
        } else {
            // A link is removed as a link; what it names stays.
            ::unlinkat(folder.fd(), name.constData(), 0);
        }
    }
}

// Opens the folder given by path; a link or anything but a folder is refused.
DslrFolderSweep::Result openTop(const QByteArray& name, FolderHandle& handle)
{
    DslrFolderSweep::Result result;
    if (handle.isOpen()) {
        result.status = DslrFolderSweep::Swept;
        return result;
    }
    const int error = handle.openError();
    if (error == ENOENT) {
        result.status = DslrFolderSweep::Missing;
        return result;
    }
    result.status = DslrFolderSweep::Refused;
    const mode_t type = entryType(AT_FDCWD, name.constData());
    if (type == S_IFLNK)
        result.reason = QStringLiteral("is a link");
    else if (type != S_IFDIR && type != 0)
        result.reason = QStringLiteral("is not a folder");
    else
        result.reason = QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    return result;
}

// Opens the folder at `path` and hands it to `sweep`; a link or anything
// but a folder is refused before anything inside is looked at.
template <typename Sweep>
DslrFolderSweep::Result sweepFolder(const QString& path, Sweep sweep)
{
    // An empty path would name the working directory.
    if (path.isEmpty())
        return DslrFolderSweep::Result{};
    const QByteArray name = QFile::encodeName(path);
    FolderHandle top(AT_FDCWD, name.constData());
    const DslrFolderSweep::Result result = openTop(name, top);
    if (result.status == DslrFolderSweep::Swept)
        sweep(top);
    return result;
}

} // namespace

DslrFolderSweep::Result DslrFolderSweep::emptyFolder(const QString& path)
{
    return sweepFolder(path, [](FolderHandle& top) {
        QList<QByteArray> names;
        while (const char* entry = top.next())
            names.append(QByteArray(entry));
        for (const QByteArray& entry : names) {
            if (entry.startsWith('.'))
                continue;
            const mode_t type = entryType(top.fd(), entry.constData());
            if (type == S_IFREG) {
                ::unlinkat(top.fd(), entry.constData(), 0);
            } else if (type == S_IFDIR) {
                FolderHandle inner(top.fd(), entry.constData());
                if (!inner.isOpen())
                    continue;
                removeContents(inner, 1);
                ::unlinkat(top.fd(), entry.constData(), AT_REMOVEDIR);
            }
        }
    });
}

DslrFolderSweep::Result DslrFolderSweep::removeOwnFiles(const QString& path,
                                                        bool (*isOwnerFolder)(const QString& name),
                                                        bool (*isOwnFile)(const QString& name))
{
    return sweepFolder(path, [isOwnerFolder, isOwnFile](FolderHandle& top) {
        QList<QByteArray> owners;
        while (const char* entry = top.next()) {
            if (isOwnerFolder(QFile::decodeName(entry)))
                owners.append(QByteArray(entry));
        }
        for (const QByteArray& owner : owners) {
            FolderHandle folder(top.fd(), owner.constData());
            if (!folder.isOpen())
                continue;  // a link, or no folder: not the program's
            QList<QByteArray> files;
            while (const char* entry = folder.next()) {
                if (isOwnFile(QFile::decodeName(entry)) && entryType(folder.fd(), entry) == S_IFREG)
                    files.append(QByteArray(entry));
            }
            for (const QByteArray& file : files)
                ::unlinkat(folder.fd(), file.constData(), 0);
            // Fails, as it should, while anything else is left in it.
            ::unlinkat(top.fd(), owner.constData(), AT_REMOVEDIR);
        }
    });
}
