#pragma once
// The limits the picture reader holds itself to before it looks at any
// file, and the memory it passes to the program in shared memory, which
// those limits do not see.
//
// Memory is limited as data (RLIMIT_DATA: the heap and every private
// writable mapping, thread stacks included), not as address space: a
// library that maps a file to read it (Exiv2 maps a TIFF-based file whole)
// maps it read-only, which costs the page cache and not this process, so a
// panorama of several gigabytes whose metadata sits in its first megabytes
// is read like any other file. The memory files the pictures are decoded
// into are shared mappings, which the kernel's limit does not count: they
// are counted here, against the same limit.

#include <cstddef>

namespace readerlimits {

// Holds the process to `megabytes` of data beyond what it has now, and to
// no core file; the hard limits are set to the soft ones, so nothing in the
// process raises them again. A lower hard limit the process inherited is
// kept. False when the kernel refuses.
bool limitMemory(unsigned long long megabytes);

// Takes `bytes` of shared memory from the limit: false, taking nothing,
// when the data the process has, the shared memory already taken and
// `bytes` together would pass it.
bool takeShared(size_t bytes);
// Gives back what takeShared() took.
void giveShared(size_t bytes);

// The libraries' own worker threads held to a small team: LibRaw's OpenMP
// team would otherwise take one thread a core, each with its stack taken
// from the reader's memory limit (a few hundred end the process), while a
// raw without a preview, decoded for its thumbnail, is several times
// quicker on a few cores than on one. And glibc's heap held to a few
// arenas: each thread that allocates would otherwise get one of its own.
constexpr int LibraryTeam = 8;
void holdLibraryThreads();

} // namespace readerlimits
