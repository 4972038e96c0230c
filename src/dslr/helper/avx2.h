#pragma once
// The program is built for any x86-64 processor. The few pixel loops that
// gain from AVX2 carry a second path compiled for it (target("avx2")) and
// take it only where the processor has it, asked here once.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LQ_AVX2_PATHS 1

inline bool cpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif
