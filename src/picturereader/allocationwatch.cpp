// Every allocation in the picture reader, whichever library makes it
// (libpng, libtiff and libwebp through OpenCV, LibRaw's own allocator,
// Exiv2's buffers), passes here on its way to the C library's allocator:
// the executable's definitions are the ones every library of the process
// is bound to. An allocation that fails is noted before the library makes
// what it will of the failure, so that a file that took the reader to its
// memory limit is told as too large to read, not as damaged because the
// library reported a failed read.
//
// Nothing here allocates: the note is an atomic flag. Declared as the C
// library's headers declare them (noexcept in C++).

#include "picturereader/readerrequests.h"

#include <cerrno>
#include <cstddef>

extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

namespace {

void* noted(void* p)
{
    if (!p)
        readerrequests::noteOutOfMemory();
    return p;
}

bool validAlignment(size_t alignment)
{
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

} // namespace

void* malloc(size_t size) noexcept
{
    return noted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) noexcept
{
    return noted(__libc_calloc(count, size));
}

void* realloc(void* p, size_t size) noexcept
{
    // Shrinking to nothing frees and gives null: that is no failure.
    if (p && size == 0)
        return __libc_realloc(p, size);
    return noted(__libc_realloc(p, size));
}

void* memalign(size_t alignment, size_t size) noexcept
{
    return noted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    if (!validAlignment(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return noted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    if (!validAlignment(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* p = noted(__libc_memalign(alignment, size));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"
