#pragma once
// Where the reader maps the files Exiv2 reads whole (every TIFF-based raw:
// it parses the file through one mapping of it).
//
// Unmapping a file flushes the TLB of every CPU the reader ran on, which
// costs more than the rest of an EXIF read on a virtual machine; mapping
// it once more costs nothing of the kind. So the files are mapped side by
// side in one address range the area keeps reserved, a file done with is
// only noted there, and those noted are dropped together: one flush for
// many files. That happens when the range is full, when MaxRetired files
// wait, or when the reader is idle (release()): a file is not held mapped
// after its requests have stopped coming.
//
// What a mapping costs the process beyond that is address space: shared,
// read-only file pages are neither data nor the reader's own memory.

#include <cstddef>
#include <mutex>
#include <vector>

class MappingArea
{
public:
    // The files mapped at once, done with but not yet dropped.
    static constexpr int MaxRetired = 32;

    // An area of `bytes` of address space, reserved on first use.
    explicit MappingArea(std::size_t bytes);
    ~MappingArea();
    MappingArea(const MappingArea&) = delete;
    MappingArea& operator=(const MappingArea&) = delete;

    // The reader's own.
    static MappingArea& shared();

    // The first `size` bytes of the file open as `fd`, mapped read-only
    // (with a page the process cannot read after them); null when the
    // file cannot be mapped, errno saying why. A file that does not fit
    // the area is mapped on its own, and unmapped when retired.
    const unsigned char* map(int fd, std::size_t size);
    // The mapping at `at` is done with.
    void retire(const unsigned char* at, std::size_t size);
    // Drops every retired mapping, in one call. Mappings in use stay.
    void release();

    // Whether retired mappings are still mapped.
    bool holding() const;
    // Whether `at` lies in the area's reserved range.
    bool contains(const unsigned char* at) const;

private:
    struct Range {
        unsigned char* at;
        std::size_t bytes;
    };

    bool inAreaLocked(const unsigned char* at) const;
    bool reserveLocked();
    void releaseLocked();
    void giveUpLocked();
    unsigned char* mapInAreaLocked(int fd, std::size_t size, std::size_t span);

    mutable std::mutex m_lock;
    const std::size_t m_bytes;
    unsigned char* m_base = nullptr;
    std::size_t m_used = 0;
    int m_live = 0;
    // Each retired mapping, dropped with the rest by one call over the
    // used range.
    std::vector<Range> m_retired;
    // Set once a call on the range failed: what the kernel left of the
    // reservation is not known any more, and nothing is mapped over it;
    // its mappings are unmapped one by one.
    bool m_givenUp = false;
};
