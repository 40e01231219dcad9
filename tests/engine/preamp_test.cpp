// Preamp and overdrive: bypass, the transfer curve, controller functions,
// configuration keys and the running overdrive.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preamp.h"
#include "test_signals.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Only the test tones and the DFT readings use this rate; no preamp call in these tests is given
// it.
const double kSampleRate = 48000.0;
const int kBlock = 128;

// Ties freePreamp to the pointer's lifetime, so the preamp is released even when a failing ASSERT
// returns from the test early.
struct PreampDeleter {
    void operator()(struct preamp *p) const { freePreamp(p); }
};
using PreampPtr = std::unique_ptr<struct preamp, PreampDeleter>;

// Gives a preamp with default settings. Enabling goes through the controller function, and 127
// lies above the half-travel point of 64 where bypass ends.
PreampPtr makePreamp(bool enabled)
{
    PreampPtr p(allocPreamp());
    initPreamp(p.get(), nullptr);
    if (enabled) preamp_ctl_enable(p.get(), 127);
    return p;
}

// Returns a copy taken at the time of the call, so a test must call it again after each controller
// change to see the new values.
preamp_settings settingsOf(const struct preamp *p)
{
    preamp_settings s;
    preampGetSettings(p, &s);
    return s;
}

// Processes the whole signal in blocks of the given size.
std::vector<float> run(struct preamp *p, const std::vector<float> &in, int block = kBlock)
{
    std::vector<float> out(in.size());
    for (size_t start = 0; start < in.size(); start += (size_t)block) {
        // The last block takes what is left: 1000 samples in blocks of 128 make seven full blocks
        // and one of 104. The block size must be positive or the loop would not advance.
        int n = (int)std::min<size_t>((size_t)block, in.size() - start);
        preampProcess(p, in.data() + start, out.data() + start, n);
    }
    return out;
}

config_item makeItem(const char *name, const char *value)
{
    config_item item;
    item.file_name = "test.cfg";
    item.line = 1;
    item.name = name;
    item.value = value;
    return item;
}

TEST(PreampTest, BypassedByDefaultCopiesInputExactly)
{
    PreampPtr p = makePreamp(false);
    EXPECT_EQ(settingsOf(p.get()).is_bypassed, 1);
    std::vector<float> in = velmora_test::noise(1000, 3);
    // The vectors are compared for exact equality, so even a gain of 1 that rounded somewhere
    // would fail. The 1000 samples also leave a short last block.
    EXPECT_EQ(run(p.get(), in), in);

    // Input and output are the same buffer here, which bypass has to allow as well.
    std::vector<float> in_place = in;
    preampProcess(p.get(), in_place.data(), in_place.data(), (int)in_place.size());
    EXPECT_EQ(in_place, in);
}

TEST(PreampTest, EnableSwitchesAtHalfTravel)
{
    struct Row {
        unsigned char value;
        int is_bypassed;
    } rows[] = {{0, 1}, {63, 1}, {64, 0}, {127, 0}};
    PreampPtr p = makePreamp(false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        preamp_ctl_enable(p.get(), row.value);
        EXPECT_EQ(settingsOf(p.get()).is_bypassed, row.is_bypassed);
    }
}

TEST(PreampTest, SilenceInGivesSilenceOut)
{
    PreampPtr p = makePreamp(true);
    // Exact zero can be asked for because the loops start empty and the curve gives exactly 0 at
    // 0, so nothing ever enters them.
    std::vector<float> out = run(p.get(), std::vector<float>(4096, 0.0f));
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST(PreampTest, CharacterMovesBothLoops)
{
    struct Row {
        unsigned char value;
        // One controller moves both feedbacks, and not in step: at 31 both are at 0.5821, at 63
        // only fb has reached 0.999, and at 127 both have.
        float fb, fb2;
    } rows[] = {{0, 0.5821f, 0.999f}, {31, 0.5821f, 0.5821f}, {63, 0.999f, 0.5821f}, {127, 0.999f, 0.999f}};
    PreampPtr p = makePreamp(false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        preamp_ctl_character(p.get(), row.value);
        EXPECT_NEAR(settingsOf(p.get()).fb, row.fb, 1e-5);
        EXPECT_NEAR(settingsOf(p.get()).fb2, row.fb2, 1e-5);
    }
}

TEST(PreampTest, ControllerFunctionsScaleTheirRanges)
{
    struct Row {
        const char *name;
        void (*function)(void *, unsigned char);
        unsigned char value;
        // Picks the one setting that the row's function is meant to change, so a single loop can
        // check them all.
        std::function<float(const preamp_settings &)> field;
        float expected;
        // An empty string means that the function leaves no line to print.
        const char *printed;
    } rows[] = {
        {"input gain", preamp_ctl_input_gain, 127, [](const preamp_settings &s) { return s.input_gain; }, 10.0f,
         "\rINP:   10.0000"},
        {"output gain", preamp_ctl_output_gain, 0, [](const preamp_settings &s) { return s.output_gain; }, 0.1f,
         "\rOUT:    0.1000"},
        {"fb", preamp_ctl_biased_fb, 127, [](const preamp_settings &s) { return s.fb; }, 0.999f, "\rFbk=    0.9990"},
        {"fb2", preamp_ctl_biased_fb2, 0, [](const preamp_settings &s) { return s.fb2; }, 0.0f, "\rFb2=    0.0000"},
        {"gfb", preamp_ctl_biased_gfb, 127, [](const preamp_settings &s) { return s.gfb; }, -0.999f,
         "\rGfb=   -0.9990"},
        {"sag", preamp_ctl_sag_to_bias, 127, [](const preamp_settings &s) { return s.sag_gain; }, 0.05f,
         "\rpp->ZGB=    0.0500"},
        {"bias", preamp_ctl_biased, 127, [](const preamp_settings &s) { return s.bias; }, 0.7f, ""},
        // Zero would flatten the curve: the last bias stays.
        {"bias zero", preamp_ctl_biased, 0, [](const preamp_settings &s) { return s.bias; }, 0.7f, ""},
    };
    // All rows share this preamp and their order matters: the last row expects the bias of 0.7
    // that the row before it set.
    PreampPtr p = makePreamp(false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The function (audio thread) only notes its line; it is printed when asked for.
        CaptureStdout();
        row.function(p.get(), row.value);
        EXPECT_EQ(GetCapturedStdout(), "");
        CaptureStdout();
        // The return value is the number of lines printed. A line is handed out once: the bias row
        // expects nothing although the sag row noted a line just before.
        EXPECT_EQ(preampPrintLines(p.get()), row.printed[0] ? 1 : 0);
        EXPECT_EQ(GetCapturedStdout(), row.printed);
        EXPECT_NEAR(row.field(settingsOf(p.get())), row.expected, 1e-5);
    }
}

TEST(PreampTest, ConfigurationKeysSetTheirValues)
{
    struct Row {
        const char *key, *value;
        // 1 means the key was taken, -1 that its value was refused, and 0 that the key is not one
        // of the preamp's. In the last two cases the expected value is the default. Some keys
        // scale like their controller, so 0.5 for the global feedback gives 0.5 * -0.999 =
        // -0.4995, while others such as 0.3 for fb are stored as written.
        int result;
        std::function<float(const preamp_settings &)> field;
        float expected;
    } rows[] = {
        {"overdrive.inputgain", "2.5", 1, [](const preamp_settings &s) { return s.input_gain; }, 2.5f},
        {"Overdrive.OutputGain", "0.5", 1, [](const preamp_settings &s) { return s.output_gain; }, 0.5f},
        {"xov.ctl_biased_gfb", "0.5", 1, [](const preamp_settings &s) { return s.gfb; }, -0.4995f},
        {"xov.ctl_biased", "1.0", 1, [](const preamp_settings &s) { return s.bias; }, 0.7f},
        {"overdrive.character", "0.5", 1, [](const preamp_settings &s) { return s.fb; }, 0.999f},
        {"xov.ctl_biased_fb", "0.3", 1, [](const preamp_settings &s) { return s.fb; }, 0.3f},
        {"xov.ctl_biased_fb", "1.5", -1, [](const preamp_settings &s) { return s.fb; }, 0.5821f},
        {"xov.ctl_biased_fb2", "0.25", 1, [](const preamp_settings &s) { return s.fb2; }, 0.25f},
        {"xov.ctl_sagtobias", "0.98", 1, [](const preamp_settings &s) { return s.sag_decay; }, 0.98f},
        {"overdrive.inputgain", "loud", -1, [](const preamp_settings &s) { return s.input_gain; }, 3.5675f},
        // Far outside the controller range: taken as its top.
        {"overdrive.character", "9", 1, [](const preamp_settings &s) { return s.fb2; }, 0.999f},
        {"reverb.wet", "0.5", 0, [](const preamp_settings &s) { return s.input_gain; }, 3.5675f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        // A fresh preamp for each row, so that a refused value is seen to leave the default and
        // not the setting of an earlier row.
        PreampPtr p = makePreamp(false);
        config_item item = makeItem(row.key, row.value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(preampConfig(p.get(), &item), row.result);
        std::string errors = testing::internal::GetCapturedStderr();
        // Only a refused value may print a message; a key that belongs to another module passes
        // silently.
        EXPECT_EQ(errors.empty(), row.result >= 0) << errors;
        EXPECT_NEAR(row.field(settingsOf(p.get())), row.expected, 1e-5);
    }
}

TEST(PreampTest, TransferCurveIsOddAndSaturates)
{
    for (double bias : {0.5347, 0.2, 0.7}) {
        SCOPED_TRACE(bias);
        // The curve is this constant less a term that shrinks towards 0 as the input grows, so it
        // is approached but not reached. For a bias of 0.5347 it is 1 / 1.2859, about 0.7776.
        const double limit = 1.0 / (bias * bias + 1.0);
        EXPECT_EQ(preampTransfer(0.0, bias), 0.0);
        // Below any value the curve can take, since the limit is under 1, so the first comparison
        // for rising holds.
        double previous = -2.0;
        for (double v = -20.0; v <= 20.0; v += 0.01) {
            double t = preampTransfer(v, bias);
            ASSERT_NEAR(t, -preampTransfer(-v, bias), 1e-12) << v;
            ASSERT_GT(t, previous) << v; // rising everywhere
            ASSERT_LT(std::fabs(t), limit) << v;
            previous = t;
        }
        EXPECT_NEAR(preampTransfer(1e4, bias), limit, 1e-6);
        EXPECT_NEAR(preampTransfer(-1e4, bias), -limit, 1e-6);
    }
    EXPECT_NEAR(preampTransfer(1e4, 0.5347), 0.7776, 1e-3);
}

// Processing's form of the curve against the two-sided one: within a float's resolution
// across ten decades of input, exactly odd, exactly 0 at 0.
TEST(PreampTest, ProcessingCurveFollowsTheTransferCurve)
{
    for (float bias : {0.5347f, 0.05f, 0.7f}) {
        SCOPED_TRACE(bias);
        EXPECT_EQ(preampCurve(0.0f, bias), 0.0f);
        // Steps of one percent visit each decade equally often; fixed steps would hardly touch the
        // small inputs.
        for (float v = 1e-7f; v < 1e3f; v *= 1.01f) {
            const float t = preampCurve(v, bias);
            ASSERT_EQ(preampCurve(-v, bias), -t) << v;
            const double exact = preampTransfer(v, bias);
            // The tolerance is relative. At an input of 1e-7 and a bias of 0.5347 the result is
            // about 6.5e-8, roughly one float step at 0.78, so subtracting two float terms of that
            // size would lose nearly all its digits.
            ASSERT_NEAR(t, exact, 1e-6 * exact) << v;
        }
    }
}

// The overdrive sample by sample as its design reads, in double: input gain and filter, the
// sag and bias, the two-sided curve in the loops with the global feedback, output filter and
// gain.
std::vector<double> referenceOverdrive(const struct preamp *p, const std::vector<float> &in)
{
    preamp_settings s;
    preampGetSettings(p, &s);
    preamp_filters f;
    preampGetFilters(p, &f);
    const size_t n = in.size();
    std::vector<double> d(n), y(n), out(n);
    for (size_t i = 0; i < n; ++i) d[i] = (double)s.input_gain * in[i];
    double sag = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double filtered = 0.0;
        // Samples before the start count as zero, which matches a preamp that has not run yet. The
        // reference therefore holds only for a fresh one.
        for (int j = 0; j < f.input_count && (size_t)j <= i; ++j) filtered += f.input[j] * d[i - (size_t)j];
        // A leaky sum of the level after input gain but before the filter. With a decay of 0.98 a
        // steady level of 1 would build up to 1 / 0.02 = 50.
        sag = std::fabs(d[i]) + s.sag_decay * sag;
        const double b = s.bias - sag * s.sag_gain;
        // s3 still holds the previous sample's loop output, so the global feedback arrives one
        // sample late. The controller gives gfb a negative sign, which makes this subtraction add.
        const double u = filtered - s.gfb * s3;
        // Must read s1 before the next line updates it. The other way round u would cancel and
        // leave only -fb times the old s1.
        const double v = u - s1;
        s1 = s.fb * s1 + u;
        const double rest = 1.0 / (b * b + 1.0);
        // The two branches mirror each other about zero and both give 0 there, so the curve is odd
        // for whatever bias the sag has left.
        const double t = v >= 0.0 ? rest - 1.0 / ((b + v) * (b + v) + 1.0) : 1.0 / ((v - b) * (v - b) + 1.0) - rest;
        const double s2_new = s.fb2 * s2 + t;
        // The output is the change of the leaky sum, which removes a constant offset. With fb2 at
        // 0.5 and t held at 1, s2 runs 1, 1.5, 1.75 and y runs 1, 0.5, 0.25.
        y[i] = s2_new - s2;
        s2 = s2_new;
        s3 = y[i];
    }
    // The output filter can run in a pass of its own because nothing after y feeds back into the
    // loops.
    for (size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < f.output_count && (size_t)j <= i; ++j) sum += f.output[j] * y[i - (size_t)j];
        out[i] = s.output_gain * sum;
    }
    return out;
}

// The loops feed back on themselves, so float rounding grows a little on its way round; the
// result stays within -100 dBFS of the double form at any drive.
TEST(PreampTest, MatchesTheDoublePrecisionFormWithin100Db)
{
    for (unsigned char drive : {20, 64, 127}) {
        SCOPED_TRACE((int)drive);
        PreampPtr p = makePreamp(true);
        preamp_ctl_input_gain(p.get(), drive);
        std::vector<float> in = velmora_test::noise(24000, 4, 0.3f);
        const std::vector<float> tone = velmora_test::sine(220.0, kSampleRate, in.size(), 0.5f);
        for (size_t i = 0; i < in.size(); ++i) in[i] += tone[i];
        // Blocks of 77 do not divide the 24000 samples, so filter history has to carry over uneven
        // block edges too.
        const std::vector<float> out = run(p.get(), in, 77);
        const std::vector<double> expected = referenceOverdrive(p.get(), in);
        double worst = 0.0;
        for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - expected[i]));
        // An error of 1e-5 against a full scale of 1.0 is -100 dB.
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(PreampTest, OutputDoesNotDependOnBlockSplit)
{
    std::vector<float> in = velmora_test::sine(330.0, kSampleRate, 6000, 0.8f);
    PreampPtr whole = makePreamp(true);
    PreampPtr pieces = makePreamp(true);
    std::vector<float> a = run(whole.get(), in, kBlock);
    // Equality is exact: each sample must go through the same float operations wherever the block
    // edges fall. Two preamps are needed because each keeps its own loop state.
    std::vector<float> b = run(pieces.get(), in, 37);
    EXPECT_EQ(a, b);
}

TEST(PreampTest, OverdriveAddsHarmonicsAndStaysFinite)
{
    const double f = 500.0;
    const size_t count = 48000;
    std::vector<float> in = velmora_test::sine(f, kSampleRate, count, 1.0f);
    PreampPtr p = makePreamp(true);
    std::vector<float> out = run(p.get(), in);
    // Skip the first half while the loops settle.
    const float *tail = out.data() + count / 2;
    // Half a second holds 250 whole cycles of 500 Hz and 750 of the third harmonic, so the strong
    // fundamental does not leak into the reading at 1500 Hz.
    const size_t tail_count = count / 2;
    ASSERT_TRUE(velmora_test::allFinite(out.data(), out.size()));
    double fundamental = velmora_test::dftMagnitude(tail, tail_count, f, kSampleRate);
    double third = velmora_test::dftMagnitude(tail, tail_count, 3 * f, kSampleRate);
    EXPECT_GT(fundamental, 0.05);
    // A clean path would leave this at rounding level.
    EXPECT_GT(third / fundamental, 0.01);

    // Extreme drive and feedback must not blow up.
    preamp_ctl_input_gain(p.get(), 127);
    preamp_ctl_output_gain(p.get(), 127);
    preamp_ctl_character(p.get(), 127);
    preamp_ctl_biased_gfb(p.get(), 127);
    preamp_ctl_sag_to_bias(p.get(), 127);
    std::vector<float> loud = run(p.get(), velmora_test::noise(48000, 9, 1.0f));
    EXPECT_TRUE(velmora_test::allFinite(loud.data(), loud.size()));
    // Being finite is not enough, as a slowly growing loop could still pass that check; the bound
    // on the peak catches it.
    EXPECT_LT(velmora_test::peak(loud.data(), loud.size()), 100.0);
}

TEST(PreampTest, LoudBurstThenSilenceSettlesToExactZero)
{
    PreampPtr p = makePreamp(true);
    // The output is dropped; this run only fills the loops, the sag and the filter history.
    run(p.get(), velmora_test::noise(4800, 5, 1.0f));
    std::vector<float> out = run(p.get(), std::vector<float>(3 * 48000, 0.0f));
    // The tail is flushed rather than left to crawl through denormals.
    for (size_t i = out.size() - 4096; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

} // namespace
