// Scanner cost per renderer block: 128 samples at 48 kHz in the deepest chorus position.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "test_signals.h"
#include "vibrato.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 128;

void BM_VibratoChorusC3Block(benchmark::State &state)
{
    auto v = std::make_unique<vibrato>();
    vibrato_setup(v.get(), kSampleRate);
    vibrato_set_knob(v.get(), 127); // C3
    std::vector<float> in = velmora_test::noise(kBlock, 9, 0.5f);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        vibratoProc(v.get(), in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Share of the block period (128 / 48000 s) in percent.
    double audio_seconds = (double)state.iterations() * kBlock / kSampleRate;
    state.counters["budget_pct"] =
        benchmark::Counter(audio_seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VibratoChorusC3Block);

} // namespace
