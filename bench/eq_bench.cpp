// Equaliser cost per block of 128 stereo frames, all bands away from flat.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "eq.h"

namespace {

const int kSampleRate = 48000;
const int kBlockFrames = 128;

void BM_EqThreeBands128(benchmark::State &state)
{
    struct eq *eq = eq_alloc();
    eq_init(eq, kSampleRate);
    eq_set_low(eq, 8.0f);
    eq_set_mid(eq, 3.0f);
    eq_set_high(eq, 7.0f);
    std::vector<float> in(2 * kBlockFrames), out(2 * kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        in[2 * i] = in[2 * i + 1] = 0.4f * std::sin(2.0f * 3.14159265f * 330.0f * i / kSampleRate);
    for (auto _ : state) {
        eq_process(eq, in.data(), out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // Share of the block's real-time budget (128 frames at 48 kHz), in percent.
    state.counters["budget_pct"] = benchmark::Counter(
        (double)kBlockFrames / kSampleRate / 100.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    eq_free(eq);
}
BENCHMARK(BM_EqThreeBands128);

} // namespace
