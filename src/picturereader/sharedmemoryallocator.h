#pragma once
// The picture reader's allocator for OpenCV's pictures: every picture of
// some size lives in a memory file (memfd) from the start, so the decoder
// writes its pixels straight into the memory the program maps, and the
// answer passes the file rather than a copy. Smaller pictures (working
// rows) come from the heap as usual.
//
// The memory files are kept in a few slots and used again: a file made,
// mapped, and unmapped again for every picture costs both processes page
// faults and, on unmapping, a flush of every core's address cache. A slot
// lent to the program (its picture answered) is used again only once the
// program says it let go of the picture; an idle reader gives the memory of
// the slots not lent back (their pages, not their mapping).

#include "picturefile/picturewire.h"

#include <opencv2/core.hpp>

struct SharedMemoryFile;

class SharedMemoryAllocator : public cv::MatAllocator
{
public:
    // Pictures from this size on go into a memory file.
    static constexpr size_t SharedFrom = 256 * 1024;
    // A picture larger than this has a memory file of its own, not kept:
    // slots held at this size take at most a few hundred MB of the
    // reader's address space while free.
    static constexpr size_t SlotMaxBytes = 160 * 1024 * 1024;

    ~SharedMemoryAllocator() override;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
    void deallocate(cv::UMatData* data) const override;

    // How a picture goes to the program.
    struct Lent
    {
        int fd = -1;       // its memory file, sealed against changes of size
        int slot = 0;      // 1 to Slots, or 0 for a file of its own
        bool pass = false; // the program has not got this file yet
    };
    // Lends `picture` to the program when it is the whole of one of this
    // allocator's files; false when it is not. A slot lent stays so until
    // the program lets go of it (hold). A file of its own is the caller's
    // to close.
    bool lend(const cv::Mat& picture, Lent* lent) const;
    // The slots whose pictures the program holds, as it says (bit n - 1 for
    // slot n); the others may take new pictures.
    void hold(quint8 held) const;
    // Gives back the pages of every slot neither lent nor in use here.
    void giveBack() const;

    // A new memory file of `bytes` bytes holding `bytes` of `data`, sealed;
    // -1 when it cannot be made. The caller closes it.
    static int copyToFile(const uchar* data, size_t bytes);

private:
    // A file for a picture of `bytes`: a slot's, else one of its own.
    SharedMemoryFile* take(size_t bytes) const;

    struct Slot
    {
        SharedMemoryFile* file = nullptr;
        bool inUse = false; // a picture here lives in it
        bool lent = false;  // the program holds a picture in it
        bool known = false; // the program has its descriptor
    };
    mutable Slot m_slots[picturewire::Slots];
};
