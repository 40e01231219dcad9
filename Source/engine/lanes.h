// The compiler's vector types for loops written once and compiled twice: four lanes for any
// x86-64 processor, eight for those with AVX2 (chosen once, at start-up). A loop that puts
// each lane through the same operations gives the same numbers at either width.
#pragma once

#include <stdint.h>

typedef float floats4 __attribute__((vector_size(16)));
typedef int32_t ints4 __attribute__((vector_size(16)));
typedef float floats8 __attribute__((vector_size(32)));
typedef int32_t ints8 __attribute__((vector_size(32)));

#define VELMORA_WIDE __attribute__((target("avx2")))

inline bool detectWideLanes()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
// Settled while the program starts, before any audio runs.
inline const bool HAS_WIDE_LANES = detectWideLanes();
