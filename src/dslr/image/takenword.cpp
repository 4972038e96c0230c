/*
 * Makes one page of sealed anonymous memory, maps it read-only and loads its first 32-bit word
 * atomically. create comes first; afterwards the descriptor and the mapping have separate
 * lifetimes, so read keeps working once releaseDescriptor has closed the descriptor. A move hands
 * over both and leaves the source empty.
 */
#include "image/takenword.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One page: the least there is to map.
constexpr size_t Bytes = 4096;

} // namespace

TakenWord::~TakenWord()
{
    reset();
}

TakenWord::TakenWord(TakenWord&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_at(std::exchange(other.m_at, nullptr))
{
}

TakenWord& TakenWord::operator=(TakenWord&& other) noexcept
{
    // Without this test, self-assignment would unmap the memory it is meant to keep.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        m_at = std::exchange(other.m_at, nullptr);
    }
    return *this;
}

bool TakenWord::create(QString* error)
{
    reset();
    const int fd = ::memfd_create("lq-taken", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The size is set before the seals, because F_SEAL_GROW would make ftruncate fail.
    if (fd < 0 || ::ftruncate(fd, off_t(Bytes)) != 0
        || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        *error = QStringLiteral("no shared memory for the picture reader: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Read only here: the program never writes what the reader says.
    void* at = ::mmap(nullptr, Bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        *error = QStringLiteral("no shared memory for the picture reader: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    // Set only on success, so a failed create leaves the object empty.
    m_fd = fd;
    m_at = at;
    return true;
}

void TakenWord::releaseDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

quint32 TakenWord::read() const
{
    // Acquire ordering keeps later memory accesses from moving ahead of this load.
    return m_at ? __atomic_load_n(static_cast<const quint32*>(m_at), __ATOMIC_ACQUIRE) : 0;
}

void TakenWord::reset()
{
    releaseDescriptor();
    if (m_at)
        ::munmap(m_at, Bytes);
    m_at = nullptr;
}
