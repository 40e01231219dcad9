// Engine C interface without an audio device: creation rules, the event ring, the
// processing body (sub-blocks, underflow, fade-in), capture and the metronome click.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "amp.h"
#include "eq.h"
#include "modules.h"
#include "test_signals.h"
#include "tonegen.h"
#include "velmora_engine.h"
#include "velmora_engine_internal.h"

namespace {

// Never let a test spawn an audio server of its own.
const bool no_server_start = setenv("JACK_NO_START_SERVER", "1", 0) == 0;

// The struct has no initialiser, so the default call must run before the two assignments. Fields a
// test does not touch then hold the library's defaults, and each test changes only what it is
// about.
velmora_engine_config_t makeConfig(uint32_t rate = 48000, uint32_t buffer = 256)
{
    velmora_engine_config_t c;
    velmora_engine_default_config(&c);
    c.sample_rate = rate;
    c.buffer_size = buffer;
    return c;
}

// Owns one engine, made for rendering only: these tests play no device, so none is probed.
struct EngineHandle {
    // The engine may be null, since the constructor does not check it. Each test asserts on it
    // before use, and the destructor may pass null on. Copying is deleted because two handles
    // would destroy the same engine twice.
    velmora_engine_t *engine;
    explicit EngineHandle(const velmora_engine_config_t &c) : engine(velmora_engine_create_offline(&c)) {}
    ~EngineHandle() { velmora_engine_destroy(engine); }
    EngineHandle(const EngineHandle &) = delete;
    EngineHandle &operator=(const EngineHandle &) = delete;
};

// Deterministic, audible test tone in place of the generator: a 441 Hz sine.
struct SineSource {
    // Phase in radians, kept between calls so that the sine runs on without a jump at block edges.
    // Two runs can be compared sample by sample only if each starts with a new source at phase 0.
    double phase = 0.0;
    // Static, so that its address fits a plain callback pointer. The state comes back through
    // user, which must point to a SineSource that outlives the rendering.
    static void fill(void *user, float block[VELMORA_SUB_BLOCK_FRAMES])
    {
        SineSource *s = (SineSource *)user;
        for (int i = 0; i < VELMORA_SUB_BLOCK_FRAMES; ++i) {
            block[i] = 0.3f * (float)std::sin(s->phase);
            // About 0.0577 radians per sample, or one period in about 109 samples. The step
            // assumes 48000 Hz, so the tone is 441 Hz only for an engine at that rate.
            s->phase += 2.0 * velmora_test::kPi * 441.0 / 48000.0;
        }
    }
};

// Renders total frames in calls of block frames and returns the interleaved output.
std::vector<float> renderFrames(velmora_engine_t *engine, size_t total, size_t block)
{
    // Two floats per frame, left then right, so frame i sits at 2 * i and 2 * i + 1.
    std::vector<float> out(total * 2, 0.0f);
    for (size_t done = 0; done < total; done += block) {
        // The last call may be shorter: 30000 frames in blocks of 256 make 117 full calls and one
        // of 48. A block of 0 would never advance the loop.
        size_t n = std::min(block, total - done);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a vector.
        EXPECT_EQ(velmora_engine_render(engine, out.data() + 2 * done, n), 0);
    }
    return out;
}

} // namespace

TEST(EngineCreateTest, RefusesBadRatesAndBufferSizesWithTheirMessages)
{
    // The refused buffer sizes 63 and 4097 lie one step outside the accepted range, whose ends 64
    // and 4096 are tried at both valid rates. Rows that should succeed have no message to look
    // for.
    struct Row {
        uint32_t rate, buffer;
        bool should_create;
        const char *message;
    } rows[] = {
        {32000, 256, false, "[Velmora] ERROR: Invalid sample rate 32000\n"},
        {48000, 63, false, "[Velmora] ERROR: Invalid buffer size 63\n"},
        {48000, 4097, false, "[Velmora] ERROR: Invalid buffer size 4097\n"},
        {44100, 64, true, nullptr},
        {44100, 4096, true, nullptr},
        {48000, 64, true, nullptr},
        {48000, 4096, true, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, buffer " + std::to_string(row.buffer));
        velmora_engine_config_t c = makeConfig(row.rate, row.buffer);
        // Standard error is captured around creation alone. The message is searched for, not
        // compared whole, so other output during creation does not fail a row; the null config
        // further down must print exactly its one line.
        testing::internal::CaptureStderr();
        velmora_engine_t *engine = velmora_engine_create(&c);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(engine != nullptr, row.should_create);
        if (row.message) {
            EXPECT_NE(err.find(row.message), std::string::npos) << err;
        }
        // Also reached with null for the refused rows, which destroy has to accept.
        velmora_engine_destroy(engine);
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(velmora_engine_create(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Velmora] ERROR: config is NULL\n");
}

TEST(EngineCreateTest, NormalisesOutOfRangeSettings)
{
    const double default_compartment = VELMORA_DEFAULT_CROSSTALK;
    // Unlike a bad rate or buffer size, a bad value here does not make creation fail: the engine
    // is made with a fallback. Rows come mostly in pairs on both sides of a limit, such as latency
    // 200 kept and 250 turned into 0.
    struct Row {
        const char *name;
        int32_t latency_ms, exclusive_mode;
        double tuning, compartment;
        int32_t expected_latency, expected_exclusive;
        double expected_tuning, expected_compartment;
    } rows[] = {
        {"latency 250 is automatic", 250, 0, 440.0, default_compartment, 0, 0, 440.0, default_compartment},
        {"negative latency is automatic", -5, 0, 440.0, default_compartment, 0, 0, 440.0, default_compartment},
        {"latency 200 kept", 200, 1, 440.0, default_compartment, 200, 1, 440.0, default_compartment},
        {"exclusive 2 stored as 0", 0, 2, 440.0, default_compartment, 0, 0, 440.0, default_compartment},
        {"tuning 200 ignored", 0, 0, 200.0, default_compartment, 0, 0, 440.0, default_compartment},
        {"tuning 880 applied", 0, 0, 880.0, default_compartment, 0, 0, 880.0, default_compartment},
        {"crosstalk 2.5 ignored", 0, 0, 440.0, 2.5, 0, 0, 440.0, default_compartment},
        {"crosstalk 2.0 applied", 0, 0, 440.0, 2.0, 0, 0, 440.0, 2.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        velmora_engine_config_t c = makeConfig();
        c.latency_ms = row.latency_ms;
        c.exclusive_mode = row.exclusive_mode;
        c.tuning = row.tuning;
        c.compartment = row.compartment;
        EngineHandle h(c);
        ASSERT_NE(h.engine, nullptr);
        const velmora_engine_config_t *stored = velmora_engine_get_config(h.engine);
        EXPECT_EQ(stored->latency_ms, row.expected_latency);
        EXPECT_EQ(stored->exclusive_mode, row.expected_exclusive);
        // Tuning and crosstalk are read from the tone generator and not from the stored config,
        // which proves that the accepted value reached the module that uses it.
        const tonegen *t = velmora_engine_get_modules(h.engine)->tonegen;
        EXPECT_DOUBLE_EQ(t->tuning_hz, row.expected_tuning);
        EXPECT_DOUBLE_EQ(t->compartment_crosstalk, row.expected_compartment);
        EXPECT_DOUBLE_EQ(velmora_sample_rate(), 48000.0);
    }
}

TEST(EngineCreateTest, StartupTimingLinesGoOnlyToAnExistingLogFolder)
{
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/velmora_timing_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const char *old = getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned. After this, old
    // serves only to tell whether the variable was set at all.
    const std::string saved = old ? old : "";
    // From here to the restore at the end only EXPECT checks are used, so a failed one cannot
    // leave the test early with the variable still pointing at the temporary folder.
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    velmora_engine_config_t c = makeConfig();
    // First run, with no Velmora folder under the root: creation must not make one just to write
    // its log.
    velmora_engine_destroy(velmora_engine_create(&c));
    struct stat info;
    EXPECT_NE(stat((root + "/Velmora").c_str(), &info), 0) << "the folder must not be created";

    // mkdir makes one level at a time, so the parent has to come before logs.
    mkdir((root + "/Velmora").c_str(), 0700);
    mkdir((root + "/Velmora/logs").c_str(), 0700);
    velmora_engine_destroy(velmora_engine_create(&c));
    std::ifstream file(root + "/Velmora/logs/startup_timing.txt");
    std::stringstream text;
    text << file.rdbuf();
    const std::string log = text.str();
    // rfind with position 0 can match only at the very start, so this checks how the file begins
    // without searching all of it.
    EXPECT_EQ(log.rfind("+? ms (abs=", 0), 0u) << log;
    for (const char *step : {"  [C] before Pa_Initialize()\n", "  [C] after initWhirl()\n", "  [C] after eq_init()\n",
                             "  [C] after parseConfigurationFile() (or skipped)\n",
                             "  [C] velmora_engine_create() end\n"})
        EXPECT_NE(log.find(step), std::string::npos) << step;
    // Both texts are looked up by first occurrence, so this compares their order in the file, the
    // start of audio set-up before the end of creation.
    EXPECT_LT(log.find("before Pa_Initialize()"), log.find("velmora_engine_create() end"));

    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::string cleanup = "rm -rf '" + root + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST(EngineEventTest, PushesEncodeStatusChannelAndMaskedData)
{
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    // The word holds the status in bits 0 to 7, the channel in 8 to 11, the first data byte in 16
    // to 22 and the second in 24 to 30. Here 0x90, channel 2, note 60 (0x3C) and velocity 100
    // (0x64) give 0x643C0290.
    velmora_engine_note_on(h.engine, 2, 60, 100);
    velmora_engine_note_off(h.engine, 1, 61);
    velmora_engine_control_change(h.engine, 0, 70, 127);
    velmora_engine_program_change(h.engine, 15, 5);
    // Out-of-range values wrap and are not clamped: 17 & 15 is 1, 200 & 127 is 72 and 300 & 127 is
    // 44.
    velmora_engine_note_on(h.engine, 17, 200, 300); // channel 1, note 72, velocity 44 after masking
    const uint32_t expected[] = {0x643C0290u, 0x003D0180u, 0x7F4600B0u, 0x00050FC0u, 0x2C480190u};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        uint32_t word = 0;
        ASSERT_TRUE(velmora_engine_peek_event(h.engine, i, &word));
        EXPECT_EQ(word, expected[i]);
        EXPECT_EQ(word & 0x8080F000u, 0u) << "bits 12..15, 23 and 31 stay clear";
    }
    // Still five after five peeks, so peeking does not consume an event.
    EXPECT_EQ(velmora_engine_read_counters(h.engine).pending_events, 5u);

    // All notes off: controller 123 value 0 on every channel in turn.
    std::vector<float> out(2 * 64);
    // One callback takes all five events, so the ring is empty and the sixteen pushed next can be
    // found at indexes 0 to 15.
    velmora_engine_render(h.engine, out.data(), 64);
    velmora_engine_all_notes_off(h.engine);
    ASSERT_EQ(velmora_engine_read_counters(h.engine).pending_events, 16u);
    for (int channel = 0; channel < 16; ++channel) {
        uint32_t word = 0;
        ASSERT_TRUE(velmora_engine_peek_event(h.engine, (size_t)channel, &word));
        EXPECT_EQ(word, velmora_event_encode(0xB0, channel, 123, 0));
    }
}

TEST(EngineEventTest, FullRingKeeps2047AndDropsTheNewestWithItsMessage)
{
    struct Row {
        const char *message;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*push)(velmora_engine_t *);
    } rows[] = {
        {"MIDI queue full - Note On dropped", [](velmora_engine_t *e) { velmora_engine_note_on(e, 0, 64, 90); }},
        {"MIDI queue full - Note Off dropped", [](velmora_engine_t *e) { velmora_engine_note_off(e, 0, 64); }},
        {"MIDI queue full - CC dropped", [](velmora_engine_t *e) { velmora_engine_control_change(e, 0, 1, 2); }},
        {"MIDI queue full - PC dropped", [](velmora_engine_t *e) { velmora_engine_program_change(e, 0, 3); }},
    };
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    std::vector<float> out(2 * 256);
    // All rows share one engine, so each must leave the ring empty for the next. The drain loop at
    // the end does this: after the first render 2015 events remain, which takes 63 more calls at
    // 32 each.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        // Fill with distinct notes so that the kept ones can be recognised.
        for (int i = 0; i < VELMORA_EVENT_RING_SIZE - 1; ++i) velmora_engine_note_on(h.engine, 0, i & 0x7F, 1);
        // A push that finds the ring full prints nothing (a flood would print a line per
        // event from the pushing thread); the next diagnostics print counts them once.
        testing::internal::CaptureStderr();
        // Two pushes of the row's kind, both beyond the last free place, give the count of 2 in
        // the message.
        row.push(h.engine);
        row.push(h.engine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        testing::internal::CaptureStderr();
        // The first print reports the drops and clears their count. The second must add nothing,
        // since the captured text has to equal a single line.
        velmora_engine_print_diagnostics(h.engine);
        velmora_engine_print_diagnostics(h.engine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[Velmora Audio Engine] ERROR: ") + row.message + " (2 events)\n");
        EXPECT_EQ(velmora_engine_read_counters(h.engine).pending_events, 2047u);
        uint32_t newest = 0;
        // Index 2046 is the last of 2047 events. It must still be the fill note 2046 & 0x7F = 126
        // at velocity 1; one of the rejected pushes here would mean that old events were
        // overwritten.
        ASSERT_TRUE(velmora_engine_peek_event(h.engine, 2046, &newest));
        EXPECT_EQ(newest, velmora_event_encode(0x90, 0, 2046 & 0x7F, 1));

        // Each callback takes at most 32, oldest first.
        velmora_engine_render(h.engine, out.data(), 256);
        EXPECT_EQ(velmora_engine_read_counters(h.engine).pending_events, 2047u - 32u);
        uint32_t oldest = 0;
        ASSERT_TRUE(velmora_engine_peek_event(h.engine, 0, &oldest));
        // Notes 0 to 31 were taken by the callback, so note 32 is now at the front.
        EXPECT_EQ(oldest, velmora_event_encode(0x90, 0, 32, 1));
        while (velmora_engine_read_counters(h.engine).pending_events > 0) velmora_engine_render(h.engine, out.data(), 256);
    }
}

TEST(EngineProcessTest, SubBlocksFollowTheToneBlocksWhateverTheCallbackSize)
{
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    // The sizes build on each other, so most calls start in the middle of a tone block. The
    // running total goes 512, 612, 712, 740, 741, 868 and so on; the order matters, because the
    // three fixed results below depend on it.
    const unsigned long sizes[] = {512, 100, 100, 28, 1, 127, 300, 4096, 64, 64, 77};
    const int first_sub_blocks[] = {4, 1, 2}; // aligned 512; 100 inside a block; 100 across a boundary
    std::vector<float> out(2 * 4096);
    uint64_t total = 0;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + " of " + std::to_string(sizes[i]) + " frames");
        ASSERT_EQ(velmora_engine_render(h.engine, out.data(), sizes[i]), 0);
        // Frames rendered before this call, and so also the index of its first frame. The index of
        // its last frame is total - 1 after the addition.
        const uint64_t before = total;
        total += sizes[i];
        velmora_engine_counters_t k = velmora_engine_read_counters(h.engine);
        // One sub-block per tone block the call's frames fall in.
        const uint64_t blocks_touched = (total - 1) / VELMORA_SUB_BLOCK_FRAMES - before / VELMORA_SUB_BLOCK_FRAMES + 1;
        // With blocks of 128 frames, the third call covers frames 612 to 711: 711 / 128 is 5 and
        // 612 / 128 is 4, so two blocks are touched. The second covers 512 to 611, all inside
        // block 4, and gives one.
        EXPECT_EQ((uint64_t)k.last_sub_blocks, blocks_touched);
        if (i < 3) {
            EXPECT_EQ(k.last_sub_blocks, first_sub_blocks[i]);
        }
        // Every rendered tone sample is used once, in order: nothing skipped, nothing repeated.
        EXPECT_EQ(k.tone_blocks_rendered * VELMORA_SUB_BLOCK_FRAMES - (VELMORA_SUB_BLOCK_FRAMES - k.tone_position),
                  total);
        // Rounded up: after 612 frames five blocks have been rendered, 640 samples, with the
        // position at 100 and 28 samples waiting for the next call. After exactly 512 frames it is
        // four blocks with the position at 128, not 0, so the next block is not rendered ahead of
        // need.
        EXPECT_EQ(k.tone_blocks_rendered, (total + VELMORA_SUB_BLOCK_FRAMES - 1) / VELMORA_SUB_BLOCK_FRAMES);
        EXPECT_EQ(k.callbacks, i + 1);
        // Only the part written by this call is checked; the rest of the buffer holds older
        // output.
        EXPECT_TRUE(velmora_test::allFinite(out.data(), 2 * sizes[i]));
    }
}

TEST(EngineProcessTest, UnderflowCallbackOutputsZerosAndLeavesEventsPending)
{
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    // More than the 32 events one callback takes, so the normal callback later leaves some behind
    // and the two cases can be told apart.
    for (int i = 0; i < 40; ++i) velmora_engine_note_on(h.engine, 0, 60, 100);
    // Filled with ones, so that the zeros found afterwards must have been written by the underflow
    // callback.
    std::vector<float> out(2 * 300, 1.0f);

    // Processing only notes its lines; they are printed when asked for.
    testing::internal::CaptureStdout();
    // Calls the processing body directly, because the render function has no argument for a status
    // flag.
    velmora_engine_process_block(h.engine, out.data(), 300, VELMORA_STATUS_OUTPUT_UNDERFLOW);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(velmora_engine_print_diagnostics(h.engine), 1);
    std::string log = testing::internal::GetCapturedStdout();
    for (float sample : out) ASSERT_EQ(sample, 0.0f);
    velmora_engine_counters_t k = velmora_engine_read_counters(h.engine);
    EXPECT_EQ(k.pending_events, 40u);
    EXPECT_EQ(k.total_underflows, 1);
    EXPECT_EQ(k.callbacks, 1u);
    EXPECT_EQ(k.tone_blocks_rendered, 0u) << "no module runs in an underflow callback";
    EXPECT_NE(log.find("[Velmora DEBUG] Underflow #1 (total: 1) - callback #1\n"), std::string::npos) << log;

    testing::internal::CaptureStdout();
    velmora_engine_process_block(h.engine, out.data(), 300, 0);
    velmora_engine_print_diagnostics(h.engine);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Velmora DEBUG] Underflow recovery after 1 consecutive underflows (callback #2)\n"),
              std::string::npos)
        << log;
    k = velmora_engine_read_counters(h.engine);
    // The recovering callback took 32 of the 40 events that the underflow left alone.
    EXPECT_EQ(k.pending_events, 8u);
    // The consecutive count starts over once a callback runs normally, while the total keeps the
    // history.
    EXPECT_EQ(k.consecutive_underflows, 0);
    EXPECT_EQ(k.total_underflows, 1);
}

// The fade is measured against the same signal rendered without it.
TEST(EngineProcessTest, FadeInRisesLinearlyOverHalfASecondAndTheCaptureIsFadedToo)
{
    // 24000 frames are half a second at 48000 Hz. The remaining 6000 show that the gain stays at 1
    // once the fade is over.
    const size_t total = 30000, block = 256, fade_frames = 24000;
    std::vector<float> reference;
    {
        velmora_engine_config_t c = makeConfig();
        EngineHandle h(c);
        ASSERT_NE(h.engine, nullptr);
        SineSource source;
        velmora_engine_set_tone_source(h.engine, &SineSource::fill, &source);
        reference = renderFrames(h.engine, total, block);
    }
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    // A new source and not the one used for the reference, so both signals start at phase 0 and
    // frame i means the same sample in each.
    SineSource source;
    velmora_engine_set_tone_source(h.engine, &SineSource::fill, &source);
    velmora_engine_set_recording(h.engine, true);
    velmora_engine_arm_fade_in(h.engine);
    std::vector<float> faded = renderFrames(h.engine, total, block);

    ASSERT_GT(velmora_test::rms(reference.data(), reference.size()), 0.01) << "the reference must be audible";
    size_t compared = 0;
    for (size_t i = 0; i < total; ++i) {
        // Frame 0 is silent, frame 12000 has gain 0.5, and from frame 24000 on the gain is 1.
        const double expected_gain = std::min(1.0, (double)i / (double)fade_frames);
        for (int ch = 0; ch < 2; ++ch) {
            const float ref = reference[2 * i + ch];
            // Near the zero crossings of the sine the quotient would be dominated by rounding, or
            // be 0 / 0, so those samples are left out.
            if (std::fabs(ref) < 1e-3f) continue;
            ASSERT_NEAR(faded[2 * i + ch] / ref, expected_gain, 2e-3) << "frame " << i;
            ++compared;
        }
    }
    // Guards the skip above: of the 60000 samples more than half must really have been compared,
    // or the loop could pass on almost nothing.
    EXPECT_GT(compared, total);
    velmora_engine_counters_t k = velmora_engine_read_counters(h.engine);
    EXPECT_FLOAT_EQ(k.fade_gain, 1.0f);

    // Ten frames more than were rendered, so that a capture holding too many frames would show in
    // the returned count.
    std::vector<velmora_stereo_frame_t> captured(total + 10);
    ASSERT_EQ(velmora_engine_read_recorded_audio(h.engine, captured.data(), captured.size()), total);
    for (size_t i = 0; i < total; ++i) {
        // Exact equality: the capture holds the very samples that went to the output, after the
        // fade gain and not before it.
        ASSERT_EQ(captured[i].left, faded[2 * i]) << i;
        ASSERT_EQ(captured[i].right, faded[2 * i + 1]) << i;
    }
}

TEST(EngineCaptureTest, OverrunKeepsTheNewestFiveSecondsAndCountsTheRest)
{
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    SineSource source;
    velmora_engine_set_tone_source(h.engine, &SineSource::fill, &source);
    velmora_stereo_frame_t none[1];
    EXPECT_EQ(velmora_engine_read_recorded_audio(h.engine, none, 1), 0u) << "nothing before recording";

    testing::internal::CaptureStdout();
    velmora_engine_set_recording(h.engine, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Velmora DEBUG] Audio recording STARTED (capture ring buffer reset)\n");
    // Five and a half seconds are rendered into room for five, so 240000 frames are kept and 24000
    // are lost.
    const size_t total = 48000 * 5 + 24000, capacity = 48000 * 5;
    std::vector<float> out = renderFrames(h.engine, total, 512);

    // The spare 1000 frames let the read return more than the capacity if the ring ever held more.
    std::vector<velmora_stereo_frame_t> captured(capacity + 1000);
    ASSERT_EQ(velmora_engine_read_recorded_audio(h.engine, captured.data(), captured.size()), capacity);
    EXPECT_EQ(velmora_engine_read_counters(h.engine).capture_dropped, total - capacity);
    // The oldest frame still held: captured[0] must be output frame 24000, so the losses are at
    // the start of the recording.
    const size_t first = total - capacity;
    for (size_t i = 0; i < capacity; ++i) {
        ASSERT_EQ(captured[i].left, out[2 * (first + i)]) << i;
        ASSERT_EQ(captured[i].right, out[2 * (first + i) + 1]) << i;
    }
    // Reading consumes the frames, and rendering has stopped, so a second read finds nothing.
    EXPECT_EQ(velmora_engine_read_recorded_audio(h.engine, captured.data(), captured.size()), 0u);

    testing::internal::CaptureStdout();
    velmora_engine_set_recording(h.engine, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Velmora DEBUG] Audio recording STOPPED (dropped frames total: 24000)\n");
}

// The capture holds the organ without the click, so output minus capture is the click alone.
TEST(EngineMetronomeTest, AccentedFirstBeatThenOneClickPerBeatAtTheTempo)
{
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    // 120 beats a minute are two a second, so beats lie 24000 frames apart at 48000 Hz. The
    // settings are made before the metronome is switched on, and the first beat then falls on the
    // first frame rendered.
    velmora_engine_set_metronome_bpm(h.engine, 120.0f);
    velmora_engine_set_metronome_beats_per_bar(h.engine, 4);
    velmora_engine_set_metronome_volume(h.engine, 1.0f);
    velmora_engine_set_recording(h.engine, true);
    velmora_engine_set_metronome_enabled(h.engine, true);
    // Four beat intervals reach the fifth beat at frame 96000. The extra 2000 frames cover its
    // 720-frame click and the 1000 frames of silence checked after it.
    const size_t total = 4 * 24000 + 2000;
    std::vector<float> out = renderFrames(h.engine, total, 256);
    std::vector<velmora_stereo_frame_t> captured(total);
    ASSERT_EQ(velmora_engine_read_recorded_audio(h.engine, captured.data(), total), total);
    std::vector<float> click(total);
    for (size_t i = 0; i < total; ++i) {
        click[i] = out[2 * i] - captured[i].left;
        ASSERT_NEAR(out[2 * i + 1] - captured[i].right, click[i], 1e-6) << "the click is the same on both sides";
    }

    const size_t click_frames = 720; // 15 ms
    // With four beats in a bar, the beats at 0 and 96000 open a bar: they are accented, at the
    // higher pitch and full level, and the three between them sound at 0.7.
    struct Beat {
        size_t start;
        double frequency_hz, other_hz, level;
    } beats[] = {
        {0, 1500, 1000, 1.0}, {24000, 1000, 1500, 0.7}, {48000, 1000, 1500, 0.7}, {72000, 1000, 1500, 0.7},
        {96000, 1500, 1000, 1.0},
    };
    // The first click is the yardstick for the others, so levels are compared as ratios and do not
    // depend on the absolute loudness.
    const double first_peak = velmora_test::peak(click.data(), click_frames);
    ASSERT_GT(first_peak, 0.5);
    for (const Beat &beat : beats) {
        SCOPED_TRACE("beat at frame " + std::to_string(beat.start));
        // The check for silence looks at the 200 frames before the beat. For the beat at frame 0
        // both the offset and the length become 0, so nothing is read in front of the buffer.
        const float *at = click.data() + beat.start;
        // Silent right up to the beat, sounding from its first samples.
        EXPECT_LT(velmora_test::peak(at - (beat.start ? 200 : 0), beat.start ? 200 : 0), 1e-6);
        EXPECT_GT(velmora_test::peak(at, 4), 0.05);
        // The click lasts 15 cycles at 1000 Hz and 22.5 at 1500 Hz, long enough to tell the two
        // pitches apart. The expected one has to be at least three times as strong.
        EXPECT_GT(velmora_test::dftMagnitude(at, click_frames, beat.frequency_hz, 48000.0),
                  3.0 * velmora_test::dftMagnitude(at, click_frames, beat.other_hz, 48000.0));
        EXPECT_NEAR(velmora_test::peak(at, click_frames) / first_peak, beat.level, 0.07);
        // Over after 15 ms.
        EXPECT_LT(velmora_test::peak(at + click_frames, 1000), 1e-6);
    }
}

TEST(EngineLifecycleTest, StopWithoutAStreamAndRenderOnBadHandlesDoNothing)
{
    // A value the engine would not write by chance, so an unchanged first sample shows that the
    // refused render left the buffer alone.
    std::vector<float> out(2 * 64, 0.5f);
    EXPECT_EQ(velmora_engine_render(nullptr, out.data(), 64), -1);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_FALSE(velmora_engine_is_running(nullptr));
    velmora_engine_stop(nullptr);
    velmora_engine_destroy(nullptr);

    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    testing::internal::CaptureStdout();
    // An engine made for rendering only has no stream to close, so stop has to return quietly
    // without a log line.
    velmora_engine_stop(h.engine);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(velmora_engine_is_running(h.engine));
}

TEST(EngineSettersTest, KeyClickGainIsClampedAndLogged)
{
    velmora_engine_config_t c = makeConfig();
    EngineHandle h(c);
    ASSERT_NE(h.engine, nullptr);
    struct Row {
        float gain;
        const char *line;
    } rows[] = {
        // The click heard: what the gain leaves of it.
        {0.25f, "[Velmora] Keyclick level set to: 0.75 (75%)\n"},
        {1.7f, "[Velmora] Keyclick level set to: 0.00 (0%)\n"},
        {-0.3f, "[Velmora] Keyclick level set to: 1.00 (100%)\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        testing::internal::CaptureStdout();
        // The gain is limited to 0 to 1 before the logged level is worked out as 1 minus the gain:
        // 0.25 gives 0.75, 1.7 becomes 1 and gives 0.00, and -0.3 becomes 0 and gives 1.00.
        velmora_engine_set_keyclick_gain(h.engine, row.gain);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
    }
}

// The amp and the equaliser belong to each engine: two engines at the two rates, each
// with the same tone settings, must sound like their own organ through a stand-alone amp
// and equaliser at their own rate, while plain engines beside them stay untouched.
TEST(EngineToneStagesTest, TwoEnginesAtTwoRatesEachShapeTheirOwnSound)
{
    const unsigned long block = 256;
    // 200 blocks of 256 are 51200 frames, a little over one second at either rate.
    const size_t blocks = 200;
    const amp_parameters amp_settings = {6.0f, 7.0f, 4.0f, 6.0f, 7.0f, 2, true};
    const float eq_bands[3] = {7.0f, 4.0f, 6.5f};
    const uint32_t rates[2] = {44100, 48000};

    // Keeps the output of set-up and rendering out of the test log. It is collected and thrown
    // away once the engines are gone.
    testing::internal::CaptureStdout();
    struct Pair {
        // Pointers, because an EngineHandle has no default constructor and cannot be copied into
        // the array. The test deletes them itself.
        EngineHandle *shaped, *plain;
        struct amp *amp;
        struct eq *eq;
        std::vector<float> shaped_out, reference_out;
    } pairs[2];
    for (int r = 0; r < 2; ++r) {
        Pair &p = pairs[r];
        p.shaped = new EngineHandle(makeConfig(rates[r], block));
        p.plain = new EngineHandle(makeConfig(rates[r], block));
        ASSERT_NE(p.shaped->engine, nullptr);
        ASSERT_NE(p.plain->engine, nullptr);
        velmora_engine_t *e = p.shaped->engine;
        // Indexed by the parameter constants in the loop below, so the order here has to follow
        // theirs. The last entry, 1.0f, switches the amp on.
        const float amp_values[7] = {amp_settings.gain, amp_settings.bass, amp_settings.mid, amp_settings.treble,
                                     amp_settings.volume, (float)amp_settings.cabinet, 1.0f};
        for (int parameter = VELMORA_AMP_GAIN; parameter <= VELMORA_AMP_ENABLED; ++parameter)
            velmora_engine_set_amp_parameter(e, parameter, amp_values[parameter]);
        velmora_engine_set_eq_low(e, eq_bands[0]);
        velmora_engine_set_eq_mid(e, eq_bands[1]);
        velmora_engine_set_eq_high(e, eq_bands[2]);

        p.amp = amp_alloc();
        p.eq = eq_alloc();
        // The stand-alone stages get the same settings, rate and block size as the engine they are
        // compared with; any difference would break the exact match at the end.
        ASSERT_EQ(amp_init(p.amp, &amp_settings, (int)rates[r], (int)block), 0);
        ASSERT_EQ(eq_init(p.eq, (int)rates[r]), 0);
        eq_set_low(p.eq, eq_bands[0]);
        eq_set_mid(p.eq, eq_bands[1]);
        eq_set_high(p.eq, eq_bands[2]);
        // Both engines of a pair get the same six notes. That is below the 32 events a callback
        // takes, so all of them start in the first block.
        for (velmora_engine_t *engine : {p.shaped->engine, p.plain->engine})
            for (int note : {48, 60, 64, 67, 72, 79}) velmora_engine_note_on(engine, 0, note, 100);
    }

    std::vector<float> buffer(2 * block);
    for (size_t b = 0; b < blocks; ++b) {
        // The two rates take turns block by block, so amp or equaliser state shared between
        // engines would be disturbed by the neighbour and show in the comparison.
        for (Pair &p : pairs) {
            ASSERT_EQ(velmora_engine_render(p.shaped->engine, buffer.data(), block), 0);
            // Copied at once, because the same buffer is filled again by the plain engine.
            p.shaped_out.insert(p.shaped_out.end(), buffer.begin(), buffer.end());
            ASSERT_EQ(velmora_engine_render(p.plain->engine, buffer.data(), block), 0);
            // The plain sound goes through the amp and then the equaliser, in place. The order has
            // to match the engine's, since the amp need not be linear and the stages cannot be
            // swapped freely.
            amp_process(p.amp, buffer.data(), buffer.data(), (int)block);
            eq_process(p.eq, buffer.data(), buffer.data(), (int)block);
            p.reference_out.insert(p.reference_out.end(), buffer.begin(), buffer.end());
        }
    }
    for (Pair &p : pairs) {
        delete p.shaped;
        delete p.plain;
        amp_free(p.amp);
        eq_free(p.eq);
    }
    testing::internal::GetCapturedStdout();

    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(rates[r]);
        const Pair &p = pairs[r];
        // Two silent signals would also be equal, so the sound must first be shown to be there.
        EXPECT_GT(velmora_test::rms(p.shaped_out.data(), p.shaped_out.size()), 0.01);
        // Compares all 102400 samples of a pair without tolerance: the engine must do exactly the
        // same arithmetic, in the same order, as the stand-alone stages.
        EXPECT_EQ(p.shaped_out, p.reference_out);
    }
    // Same settings, same notes, different rates: the two organs are not one signal.
    EXPECT_NE(pairs[0].shaped_out, pairs[1].shaped_out);
}
