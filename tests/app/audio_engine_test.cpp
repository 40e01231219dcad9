// Engine facade: every control's route and value as queued in a real engine's event ring,
// the vibrato positions as the engine's scanner takes them, direct controls, life without
// an engine, and the device lookup over plain lists.
#include "VelmoraAudioEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "config.h"
#include "midicfg.h"
#include "modules.h"
#include "whirl.h"
#include "test_signals.h"
#include "tonegen.h"
#include "velmora_engine_internal.h"

namespace
{
// Checks the engine facade by comparing what its setters put into a real engine's event ring with
// the MIDI messages expected there. The fixture initialises an engine but does not start it, so
// queued events stay pending until a test renders. A test notes the pending count, calls the
// facade, then peeks at the words added since and decodes them into comparable events. Settings
// that bypass the ring are checked through getters, the rotary speaker's state or the loudness of
// rendered audio. The remaining tests need no engine: setters on a facade without one, device
// lookup over a made-up list, and the expression curve.
struct Event
{
    // The status has its low four bits cleared, so the channel is carried only in its own field, 0
    // to 15.
    int status, channel, data1, data2;
    bool operator==(const Event& o) const
    {
        return status == o.status && channel == o.channel && data1 == o.data1 && data2 == o.data2;
    }
};

// GoogleTest prints events through this when a comparison fails, for example {0xb0 ch 0 78 127}.
// The switch back to decimal after the status matters because std::hex sticks to the stream.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{0x" << std::hex << e.status << std::dec << " ch " << e.channel << " " << e.data1 << " "
              << e.data2 << "}";
}

// Unpacks a ring word from its lowest byte up: status, channel, first data byte, second data byte.
// The word 0x643C0190 gives status 0x90, channel 1, note 60 and velocity 100.
Event decode(uint32_t word)
{
    return { (int) (word & 0xF0), (int) ((word >> 8) & 0x0F), (int) ((word >> 16) & 0x7F), (int) (word >> 24) };
}

Event cc(int channel, int controller, int value) { return { 0xB0, channel, controller, value }; }

// Counts events queued but not yet taken by a render, which also makes it the index at which the
// next event will appear.
size_t pendingEvents(velmora_engine_t* engine)
{
    return velmora_engine_read_counters(engine).pending_events;
}

// The events queued after the first `from` pending ones.
std::vector<Event> eventsSince(velmora_engine_t* engine, size_t from)
{
    std::vector<Event> events;
    uint32_t word = 0;
    // Peeking leaves the events in the ring, so the loop can index upwards until the peek reports
    // nothing at that position. The result holds only new events if no render runs between taking
    // `from` and this call.
    for (size_t i = from; velmora_engine_peek_event(engine, i, &word); ++i)
        events.push_back(decode(word));
    return events;
}

// Renders until the ring is empty, then `frames` more; returns the left channel.
std::vector<float> render(velmora_engine_t* engine, size_t frames)
{
    // The engine writes interleaved stereo, so a block of 256 frames needs 512 floats and the left
    // samples sit at the even positions.
    constexpr unsigned long BLOCK = 256;
    std::vector<float> block(BLOCK * 2);
    // Audio produced while the ring drains is thrown away, so the returned samples start after the
    // engine has taken the queued notes and controllers.
    while (pendingEvents(engine) > 0)
        velmora_engine_render(engine, block.data(), BLOCK);
    std::vector<float> left;
    // Whole blocks are appended, so the result can be longer than asked: 24000 frames take 94
    // blocks and return 24064 samples.
    while (left.size() < frames)
    {
        velmora_engine_render(engine, block.data(), BLOCK);
        for (unsigned long i = 0; i < BLOCK; ++i)
            left.push_back(block[i * 2]);
    }
    return left;
}

// Gives each test a fresh facade with a 48 kHz engine, so pending events and settings do not carry
// over from one test to another.
class AudioEngineTest : public ::testing::Test
{
protected:
    // The engine is created without start(), so no audio stream consumes the ring behind the
    // test's back. The ASSERT stops a test before it uses a null engine handle.
    void SetUp() override { ASSERT_TRUE(facade.initialize(48000, 256, {}, {}, false, 0)); }

    velmora_engine_t* engine() { return facade.getEngineHandle(); }

    VelmoraAudioEngine facade;
};
} // namespace

// Runs the cases one after another on the same engine and compares only the events each action
// added. An empty expected list means the call must be ignored or must act without the ring.
TEST_F(AudioEngineTest, ControlsQueueTheirControllers)
{
    struct Case
    {
        const char* name;
        std::function<void(VelmoraAudioEngine&)> action;
        std::vector<Event> expected;
    };
    // Drawbar controllers are 70 plus the drawbar index, on the manual's channel. Levels are
    // clamped to 0..1 and scaled by 127 with the fraction dropped: 0.5 gives 63.5 and so 63, while
    // 1.7 becomes 1.0 and so 127. Level 1.0 means pushed in and silent, 0.0 pulled out. Several
    // switches are inverted: normal volume, slow decay and third harmonic send 0, their opposites
    // 127. Rotary stop, slow and fast send 64, 0 and 127, so stop lies in the middle, not at the
    // bottom.
    const std::vector<Case> cases = {
        { "upper 1' fully in", [](auto& f) { f.setDrawbar(0, 8, 1.0f); }, { cc(0, 78, 127) } },
        { "lower 16' half", [](auto& f) { f.setDrawbar(1, 0, 0.5f); }, { cc(1, 70, 63) } },
        { "pedal 8' out", [](auto& f) { f.setDrawbar(2, 2, 0.0f); }, { cc(2, 72, 0) } },
        { "drawbar level clamped", [](auto& f) { f.setDrawbar(0, 3, 1.7f); }, { cc(0, 73, 127) } },
        { "pedal has no fourth drawbar", [](auto& f) { f.setDrawbar(2, 3, 0.25f); }, {} },
        { "no such manual", [](auto& f) { f.setDrawbar(3, 0, 0.25f); }, {} },
        { "no such drawbar", [](auto& f) { f.setDrawbar(0, 9, 0.25f); }, {} },
        { "negative drawbar", [](auto& f) { f.setDrawbar(1, -1, 0.25f); }, {} },
        { "percussion on", [](auto& f) { f.setPercussionEnabled(true); }, { cc(0, 80, 127) } },
        { "percussion off", [](auto& f) { f.setPercussionEnabled(false); }, { cc(0, 80, 0) } },
        { "percussion normal", [](auto& f) { f.setPercussionVolumeNormal(true); }, { cc(0, 81, 0) } },
        { "percussion soft", [](auto& f) { f.setPercussionVolumeNormal(false); }, { cc(0, 81, 127) } },
        { "percussion slow", [](auto& f) { f.setPercussionDecaySlow(true); }, { cc(0, 82, 0) } },
        { "percussion fast", [](auto& f) { f.setPercussionDecaySlow(false); }, { cc(0, 82, 127) } },
        { "percussion third", [](auto& f) { f.setPercussionThirdHarmonic(true); }, { cc(0, 83, 0) } },
        { "percussion second", [](auto& f) { f.setPercussionThirdHarmonic(false); }, { cc(0, 83, 127) } },
        { "vibrato upper on", [](auto& f) { f.setVibratoUpper(true); }, { cc(0, 30, 127) } },
        { "vibrato lower off", [](auto& f) { f.setVibratoLower(false); }, { cc(0, 31, 0) } },
        { "rotary stop", [](auto& f) { f.setRotarySpeed(0); }, { cc(0, 1, 64) } },
        { "rotary slow", [](auto& f) { f.setRotarySpeed(1); }, { cc(0, 1, 0) } },
        { "rotary fast", [](auto& f) { f.setRotarySpeed(2); }, { cc(0, 1, 127) } },
        { "rotary unknown speed", [](auto& f) { f.setRotarySpeed(3); }, {} },
        { "reverb half", [](auto& f) { f.setReverbLevel(0.5f); }, { cc(0, 91, 63) } },
        { "reverb clamped", [](auto& f) { f.setReverbLevel(2.0f); }, { cc(0, 91, 127) } },
        { "expression full", [](auto& f) { f.setExpression(1.0f); }, { cc(0, 11, 127) } },
        { "expression clamped", [](auto& f) { f.setExpression(-0.5f); }, { cc(0, 11, 0) } },
        { "note on", [](auto& f) { f.noteOn(1, 60, 100); }, { { 0x90, 1, 60, 100 } } },
        { "note off", [](auto& f) { f.noteOff(2, 40); }, { { 0x80, 2, 40, 0 } } },
        { "program change while stopped", [](auto& f) { f.programChange(0, 5); }, {} },
        { "direct controls queue nothing",
          [](auto& f) {
              // These values reach the engine without a queued event, so a change that routes one
              // of them through a controller makes this case fail.
              f.setKeyClickLevel(0.2f);
              f.setHarmonicAttenuation(0, 0.5f);
              f.setEqHigh(7.0f);
              f.setAmpGain(3.0f);
              f.setMetronomeBpm(120.0f);
              f.setHornSlowRpm(50.0);
              f.setDrumAcceleration(2.0);
          },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The ring is not drained between cases, so the events of earlier cases are still pending
        // and have to be skipped.
        const size_t before = pendingEvents(engine());
        c.action(facade);
        EXPECT_EQ(eventsSince(engine(), before), c.expected);
    }
}

// Expects controller 123, the MIDI all-notes-off message, once on each of the 16 channels in
// ascending order, with nothing else in between.
TEST_F(AudioEngineTest, AllNotesOffReachesEveryChannel)
{
    const size_t before = pendingEvents(engine());
    facade.allNotesOff();
    std::vector<Event> expected;
    for (int channel = 0; channel < 16; ++channel)
        expected.push_back(cc(channel, 123, 0));
    EXPECT_EQ(eventsSince(engine(), before), expected);
}

TEST_F(AudioEngineTest, NoteObserverSeesTheNoteBeforeItIsQueued)
{
    std::vector<size_t> pendingSeen;
    facade.onNoteOn = [&](int channel, int note, int velocity) {
        EXPECT_EQ(channel, 2);
        EXPECT_EQ(note, 36);
        EXPECT_EQ(velocity, 90);
        // Records the ring's fill level from inside the callback. If the note were queued first,
        // this would read one more than `before`.
        pendingSeen.push_back(pendingEvents(engine()));
    };
    const size_t before = pendingEvents(engine());
    facade.noteOn(2, 36, 90);
    ASSERT_EQ(pendingSeen.size(), 1u);
    EXPECT_EQ(pendingSeen[0], before);
    EXPECT_EQ(pendingEvents(engine()), before + 1);
}

TEST_F(AudioEngineTest, NotesFromSeveralThreadsAllArriveWhole)
{
    // The ring takes one producer at a time; the facade's lock must make that so.
    constexpr int THREADS = 4;
    // 250 notes run past 127, so each thread plays 0 to 127 and then 0 to 121. The expected-note
    // counter below wraps the same way.
    constexpr int NOTES_PER_THREAD = 250;
    const size_t before = pendingEvents(engine());
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t)
        producers.emplace_back([this, t] {
            // The thread number serves as channel and, plus one, as velocity. A word mixed from
            // two producers would then show a velocity that does not belong to its channel.
            for (int i = 0; i < NOTES_PER_THREAD; ++i)
                facade.noteOn(t, i % 128, 1 + t);
        });
    // The ring is read only after all producers have finished, so the peeking does not race with
    // the writes.
    for (auto& producer : producers)
        producer.join();

    const auto events = eventsSince(engine(), before);
    ASSERT_EQ(events.size(), (size_t) (THREADS * NOTES_PER_THREAD));
    int perChannel[THREADS] = {};
    int nextNote[THREADS] = {};
    for (const auto& e : events)
    {
        ASSERT_EQ(e.status, 0x90);
        // This has to stop the test, not just report, because the channel indexes the two arrays
        // below.
        ASSERT_LT(e.channel, THREADS);
        EXPECT_EQ(e.data2, 1 + e.channel) << "velocity belongs to the producing thread";
        EXPECT_EQ(e.data1, nextNote[e.channel]) << "each thread's notes stay in order";
        // Threads may interleave freely, so order is checked per channel. After note 127 the next
        // expected note is 0.
        nextNote[e.channel] = (nextNote[e.channel] + 1) % 128;
        ++perChannel[e.channel];
    }
    for (int count : perChannel)
        EXPECT_EQ(count, NOTES_PER_THREAD);
}

TEST_F(AudioEngineTest, EverySelectorPositionSelectsTheModeItIsLabelledWith)
{
    // The queued controller goes through the core's own default map and scanner.
    running_config* state = allocRunningConfig();
    midicfg* mapping = allocMidiCfg(state);
    tonegen* generator = allocTonegen();
    ASSERT_TRUE(state && mapping && generator);
    resetControllerMapping(mapping);
    installDefaultControllerMap(mapping);
    initToneGenerator(generator, mapping);
    initVibrato(generator, mapping);
    initMidiTables(mapping);
    velmora_modules modules {};
    modules.state = state;
    modules.midicfg = mapping;
    modules.tonegen = generator;

    // Positions alternate chorus and plain vibrato at rising depth: C1, V1, C2, V2, C3, V3. An
    // even position therefore carries the chorus flag and an odd one does not.
    const int expectedMode[6] = {
        VIBRATO_MODE_CHORUS | VIBRATO_MODE_V1, VIBRATO_MODE_V1, VIBRATO_MODE_CHORUS | VIBRATO_MODE_V2,
        VIBRATO_MODE_V2, VIBRATO_MODE_CHORUS | VIBRATO_MODE_V3, VIBRATO_MODE_V3,
    };
    // Runs one step past both ends: -1 must behave as position 0 and 6 as position 5, and each
    // must still queue exactly one controller.
    for (int position = -1; position <= 6; ++position)
    {
        SCOPED_TRACE(position);
        const size_t before = pendingEvents(engine());
        facade.setVibratoType(position);
        const int clamped = std::min(5, std::max(0, position));
        EXPECT_EQ(facade.getVibratoType(), clamped);
        const auto events = eventsSince(engine(), before);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].data1, 92);
        // Rebuilds the three-byte MIDI message by joining the status and channel that decode() had
        // split.
        const uint8_t message[3] = { (uint8_t) (events[0].status | events[0].channel), (uint8_t) events[0].data1,
                                     (uint8_t) events[0].data2 };
        // The message is replayed into the separately allocated modules, not into the facade's
        // engine, where the original event stays queued. This ties the value the facade sends to
        // the mode the core's mapping makes of it.
        processMidiMessage(&modules, message, 3);
        EXPECT_EQ(generator->scanner.mode, expectedMode[clamped]);
    }
    freeTonegen(generator);
    freeMidiCfg(mapping);
    freeRunningConfig(state);
}

TEST_F(AudioEngineTest, DirectControlsAreClampedIntoTheirRanges)
{
    // Most values here lie outside their range, so the getters below must return the nearest
    // limit. The low EQ value of 4 is within range and must come back unchanged.
    facade.setEqHigh(12.0f);
    facade.setEqMid(-3.0f);
    facade.setEqLow(4.0f);
    facade.setAmpVolume(11.0f);
    facade.setAmpCabinet(9);
    facade.setKeyClickLevel(1.5f);
    facade.setHarmonicAttenuation(1, -0.2f);
    // There is no attenuation for index 2, so this call is dropped and the getter reports 1.0,
    // meaning no attenuation, instead of 0.3.
    facade.setHarmonicAttenuation(2, 0.3f);
    facade.setHornFastRpm(50.0);
    facade.setDrumSlowRpm(150.0);
    facade.setHornAcceleration(0.01);
    facade.setDrumDeceleration(20.0);
    facade.setMetronomeBpm(500.0f); // stored as given: the engine clamps

    EXPECT_EQ(facade.getEqHigh(), 10.0f);
    EXPECT_EQ(facade.getEqMid(), 0.0f);
    EXPECT_EQ(facade.getEqLow(), 4.0f);
    EXPECT_EQ(facade.getAmpVolume(), 10.0f);
    EXPECT_EQ(facade.getAmpCabinet(), 4);
    EXPECT_EQ(facade.getKeyClickLevel(), 1.0f);
    EXPECT_EQ(facade.getHarmonicAttenuation(1), 0.0f);
    EXPECT_EQ(facade.getHarmonicAttenuation(2), 1.0f);
    EXPECT_EQ(facade.getHornFastRpm(), 100.0);
    EXPECT_EQ(facade.getDrumSlowRpm(), 100.0);
    EXPECT_EQ(facade.getHornAcceleration(), 0.05);
    EXPECT_EQ(facade.getDrumDeceleration(), 10.0);
    EXPECT_EQ(facade.getMetronomeBpm(), 500.0f);

    // The rotor values reach the engine's rotary speaker, the time constants at its next block.
    struct whirl* rotary = velmora_engine_get_modules(engine())->whirl;
    // The speeds are read before any render, so they must already have arrived. Entries 1 and 2
    // are the horn fast and drum slow settings, both clamped to 100: one up from 50, the other
    // down from 150.
    double rpm[4];
    whirl_get_speeds(rotary, rpm);
    EXPECT_EQ(rpm[1], 100.0);
    EXPECT_EQ(rpm[2], 100.0);
    // The new time constants are taken over when a block is processed, so reading the state before
    // this render would show the old ones.
    render(engine(), 256);
    whirl_state state;
    whirl_get_state(rotary, &state);
    EXPECT_EQ(state.horn_acceleration_s, 0.05);
    EXPECT_EQ(state.drum_deceleration_s, 10.0);
}

TEST(AudioEngineRenderTest, NewEngineTakesOverAttenuationBelowOne)
{
    // Only the upper 2' drawbar speaks; attenuation acts on the four highest footages.
    auto upperTwoFootLevel = [](float attenuation, bool setBeforeEngine) {
        // Builds a new facade for each measurement and sets the attenuation either before or after
        // the engine exists. Setting it early shows that initialize() hands the remembered value
        // to the new engine.
        VelmoraAudioEngine facade;
        if (setBeforeEngine)
            facade.setHarmonicAttenuation(0, attenuation);
        EXPECT_TRUE(facade.initialize(48000, 256, {}, {}, false, 0));
        if (!setBeforeEngine)
            facade.setHarmonicAttenuation(0, attenuation);
        // Index 5 is the 2' drawbar. It is pulled out with 0.0 while the others are pushed in with
        // 1.0, so the measured level comes from a footage that attenuation affects.
        for (int i = 0; i < 9; ++i)
            facade.setDrawbar(0, i, i == 5 ? 0.0f : 1.0f);
        facade.noteOn(0, 60, 127);
        const auto left = render(facade.getEngineHandle(), 24000);
        // Measures the second quarter second of the note, samples 12000 to 23999, to keep its
        // onset out of the level.
        return velmora_test::rms(left.data() + 12000, 12000);
    };
    const double full = upperTwoFootLevel(1.0f, true);
    const double attenuatedEarly = upperTwoFootLevel(0.0f, true);
    const double attenuatedLate = upperTwoFootLevel(0.0f, false);
    // First makes sure the note sounds at all. Full attenuation must then bring the level below a
    // tenth of that, and both ways of setting it must agree within a twentieth.
    EXPECT_GT(full, 1e-3f);
    EXPECT_LT(attenuatedEarly, full * 0.1);
    EXPECT_NEAR(attenuatedEarly, attenuatedLate, full * 0.05);
}

TEST(AudioEngineWithoutEngineTest, SettersOnlyMirrorAndNotesAreDropped)
{
    VelmoraAudioEngine facade;
    EXPECT_FALSE(facade.hasEngine());
    // A failed initialize() must leave the facade without an engine, which the rest of this test
    // depends on.
    EXPECT_FALSE(facade.initialize(32000, 256, {}, {}, false, 0)); // unsupported rate
    EXPECT_FALSE(facade.hasEngine());
    EXPECT_FALSE(facade.isRunning());

    int notesSeen = 0;
    facade.onNoteOn = [&](int, int, int) { ++notesSeen; };
    facade.noteOn(0, 60, 100);
    facade.noteOff(0, 60);
    facade.programChange(0, 3);
    facade.allNotesOff();
    facade.start();
    facade.stop();
    // The observer is called even though there is no engine to play the note, and the note-off
    // does not count as a note-on.
    EXPECT_EQ(notesSeen, 1);

    facade.setDrawbar(1, 4, 0.75f);
    facade.setPercussionEnabled(true);
    facade.setPercussionDecaySlow(false);
    facade.setVibratoType(9);
    facade.setRotarySpeed(2);
    facade.setExpression(0.25f);
    facade.setEqLow(-1.0f);
    facade.setAmpEnabled(true);
    facade.setHarmonicAttenuation(0, 0.5f);
    facade.setMetronomeEnabled(true);
    facade.setHornSlowRpm(1.0);

    // The setters keep their values and apply the same limits without an engine: vibrato 9 becomes
    // 5, low EQ -1 becomes 0, and a horn slow speed of 1 rpm becomes 5.
    EXPECT_EQ(facade.getDrawbarLevel(1, 4), 0.75f);
    EXPECT_TRUE(facade.getPercussionEnabled());
    EXPECT_FALSE(facade.getPercussionDecaySlow());
    EXPECT_EQ(facade.getVibratoType(), 5);
    EXPECT_EQ(facade.getRotarySpeed(), 2);
    EXPECT_EQ(facade.getExpression(), 0.25f);
    EXPECT_EQ(facade.getEqLow(), 0.0f);
    EXPECT_TRUE(facade.getAmpEnabled());
    EXPECT_EQ(facade.getHarmonicAttenuation(0), 0.5f);
    EXPECT_TRUE(facade.getMetronomeEnabled());
    EXPECT_EQ(facade.getHornSlowRpm(), 5.0);
}

TEST(AudioEngineDeviceTest, DeviceLookupPrefersExactNameAndMatchingHostApi)
{
    using Entry = VelmoraAudioEngine::OutputDeviceEntry;
    // The same name under three host APIs makes the type decide, and the two names starting with
    // "Studio Interface" set an exact match against a partial one.
    const std::vector<Entry> entries = {
        { 0, "Speakers (USB Audio)", "MME" },
        { 1, "Speakers (USB Audio)", "Windows DirectSound" },
        { 2, "Speakers (USB Audio)", "Windows WASAPI" },
        { 3, "Studio Interface", "ASIO" },
        { 4, "system", "JACK Audio Connection Kit" },
        { 5, "Studio Interface Monitor", "Windows WASAPI" },
    };
    juce::Array<Entry> devices;
    for (const auto& entry : entries)
        devices.add(entry);
    struct Case
    {
        const char* name;
        const char* deviceName;
        const char* type;
        int expected;
    };
    // An exact name wins even when its type does not match, falling back to the first device of
    // that name. A partial name counts only with a matching type: "interface" fits entries 3 and
    // 5, "windows wasapi" leaves 5, and "CoreAudio" leaves none, so -1. Names and types are
    // compared without regard to case, and containment works in both directions.
    const Case cases[] = {
        { "empty name", "", "", -1 },
        { "exact name, empty type: first of that name", "Speakers (USB Audio)", "", 0 },
        { "exact name, lower-case type contained in the host API", "Speakers (USB Audio)", "wasapi", 2 },
        { "exact name, type containing the host API", "Speakers (USB Audio)", "MME (legacy)", 0 },
        { "exact name, type nobody has: first of that name", "Studio Interface", "CoreAudio", 3 },
        { "exact name beats a partial one on the type", "Studio Interface", "wasapi", 3 },
        { "partial name, matching type", "interface", "windows wasapi", 5 },
        { "name containing a device's name", "system playback", "jack", 4 },
        { "partial name, type nobody has", "interface", "CoreAudio", -1 },
        { "unknown name", "Headphones", "", -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VelmoraAudioEngine::findOutputDeviceIn(devices, c.deviceName, c.type), c.expected);
    }
}

TEST(AudioEngineCurveTest, ExpressionCurveEndsAndShape)
{
    // Inputs outside 0..1 are clamped first, and the ends stay at 0 and 1 whatever the sign of the
    // constant.
    EXPECT_EQ(VelmoraAudioEngine::expressionCurve(-0.5f, 1.0f), 0.0f);
    EXPECT_EQ(VelmoraAudioEngine::expressionCurve(0.0f, -1.5f), 0.0f);
    EXPECT_EQ(VelmoraAudioEngine::expressionCurve(1.0f, 1.5f), 1.0f);
    EXPECT_EQ(VelmoraAudioEngine::expressionCurve(3.0f, 0.0f), 1.0f);
    // The knob's 0..127 range is centred on 63.5, which gives a constant of 0, and its ends give
    // -1.5 and 1.5.
    EXPECT_EQ(VelmoraAudioEngine::expressionCurveConstant(63.5f), 0.0f);
    EXPECT_FLOAT_EQ(VelmoraAudioEngine::expressionCurveConstant(0.0f), -1.5f);
    EXPECT_FLOAT_EQ(VelmoraAudioEngine::expressionCurveConstant(127.0f), 1.5f);
    // Centre knob is linear; a positive constant lifts the middle, a negative one lowers it.
    EXPECT_NEAR(VelmoraAudioEngine::expressionCurve(0.3f, 0.0f), 0.3f, 1e-6f);
    EXPECT_GT(VelmoraAudioEngine::expressionCurve(0.3f, 1.0f), 0.3f);
    EXPECT_LT(VelmoraAudioEngine::expressionCurve(0.3f, -1.0f), 0.3f);
    // Steps through the pedal's travel in hundredths, so a curve that dips anywhere along these
    // points fails. Equal neighbours are allowed.
    float previous = 0.0f;
    for (int i = 1; i <= 100; ++i)
    {
        const float level = VelmoraAudioEngine::expressionCurve(i / 100.0f, 0.7f);
        EXPECT_GE(level, previous);
        previous = level;
    }
}

TEST(AudioEngineDeviceTest, ListedDevicesAreStereoOutputsThatCanBeFoundAgain)
{
    VelmoraAudioEngine facade;
    const auto devices = facade.listOutputDevices();
    // Device listing depends on the machine, so a host without audio outputs skips the test
    // instead of failing it.
    if (devices.isEmpty())
        GTEST_SKIP() << "no audio output device (start a JACK server to run this)";

    const juce::StringArray types = facade.getDeviceTypes();
    for (const auto& entry : devices)
    {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entry.name.isNotEmpty());
        EXPECT_TRUE(entry.hostApi.isEmpty() || types.contains(entry.hostApi));
        // A listed name and host API must work as a lookup key, since that pair is what the caller
        // passes to find the device again.
        const int found = facade.findOutputDevice(entry.name, entry.hostApi);
        ASSERT_GE(found, 0);
        // The lookup returns the device's own index, which need not be its position in the list,
        // so the entry is searched for by that index. Only the name is compared because two
        // devices could share both name and host API.
        const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& e) { return e.index == found; });
        ASSERT_NE(it, devices.end());
        EXPECT_EQ(it->name, entry.name);
    }
    // indexOf() returns the first match, so a repeated type would report an earlier position than
    // its own.
    for (int i = 0; i < types.size(); ++i)
        EXPECT_EQ(types.indexOf(types[i]), i) << "each host API once";
    // A host API alone does not pick a device: an empty name finds nothing.
    EXPECT_EQ(facade.findOutputDevice({}, "ALSA"), -1);
}
