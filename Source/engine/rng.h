// Small deterministic generator for dither and random registrations: the same input
// must always render to the same samples, so each engine seeds its own.
#pragma once

#include <stdint.h>

#define VELMORA_RNG_SEED 0x5EEDF00Du

struct velmora_rng {
    uint64_t state;
};

static inline void velmora_rng_seed(struct velmora_rng *rng, uint64_t seed)
{
    rng->state = seed ? seed : 0x9E3779B97F4A7C15ull;
}

// xorshift64*: fast, no allocation, good enough for dither.
static inline uint32_t velmora_rng_next(struct velmora_rng *rng)
{
    uint64_t x = rng->state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng->state = x;
    return (uint32_t)((x * 0x2545F4914F6CDD1Dull) >> 32);
}

// Uniform in [0, 1).
static inline double velmora_rng_unit(struct velmora_rng *rng)
{
    return velmora_rng_next(rng) / 4294967296.0;
}
