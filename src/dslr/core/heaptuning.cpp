#include "core/heaptuning.h"

// Said first: it is what names the C library (__GLIBC__). Without it this
// file compiled to nothing wherever no precompiled header had brought the
// C library's headers in first, as in the picture reader.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepFrameBuffersInHeap()
{
#if defined(__GLIBC__)
    // 32 MiB is the largest mapping threshold glibc accepts on 64-bit; a
    // full-size still decoded for the viewer is larger and is still mapped
    // and returned on its own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}
