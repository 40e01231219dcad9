// Reverb: line lengths per rate, first echo time, wet/dry controls and configuration
// keys, silence, tail, and stability at extreme settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "reverb.h"
#include "test_signals.h"

namespace {

// Checks the reverb from outside, through its public functions and the samples it returns. Each
// test gets its reverbs from makeReverb, which allocates and initialises one with no MIDI
// configuration, and then sets gains through configure or reverb_set_mix before any audio is
// processed. Signals go through run, block by block on the same reverb, so the delay lines and
// feedback carry over between blocks and between calls. Table-driven tests build a new reverb for
// each row, so no row sees the settings or echoes of another.
struct ReverbDeleter {
    void operator()(reverb *r) const { freeReverb(r); }
};
using ReverbPtr = std::unique_ptr<reverb, ReverbDeleter>;

ReverbPtr makeReverb(double sample_rate)
{
    ReverbPtr r(allocReverb());
    // A failed allocation skips initialisation and comes back as an empty pointer for the test to
    // assert on.
    if (r) initReverb(r.get(), nullptr, sample_rate);
    return r;
}

// The engine hands over sub-blocks of at most 128 samples.
std::vector<float> run(reverb *r, const std::vector<float> &in)
{
    constexpr size_t BLOCK = 128;
    std::vector<float> out(in.size());
    // The last block takes what is left: 44100 samples make 344 full blocks and one of 68. Empty
    // input never enters the loop, so nothing is indexed.
    for (size_t i = 0; i < in.size(); i += BLOCK)
        reverbProcess(r, &in[i], &out[i], (int)std::min(BLOCK, in.size() - i));
    return out;
}

int configure(reverb *r, const char *name, const char *value, std::string *err = nullptr)
{
    config_item item{"test.cfg", 3, name, value};
    // Only one stderr capture can be open at a time, so it is closed right after the call, before
    // any expectation runs.
    testing::internal::CaptureStderr();
    int result = reverbConfig(r, &item);
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return result;
}

} // namespace

TEST(ReverbTest, LineLengthsFollowTheSampleRate)
{
    // Worked for the longest line at 48000 Hz: 2999 * 48000 / 22050 is 6528.4, cut to 6528, made
    // odd as 6529, and the delay is one more, 6530.
    struct Row {
        double sample_rate;
        int delay[REVERB_LINE_COUNT];
    } rows[] = {
        {44100.0, {6000, 4664, 3788, 2196, 2104, 676, 228}},
        {48000.0, {6530, 5076, 4122, 2390, 2288, 734, 246}},
        {22050.0, {3000, 2332, 1894, 1098, 1052, 338, 114}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.sample_rate));
        ReverbPtr r = makeReverb(row.sample_rate);
        ASSERT_TRUE(r);
        for (int k = 0; k < REVERB_LINE_COUNT; ++k) {
            EXPECT_EQ(reverb_line_delay(r.get(), k), row.delay[k]) << "line " << k;
            // Odd line lengths: the delay, one more, is even.
            EXPECT_EQ(reverb_line_delay(r.get(), k) % 2, 0) << "line " << k;
        }
    }
}

// Fully wet, an impulse is silent until the shortest comb returns it.
TEST(ReverbTest, FirstEchoArrivesAfterTheShortestComb)
{
    ReverbPtr r = makeReverb(44100.0);
    reverb_set_mix(r.get(), 127);
    std::vector<float> out = run(r.get(), velmora_test::impulse(8192));
    // The bound is not zero because a tiny guard value is added to the running states after every
    // call.
    EXPECT_LT(velmora_test::peak(out.data(), 2196), 1e-9);
    // An impulse of 1 enters the combs at input gain 0.1 and the smoothing halves it, so about
    // 0.05 is expected. The all-passes flip its sign, hence the absolute value.
    EXPECT_GT(std::fabs(out[2196]), 1e-3);
    // The longest comb adds a fresh echo 6000 samples in: the response jumps there.
    EXPECT_GT(std::fabs(out[6000] - out[5999]), 1e-4);
}

TEST(ReverbTest, ConfigurationKeysSetWetAndDry)
{
    // Rows start from wet 0.1 and dry 0.9, so a rejected or foreign key must leave exactly those.
    // Output gain 2 scales both by 2 / (0.1 + 0.9), giving 0.2 and 1.8.
    struct Row {
        const char *name;
        const char *value;
        // 1 means the key was taken, -1 that its value was rejected with a message, 0 that the key
        // is not one of the reverb's.
        int result;
        float wet, dry;
        const char *message;
    } rows[] = {
        {"reverb.outputgain", "2", 1, 0.2f, 1.8f, nullptr},
        {"reverb.mix", "0.25", 1, 0.25f, 0.75f, nullptr},
        {"reverb.mix", "1.5", -1, 0.1f, 0.9f, "real value out of range (0.000000 -- 1.000000)"},
        {"reverb.mix", "-0.1", -1, 0.1f, 0.9f, "real value out of range (0.000000 -- 1.000000)"},
        {"REVERB.WET", "0.3", 1, 0.3f, 0.9f, nullptr},
        {"reverb.dry", "0.5", 1, 0.1f, 0.5f, nullptr},
        {"reverb.dry", "loud", -1, 0.1f, 0.9f, "value is not a real"},
        {"reverb.wet", "inf", -1, 0.1f, 0.9f, "value is not a real"},
        {"reverb.mix", "nan", -1, 0.1f, 0.9f, "value is not a real"},
        {"reverb.inputgain", "0.2", 1, 0.1f, 0.9f, nullptr},
        {"scanner.hz", "7", 0, 0.1f, 0.9f, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " = " + row.value);
        ReverbPtr r = makeReverb(48000.0);
        std::string err;
        EXPECT_EQ(configure(r.get(), row.name, row.value, &err), row.result);
        EXPECT_FLOAT_EQ(reverb_wet(r.get()), row.wet);
        EXPECT_FLOAT_EQ(reverb_dry(r.get()), row.dry);
        // Without an expected message stderr must stay empty, which also covers the foreign key.
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
    }
}

TEST(ReverbTest, OutputGainWithNothingToScaleStaysFinite)
{
    ReverbPtr r = makeReverb(48000.0);
    ASSERT_EQ(configure(r.get(), "reverb.wet", "0"), 1);
    ASSERT_EQ(configure(r.get(), "reverb.dry", "0"), 1);
    // With both shares at zero the whole gain must land on dry; a NaN from dividing by the zero
    // sum would fail both comparisons below.
    ASSERT_EQ(configure(r.get(), "reverb.outputgain", "1"), 1);
    EXPECT_FLOAT_EQ(reverb_wet(r.get()), 0.0f);
    EXPECT_FLOAT_EQ(reverb_dry(r.get()), 1.0f);
}

TEST(ReverbTest, MixControllerMovesTheWetShareOfAConstantSum)
{
    struct Row {
        int value;
        float wet;
    } rows[] = {{0, 0.0f}, {127, 1.0f}, {38, 38.0f / 127.0f}, {64, 64.0f / 127.0f}};
    for (const Row &row : rows) {
        SCOPED_TRACE("mix " + std::to_string(row.value));
        ReverbPtr r = makeReverb(48000.0);
        // A sum of 2 instead of the default 1 shows that the controller keeps the sum: 38 gives
        // wet 2 * 38 / 127, about 0.598, and dry about 1.402.
        ASSERT_EQ(configure(r.get(), "reverb.outputgain", "2"), 1);
        reverb_set_mix(r.get(), (unsigned char)row.value);
        EXPECT_NEAR(reverb_wet(r.get()), 2.0f * row.wet, 1e-6);
        EXPECT_NEAR(reverb_wet(r.get()) + reverb_dry(r.get()), 2.0f, 1e-6);
    }
    // Fully dry passes the input scaled by the whole sum and adds nothing.
    ReverbPtr r = makeReverb(48000.0);
    reverb_set_mix(r.get(), 0);
    std::vector<float> x = velmora_test::noise(4096, 3);
    std::vector<float> out = run(r.get(), x);
    // Exact equality holds because the wet term is multiplied by zero.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out[i], x[i] * reverb_dry(r.get())) << i;
}

TEST(ReverbTest, SilenceInGivesSilenceOut)
{
    ReverbPtr r = makeReverb(48000.0);
    reverb_set_mix(r.get(), 127);
    std::vector<float> out = run(r.get(), std::vector<float>(48000, 0.0f));
    EXPECT_LT(velmora_test::peak(out.data(), out.size()), 1e-9);
}

// A burst of noise, then silence: the wet path rings on, the dry path stops dead.
TEST(ReverbTest, WetSignalLeavesATail)
{
    struct Row {
        int mix;
        bool has_tail;
    } rows[] = {{0, false}, {38, true}, {127, true}};
    // At 48000 Hz the longest comb delays by 6530 samples, so the 4800-sample burst is still to
    // come out of it when the input falls silent.
    constexpr size_t BURST = 4800, TAIL = 24000;
    for (const Row &row : rows) {
        SCOPED_TRACE("mix " + std::to_string(row.mix));
        ReverbPtr r = makeReverb(48000.0);
        reverb_set_mix(r.get(), (unsigned char)row.mix);
        std::vector<float> in = velmora_test::noise(BURST, 11, 0.5f);
        in.resize(BURST + TAIL, 0.0f);
        std::vector<float> out = run(r.get(), in);
        double tail = velmora_test::rms(&out[BURST + 256], TAIL - 256);
        if (row.has_tail) EXPECT_GT(tail, 1e-3);
        else EXPECT_EQ(tail, 0.0);
    }
}

TEST(ReverbTest, StaysFiniteAtExtremeSettings)
{
    ReverbPtr r = makeReverb(44100.0);
    ASSERT_EQ(configure(r.get(), "reverb.inputgain", "10"), 1);
    ASSERT_EQ(configure(r.get(), "reverb.outputgain", "4"), 1);
    // Set after the output gain, so the whole sum of 4 moves to the wet side.
    reverb_set_mix(r.get(), 127);
    std::vector<float> in = velmora_test::noise(44100, 5);
    double worst = 0.0;
    // Ten seconds of noise let the feedback build up, then ten of silence would expose a loop that
    // keeps growing on its own.
    for (int second = 0; second < 20; ++second) {
        std::vector<float> out = run(r.get(), second < 10 ? in : std::vector<float>(in.size(), 0.0f));
        ASSERT_TRUE(velmora_test::allFinite(out.data(), out.size())) << "second " << second;
        worst = std::max(worst, velmora_test::peak(out.data(), out.size()));
    }
    // Finite samples alone would not reveal slow growth, so the peak is bounded too.
    EXPECT_LT(worst, 1e4);
}
