// Preamp cost per engine sub-block, overdrive on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "preamp.h"

namespace {

const int kSampleRate = 48000;
const int kBlockFrames = 128;

void BM_PreampOverdrive128(benchmark::State &state)
{
    struct preamp *p = allocPreamp();
    initPreamp(p, nullptr);
    preamp_ctl_enable(p, 127);
    std::vector<float> in(kBlockFrames), out(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i) in[i] = 0.6f * std::sin(2.0f * 3.14159265f * 440.0f * i / kSampleRate);
    for (auto _ : state) {
        preampProcess(p, in.data(), out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // Share of the block's real-time budget (128 frames at 48 kHz), in percent.
    state.counters["budget_pct"] = benchmark::Counter(
        (double)kBlockFrames / kSampleRate / 100.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    freePreamp(p);
}
BENCHMARK(BM_PreampOverdrive128);

} // namespace
