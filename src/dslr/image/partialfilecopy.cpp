#include "image/partialfilecopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/mman.h>

namespace {

// Reads are made in whole pages: the system commits a page at its first
// write anyway, and neighbouring small values (directory entries and their
// out-of-line values) then share one read.
constexpr qint64 PageBytes = 4096;

// From this size on, a gap's pages are committed ahead of its read: below
// it the call costs more than the few faults it saves.
constexpr qint64 PopulateBytes = 4 * PageBytes;

qint64 pageDown(qint64 v)
{
    return v / PageBytes * PageBytes;
}

qint64 pageUp(qint64 v)
{
    return (v + PageBytes - 1) / PageBytes * PageBytes;
}

void setError(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

} // namespace

PartialFileCopy::~PartialFileCopy()
{
    if (m_data)
        ::munmap(m_data, size_t(m_mapped));
}

bool PartialFileCopy::create(ByteSource* source, qint64 size, qint64 budget, QString* error)
{
    m_source = source;
    m_size = std::clamp<qint64>(size, 0, MaxBytes);
    m_budget = std::max<qint64>(budget, 0);
    if (m_size == 0)
        return true;
    m_mapped = pageUp(m_size);
    // Private and anonymous, nothing reserved: untouched pages cost neither
    // memory nor swap, and read as zeros.
    void* p = ::mmap(nullptr, size_t(m_mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (p == MAP_FAILED) {
        m_mapped = 0;
        setError(error, QStringLiteral("no room for a copy of %1 bytes: %2")
                            .arg(m_size)
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_data = static_cast<uchar*>(p);
    return true;
}

void PartialFileCopy::clear(qint64 offset, qint64 count)
{
    const qint64 begin = std::max<qint64>(offset, 0);
    const qint64 end = std::min(m_size, offset + std::max<qint64>(count, 0));
    if (begin >= end)
        return;
    // Written only where filled: the rest reads as zeros already, and a
    // write there would commit a page for nothing.
    for (const auto& [from, to] : m_ranges) {
        const qint64 a = std::max(begin, from), b = std::min(end, to);
        if (a < b)
            std::memset(m_data + a, 0, size_t(b - a));
    }
}

bool PartialFileCopy::mapZeros(qint64 offset, qint64 count)
{
    const qint64 begin = pageDown(std::max<qint64>(offset, 0));
    const qint64 end = std::min(m_mapped, pageUp(std::min(m_size, offset + std::max<qint64>(count, 0))));
    if (!m_data || begin >= end)
        return true;
    // Filled pages are committed already; a read-only fault-in leaves them
    // as they are, so the whole range can go in one call.
    return ::madvise(m_data + begin, size_t(end - begin), MADV_POPULATE_READ) == 0;
}

bool PartialFileCopy::isFilled(qint64 offset, qint64 count) const
{
    const qint64 begin = std::max<qint64>(offset, 0);
    const qint64 end = std::min(m_size, offset + std::max<qint64>(count, 0));
    if (begin >= end)
        return true;
    auto it = m_ranges.upper_bound(begin);
    if (it == m_ranges.begin())
        return false;
    --it;
    return it->first <= begin && it->second >= end;
}

bool PartialFileCopy::fill(qint64 offset, qint64 count, QString* error)
{
    if (offset < 0 || count < 0 || offset >= m_size)
        return true;
    const qint64 begin = pageDown(offset);
    const qint64 end = std::min(m_size, pageUp(std::min(m_size, offset + count)));
    if (begin >= end || isFilled(begin, end - begin))
        return true;
    // The gaps of [begin, end) between the ranges already filled.
    std::vector<std::pair<qint64, qint64>> gaps;
    qint64 at = begin;
    auto it = m_ranges.upper_bound(begin);
    if (it != m_ranges.begin() && std::prev(it)->second > begin)
        at = std::prev(it)->second;
    for (; at < end; ++it) {
        const qint64 next = it == m_ranges.end() ? end : std::min(end, it->first);
        if (next > at)
            gaps.emplace_back(at, next);
        if (it == m_ranges.end())
            break;
        at = std::max(at, it->second);
    }
    qint64 wanted = 0;
    for (const auto& g : gaps)
        wanted += g.second - g.first;
    if (m_filled + wanted > m_budget) {
        setError(error, QStringLiteral("more than %1 bytes of metadata").arg(m_budget));
        return false;
    }
    for (const auto& g : gaps) {
        // Committed in one call rather than a fault a page as the read
        // fills them.
        if (g.second - g.first >= PopulateBytes)
            ::madvise(m_data + g.first, size_t(g.second - g.first), MADV_POPULATE_WRITE);
        const qint64 got = m_source->readAt(g.first, reinterpret_cast<char*>(m_data + g.first), g.second - g.first);
        if (got < 0) {
            setError(error, QStringLiteral("read error"));
            return false;
        }
        // A short read leaves the rest zero: the file ends (or was cut
        // short) there, and reading it again would find no more.
        m_filled += got;
    }
    // Merge [begin, end) with the ranges it touches.
    qint64 newBegin = begin, newEnd = end;
    auto first = m_ranges.upper_bound(begin);
    if (first != m_ranges.begin() && std::prev(first)->second >= begin)
        --first;
    auto last = first;
    while (last != m_ranges.end() && last->first <= end) {
        newBegin = std::min(newBegin, last->first);
        newEnd = std::max(newEnd, last->second);
        ++last;
    }
    m_ranges.erase(first, last);
    m_ranges.emplace(newBegin, newEnd);
    return true;
}
