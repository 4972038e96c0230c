#include "device/downloadfile.h"

#include "core/diskflush.h"
#include "core/folderdiskrecord.h"
#include "core/nativepath.h"
#include "device/camerafilename.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace {

// Enough for any burst into one folder; beyond it something else is wrong.
constexpr int kMaxNameSuffix = 100000;
// Random temporary names only clash with another download's by chance.
constexpr int kTemporaryAttempts = 100;
constexpr qint64 kCopyBlock = 1 << 20;
// Written bytes handed to the disk's writeback in steps of this much.
constexpr qint64 kWritebackStep = 1 << 20;

const QLatin1String kTemporaryPrefix(".lq-download-");
const QLatin1String kTemporarySuffix(".part");
// A download locks its file right after making it; a file younger than this
// may be one whose lock is not taken yet.
constexpr qint64 kLeftoverMinAgeSeconds = 10;

std::atomic<bool> g_flushToDisk{true};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Renames `from` to `to`, both in the folder open at `folder`, without
// ever replacing what stands at `to`, a link or a file, and without
// following a link there. 0, or -1 with errno (EEXIST: the name is taken).
int renameNoReplace(int folder, const QByteArray& from, const QByteArray& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Some file systems (network ones, FUSE) do not know the flag.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
#endif
    // A hard link fails on any existing name, just as well.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return -1;
    // A file system with neither (FAT through FUSE): looked at first, so
    // only a name taken in the instant between is at risk.
    struct stat st;
    if (::fstatat(folder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(folder, from.constData(), folder, to.constData());
}

// Whether one syncfs() on `fd` brings the data of every file written on its
// file system to the disk, and says so when it could not: the kernel reports
// writeback errors through syncfs only since 5.8, and only file systems that
// commit a journal or log for new files (which flushes the disk's own cache)
// are trusted with it. A network or FUSE file system may not pass the flush
// on to where the data lives; there each file is flushed on its own.
bool oneFlushCoversTheDisk(int fd)
{
    static const bool kernelTells = [] {
        struct utsname name;
        int major = 0;
        int minor = 0;
        return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2
            && (major > 5 || (major == 5 && minor >= 8));
    }();
    struct statfs disk;
    if (!kernelTells || ::fstatfs(fd, &disk) != 0)
        return false;
    switch (static_cast<unsigned long>(disk.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

void DownloadFile::setFlushToDisk(bool flush)
{
    g_flushToDisk.store(flush);
}

bool DownloadFile::flushToDisk()
{
    return g_flushToDisk.load();
}

DownloadFile::DownloadFile(const QString& folder, const QString& name)
    : m_folder(folder.isEmpty() ? QString() : QDir(folder).absolutePath())
    , m_name(CameraFileName::safeName(name))
{
}

DownloadFile::DownloadFile(const QString& path)
    : DownloadFile(path.isEmpty() ? QString() : QFileInfo(path).absolutePath(),
                   path.isEmpty() ? QString() : QFileInfo(path).fileName())
{
}

DownloadFile::~DownloadFile()
{
    if (m_path.isEmpty())
        closeAndRemoveTemporary();
    closeFolder();
}

bool DownloadFile::isTemporaryName(const QString& fileName)
{
    return fileName.startsWith(kTemporaryPrefix) && fileName.endsWith(kTemporarySuffix);
}

bool DownloadFile::fail(const QString& reason, int systemError)
{
    if (m_error.isEmpty()) {
        m_error = reason;
        m_systemError = systemError;
    }
    closeAndRemoveTemporary();
    return false;
}

bool DownloadFile::folderRefused() const
{
    switch (m_systemError) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case ENOENT:
    case ENOTDIR:
        return true;
    default:
        return false;
    }
}

bool DownloadFile::isStillOurs() const
{
    struct stat st;
    return m_made && m_folderFd >= 0
        && ::fstatat(m_folderFd, m_tempName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && quint64(st.st_dev) == m_device && quint64(st.st_ino) == m_inode;
}

bool DownloadFile::isFolderStillThere() const
{
    // The folder the download was opened in, still at its path: one moved
    // or removed since (or a card unmounted from under it) is gone, even
    // when another folder stands at the path now.
    struct stat opened;
    struct stat there;
    return m_folderFd >= 0 && ::fstat(m_folderFd, &opened) == 0
        && ::stat(QFile::encodeName(m_folder).constData(), &there) == 0 && opened.st_dev == there.st_dev
        && opened.st_ino == there.st_ino && FolderDiskRecord::forProcess().isThere(m_folder);
}

void DownloadFile::closeAndRemoveTemporary()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Only the file this download made: whatever was put in its place since
    // is not the program's. Reached through the folder as opened, so the
    // file goes also from a folder moved away meanwhile.
    if (isStillOurs())
        ::unlinkat(m_folderFd, m_tempName.constData(), 0);
    m_made = false;
}

void DownloadFile::closeFolder()
{
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

bool DownloadFile::open()
{
    if (m_fd >= 0 || !m_path.isEmpty())
        return fail(QStringLiteral("the download was already made"));
    if (m_name.isEmpty())
        return fail(QStringLiteral("the camera gave no usable file name"));
    if (m_folder.isEmpty())
        return fail(QStringLiteral("no folder to save in"));
    // A save folder whose card was unmounted is a bare folder on the disk
    // beneath: not there, though a folder stands at its path.
    if (!FolderDiskRecord::forProcess().isThere(m_folder))
        return fail(QStringLiteral("folder %1: %2").arg(m_folder, systemError(ENOENT)), ENOENT);
    const QByteArray folder = QFile::encodeName(m_folder);
    // A name the file system cannot hold fails before anything is fetched.
    errno = 0;
    const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    const int pathError = errno;
    if (nameMax < 0 && pathError != 0)
        return fail(QStringLiteral("folder %1: %2").arg(m_folder, systemError(pathError)), pathError);
    if (nameMax > 0 && QFile::encodeName(m_name).size() > nameMax)
        return fail(QStringLiteral("the name is longer than the file system allows (%1 bytes, at most %2)")
                        .arg(QFile::encodeName(m_name).size())
                        .arg(nameMax));

    // Every later step reaches the file through the folder as opened here:
    // a folder moved away meanwhile is not written through its old path,
    // and what the download made in it can still be taken away.
    closeFolder();
    m_folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        const int error = errno;
        return fail(QStringLiteral("folder %1: %2").arg(m_folder, systemError(error)), error);
    }
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const QString tempName =
            kTemporaryPrefix + QString::number(QRandomGenerator::global()->generate64(), 36) + kTemporarySuffix;
        const QByteArray encoded = QFile::encodeName(tempName);
        // Exclusive: an existing name, a link included, fails the open, so
        // nothing that stands there is ever written through.
        const int fd = ::openat(m_folderFd, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0666);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            return fail(QStringLiteral("cannot create a file in %1: %2").arg(m_folder, systemError(error)), error);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlinkat(m_folderFd, encoded.constData(), 0);
            return fail(QStringLiteral("cannot create a file in %1: %2").arg(m_folder, systemError(error)), error);
        }
        // Held until the file is closed: a start-up that tidies the folder
        // leaves a locked file alone. A file system without locks only
        // loses that protection.
        ::flock(fd, LOCK_EX | LOCK_NB);
        m_fd = fd;
        m_tempName = encoded;
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
        m_made = true;
        return true;
    }
    return fail(QStringLiteral("no free temporary name in %1").arg(m_folder));
}

bool DownloadFile::write(const char* data, qint64 size)
{
    if (m_fd < 0)
        return fail(QStringLiteral("the file is not open"));
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            return fail(QStringLiteral("write failed: %1").arg(systemError(error)), error);
        }
        data += n;
        size -= n;
        m_written += n;
    }
    // The disk starts on the bytes while the next ones come, so the flush
    // before the rename finds little left to wait for. Only a hint: a file
    // system without it loses nothing.
    if (flushToDisk() && m_written - m_writebackFrom >= kWritebackStep) {
        ::sync_file_range(m_fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return true;
}

QString DownloadFile::commit()
{
    commitTogether({this});
    return m_path;
}

void DownloadFile::commitTogether(const std::vector<DownloadFile*>& files, DiskFlush how)
{
    // Every file's data first, so no name ever stands over bytes that are
    // not on the disk.
    std::map<quint64, std::vector<DownloadFile*>> byDisk;
    for (DownloadFile* file : files) {
        if (!file || !file->m_path.isEmpty())
            continue;
        if (file->m_fd < 0)
            file->fail(QStringLiteral("the file is not open"));
        else
            byDisk[file->m_device].push_back(file);
    }
    for (auto& disk : byDisk) {
        std::vector<DownloadFile*>& onDisk = disk.second;
        if (how == DiskFlush::EachFile) {
            for (DownloadFile* file : onDisk)
                file->syncData();
            continue;
        }
        // A flush of a whole disk also waits for whatever else is being
        // written there: worth it for a burst, not for one picture. The
        // kernel tells a failed write through syncfs only to descriptors
        // opened before it (and not to one opened after another flush took
        // note of it), so a picture of the batch opened earlier, from
        // another camera, could be named over data that failed: each file's
        // own record of failed writes is read afterwards.
        if (flushToDisk() && onDisk.size() > 1 && oneFlushCoversTheDisk(onDisk.front()->m_fd)
            && ::syncfs(onDisk.front()->m_fd) == 0) {
            for (DownloadFile* file : onDisk)
                file->checkWritten();
            continue;
        }
        // A failure somewhere on the disk, maybe not in these files: each
        // one's own flush tells which of them it hit.
        for (DownloadFile* file : onDisk)
            file->syncData();
    }
    std::vector<QString> folders;
    for (DownloadFile* file : files) {
        if (!file || file->m_fd < 0 || file->place().isEmpty())
            continue;
        if (std::find(folders.cbegin(), folders.cend(), file->m_folder) == folders.cend())
            folders.push_back(file->m_folder);
    }
    for (const QString& folder : folders)
        syncFolder(folder);
}

bool DownloadFile::syncData()
{
    if (m_fd < 0)
        return fail(QStringLiteral("the file is not open"));
    // The bytes reach the disk before the name does; a network file system
    // also reports a failed write here.
    if (flushToDisk() && !diskflush::fileData(m_fd)) {
        const int error = errno;
        return fail(QStringLiteral("write failed: %1").arg(systemError(error)), error);
    }
    return true;
}

bool DownloadFile::checkWritten()
{
    if (m_fd < 0)
        return fail(QStringLiteral("the file is not open"));
    // Waits for nothing once the disk was flushed, and tells the failures
    // of writes of this file since it was opened (as fdatasync would,
    // without a flush of the disk's cache for every file).
    for (;;) {
        if (::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) == 0)
            return true;
        const int error = errno;
        if (error == EINTR)
            continue;
        // A file system that does not know the call: its own flush tells.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE)
            return syncData();
        return fail(QStringLiteral("write failed: %1").arg(systemError(error)), error);
    }
}

QString DownloadFile::place()
{
    if (m_fd < 0) {
        fail(QStringLiteral("the file is not open"));
        return QString();
    }
    // A save folder moved or removed while the picture came is gone: the
    // picture is not named in it wherever it went, nor its copy left there.
    if (!isFolderStillThere()) {
        fail(QStringLiteral("folder %1: %2").arg(m_folder, systemError(ENOENT)), ENOENT);
        return QString();
    }
    if (!isStillOurs()) {
        m_made = false;
        fail(QStringLiteral("the downloaded file was replaced in the folder"));
        return QString();
    }
    // Renamed while still open and locked, so no tidying takes it meanwhile.
    for (int i = 0; i <= kMaxNameSuffix; ++i) {
        const QString name = CameraFileName::numberedName(m_name, i);
        const QByteArray to = QFile::encodeName(name);
        if (renameNoReplace(m_folderFd, m_tempName, to) == 0) {
            m_made = false;
            const int closed = ::close(m_fd);
            const int closeError = errno;
            m_fd = -1;
            if (closed != 0) {
                // Unflushed, a failed write shows only now: the picture in
                // place is not whole, and goes.
                struct stat st;
                if (::fstatat(m_folderFd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && quint64(st.st_dev) == m_device && quint64(st.st_ino) == m_inode)
                    ::unlinkat(m_folderFd, to.constData(), 0);
                fail(QStringLiteral("write failed: %1").arg(systemError(closeError)), closeError);
                return QString();
            }
            m_path = m_folder + QLatin1Char('/') + name;
            return m_path;
        }
        const int error = errno;
        if (error != EEXIST) {
            fail(QStringLiteral("cannot be named %1: %2").arg(name, systemError(error)), error);
            return QString();
        }
    }
    fail(QStringLiteral("no free name for %1").arg(m_name));
    return QString();
}

void DownloadFile::syncFolder(const QString& folder)
{
    if (flushToDisk())
        diskflush::folderEntries(folder);
}

void DownloadFile::discard()
{
    closeAndRemoveTemporary();
}

int DownloadFile::removeLeftovers(const QString& folder)
{
    if (folder.isEmpty())
        return 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList({kTemporaryPrefix + QLatin1Char('*') + kTemporarySuffix},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;
    for (const QString& name : names) {
        if (!isTemporaryName(name))
            continue;
        const QByteArray path = QFile::encodeName(dir.absoluteFilePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        struct stat there;
        // Only the regular file just opened, not yet locked by a download
        // and not touched in the last moments, and still under that name.
        const bool leftover = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
            && now - qint64(opened.st_mtime) >= kLeftoverMinAgeSeconds
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &there) == 0
            && there.st_dev == opened.st_dev && there.st_ino == opened.st_ino;
        if (leftover && ::unlink(path.constData()) == 0) {
            ++removed;
            qCInfo(lcDevice).noquote() << "removed" << QFile::decodeName(path)
                                       << "left by a download that did not finish";
        }
        ::close(fd);
    }
    return removed;
}

QString DownloadFile::save(const QString& folder, const QString& name, const QByteArray& bytes, QString* error)
{
    DownloadFile file(folder, name);
    QString path;
    if (file.open() && file.write(bytes.constData(), bytes.size()))
        path = file.commit();
    if (error)
        *error = file.errorString();
    return path;
}

QString DownloadFile::copy(const QString& source, const QString& folder, const QString& name, QString* error)
{
    QFile in;
    DownloadFile file(folder, name);
    QString path;
    QString why;
    // The source by its name's bytes: one that is no UTF-8 is read as itself.
    if (!nativepath::openForReading(in, source, &why)) {
        file.fail(QStringLiteral("cannot read %1: %2").arg(nativepath::displayName(source), why));
    } else if (file.open()) {
        bool ok = true;
        while (ok && !in.atEnd()) {
            const QByteArray block = in.read(kCopyBlock);
            if (block.isEmpty() && !in.atEnd())
                ok = file.fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
            else
                ok = file.write(block.constData(), block.size());
        }
        if (ok)
            path = file.commit();
    }
    if (error)
        *error = file.errorString();
    return path;
}
