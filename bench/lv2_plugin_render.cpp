// The LV2 plugin hosted as a host runs it, against the engine driven the way velmora-render
// drives it: the runs file (scripts/make-runs-midi) at 48000 Hz in 256-frame blocks, one
// whole render per iteration. Under callgrind only the plugin's run() and the engine's render
// calls are counted (the host's own work is not):
//   valgrind --tool=callgrind --collect-atstart=no build/bench/velmora_plugin_bench
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "lv2_host.h"
#include "midi_events.h"
#include "velmora_engine.h"

namespace {

constexpr double RATE = 48000.0;
constexpr int BLOCK = 256;
constexpr double TAIL_S = 2.0; // velmora-render's default

// The events must be in time order, since both benchmarks walk them once with an index that only
// moves forward.
struct Render {
    std::vector<velmora_render::Event> events;
    int64_t frames = 0;
};

// The file is read on the first call and shared by both benchmarks. They call this before their
// timing loops, so parsing is not measured.
const Render &runsFile()
{
    static const Render render = [] {
        Render r;
        std::ifstream file(VELMORA_RUNS_MIDI, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (velmora_render::readMidiEvents(bytes.data(), bytes.size(), &r.events) != velmora_render::MidiReadResult::OK)
            std::fprintf(stderr, "velmora_plugin_bench: cannot read %s\n", VELMORA_RUNS_MIDI);
        // The length covers the last event plus the tail: an event at 10 s gives (10 + 2) * 48000
        // = 576000 frames.
        r.frames = std::llround((velmora_render::lastEventSeconds(r.events) + TAIL_S) * RATE);
        return r;
    }();
    return render;
}

// Counted from the start of the render, not of the block: 0.5 s is frame 24000, which falls in the
// block starting at 23808.
int64_t frameOf(const velmora_render::Event &e) { return (int64_t)std::floor(e.time_s * RATE); }

// Each call flips collection and the argument is ignored, so calls must come in pairs, and
// collection has to be off at the start or the counts would cover everything except the render.
void countAround(bool) { CALLGRIND_TOGGLE_COLLECT; }

void reportAudio(benchmark::State &state, int64_t frames)
{
    // The rate divides the audio seconds of all iterations by the elapsed time: two renders of 12
    // s done in half a second give 48.
    state.counters["rt_factor"] =
        benchmark::Counter((double)state.iterations() * (double)frames / RATE, benchmark::Counter::kIsRate);
}

// The plugin, each block carrying the MIDI messages of its frames.
void BM_PluginRenderRuns(benchmark::State &state)
{
    const Render &render = runsFile();
    lv2_test::World world(VELMORA_LV2_BUNDLE);
    for (auto _ : state) {
        // A new instance for each iteration keeps notes and controls of one render out of the
        // next. Its creation falls within the measured time.
        lv2_test::Instance instance(world, RATE);
        if (!instance.ok()) {
            state.SkipWithError("the plugin did not load");
            return;
        }
        instance.aroundRun = countAround;
        size_t next = 0;
        std::vector<lv2_test::Event> block;
        for (int64_t done = 0; done < render.frames; done += BLOCK) {
            block.clear();
            // The index carries on from block to block, so an event goes to the first block that
            // ends after its frame.
            for (; next < render.events.size() && frameOf(render.events[next]) < done + BLOCK; ++next) {
                const velmora_render::Event &e = render.events[next];
                // This holds just the channel; the message kind is added in the high four bits, so
                // a note-on for channel value 1 starts with 0x91.
                const auto status = (uint8_t)(e.channel & 0x0F);
                lv2_test::Event m{frameOf(e), {}, {}, 0.0f};
                switch (e.kind) {
                case velmora_render::NOTE_ON: m.midi = {(uint8_t)(0x90 | status), (uint8_t)e.data1, (uint8_t)e.data2}; break;
                // The release velocity is fixed at 64, MIDI's neutral value, as the engine's
                // note-off call below takes none either.
                case velmora_render::NOTE_OFF: m.midi = {(uint8_t)(0x80 | status), (uint8_t)e.data1, 64}; break;
                case velmora_render::CONTROL_CHANGE:
                    m.midi = {(uint8_t)(0xB0 | status), (uint8_t)e.data1, (uint8_t)e.data2};
                    break;
                case velmora_render::PROGRAM_CHANGE: m.midi = {(uint8_t)(0xC0 | status), (uint8_t)e.data1}; break;
                }
                block.push_back(m);
            }
            // The last block is cut to what remains: 1000 frames make three blocks of 256 and one
            // of 232.
            instance.play(std::min<int64_t>(BLOCK, render.frames - done), BLOCK, block);
            instance.left.clear();
            instance.right.clear();
        }
    }
    reportAudio(state, render.frames);
}
// The iteration count is fixed because a single iteration already renders the whole file.
BENCHMARK(BM_PluginRenderRuns)->Unit(benchmark::kMillisecond)->Iterations(2);

// The engine as velmora-render runs it, without the WAV file.
void BM_EngineRenderRuns(benchmark::State &state)
{
    const Render &render = runsFile();
    std::vector<float> interleaved(2 * BLOCK);
    for (auto _ : state) {
        velmora_engine_config_t config;
        velmora_engine_default_config(&config);
        config.sample_rate = (uint32_t)RATE;
        config.buffer_size = BLOCK;
        velmora_engine_t *engine = velmora_engine_create_offline(&config);
        size_t next = 0;
        for (int64_t done = 0; done < render.frames; done += BLOCK) {
            const int n = (int)std::min<int64_t>(BLOCK, render.frames - done);
            // Events are handed over before the render call of their block, without the frame
            // offset that the plugin's events carry.
            for (; next < render.events.size() && frameOf(render.events[next]) < done + n; ++next) {
                const velmora_render::Event &e = render.events[next];
                switch (e.kind) {
                case velmora_render::NOTE_ON: velmora_engine_note_on(engine, e.channel, e.data1, e.data2); break;
                case velmora_render::NOTE_OFF: velmora_engine_note_off(engine, e.channel, e.data1); break;
                case velmora_render::CONTROL_CHANGE: velmora_engine_control_change(engine, e.channel, e.data1, e.data2); break;
                case velmora_render::PROGRAM_CHANGE: velmora_engine_program_change(engine, e.channel, e.data1); break;
                }
            }
            // The pair encloses the render call alone, which leaves event delivery and engine
            // creation out of the callgrind counts, though not out of the measured time.
            countAround(true);
            velmora_engine_render(engine, interleaved.data(), (unsigned long)n);
            countAround(false);
            benchmark::DoNotOptimize(interleaved.data());
        }
        velmora_engine_destroy(engine);
    }
    reportAudio(state, render.frames);
}
BENCHMARK(BM_EngineRenderRuns)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
