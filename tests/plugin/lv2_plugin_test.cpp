// The LV2 bundle from the build tree, hosted for real through lilv: it plays the note it is sent
// at its pitch, hears the host's parameters, comes back the same from a saved state, sounds
// alike whatever the host's block size, stays silent at a rate it cannot play, and neither
// allocates nor writes output inside run(). This executable replaces the allocators and the
// output entry points to count calls made while the host is inside run().
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2_host.h"

namespace
{
thread_local bool tls_in_run = false;
std::atomic<long> run_allocations { 0 }, run_frees { 0 }, run_outputs { 0 };

inline void noteAllocation()
{
    if (tls_in_run)
        run_allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void noteFree(void* pointer)
{
    if (pointer != nullptr && tls_in_run)
        run_frees.fetch_add(1, std::memory_order_relaxed);
}
inline void noteOutput()
{
    if (tls_in_run)
        run_outputs.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#include "counted_libc.h"

namespace
{
using lv2_test::Event;
using lv2_test::Instance;
using lv2_test::World;

constexpr double RATE = 48000.0;
constexpr int UPPER = 0, LOWER = 1;
constexpr int A4 = 69;

World& world()
{
    static World w(VELMORA_LV2_BUNDLE);
    return w;
}

double rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) s[i] * s[i];
    return to > from ? std::sqrt(sum / (double) (to - from)) : 0.0;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, (double) std::fabs(a[i] - b[i]));
    return worst;
}

// Frequency from the upward zero crossings over a stretch, interpolated between samples.
double pitch(const std::vector<float>& s, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + s[i - 1] / (double) (s[i - 1] - s[i]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    return crossings > 0 ? RATE * crossings / (last - first) : 0.0;
}

// Strength of one frequency over a stretch (Goertzel), as an amplitude.
double level(const std::vector<float>& s, size_t from, size_t to, double hz)
{
    const double w = 2.0 * M_PI * hz / RATE, c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / (double) (to - from);
}

// Only the upper 8' drawbar out: a note sounds at its own pitch.
std::vector<Event> eightFootOnly()
{
    std::vector<Event> events;
    for (int i = 0; i < 9; ++i)
    {
        events.push_back(Event::set(0, "upperDrawbar" + std::to_string(i), i == 2 ? 8.0f : 0.0f));
        events.push_back(Event::set(0, "lowerDrawbar" + std::to_string(i), 0.0f));
    }
    return events;
}

TEST(Lv2Plugin, BundleLoadsAndInstantiates)
{
    ASSERT_NE(world().plugin, nullptr) << "no plugin " << lv2_test::PLUGIN_URI << " in " << VELMORA_LV2_BUNDLE;
    Instance organ(world(), RATE);
    EXPECT_TRUE(organ.ok());
}

// What a host reads before loading anything: the release every part of Velmora names, and no
// preset without a name (the plugin has no programs).
TEST(Lv2Plugin, TheBundleNamesItsVersionAndListsNoUnnamedPreset)
{
    const auto text = [](const char* name) {
        std::ifstream in(std::string(VELMORA_LV2_BUNDLE) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string manifest = text("manifest.ttl"), dsp = text("dsp.ttl");
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(dsp.find("doap:revision \"" VELMORA_VERSION "\""), std::string::npos) << dsp.substr(0, 2000);
    EXPECT_EQ(manifest.find("rdfs:label \"\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("pset:Preset"), std::string::npos) << manifest;
}

TEST(Lv2Plugin, AFreshInstanceSoundsOnItsFirstNote)
{
    Instance organ(world(), RATE);
    ASSERT_TRUE(organ.ok());
    organ.play(24000, 512, { Event::note(0, UPPER, 60, 100) });
    EXPECT_GT(rms(organ.left, 12000, 24000), 0.01);
}

TEST(Lv2Plugin, TheEqualiserStartsFlatAsOnTheConsole)
{
    // The console's EQ knobs rest at 63.5, between two steps, where the bands are flat; a host
    // parameter of whole steps would start a fresh instance a little off and running.
    ASSERT_NE(world().plugin, nullptr);
    lilv_plugin_get_num_ports(world().plugin); // loads the plugin's data files into the world
    LilvNode* hasDefault = lilv_new_uri(world().world, LV2_CORE__default);
    for (const char* key : { "eqLow", "eqMid", "eqHigh" })
    {
        LilvNode* parameter = lilv_new_uri(world().world, (std::string(lv2_test::PLUGIN_URI) + ":" + key).c_str());
        LilvNode* value = lilv_world_get(world().world, parameter, hasDefault, nullptr);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_FLOAT_EQ(lilv_node_as_float(value), 63.5f) << key;
        lilv_node_free(value);
        lilv_node_free(parameter);
    }
    lilv_node_free(hasDefault);
}

TEST(Lv2Plugin, PlaysTheNoteAtItsPitch)
{
    Instance organ(world(), RATE);
    ASSERT_TRUE(organ.ok());
    organ.settle(eightFootOnly());
    organ.play(48000, 256, { Event::note(0, UPPER, A4, 100) });
    EXPECT_NEAR(pitch(organ.left, 24000, 48000), 440.0, 2.0);
    EXPECT_NEAR(pitch(organ.right, 24000, 48000), 440.0, 2.0);
}

TEST(Lv2Plugin, AParameterFromTheHostChangesTheSound)
{
    // Two organs play alike until the host pulls the upper 1' drawbar of one of them.
    constexpr int BLOCK = 256, CHANGE = 94 * BLOCK, END = 48000;
    Instance plain(world(), RATE), changed(world(), RATE);
    ASSERT_TRUE(plain.ok() && changed.ok());
    for (Instance* organ : { &plain, &changed })
        organ->settle(eightFootOnly());
    plain.play(END, BLOCK, { Event::note(0, UPPER, A4, 100) });
    changed.play(END, BLOCK, { Event::note(0, UPPER, A4, 100), Event::set(CHANGE, "upperDrawbar8", 8.0f) });
    EXPECT_EQ(maxDifference(plain.left, changed.left, 0, CHANGE), 0.0);
    // The 1' sounds three octaves above the 8', which keeps sounding.
    const size_t from = CHANGE + 4800;
    EXPECT_GT(level(changed.left, from, END, 3520.0), 10.0 * level(plain.left, from, END, 3520.0));
    EXPECT_NEAR(level(changed.left, from, END, 440.0), level(plain.left, from, END, 440.0),
                0.2 * level(plain.left, from, END, 440.0));
}

// Settings a player might save with a session, all travelling as controllers.
std::vector<Event> aRegistration()
{
    return { Event::set(0, "upperDrawbar4", 8.0f), Event::set(0, "upperDrawbar8", 6.0f),
             Event::set(0, "percOnOff", 1.0f),     Event::set(0, "percHarm", 1.0f),
             Event::set(0, "vibUpper", 1.0f),      Event::set(0, "vibratoType", 5.0f),
             Event::set(0, "leslie", 2.0f),        Event::set(0, "reverb", 60.0f),
             Event::set(0, "overdrive", 1.0f),     Event::set(0, "overdriveCharacter", 90.0f) };
}

// Knobs the engine takes as direct calls rather than controllers.
std::vector<Event> directKnobs() { return { Event::set(0, "eqLow", 120.0f), Event::set(0, "keyclick", 10.0f) }; }

std::vector<Event> aPhrase()
{
    return { Event::note(100, UPPER, 60, 100), Event::note(3000, UPPER, 64, 100), Event::note(9000, LOWER, 48, 90),
             Event::note(15000, UPPER, 60, 0), Event::note(20000, UPPER, 67, 100) };
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

LilvState* stateAfter(const std::vector<Event>& settings)
{
    Instance organ(world(), RATE);
    EXPECT_TRUE(organ.ok());
    organ.settle(settings);
    return lv2_test::saveState(world(), organ);
}

std::vector<float> playRestored(LilvState* state)
{
    Instance organ(world(), RATE);
    EXPECT_TRUE(organ.ok());
    if (state != nullptr)
        lv2_test::restoreState(state, organ);
    organ.play(24000, 512, aPhrase());
    return organ.left;
}

TEST(Lv2Plugin, ASavedStateRestoredIntoANewInstanceSoundsTheSame)
{
    constexpr int FRAMES = 24000;
    Instance original(world(), RATE);
    ASSERT_TRUE(original.ok());
    original.settle(aRegistration());
    LilvState* state = lv2_test::saveState(world(), original);
    ASSERT_NE(state, nullptr);
    original.play(FRAMES, 512, aPhrase());
    const auto restored = playRestored(state);
    const auto fresh = playRestored(nullptr);
    lilv_state_free(state);
    EXPECT_EQ(maxDifference(original.left, restored, 0, FRAMES), 0.0);
    EXPECT_GT(maxDifference(fresh, restored, 0, FRAMES), 0.05) << "the state changed nothing";
}

TEST(Lv2Plugin, TheStateCarriesTheDirectKnobs)
{
    // Restored, the knobs reach the engine before the first block; each copy sounds alike, and
    // unlike the same registration without them.
    LilvState* withKnobs = stateAfter(aRegistration() + directKnobs());
    LilvState* without = stateAfter(aRegistration());
    ASSERT_TRUE(withKnobs != nullptr && without != nullptr);
    const auto first = playRestored(withKnobs), second = playRestored(withKnobs), plain = playRestored(without);
    lilv_state_free(withKnobs);
    lilv_state_free(without);
    EXPECT_EQ(maxDifference(first, second, 0, first.size()), 0.0);
    EXPECT_GT(maxDifference(first, plain, 0, first.size()), 0.02);
}

TEST(Lv2Plugin, BlockSizesOfTheHostGiveTheSameSound)
{
    // The rotor moving (it is not the same when cut differently) and controllers within blocks.
    constexpr int FRAMES = 28800;
    const std::vector<Event> events = aRegistration() + aPhrase()
        + std::vector<Event> { Event::control(12345, UPPER, 1, 0), Event::control(20001, UPPER, 70, 0),
                               Event::control(20002, UPPER, 91, 127) };
    auto playIn = [&](int block) {
        Instance organ(world(), RATE);
        EXPECT_TRUE(organ.ok());
        organ.play(FRAMES, block, events);
        return std::make_pair(organ.left, organ.right);
    };
    const auto whole = playIn(4096);
    EXPECT_GT(rms(whole.first, 0, FRAMES), 0.01);
    for (int block : { 1, 64, 333 })
    {
        SCOPED_TRACE("block " + std::to_string(block));
        const auto split = playIn(block);
        EXPECT_LT(maxDifference(whole.first, split.first, 0, FRAMES), 1e-6);
        EXPECT_LT(maxDifference(whole.second, split.second, 0, FRAMES), 1e-6);
    }
}

TEST(Lv2Plugin, RefusesARateItCannotPlayWithSilence)
{
    Instance organ(world(), 96000.0);
    ASSERT_TRUE(organ.ok());
    organ.play(9600, 512, { Event::note(0, UPPER, 60, 100) });
    EXPECT_EQ(rms(organ.left, 0, 9600), 0.0);
    EXPECT_EQ(rms(organ.right, 0, 9600), 0.0);

    Instance at44(world(), 44100.0);
    ASSERT_TRUE(at44.ok());
    at44.play(22050, 512, { Event::note(0, UPPER, 60, 100) });
    EXPECT_GT(rms(at44.left, 11025, 22050), 0.01);
}

TEST(Lv2Plugin, RunNeitherAllocatesNorWrites)
{
#if VELMORA_ALLOCATOR_TAKEN
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    Instance organ(world(), RATE);
    ASSERT_TRUE(organ.ok());
    // The first blocks may touch lazily made buffers. The host's wrapper grows its own buffer
    // when a block is longer than the one before, so the blocks keep one length.
    organ.play(3330, 333, { Event::note(0, UPPER, 60, 100) });
    run_allocations = 0;
    run_frees = 0;
    run_outputs = 0;
    std::vector<Event> busy;
    for (int i = 0; i < 200; ++i)
    {
        busy.push_back(Event::note(i * 240, i % 3, 36 + (i * 7) % 60, i % 4 == 0 ? 0 : 100));
        busy.push_back(Event::set(i * 240 + 7, "upperDrawbar" + std::to_string(i % 9), (float) (i % 9)));
        busy.push_back(Event::set(i * 240 + 11, "eqMid", (float) (i % 128)));
        busy.push_back(Event::control(i * 240 + 13, UPPER, 1, (i % 3) * 63));
    }
    // Forty events at one frame: more than the engine takes per render.
    for (int i = 0; i < 40; ++i)
        busy.push_back(Event::note(30000, UPPER, 40 + i, 100));
    organ.aroundRun = [](bool entering) { tls_in_run = entering; };
    organ.play(48000, 333, busy);
    organ.aroundRun = nullptr;
    EXPECT_EQ(run_allocations.load(), 0);
    EXPECT_EQ(run_frees.load(), 0);
    EXPECT_EQ(run_outputs.load(), 0);
    EXPECT_GT(rms(organ.left, 30000, 48000), 0.01);
#endif
}

#ifdef VELMORA_SORD_VALIDATE
// The turtle files parse and hold to the LV2 schemas, but for what the framework's generator
// writes the same way for every plugin: port properties (enumeration, toggled) on parameters,
// the maintainer and release on the plugin, the UI's features, and the program property of
// its preset.
TEST(Lv2Plugin, TurtleFilesAreValid)
{
    const std::string command = std::string("'") + VELMORA_SORD_VALIDATE + "' $(find '" + VELMORA_LV2_SCHEMAS
        + "' -name '*.ttl') '" + VELMORA_LV2_BUNDLE + "'/*.ttl 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr)
        lines.emplace_back(line);
    pclose(pipe);
    const std::string generated[] = {
        "error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>",
        "error: Subject not in domain <http://usefulinc.com/ns/doap#Project>",
        "error: Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>",
        "error: Object not in range <http://lv2plug.in/ns/lv2core#Feature>",
        "error: Use of undefined property",
        "error: Property <" + std::string(lv2_test::PLUGIN_URI) + ":Program> has no label",
    };
    bool checked = false;
    for (const std::string& l : lines)
    {
        if (l.rfind("Found ", 0) == 0)
            checked = true;
        if (l.rfind("error", 0) != 0 && l.rfind("warning", 0) != 0)
            continue;
        bool known = false;
        for (const std::string& g : generated)
            known = known || l.rfind(g, 0) == 0;
        EXPECT_TRUE(known) << l;
    }
    EXPECT_TRUE(checked) << "the validator did not run";
}
#endif
} // namespace
