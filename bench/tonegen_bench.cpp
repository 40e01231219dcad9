// Tone generator cost per 128-sample block at 48 kHz: one key, a ten-key chord, and
// the worst case of every key of all three manuals with every drawbar out and percussion on.
#include <benchmark/benchmark.h>

#include <vector>

#include "modules.h"
#include "tonegen.h"

namespace {

constexpr double kSampleRate = 48000.0;

struct Organ {
    tonegen *t;
    Organ()
    {
        velmora_set_sample_rate(kSampleRate);
        t = allocTonegen();
        initToneGenerator(t, nullptr);
        toneScaleBusGains(t, 18, 26, 1.4f);
    }
    ~Organ() { freeTonegen(t); }
};

void runBlocks(benchmark::State &state, tonegen *t)
{
    float out[TONEGEN_BLOCK_SIZE];
    for (int i = 0; i < 4; ++i) renderToneBlock(t, out); // drain the key events, settle the ramps
    for (auto _ : state) {
        renderToneBlock(t, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // Share of the block period (128 / 48000 s) in percent.
    double audio_seconds = (double)state.iterations() * TONEGEN_BLOCK_SIZE / kSampleRate;
    state.counters["budget_pct"] =
        benchmark::Counter(audio_seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TonegenOneKey(benchmark::State &state)
{
    Organ organ;
    toneKeyDown(organ.t, 24);
    runBlocks(state, organ.t);
}
BENCHMARK(BM_TonegenOneKey);

void BM_TonegenTenKeyChord(benchmark::State &state)
{
    Organ organ;
    for (unsigned int key : {12u, 16u, 19u, 24u, 28u, 31u, 36u, 76u, 83u, 128u}) toneKeyDown(organ.t, key);
    runBlocks(state, organ.t);
}
BENCHMARK(BM_TonegenTenKeyChord);

void BM_TonegenAllKeysAllDrawbarsPercussion(benchmark::State &state)
{
    Organ organ;
    const unsigned int all_out[9] = {8, 8, 8, 8, 8, 8, 8, 8, 8};
    for (int manual = 0; manual < 3; ++manual) setManualDrawbars(organ.t, manual, all_out);
    toneSetPercussionEnabled(organ.t, 127);
    for (unsigned int key = 0; key < TONEGEN_KEY_COUNT; ++key) toneKeyDown(organ.t, key);
    runBlocks(state, organ.t);
}
BENCHMARK(BM_TonegenAllKeysAllDrawbarsPercussion);

// The block in which every key goes down at once: the whole key queue is applied.
void BM_TonegenAllKeysPressedInOneBlock(benchmark::State &state)
{
    Organ organ;
    float out[TONEGEN_BLOCK_SIZE];
    for (auto _ : state) {
        for (unsigned int key = 0; key < TONEGEN_KEY_COUNT; ++key) toneKeyDown(organ.t, key);
        renderToneBlock(organ.t, out);
        state.PauseTiming();
        for (unsigned int key = 0; key < TONEGEN_KEY_COUNT; ++key) toneKeyUp(organ.t, key);
        renderToneBlock(organ.t, out);
        state.ResumeTiming();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TonegenAllKeysPressedInOneBlock);

} // namespace
