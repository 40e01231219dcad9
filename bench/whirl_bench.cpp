// Rotary speaker cost per callback-sized block at fast speed and at slow speed (the default).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "whirl.h"

namespace {

void runWhirl(benchmark::State &state, unsigned char speed_preset)
{
    const int frames = (int)state.range(0);
    const double sample_rate = 48000.0;
    whirl *w = allocWhirl();
    initWhirl(w, nullptr, sample_rate);
    whirl_ctl_speed_preset(w, speed_preset);
    std::vector<float> in(frames), left(frames), right(frames);
    for (int i = 0; i < frames; ++i) in[i] = 0.5f * (float)std::sin(2.0 * 3.14159265358979 * 440.0 * i / sample_rate);
    // Both rotors reach their speed before the timed blocks.
    for (int i = 0; i < 48000 * 30 / frames; ++i)
        whirlProcess(w, in.data(), left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, frames);
    for (auto _ : state) {
        whirlProcess(w, in.data(), left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // Share of the real-time budget for one block.
    state.counters["budget_share"] = benchmark::Counter(
        (double)state.iterations() * frames / sample_rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    freeWhirl(w);
}

void BM_WhirlProcessFast(benchmark::State &state) { runWhirl(state, 127); }
BENCHMARK(BM_WhirlProcessFast)->Arg(128)->Arg(256);

void BM_WhirlProcessSlow(benchmark::State &state) { runWhirl(state, 0); }
BENCHMARK(BM_WhirlProcessSlow)->Arg(128)->Arg(256);

} // namespace
