#include "sharedmemoryallocator.h"

#include "image/readerrequests.h"

#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The descriptor of a picture in a memory file travels in the picture's
// bookkeeping; pictures from the heap carry -1.
constexpr intptr_t NoFile = -1;

int makeFile(size_t bytes, uchar** mapped)
{
    const int fd = ::memfd_create("lq-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // Every page is written (the decoder fills the picture row by row), so
    // they are made and mapped at once rather than one fault at a time: a
    // memory file's page costs more to fault in than a heap page does.
    void* at = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) == 0)
        at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    *mapped = static_cast<uchar*>(at);
    return fd;
}

} // namespace

cv::UMatData* SharedMemoryAllocator::allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                                              cv::AccessFlag, cv::UMatUsageFlags) const
{
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
        if (step) {
            if (data0 && step[i] != cv::Mat::AUTO_STEP)
                total = step[i];
            else
                step[i] = total;
        }
        total *= size_t(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->userdata = reinterpret_cast<void*>(NoFile);
    if (data0) {
        u->data = u->origdata = static_cast<uchar*>(data0);
        u->flags |= cv::UMatData::USER_ALLOCATED;
    } else if (total >= SharedFrom) {
        uchar* mapped = nullptr;
        const int fd = makeFile(total, &mapped);
        if (fd < 0) {
            delete u;
            // Under the reader's memory limit this is where a picture too
            // large for it ends.
            readerrequests::noteOutOfMemory();
            throw std::bad_alloc();
        }
        u->data = u->origdata = mapped;
        u->userdata = reinterpret_cast<void*>(intptr_t(fd));
    } else {
        u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
    }
    u->size = total;
    return u;
}

bool SharedMemoryAllocator::allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const
{
    return u != nullptr;
}

void SharedMemoryAllocator::deallocate(cv::UMatData* u) const
{
    if (!u)
        return;
    const intptr_t fd = reinterpret_cast<intptr_t>(u->userdata);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
        if (fd != NoFile) {
            ::munmap(u->origdata, u->size);
            ::close(int(fd));
        } else {
            cv::fastFree(u->origdata);
        }
    }
    u->origdata = nullptr;
    delete u;
}

int SharedMemoryAllocator::fileOf(const cv::Mat& picture) const
{
    if (!picture.u || picture.u->currAllocator != this || !picture.isContinuous()
        || picture.data != picture.u->origdata
        || picture.total() * picture.elemSize() != picture.u->size)
        return -1;
    const intptr_t fd = reinterpret_cast<intptr_t>(picture.u->userdata);
    if (fd == NoFile || ::fcntl(int(fd), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return -1;
    return int(fd);
}

int SharedMemoryAllocator::copyToFile(const uchar* data, size_t bytes)
{
    uchar* mapped = nullptr;
    const int fd = makeFile(bytes, &mapped);
    if (fd < 0)
        return -1;
    std::memcpy(mapped, data, bytes);
    ::munmap(mapped, bytes);
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
