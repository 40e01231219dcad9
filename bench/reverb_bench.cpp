// Reverb cost per sub-block: 128 samples at 48 kHz with 30 % wet.
#include <benchmark/benchmark.h>

#include <vector>

#include "config.h"
#include "reverb.h"
#include "test_signals.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 128;

void BM_ReverbMix30Block(benchmark::State &state)
{
    struct reverb *r = allocReverb();
    if (!r) {
        // Returning here skips the timed loop, and nothing needs freeing yet.
        state.SkipWithError("allocation failed");
        return;
    }
    initReverb(r, nullptr, kSampleRate);
    config_item mix{"bench", 1, "reverb.mix", "0.3"};
    reverbConfig(r, &mix);
    std::vector<float> in = velmora_test::noise(kBlock, 4, 0.5f);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        reverbProcess(r, in.data(), out.data(), kBlock);
        // Exposing the pointer lets the clobber below count the samples as read, so the compiler
        // must store them on each pass.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Share of the block period (128 / 48000 s) in percent.
    double audio_seconds = (double)state.iterations() * kBlock / kSampleRate;
    // The rate divides by elapsed time and the inversion flips it, giving 100 * elapsed / audio
    // seconds: 1000 blocks hold about 2.667 s, so 0.02667 s of run time reads as 1.
    state.counters["budget_pct"] =
        benchmark::Counter(audio_seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    freeReverb(r);
}
BENCHMARK(BM_ReverbMix30Block);

} // namespace
