#pragma once
// The picture reader's allocator for OpenCV's pictures: every picture of
// some size lives in a memory file (memfd) from the start, so the decoder
// writes its pixels straight into the memory the program maps, and the
// answer passes the file rather than a copy. Smaller pictures (working
// rows, thumbnails' intermediate steps) come from the heap as usual.

#include <opencv2/core.hpp>

class SharedMemoryAllocator : public cv::MatAllocator
{
public:
    // Pictures from this size on go into a memory file.
    static constexpr size_t SharedFrom = 256 * 1024;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
    void deallocate(cv::UMatData* data) const override;

    // The memory file `picture` lives in, sealed against shrinking, when the
    // picture is the whole of one of this allocator's files; else -1.
    int fileOf(const cv::Mat& picture) const;
    // A new memory file of `bytes` bytes holding `bytes` of `data`, sealed;
    // -1 when it cannot be made. The caller closes it.
    static int copyToFile(const uchar* data, size_t bytes);
};
