#include "device/savefolderwatch.h"

#include "core/folderdiskrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace {

// What the test write puts in the folder: enough to meet a full disk.
constexpr int kTestWriteBytes = 64 * 1024;

QString megabytes(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

void SaveFolderWatch::noteFailure(const QString& reason)
{
    QMutexLocker locker(&m_mutex);
    m_failure = reason.isEmpty() ? QStringLiteral("unknown reason") : reason;
    m_pauseOwed = true;
    m_pauseReason = m_failure;
}

void SaveFolderWatch::noteSaved(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    m_failure.clear();
    m_pauseOwed = false;
    m_pauseReason.clear();
    if (bytes > 0)
        m_lastPictureBytes = bytes;
}

QString SaveFolderWatch::takePause()
{
    QMutexLocker locker(&m_mutex);
    if (!m_pauseOwed)
        return QString();
    m_pauseOwed = false;
    return std::exchange(m_pauseReason, QString());
}

void SaveFolderWatch::clearPause()
{
    QMutexLocker locker(&m_mutex);
    m_pauseOwed = false;
    m_pauseReason.clear();
}

QString SaveFolderWatch::failure() const
{
    QMutexLocker locker(&m_mutex);
    return m_failure;
}

qint64 SaveFolderWatch::lastPictureBytes() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastPictureBytes;
}

QString SaveFolderWatch::problem(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("there is no folder to save in");
    if (isGone(folder))
        return missingReason();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("there is no folder to save in");
    // Tried every time: a folder that turned read-only or lost its disk
    // since the last picture has failed no picture yet, and the next one
    // would be the first lost; one that failed may have been mended since.
    const QString failing = failure();
    const QString error = tryWrite(folder);
    if (!error.isEmpty())
        return failing.isEmpty() ? error : failing;
    if (!failing.isEmpty()) {
        QMutexLocker locker(&m_mutex);
        m_failure.clear();
    }
    const qint64 last = lastPictureBytes();
    QStorageInfo storage(folder);
    storage.refresh();
    const qint64 free = storage.isValid() ? storage.bytesAvailable() : -1;
    if (last > 0 && free >= 0 && free < 2 * last)
        return QStringLiteral("only %1 free, less than twice the last picture (%2)").arg(megabytes(free), megabytes(last));
    return QString();
}

QString SaveFolderWatch::tryWrite(const QString& folder)
{
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".lq-savecheck-XXXXXX")));
    if (!file.open())
        return file.errorString();
    // Written by hand: a disk that fills up midway takes part of a write
    // and refuses only the rest, which Qt reports as a short write with no
    // error ("Unknown error"). Going on until the refusal names it.
    const QByteArray block(kTestWriteBytes, '\0');
    const int fd = file.handle();
    qint64 written = 0;
    while (written < block.size()) {
        const ssize_t n = ::write(fd, block.constData() + written, size_t(block.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
        written += n;
    }
    return QString();
}

bool SaveFolderWatch::isGone(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    // A file standing there is no folder, but no card taken out either.
    return info.isDir() && !FolderDiskRecord::forProcess().isThere(folder);
}

QString SaveFolderWatch::missingReason()
{
    return QStringLiteral("the folder is not there (card removed?)");
}

bool SaveFolderWatch::isMissingReason(const QString& reason)
{
    return reason == missingReason();
}
