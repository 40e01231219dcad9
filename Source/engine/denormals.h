// Flush-to-zero and denormals-are-zero for one stretch of processing: decaying tails
// would otherwise turn into denormals and cost far more per sample. The engine sets it
// once at the top of each callback.
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VELMORA_HAS_MXCSR 1
#endif

class ScopedNoDenormals {
public:
    ScopedNoDenormals()
    {
#ifdef VELMORA_HAS_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u);
#endif
    }
    ~ScopedNoDenormals()
    {
#ifdef VELMORA_HAS_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    ScopedNoDenormals(const ScopedNoDenormals &) = delete;
    ScopedNoDenormals &operator=(const ScopedNoDenormals &) = delete;

private:
    unsigned saved_ = 0;
};
