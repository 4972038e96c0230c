#include "picturereader/mappingarea.h"

#include <cerrno>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::size_t pageBytes()
{
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t roundedToPages(std::size_t bytes)
{
    const std::size_t page = pageBytes();
    return (bytes + page - 1) / page * page;
}

// Address space only: never readable, and not the process's data (which
// the reader's memory limit counts).
constexpr int Reserved = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// The largest raws many times over; on a 64-bit system address space is
// not what runs short.
constexpr std::size_t SharedBytes = sizeof(void*) >= 8 ? std::size_t(4) << 30 : std::size_t(256) << 20;

} // namespace

MappingArea::MappingArea(std::size_t bytes)
    : m_bytes(roundedToPages(bytes))
{
}

MappingArea::~MappingArea()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_base)
        ::munmap(m_base, m_bytes);
}

MappingArea& MappingArea::shared()
{
    // Never destroyed: a request may still be reading when the process
    // ends.
    static MappingArea* area = new MappingArea(SharedBytes);
    return *area;
}

const unsigned char* MappingArea::map(int fd, std::size_t size)
{
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With a page after it that faults: a parser reading past the file
        // reads no other file.
        const std::size_t span = size < m_bytes ? roundedToPages(size) + pageBytes() : m_bytes + 1;
        if (span <= m_bytes && reserveLocked()) {
            if (m_used + span > m_bytes || int(m_retired.size()) >= MaxRetired)
                releaseLocked();
            if (m_used + span <= m_bytes && !m_givenUp) {
                if (unsigned char* at = mapInAreaLocked(fd, size, span))
                    return at;
            }
        }
    }
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(at);
}

unsigned char* MappingArea::mapInAreaLocked(int fd, std::size_t size, std::size_t span)
{
    unsigned char* want = m_base + m_used;
    void* at = ::mmap(want, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
    if (at == MAP_FAILED) {
        const int why = errno;
        // A file the kernel will not map is refused before the range is
        // touched; but an older kernel unmaps the range first and may fail
        // after it. Such a hole is reserved again at once, or, should that
        // not be done, nothing is mapped over the area any more: the
        // kernel could have put anything there.
        void* back = ::mmap(want, size, PROT_NONE, Reserved | MAP_FIXED_NOREPLACE, -1, 0);
        if (back == MAP_FAILED ? errno != EEXIST : back != want)
            giveUpLocked();
        if (back != MAP_FAILED && back != want)
            ::munmap(back, size);
        errno = why;
        return nullptr;
    }
    m_used += span;
    ++m_live;
    return static_cast<unsigned char*>(at);
}

void MappingArea::retire(const unsigned char* at, std::size_t size)
{
    if (!at)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    void* mapped = const_cast<unsigned char*>(at);
    if (!inAreaLocked(at)) {
        ::munmap(mapped, size);
        return;
    }
    --m_live;
    if (m_givenUp) {
        ::munmap(mapped, size);
        return;
    }
    m_retired.push_back({static_cast<unsigned char*>(mapped), roundedToPages(size)});
}

void MappingArea::release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    releaseLocked();
}

bool MappingArea::holding() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_retired.empty();
}

bool MappingArea::contains(const unsigned char* at) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return inAreaLocked(at);
}

bool MappingArea::inAreaLocked(const unsigned char* at) const
{
    const auto p = reinterpret_cast<std::uintptr_t>(at), base = reinterpret_cast<std::uintptr_t>(m_base);
    return m_base && p >= base && p - base < m_bytes;
}

bool MappingArea::reserveLocked()
{
    if (m_base || m_givenUp)
        return !m_givenUp;
    void* at = ::mmap(nullptr, m_bytes, PROT_NONE, Reserved, -1, 0);
    if (at == MAP_FAILED) {
        m_givenUp = true;
        return false;
    }
    m_base = static_cast<unsigned char*>(at);
    return true;
}

void MappingArea::releaseLocked()
{
    // A mapping in use lies somewhere in the used range: the range is
    // dropped whole only once none is.
    if (m_live > 0 || m_retired.empty())
        return;
    if (!m_givenUp) {
        // Reserving the used range afresh unmaps every file in it at once.
        if (::mmap(m_base, m_used, PROT_NONE, Reserved | MAP_FIXED, -1, 0) == m_base) {
            m_retired.clear();
            m_used = 0;
            return;
        }
        giveUpLocked();
    }
}

void MappingArea::giveUpLocked()
{
    m_givenUp = true;
    for (const Range& r : m_retired)
        ::munmap(r.at, r.bytes);
    m_retired.clear();
}
