// Amp and cabinet cost per block of 128 stereo frames, enabled with a cabinet.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "amp.h"

namespace {

const int kSampleRate = 48000;
const int kBlockFrames = 128;

void BM_AmpCabinet128(benchmark::State &state)
{
    amp_parameters params = {6.0f, 7.0f, 4.0f, 6.0f, 8.0f, 2, true};
    struct amp *amp = amp_alloc();
    if (amp_init(amp, &params, kSampleRate, kBlockFrames) != 0) {
        state.SkipWithError("amp_init failed");
        amp_free(amp);
        return;
    }
    std::vector<float> in(2 * kBlockFrames), out(2 * kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        in[2 * i] = in[2 * i + 1] = 0.4f * std::sin(2.0f * 3.14159265f * 330.0f * i / kSampleRate);
    for (auto _ : state) {
        amp_process(amp, in.data(), out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // Share of the block's real-time budget (128 frames at 48 kHz), in percent.
    state.counters["budget_pct"] = benchmark::Counter(
        (double)kBlockFrames / kSampleRate / 100.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    amp_free(amp);
}
BENCHMARK(BM_AmpCabinet128);

} // namespace
