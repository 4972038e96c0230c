/*
 * Flushes by descriptor or by path; the path forms open their own descriptor and save errno before
 * closing it, so the reason given is that of the failed open or flush.
 */
#include "core/diskflush.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDiskFlush, "lq.disk")

namespace diskflush {

bool fileData(int fd)
{
    for (;;) {
        if (::fdatasync(fd) == 0)
            return true;
        // A signal can interrupt the flush, so EINTR repeats it; another error ends it.
        if (errno != EINTR)
            return false;
    }
}

bool fileData(const QString& path, QString* error)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool flushed = fd >= 0 && fileData(fd);
    const int why = errno;
    if (fd >= 0)
        ::close(fd);
    if (!flushed && error)
        *error = QString::fromLocal8Bit(std::strerror(why));
    return flushed;
}

void folderEntries(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int why = errno;
        qCWarning(lcDiskFlush).noquote() << "folder" << folder
                                         << "not flushed:" << QString::fromLocal8Bit(std::strerror(why));
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace diskflush
