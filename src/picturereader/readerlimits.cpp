/*
 * Turns a budget in megabytes into a kernel data limit and keeps the figure the kernel accepted,
 * against which takeShared() weighs the data in use and the shared bytes. Until limitMemory()
 * succeeds, takeShared() grants every request but still counts it.
 */
#include "readerlimits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <malloc.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The limit in bytes once set; 0 before.
std::atomic<size_t> s_limit{0};
std::atomic<size_t> s_shared{0};

// The data the process has now (what RLIMIT_DATA counts, with the stack),
// in bytes: the sixth figure of /proc/self/statm, in pages.
size_t dataNow()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    const int read = std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data);
    std::fclose(statm);
    return read == 6 ? size_t(data) * size_t(::sysconf(_SC_PAGESIZE)) : 0;
}

bool setBoth(int resource, rlim_t value)
{
    rlimit now{};
    if (::getrlimit(resource, &now) == 0 && now.rlim_max != RLIM_INFINITY)
        value = std::min(value, now.rlim_max);
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

} // namespace

namespace readerlimits {

bool limitMemory(unsigned long long megabytes)
{
    const size_t limit = dataNow() + size_t(megabytes) * 1024 * 1024;
    if (!setBoth(RLIMIT_CORE, 0) || !setBoth(RLIMIT_DATA, rlim_t(limit)))
        return false;
    // Read back, since setBoth() lowers the value to a smaller inherited hard limit.
    rlimit set{};
    ::getrlimit(RLIMIT_DATA, &set);
    s_limit = size_t(set.rlim_cur);
    return true;
}

bool takeShared(size_t bytes)
{
    const size_t limit = s_limit.load();
    // Added before the test, so that two threads cannot both be granted the same room.
    const size_t before = s_shared.fetch_add(bytes);
    // Each test keeps the next subtraction from wrapping below zero. With a limit of 100, 30 taken
    // and 50 asked, the data in use may be at most 20.
    if (limit == 0 || (bytes <= limit && before <= limit - bytes && dataNow() <= limit - bytes - before))
        return true;
    s_shared.fetch_sub(bytes);
    return false;
}

void giveShared(size_t bytes)
{
    s_shared.fetch_sub(bytes);
}

void holdLibraryThreads()
{
    omp_set_dynamic(0);
    omp_set_num_threads(std::max(1, std::min(omp_get_num_procs(), LibraryTeam)));
    mallopt(M_ARENA_MAX, 2);
}

} // namespace readerlimits
