/*
 * Mounts a size-limited tmpfs over a folder, can turn it writable in place, and detaches it again.
 * m_path is the only state: it is set once a mount has succeeded, and makeWritable() and unmount()
 * act only when it is not empty. fillLeaving() is independent of the object and works on whatever
 * file system holds the folder.
 */
#include "scratchmount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace lqtest {

ScratchMount::~ScratchMount()
{
    unmount();
}

bool ScratchMount::inPrivateNamespace()
{
    const QString own = QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget();
    const QString first = QFileInfo(QStringLiteral("/proc/1/ns/mnt")).symLinkTarget();
    // Process 1's link cannot be read from a namespace of our own when we
    // are not allowed to look at it: then ours is not that one either way.
    return !own.isEmpty() && own != first;
}

bool ScratchMount::mount(const QString& path, qint64 bytes, bool readOnly, QString* error)
{
    // One object holds one mount at most, so an earlier one is released even if the new one then
    // fails.
    unmount();
    if (!inPrivateNamespace()) {
        *error = QStringLiteral("not in a private mount namespace (run under unshare --mount)");
        return false;
    }
    // The size must be above zero, since tmpfs takes size=0 as no limit.
    const QByteArray options = QByteArrayLiteral("mode=0755,size=") + QByteArray::number(bytes);
    const QByteArray target = QFile::encodeName(path);
    if (::mount("lqtest", target.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, options.constData()) != 0) {
        *error = QStringLiteral("mount at %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_path = path;
    return true;
}

bool ScratchMount::makeWritable(QString* error)
{
    if (m_path.isEmpty()) {
        *error = QStringLiteral("nothing mounted");
        return false;
    }
    // Leaving MS_RDONLY out of the remount flags is what lifts the write protection; no options
    // are passed, so the size limit stays.
    if (::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT, nullptr) != 0) {
        *error = QStringLiteral("remount of %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// MNT_DETACH takes the mount out of the tree at once even if files on it are still open.
void ScratchMount::unmount()
{
    if (m_path.isEmpty())
        return;
    ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    m_path.clear();
}

bool ScratchMount::fillLeaving(const QString& folder, qint64 leave)
{
    QStorageInfo storage(folder);
    storage.refresh();
    // With 1048576 bytes available and 100000 to leave, 948576 are written: 14 blocks of 65536 and
    // a last one of 31072.
    const qint64 toWrite = storage.bytesAvailable() - leave;
    if (toWrite <= 0)
        return true;
    QFile filler(QDir(folder).filePath(QStringLiteral("filler.bin")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(64 * 1024, 'f');
    qint64 written = 0;
    while (written < toWrite) {
        const qint64 n = qMin<qint64>(block.size(), toWrite - written);
        // A short write means the space ran out early; it ends the filling but still counts as
        // success.
        if (filler.write(block.constData(), n) != n)
            break;
        written += n;
    }
    filler.close();
    return true;
}

} // namespace lqtest
