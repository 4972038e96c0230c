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

// A picture's memory file, its mapping here, and the helper that makes its
// pages while the decoder writes the first rows.
struct SharedMemoryFile
{
    int fd = -1;
    uchar* at = nullptr;
    size_t bytes = 0;
    // 1 to Slots for a slot's file, 0 for a picture's own.
    int slot = 0;
    // The first bytes whose pages are made (a slot's, from earlier pictures).
    size_t madeBytes = 0;
    pthread_t filler{};
    bool filling = false;
    size_t fillBytes = 0;
    std::atomic<bool> stop{false};
};

namespace {

using SharedFile = SharedMemoryFile;

// Pages made in steps of this much, so that a helper told to stop stops
// soon.
constexpr size_t FillStep = 2 * 1024 * 1024;
// Below this the pages are made at once on the decoding thread: a helper
// costs more than it would save.
constexpr size_t FillAlongsideFrom = 8 * 1024 * 1024;
// The helper's own stack: it calls madvise() in a loop. Small, as every
// byte of address space counts against the reader's limit.
constexpr size_t FillerStack = 64 * 1024;
// A slot's file is made this much larger than its first picture, so that
// the next picture of a camera whose sizes vary a little fits it too.
constexpr size_t SlotGrain = 1024 * 1024;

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
    fillPages(f->at, f->fillBytes, &f->stop);
    return nullptr;
}

// The pages of a large picture are made on a helper thread from the first
// on, ahead of the decoder, which writes them in order: making them costs
// about half of what decoding into them does, and so it is mostly hidden
// behind it. A page the decoder reaches first it makes itself, as any
// write would; either way it is one page of the file. Without a helper
// (none could be started under the limit) the pages are made here first.
// A slot's pages made for an earlier picture are there already.
void startFilling(SharedFile* f, size_t bytes)
{
    if (bytes <= f->madeBytes)
        return;
    f->fillBytes = bytes;
    f->stop = false;
    if (bytes >= FillAlongsideFrom) {
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) == 0) {
            f->filling = ::pthread_attr_setstacksize(&attr, FillerStack) == 0
                         && ::pthread_create(&f->filler, &attr, fillAlongside, f) == 0;
            ::pthread_attr_destroy(&attr);
        }
    }
    if (!f->filling)
        fillPages(f->at, bytes, nullptr);
    // Whatever the helper leaves, the decoder's writes make.
    f->madeBytes = bytes;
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

bool seal(int fd)
{
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) == 0;
}

// The file's pages go back to the kernel; the file, its size and its
// mappings stay. A slot's file is mapped by the program as well, and its
// pages would stay with that mapping were the file only closed here.
void dropPages(SharedFile* f)
{
    if (::fallocate(f->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(f->bytes)) == 0)
        f->madeBytes = 0;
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

SharedMemoryAllocator::~SharedMemoryAllocator()
{
    for (Slot& slot : m_slots) {
        if (slot.file)
            dropFile(slot.file);
    }
}

SharedMemoryFile* SharedMemoryAllocator::take(size_t bytes) const
{
    SharedFile* file = nullptr;
    if (bytes <= SlotMaxBytes) {
        // The smallest free slot the picture fits, else a free slot made
        // anew at the picture's size (an empty one first).
        Slot* chosen = nullptr;
        for (Slot& slot : m_slots) {
            if (slot.file && !slot.inUse && !slot.lent && slot.file->bytes >= bytes
                && (!chosen || slot.file->bytes < chosen->file->bytes))
                chosen = &slot;
        }
        if (!chosen) {
            for (Slot& slot : m_slots) {
                if (!slot.inUse && !slot.lent && (!chosen || (chosen->file && !slot.file)))
                    chosen = &slot;
            }
            if (chosen) {
                if (chosen->file) {
                    dropPages(chosen->file);
                    dropFile(chosen->file);
                }
                chosen->file = makeFile((bytes + SlotGrain - 1) / SlotGrain * SlotGrain);
                chosen->known = false;
                if (chosen->file && !seal(chosen->file->fd)) {
                    dropFile(chosen->file);
                    chosen->file = nullptr;
                }
                if (chosen->file)
                    chosen->file->slot = int(chosen - m_slots) + 1;
            }
        }
        if (chosen && chosen->file) {
            chosen->inUse = true;
            file = chosen->file;
        }
    }
    // Every slot busy, or a picture too large to keep a slot for: a file
    // of its own.
    if (!file)
        file = makeFile(bytes);
    if (file)
        startFilling(file, bytes);
    return file;
}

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
        SharedFile* file = take(total);
        if (!file) {
            delete u;
            // Under the reader's memory limit this is where a picture too
            // large for it ends.
            readerrequests::noteOutOfMemory();
            throw std::bad_alloc();
        }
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
        if (file && file->slot > 0) {
            // Kept, mapped and with its pages, for the next picture.
            stopFilling(file);
            m_slots[file->slot - 1].inUse = false;
        } else if (file) {
            dropFile(file);
        } else {
            cv::fastFree(u->origdata);
        }
    }
    u->origdata = nullptr;
    delete u;
}

bool SharedMemoryAllocator::lend(const cv::Mat& picture, Lent* lent) const
{
    if (!picture.u || picture.u->currAllocator != this || !picture.isContinuous()
        || picture.data != picture.u->origdata || picture.total() * picture.elemSize() != picture.u->size)
        return false;
    auto* file = static_cast<SharedFile*>(picture.u->userdata);
    if (!file || (file->slot == 0 && !seal(file->fd)))
        return false;
    // Every page is the decoder's by now; a helper still going over pages
    // already made is ended rather than left to race the answer.
    stopFilling(file);
    lent->fd = file->fd;
    lent->slot = file->slot;
    lent->pass = true;
    if (file->slot > 0) {
        Slot& slot = m_slots[file->slot - 1];
        slot.lent = true;
        lent->pass = !slot.known;
        slot.known = true;
    }
    return true;
}

void SharedMemoryAllocator::hold(quint8 held) const
{
    for (int i = 0; i < picturewire::Slots; ++i)
        m_slots[i].lent = held & (1 << i);
}

void SharedMemoryAllocator::giveBack() const
{
    for (Slot& slot : m_slots) {
        if (!slot.file || slot.inUse || slot.lent || slot.file->madeBytes == 0)
            continue;
        // The next picture here costs its pages only, as a new file would.
        dropPages(slot.file);
    }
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
    if (!seal(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
