/*
 * Serves reads at given offsets from one open descriptor, keeping a window of bytes so that small
 * reads moving forward need few system calls. After a successful open(), readAt() answers from the
 * window, refills it, or for large pieces goes past it, the last two through readFromFile(). pread
 * takes its offset as an argument, so the descriptor's own position plays no part.
 */
#include "picturefile/filesource.h"

#include "core/nativepath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileSource::~FileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileSource::open(const QString& path, QString* error)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Cleared at once, so that a failure below cannot lead to a second close of the same
        // descriptor.
        m_fd = -1;
    }
    m_size = -1;
    // Bytes of the previous file must not answer for the new one.
    m_windowLength = 0;
    const QByteArray name = nativepath::encode(path);
    // Not blocking: opening a pipe for reading would otherwise wait for a
    // writer. A plain file ignores the flag.
    const int fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_error = name.isEmpty() ? QStringLiteral("no file name") : QString::fromLocal8Bit(std::strerror(errno));
        if (error)
            *error = m_error;
        return false;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // The reason is taken before close, which may change errno.
        m_error = !known ? QString::fromLocal8Bit(std::strerror(errno))
                         : S_ISDIR(st.st_mode) ? QStringLiteral("is a folder") : QStringLiteral("not a plain file");
        ::close(fd);
        if (error)
            *error = m_error;
        return false;
    }
    m_fd = fd;
    m_size = qint64(st.st_size);
    m_error.clear();
    return true;
}

qint64 FileSource::readFromFile(qint64 offset, char* out, qint64 count)
{
    qint64 total = 0;
    while (total < count) {
        const ssize_t got = ::pread(m_fd, out + total, size_t(count - total), off_t(offset + total));
        ++m_systemReads;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            // Bytes already read by this call are given up.
            return -1;
        }
        if (got == 0)
            break;
        total += got;
        m_bytesFromSystem += got;
    }
    return total;
}

qint64 FileSource::readAt(qint64 offset, char* out, qint64 count)
{
    if (m_fd < 0 || offset < 0 || count < 0) {
        if (m_fd < 0)
            m_error = QStringLiteral("file not open");
        return -1;
    }
    if (count == 0)
        return 0;
    // Already in the window.
    if (offset >= m_windowOffset && offset + count <= m_windowOffset + m_windowLength) {
        std::memcpy(out, m_window.data() + (offset - m_windowOffset), size_t(count));
        return count;
    }
    // A large piece goes straight to the caller: copying it through the
    // window would only cost time.
    if (count > WindowBytes / 2)
        return readFromFile(offset, out, count);
    if (m_window.empty())
        m_window.resize(size_t(WindowBytes));
    const qint64 got = readFromFile(offset, m_window.data(), WindowBytes);
    if (got < 0) {
        // The failed read may have overwritten part of the buffer.
        m_windowLength = 0;
        return -1;
    }
    // The window starts at the piece asked for: 4 bytes at 100 fill up to 16483, so 2 bytes at
    // 16482 are served from it, while a step back to 99 reads anew.
    m_windowOffset = offset;
    m_windowLength = got;
    const qint64 n = std::min(count, got);
    std::memcpy(out, m_window.data(), size_t(n));
    return n;
}
