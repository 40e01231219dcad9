// Rotary speaker cost per callback-sized block at fast speed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "whirl.h"

namespace {

void BM_WhirlProcessFast(benchmark::State &state)
{
    const int frames = (int)state.range(0);
    const double sample_rate = 48000.0;
    whirl *w = allocWhirl();
    initWhirl(w, nullptr, sample_rate);
    whirl_ctl_speed_preset(w, 127);
    std::vector<float> in(frames), left(frames), right(frames);
    for (int i = 0; i < frames; ++i) in[i] = 0.5f * (float)std::sin(2.0 * 3.14159265358979 * 440.0 * i / sample_rate);
    // Spin both rotors up so the timed blocks run at full speed.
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
BENCHMARK(BM_WhirlProcessFast)->Arg(128)->Arg(256);

} // namespace
