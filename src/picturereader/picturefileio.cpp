#include "picturereader/picturefileio.h"

#include "picturereader/mappingarea.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As much as Exiv2 reads of a JPEG before its EXIF segment, and the probes
// of every format at a file's start, several times over.
constexpr long WindowBytes = 16 * 1024;

} // namespace

PictureFileIo::PictureFileIo(const std::string& path, MappingArea& area)
    : m_path(path)
    , m_area(area)
{
}

PictureFileIo::~PictureFileIo()
{
    close();
}

int PictureFileIo::open()
{
    // Opened again (Exiv2 does, before each pass over the file): the same
    // file from its start, as it was first opened.
    if (m_fd >= 0) {
        munmap();
        m_position = 0;
        m_eof = false;
        m_error = false;
        return 0;
    }
    int fd;
    do {
        fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 1;
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        const int why = stated ? EINVAL : errno;
        ::close(fd);
        errno = why;
        return 1;
    }
    m_fd = fd;
    m_size = st.st_size;
    m_position = 0;
    m_eof = false;
    m_error = false;
    m_windowBytes = 0;
    return 0;
}

int PictureFileIo::close()
{
    munmap();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_windowBytes = 0;
    return 0;
}

long PictureFileIo::write(const Exiv2::byte*, long)
{
    return 0;
}

long PictureFileIo::write(Exiv2::BasicIo&)
{
    return 0;
}

int PictureFileIo::putb(Exiv2::byte)
{
    return EOF;
}

void PictureFileIo::transfer(Exiv2::BasicIo&)
{
    throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "PictureFileIo", "transfer");
}

Exiv2::DataBuf PictureFileIo::read(long rcount)
{
    if (m_fd < 0)
        throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    // As Exiv2's own: a count larger than the file is a damaged length,
    // refused before anything is allocated for it.
    if (rcount < 0 || static_cast<unsigned long long>(rcount) > static_cast<unsigned long long>(m_size))
        throw Exiv2::Error(Exiv2::kerInvalidMalloc);
    Exiv2::DataBuf buf(rcount);
    buf.size_ = read(buf.pData_, rcount);
    return buf;
}

long PictureFileIo::readFile(Exiv2::byte* buf, long rcount)
{
    const bool direct = rcount >= WindowBytes;
    if (!direct && !m_window)
        m_window.reset(new Exiv2::byte[WindowBytes]);
    Exiv2::byte* into = direct ? buf : m_window.get();
    const long asked = direct ? rcount : WindowBytes;
    ssize_t got;
    do {
        got = ::pread(m_fd, into, size_t(asked), off_t(m_position));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        m_error = true;
        return -1;
    }
    if (!direct) {
        m_windowAt = m_position;
        m_windowBytes = long(got);
    }
    return long(got);
}

long PictureFileIo::read(Exiv2::byte* buf, long rcount)
{
    if (m_fd < 0 || rcount <= 0)
        return 0;
    long done = 0;
    while (done < rcount && m_position < m_size) {
        const long want = long(std::min<long long>(rcount - done, m_size - m_position));
        const long long windowEnd = m_windowAt + m_windowBytes;
        if (m_position >= m_windowAt && m_position < windowEnd) {
            const long n = long(std::min<long long>(want, windowEnd - m_position));
            std::memcpy(buf + done, m_window.get() + (m_position - m_windowAt), size_t(n));
            done += n;
            m_position += n;
            continue;
        }
        const long got = readFile(buf + done, want);
        if (got <= 0)
            break;
        // Straight into the caller's buffer: already where it belongs.
        if (want >= WindowBytes) {
            done += got;
            m_position += got;
        }
    }
    // As a stream's: the end is noted by a read that asked past it.
    if (done < rcount)
        m_eof = true;
    return done;
}

int PictureFileIo::getb()
{
    Exiv2::byte b = 0;
    return read(&b, 1) == 1 ? int(b) : EOF;
}

int PictureFileIo::seek(long offset, Position pos)
{
    if (m_fd < 0)
        return 1;
    // As a stream's seek: the end is forgotten even by one that fails.
    m_eof = false;
    const long long from = pos == beg ? 0 : pos == cur ? m_position : m_size;
    long long to = 0;
    if (__builtin_add_overflow(from, static_cast<long long>(offset), &to) || to < 0)
        return 1;
    m_position = to;
    return 0;
}

Exiv2::byte* PictureFileIo::mmap(bool isWriteable)
{
    if (isWriteable)
        throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "PictureFileIo", "mmap for writing");
    munmap();
    if (m_fd < 0)
        throw Exiv2::Error(Exiv2::kerCallFailed, m_path, std::strerror(EBADF), "mmap");
    m_mapped = m_area.map(m_fd, size_t(m_size));
    if (!m_mapped)
        throw Exiv2::Error(Exiv2::kerCallFailed, m_path, std::strerror(errno), "mmap");
    // Exiv2 takes the mapping as writable memory; it is read-only, as its
    // own file access maps a file it only reads.
    return const_cast<Exiv2::byte*>(m_mapped);
}

int PictureFileIo::munmap()
{
    if (m_mapped)
        m_area.retire(m_mapped, size_t(m_size));
    m_mapped = nullptr;
    return 0;
}

long PictureFileIo::tell() const
{
    return long(m_position);
}

size_t PictureFileIo::size() const
{
    if (m_fd >= 0)
        return size_t(m_size);
    struct stat st;
    return ::stat(m_path.c_str(), &st) == 0 ? size_t(st.st_size) : size_t(-1);
}

bool PictureFileIo::isopen() const
{
    return m_fd >= 0;
}

int PictureFileIo::error() const
{
    return m_error ? 1 : 0;
}

bool PictureFileIo::eof() const
{
    return m_eof;
}

std::string PictureFileIo::path() const
{
    return m_path;
}
