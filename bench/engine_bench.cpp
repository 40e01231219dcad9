// Whole processing path: one velmora_engine_render call per audio buffer with every stage on,
// for an idle organ, a ten-note chord and every key of the three manuals; and engine creation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_scenario.h"
#include "velmora_engine.h"

namespace {

using velmora_test::KeyLoad;

constexpr unsigned kBenchSampleRate = 48000;
// Enough buffers for the queued controls and notes (32 events per buffer) to be applied and
// for the rotors to reach their fast speed before the timing starts.
constexpr int kWarmUpFrames = 48000;

// Audio seconds rendered per CPU second (the share of a core the organ needs is its inverse).
void reportRealTime(benchmark::State &state, double sample_rate, unsigned long frames_per_buffer)
{
    double audio_seconds = (double)state.iterations() * (double)frames_per_buffer / sample_rate;
    state.counters["rt_factor"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void BM_EngineRender(benchmark::State &state, KeyLoad load)
{
    const unsigned long frames = (unsigned long)state.range(0);
    velmora_engine_t *engine = velmora_test::createEngine(kBenchSampleRate, (unsigned)frames);
    if (!engine) {
        state.SkipWithError("engine creation failed");
        return;
    }
    std::vector<float> buffer(frames * 2);
    velmora_test::enableEveryFeature(engine);
    velmora_test::holdKeys(engine, load);
    for (int done = 0; done < kWarmUpFrames; done += (int)frames)
        velmora_engine_render(engine, buffer.data(), frames);

    for (auto _ : state) {
        velmora_engine_render(engine, buffer.data(), frames);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    reportRealTime(state, kBenchSampleRate, frames);
    velmora_engine_destroy(engine);
}

void BM_EngineCreate(benchmark::State &state)
{
    const unsigned sample_rate = (unsigned)state.range(0);
    for (auto _ : state) {
        velmora_engine_t *engine = velmora_test::createEngine(sample_rate, 256);
        state.PauseTiming();
        if (!engine) {
            state.SkipWithError("engine creation failed");
            break;
        }
        velmora_engine_destroy(engine);
        state.ResumeTiming();
    }
}

int registerEngineBenchmarks()
{
    for (KeyLoad load : {KeyLoad::Idle, KeyLoad::Chord, KeyLoad::AllKeys}) {
        std::string name = std::string("BM_EngineRender/") + velmora_test::keyLoadName(load);
        benchmark::RegisterBenchmark(name.c_str(), BM_EngineRender, load)->Arg(64)->Arg(256)->Arg(1024);
    }
    benchmark::RegisterBenchmark("BM_EngineCreate", BM_EngineCreate)
        ->Arg(44100)
        ->Arg(48000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    return 0;
}

[[maybe_unused]] const int engine_benchmarks_registered = registerEngineBenchmarks();

} // namespace
