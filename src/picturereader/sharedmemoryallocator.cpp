#include "sharedmemoryallocator.h"

#include "picturereader/readerrequests.h"
#include "readerlimits.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A picture's memory file, its mapping here, and the helper that makes its
// pages while the decoder writes the first rows.
struct SharedFile
{
    int fd = -1;
    uchar* at = nullptr;
    size_t bytes = 0;
    pthread_t filler{};
    bool filling = false;
    std::atomic<bool> stop{false};
};

// Pages made in steps of this much, so that a helper told to stop stops
// soon.
constexpr size_t FillStep = 2 * 1024 * 1024;
// Below this the pages are made at once on the decoding thread: a helper
// costs more than it would save.
constexpr size_t FillAlongsideFrom = 8 * 1024 * 1024;
// The helper's own stack: it calls madvise() in a loop. Small, as every
// byte of address space counts against the reader's limit.
constexpr size_t FillerStack = 64 * 1024;

// Makes the pages of [at, at + bytes) writable pages of the file in one
// call each step: a memory file's page costs more to fault in one write at
// a time than a heap page does, and a populating call makes them for less.
// A kernel without MADV_POPULATE_WRITE leaves them to the writes' faults.
void fillPages(uchar* at, size_t bytes, const std::atomic<bool>* stop)
{
    for (size_t done = 0; done < bytes && !(stop && stop->load(std::memory_order_relaxed));) {
        const size_t step = std::min(FillStep, bytes - done);
        if (::madvise(at + done, step, MADV_POPULATE_WRITE) != 0)
            return;
        done += step;
    }
}

void* fillAlongside(void* file)
{
    auto* f = static_cast<SharedFile*>(file);
    fillPages(f->at, f->bytes, &f->stop);
    return nullptr;
}

// The pages of a large picture are made on a helper thread from the first
// on, ahead of the decoder, which writes them in order: making them costs
// about half of what decoding into them does, and so it is mostly hidden
// behind it. A page the decoder reaches first it makes itself, as any
// write would; either way it is one page of the file. Without a helper
// (none could be started under the limit) the pages are made here first.
void startFilling(SharedFile* f)
{
    if (f->bytes >= FillAlongsideFrom) {
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) == 0) {
            f->filling = ::pthread_attr_setstacksize(&attr, FillerStack) == 0
                         && ::pthread_create(&f->filler, &attr, fillAlongside, f) == 0;
            ::pthread_attr_destroy(&attr);
        }
    }
    if (!f->filling)
        fillPages(f->at, f->bytes, nullptr);
}

// Ends the helper, if any, before the mapping it works in goes.
void stopFilling(SharedFile* f)
{
    if (!f->filling)
        return;
    f->stop = true;
    ::pthread_join(f->filler, nullptr);
    f->filling = false;
}

// A memory file is a shared mapping, which the kernel's data limit does
// not count: it is taken from the reader's limit here, and given back when
// the file is dropped.
SharedFile* makeFile(size_t bytes)
{
    if (!readerlimits::takeShared(bytes))
        return nullptr;
    auto* f = new SharedFile;
    f->fd = ::memfd_create("lq-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f->fd < 0) {
        delete f;
        readerlimits::giveShared(bytes);
        return nullptr;
    }
    void* at = MAP_FAILED;
    if (::ftruncate(f->fd, off_t(bytes)) == 0)
        at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, 0);
    if (at == MAP_FAILED) {
        ::close(f->fd);
        delete f;
        readerlimits::giveShared(bytes);
        return nullptr;
    }
    f->at = static_cast<uchar*>(at);
    f->bytes = bytes;
    return f;
}

void dropFile(SharedFile* f)
{
    stopFilling(f);
    ::munmap(f->at, f->bytes);
    ::close(f->fd);
    readerlimits::giveShared(f->bytes);
    delete f;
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
    // The picture's memory file travels in its bookkeeping; pictures from
    // the heap carry none.
    u->userdata = nullptr;
    if (data0) {
        u->data = u->origdata = static_cast<uchar*>(data0);
        u->flags |= cv::UMatData::USER_ALLOCATED;
    } else if (total >= SharedFrom) {
        SharedFile* file = makeFile(total);
        if (!file) {
            delete u;
            // Under the reader's memory limit this is where a picture too
            // large for it ends.
            readerrequests::noteOutOfMemory();
            throw std::bad_alloc();
        }
        startFilling(file);
        u->data = u->origdata = file->at;
        u->userdata = file;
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
    auto* file = static_cast<SharedFile*>(u->userdata);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
        if (file)
            dropFile(file);
        else
            cv::fastFree(u->origdata);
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
    auto* file = static_cast<SharedFile*>(picture.u->userdata);
    if (!file || ::fcntl(file->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return -1;
    // Every page is the decoder's by now; a helper still going over pages
    // already made is ended rather than left to race the answer.
    stopFilling(file);
    return file->fd;
}

int SharedMemoryAllocator::copyToFile(const uchar* data, size_t bytes)
{
    SharedFile* file = makeFile(bytes);
    if (!file)
        return -1;
    fillPages(file->at, file->bytes, nullptr);
    std::memcpy(file->at, data, bytes);
    ::munmap(file->at, file->bytes);
    const int fd = file->fd;
    // Given back now: the file lives on only until it is sent.
    readerlimits::giveShared(file->bytes);
    delete file;
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
