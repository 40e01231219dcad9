// Event dispatch cost: one audio callback drains at most 32 events, so a batch of 32
// notes, controller moves or program changes is what a block can be asked to do.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include "config.h"
#include "midicfg.h"
#include "modules.h"
#include "programs.h"
#include "tonegen.h"

namespace {

constexpr int EVENTS_PER_CALLBACK = 32;

void sink(void *user_data, unsigned char value) { *static_cast<int *>(user_data) += value; }

struct Engine {
    struct running_config *state = allocRunningConfig();
    struct midicfg *m = allocMidiCfg(state);
    struct programs *p = allocProgs();
    struct tonegen *t = nullptr;
    struct velmora_modules modules = {};
    int total = 0;

    // Without a tone generator only the mapping itself is measured; program changes
    // also set drawbars, so they get a real one.
    explicit Engine(bool with_tonegen)
    {
        resetControllerMapping(m);
        installDefaultControllerMap(m);
        int first_free_function = 0;
        if (with_tonegen) {
            t = allocTonegen();
            initToneGenerator(t, m);
            first_free_function = controlFunctionIndex("vibrato.knob");
        }
        const int swell_functions[2] = {controlFunctionIndex("swellpedal1"), controlFunctionIndex("swellpedal2")};
        for (int f = first_free_function; f < MIDICFG_FUNCTION_COUNT; ++f) {
            if (with_tonegen && (f == swell_functions[0] || f == swell_functions[1])) continue;
            registerControlFunction(m, controlFunctionName(f), sink, &total);
        }
        initMidiTables(m);
        modules.midicfg = m;
        modules.progs = p;
        modules.tonegen = t;
        modules.state = state;
    }
    ~Engine()
    {
        if (t) freeTonegen(t);
        freeProgs(p);
        freeMidiCfg(m);
        freeRunningConfig(state);
    }
};

void runBatch(benchmark::State &bench_state, uint8_t status, int first_data, int data_step, bool with_tonegen)
{
    Engine engine(with_tonegen);
    uint8_t messages[EVENTS_PER_CALLBACK][3];
    for (int i = 0; i < EVENTS_PER_CALLBACK; ++i) {
        messages[i][0] = status;
        messages[i][1] = (uint8_t)((first_data + i * data_step) & 0x7F);
        messages[i][2] = (uint8_t)(i * 4);
    }
    for (auto _ : bench_state) {
        for (auto &message : messages) processMidiMessage(&engine.modules, message, 3);
        benchmark::DoNotOptimize(engine.total);
    }
    bench_state.SetItemsProcessed(bench_state.iterations() * EVENTS_PER_CALLBACK);
}

void BM_DispatchNotes(benchmark::State &state) { runBatch(state, 0x90, 36, 1, false); }
void BM_DispatchControllers(benchmark::State &state) { runBatch(state, 0xB0, 70, 1, false); }
// Program 0 is slot 1, the fullest built-in registration.
void BM_DispatchProgramChanges(benchmark::State &state) { runBatch(state, 0xC0, 0, 0, true); }

} // namespace

BENCHMARK(BM_DispatchNotes);
BENCHMARK(BM_DispatchControllers);
BENCHMARK(BM_DispatchProgramChanges);
