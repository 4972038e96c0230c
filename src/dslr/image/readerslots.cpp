#include "image/readerslots.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Pictures in a slot: released through the table, which keeps the mapping.
class ReaderSlots::Allocator : public cv::MatAllocator
{
public:
    static Allocator& instance()
    {
        static Allocator allocator;
        return allocator;
    }
    cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override
    {
        return nullptr;
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        auto* mapping = static_cast<Mapping*>(u->userdata);
        u->origdata = nullptr;
        delete u;
        // The table is kept alive by the mapping's owner until here.
        ReaderSlots* table = mapping->owner.get();
        table->release(mapping);
    }
};

std::shared_ptr<ReaderSlots> ReaderSlots::create(int socket)
{
    return std::shared_ptr<ReaderSlots>(new ReaderSlots(socket));
}

ReaderSlots::ReaderSlots(int socket)
    : m_socket(socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1)
{
}

ReaderSlots::~ReaderSlots()
{
    retire();
}

void ReaderSlots::unmap(Mapping* mapping)
{
    ::munmap(mapping->at, mapping->bytes);
    delete mapping;
}

quint8 ReaderSlots::heldLocked() const
{
    quint8 held = 0;
    for (int i = 0; i < picturewire::Slots; ++i) {
        if (m_current[i] && m_current[i]->pictures > 0)
            held |= quint8(1 << i);
    }
    return held;
}

quint8 ReaderSlots::held() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return heldLocked();
}

void ReaderSlots::answered(quint32 id, quint8 readerHolds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asOf = id;
    if (heldLocked() != readerHolds)
        tellLocked();
}

void ReaderSlots::tellLocked()
{
    // Without waiting: should the socket have no room, the next request
    // says the same.
    if (m_socket >= 0)
        picturewire::send(m_socket, picturewire::encode(picturewire::Held{m_asOf, heldLocked()}), -1, false);
}

cv::Mat ReaderSlots::picture(int slot, int passed, int rows, int cols, int channels, QString* error)
{
    const size_t bytes = size_t(rows) * size_t(cols) * size_t(channels);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot < 1 || slot > picturewire::Slots || m_retired) {
        *error = QStringLiteral("the reader's answer names no slot of its shared memory");
        return cv::Mat();
    }
    Mapping*& current = m_current[slot - 1];
    if (passed >= 0) {
        // Sealed first, then measured: a file that can still shrink could
        // be cut short between the two, under the mapping.
        const int seals = ::fcntl(passed, F_GET_SEALS);
        if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
            *error = QStringLiteral("the reader's shared memory is not sealed");
            return cv::Mat();
        }
        struct stat st{};
        if (::fstat(passed, &st) != 0 || st.st_size <= 0 || qint64(st.st_size) < qint64(bytes)) {
            *error = QStringLiteral("the reader's shared memory is shorter than its answer says");
            return cv::Mat();
        }
        void* at = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, passed, 0);
        if (at == MAP_FAILED) {
            *error = QStringLiteral("the reader's shared memory cannot be mapped: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return cv::Mat();
        }
        // The slot's file before this one goes with its last picture.
        if (current) {
            current->current = false;
            if (current->pictures == 0)
                unmap(current);
        }
        current = new Mapping;
        current->at = static_cast<uchar*>(at);
        current->bytes = size_t(st.st_size);
    }
    if (!current || current->bytes < bytes) {
        *error = QStringLiteral("the reader's answer is not within its shared memory slot");
        return cv::Mat();
    }
    if (current->pictures > 0) {
        *error = QStringLiteral("the reader answered in a slot whose picture is still held");
        return cv::Mat();
    }
    // Mapped whole at once: whoever asked for the picture reads every page
    // of it next, and one call maps those not mapped yet for less than a
    // fault each (in a slot used before, they are all there already).
    // Mapped as for reading: the pages are the reader's already, and a
    // later write into the picture finds its page there.
    ::madvise(current->at, bytes, MADV_POPULATE_READ);
    cv::Mat picture(rows, cols, CV_8UC(channels), current->at);
    auto* u = new cv::UMatData(&Allocator::instance());
    u->data = u->origdata = current->at;
    u->size = bytes;
    u->refcount = 1;
    u->userdata = current;
    picture.u = u;
    picture.allocator = &Allocator::instance();
    current->pictures = 1;
    current->owner = shared_from_this();
    return picture;
}

void ReaderSlots::release(Mapping* mapping)
{
    std::shared_ptr<ReaderSlots> keep;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--mapping->pictures > 0)
        return;
    // Let go of only once the lock is: the table may end with it.
    keep = std::move(mapping->owner);
    if (!mapping->current || m_retired) {
        for (Mapping*& current : m_current) {
            if (current == mapping)
                current = nullptr;
        }
        unmap(mapping);
        return;
    }
    tellLocked();
}

void ReaderSlots::retire()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retired = true;
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    for (Mapping*& current : m_current) {
        if (current && current->pictures == 0) {
            unmap(current);
            current = nullptr;
        }
    }
}
