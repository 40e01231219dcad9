// Amp and cabinet stage: pass-through, parameter clamps and log lines, the
// shaper on both channels, tone stack and cabinet response, coefficient hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "amp.h"
#include "test_signals.h"
#include "tone_filters.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const int kSampleRate = 48000;
// Doubles as the block size announced to amp_init and as the longest block that run() passes on.
const int kBlock = 256;

// Interleaves one mono signal into both channels.
std::vector<float> bothChannels(const std::vector<float> &mono)
{
    std::vector<float> out(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

// Feeds the amp blocks of at most 256 frames, as a running engine would, so filter memory has to
// carry across calls. 1000 frames go in as 256, 256, 256 and 232. The input is interleaved stereo,
// which is why sample offsets are twice the frame offsets.
std::vector<float> run(struct amp *a, const std::vector<float> &in)
{
    std::vector<float> out(in.size());
    const size_t frames = in.size() / 2;
    for (size_t start = 0; start < frames; start += kBlock) {
        int n = (int)std::min<size_t>(kBlock, frames - start);
        amp_process(a, in.data() + 2 * start, out.data() + 2 * start, n);
    }
    return out;
}

// Holds one initialised amp per test and swallows the log lines it prints. GoogleTest allows a
// single stdout capture at a time, so init() and set() must not be called while a test has its own
// capture open; such tests call amp_set_parameter directly.
class AmpTest : public testing::Test {
protected:
    void SetUp() override
    {
        a = amp_alloc();
        ASSERT_NE(a, nullptr);
        init();
    }
    void TearDown() override
    {
        CaptureStdout();
        amp_free(a);
        GetCapturedStdout();
    }
    // Fresh amp with the engine's defaults.
    void init()
    {
        // In order: gain, bass, mid, treble, volume, cabinet, enabled. Tone controls at 5 mean 0
        // dB, cabinet 0 is the bypass, and the stage starts switched off, so a test that wants
        // processing has to enable it first.
        amp_parameters defaults = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 0, false};
        CaptureStdout();
        ASSERT_EQ(amp_init(a, &defaults, kSampleRate, kBlock), 0);
        GetCapturedStdout();
    }
    void set(int parameter, float value)
    {
        CaptureStdout();
        amp_set_parameter(a, parameter, value);
        GetCapturedStdout();
    }
    amp_parameters stored()
    {
        // The check below is an EXPECT because ASSERT macros only compile in functions that return
        // void.
        amp_parameters p;
        EXPECT_EQ(amp_get_parameters(a, &p), 0);
        return p;
    }
    // The member hides the free function of the same name, hence the leading :: in the call.
    std::vector<float> run(const std::vector<float> &in) { return ::run(a, in); }
    // Level at one frequency of a small sine through the amp, in dB, left channel.
    double levelDb(double frequency_hz)
    {
        // Half a second. The first half is dropped while the filters settle, leaving 12000 frames
        // or 0.25 s, in which every frequency used here completes whole cycles (60 Hz makes 15).
        // The 0.01 amplitude keeps the clipper close to linear. Callers compare two results, so
        // only differences in dB matter.
        const size_t frames = 24000;
        std::vector<float> out = run(bothChannels(velmora_test::sine(frequency_hz, kSampleRate, frames, 0.01f)));
        const size_t settled = frames / 2;
        double m = velmora_test::dftMagnitude(out.data() + 2 * settled, frames - settled, frequency_hz, kSampleRate, 2);
        return 20.0 * std::log10(m);
    }

    struct amp *a = nullptr;
};

TEST_F(AmpTest, InitLogsAndRefusesMissingParameters)
{
    amp_parameters p = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 2, true};
    CaptureStdout();
    EXPECT_EQ(amp_init(a, &p, 44100, 512), 0);
    EXPECT_EQ(GetCapturedStdout(),
              "[velmora] GuitarAmp processor initialized: ENABLED, SR=44100, Buffer=512, Cabinet=Marshall 1960A Lead\n");
    // No log is captured here; only the return value is checked.
    EXPECT_EQ(amp_init(a, nullptr, kSampleRate, kBlock), -1);
    CaptureStdout();
    amp_cleanup(a);
    EXPECT_EQ(GetCapturedStdout(), "[velmora] GuitarAmp processor cleanup\n");
}

TEST_F(AmpTest, DisabledOrUninitialisedPassesExactly)
{
    std::vector<float> in = velmora_test::noise(2 * 1000, 4);
    // Vector equality is exact, so even a rounding error from a needless multiply would fail.
    EXPECT_EQ(run(in), in);
    std::vector<float> in_place = in;
    // Input and output may be the same buffer.
    amp_process(a, in_place.data(), in_place.data(), 1000);
    EXPECT_EQ(in_place, in);

    CaptureStdout();
    amp_cleanup(a);
    amp_set_parameter(a, AMP_PARAM_ENABLED, 1.0f);
    // The cleanup line alone proves that the setter stayed silent after cleanup. The enable
    // request must not take effect either, as the pass-through below confirms.
    EXPECT_EQ(GetCapturedStdout(), "[velmora] GuitarAmp processor cleanup\n");
    amp_parameters p;
    EXPECT_EQ(amp_get_parameters(a, &p), -1);
    EXPECT_EQ(run(in), in);
}

TEST_F(AmpTest, SetterClampsAndLogsOnlyChanges)
{
    // Each row starts from fresh defaults, so the old value in a log line is the default one. The
    // logged drive is gain x 4 (7 gives 28) and the output multiplier is volume / 10. Cabinet
    // numbers are cut to whole ones (4.7 gives 4), enabling needs more than 0.5, and NaN leaves
    // the old value. A request that ends at the stored value logs nothing, such as cabinet -1
    // limited to 0.
    struct Row {
        int parameter;
        float value;
        float stored;
        const char *log;
    } rows[] = {
        {AMP_PARAM_GAIN, 7.0f, 7.0f, "[AMP_DSP] Gain changed: 5.00 -> 7.00 (drive multiplier: 28.00)\n"},
        {AMP_PARAM_GAIN, 12.0f, 10.0f, "[AMP_DSP] Gain changed: 5.00 -> 10.00 (drive multiplier: 40.00)\n"},
        {AMP_PARAM_GAIN, 5.0f, 5.0f, ""},
        {AMP_PARAM_BASS, -3.0f, 0.0f, "[AMP_DSP] Bass changed: 5.00 -> 0.00\n"},
        {AMP_PARAM_MID, 6.5f, 6.5f, "[AMP_DSP] Mid changed: 5.00 -> 6.50\n"},
        {AMP_PARAM_TREBLE, 8.0f, 8.0f, "[AMP_DSP] Treble changed: 5.00 -> 8.00\n"},
        {AMP_PARAM_VOLUME, 11.0f, 10.0f, "[AMP_DSP] Volume changed: 5.00 -> 10.00 (output multiplier: 1.00)\n"},
        {AMP_PARAM_CABINET, 4.7f, 4.0f, "[AMP_DSP] Cabinet changed: Bypass -> Hiwatt 4x12 Custom\n"},
        {AMP_PARAM_CABINET, 1.0f, 1.0f, "[AMP_DSP] Cabinet changed: Bypass -> VOX AC30 Blue Alnico\n"},
        {AMP_PARAM_CABINET, -1.0f, 0.0f, ""},
        {AMP_PARAM_ENABLED, 0.6f, 1.0f, "[AMP_DSP] Amp ENABLED\n"},
        {AMP_PARAM_ENABLED, 0.5f, 0.0f, ""},
        {AMP_PARAM_GAIN, NAN, 5.0f, ""},
        {9, 3.0f, -1.0f, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.parameter) + " <- " + std::to_string(row.value));
        init();
        CaptureStdout();
        amp_set_parameter(a, row.parameter, row.value);
        EXPECT_EQ(GetCapturedStdout(), row.log);
        amp_parameters p = stored();
        // Indexed by the parameter constants, so the order here must follow theirs. The unknown
        // parameter 9 would read past the end; the condition below skips it, and its stored value
        // of -1 is never compared.
        const float values[] = {p.gain, p.bass, p.mid, p.treble, p.volume, (float)p.cabinet, p.enabled ? 1.0f : 0.0f};
        if (row.parameter <= AMP_PARAM_ENABLED) {
            EXPECT_EQ(values[row.parameter], row.stored);
        }
    }
    // The stored cabinet is the one the change above left, so the old name is right too.
    set(AMP_PARAM_CABINET, 2.0f);
    // Opened only now because set() above uses a capture of its own.
    CaptureStdout();
    amp_set_parameter(a, AMP_PARAM_CABINET, 3.0f);
    EXPECT_EQ(GetCapturedStdout(), "[AMP_DSP] Cabinet changed: Marshall 1960A Lead -> Fender Twin Reverb\n");
}

TEST_F(AmpTest, BothChannelsAreShapedAlikeAndLimited)
{
    set(AMP_PARAM_ENABLED, 1.0f);
    set(AMP_PARAM_VOLUME, 10.0f);
    for (int cabinet = 0; cabinet < AMP_CABINET_COUNT; ++cabinet) {
        SCOPED_TRACE(cabinet);
        set(AMP_PARAM_CABINET, (float)cabinet);
        std::vector<float> in = bothChannels(velmora_test::sine(220.0, kSampleRate, 4800, 0.5f));
        std::vector<float> out = run(in);
        for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;
        // Drive 20 on a 0.5 sine flattens it: the peak is far below 20 x 0.5.
        EXPECT_LE(velmora_test::peak(out.data(), out.size()), 0.95);
        // In the bypass the negative half levels off near 0.9 x (1 - 0.15 x 0.81) = 0.79, between
        // the two bounds.
        EXPECT_GT(velmora_test::peak(out.data(), out.size()), 0.5);
    }
}

TEST_F(AmpTest, GainZeroSilencesBothChannels)
{
    set(AMP_PARAM_ENABLED, 1.0f);
    set(AMP_PARAM_GAIN, 0.0f);
    std::vector<float> out = run(velmora_test::noise(2 * 2000, 6));
    // Checked from the first sample on, so a gain that faded down to zero would fail.
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST_F(AmpTest, OutputIsClampedAtExtremeSettings)
{
    set(AMP_PARAM_ENABLED, 1.0f);
    const int parameters[] = {AMP_PARAM_GAIN, AMP_PARAM_BASS, AMP_PARAM_MID, AMP_PARAM_TREBLE, AMP_PARAM_VOLUME};
    for (int parameter : parameters) set(parameter, 10.0f);
    set(AMP_PARAM_CABINET, 3.0f);
    std::vector<float> out = run(velmora_test::noise(2 * 48000, 7, 1.0f));
    ASSERT_TRUE(velmora_test::allFinite(out.data(), out.size()));
    // Equality shows two things: the limit is never exceeded, and the signal really reached it. A
    // quieter signal would leave the limiter untested.
    EXPECT_FLOAT_EQ((float)velmora_test::peak(out.data(), out.size()), 0.95f);
}

TEST_F(AmpTest, ToneStackAndCabinetShapeTheResponse)
{
    set(AMP_PARAM_ENABLED, 1.0f);
    set(AMP_PARAM_VOLUME, 10.0f);
    set(AMP_PARAM_GAIN, 0.25f); // drive 1: small signals stay nearly linear
    // A shelf at full setting gives (10 - 5) x 3 = 15 dB, but 60 Hz lies on the slope of the 120
    // Hz bass shelf, hence the wide range. The mid control gives (0 - 5) x 2 = -10 dB exactly at
    // its 800 Hz centre, hence the narrow one.
    struct Row {
        const char *name;
        int cabinet;
        int parameter;
        float value;
        double frequency_hz;
        double min_change_db, max_change_db; // against the same cabinet with flat tone
    } rows[] = {
        {"bass ignored without cabinet", 0, AMP_PARAM_BASS, 10.0f, 60.0, -0.01, 0.01},
        {"treble ignored without cabinet", 0, AMP_PARAM_TREBLE, 0.0f, 5000.0, -0.01, 0.01},
        {"bass boost", 3, AMP_PARAM_BASS, 10.0f, 60.0, 11.0, 16.5},
        {"bass leaves the mids", 3, AMP_PARAM_BASS, 10.0f, 2000.0, -1.0, 1.0},
        {"mid cut at centre", 3, AMP_PARAM_MID, 0.0f, 800.0, -10.5, -9.5},
        {"treble cut", 2, AMP_PARAM_TREBLE, 0.0f, 5000.0, -16.0, -10.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        set(AMP_PARAM_CABINET, (float)row.cabinet);
        set(row.parameter, 5.0f);
        // Measured with the same cabinet, so the cabinet's own low-pass cancels out of the
        // difference.
        double flat = levelDb(row.frequency_hz);
        set(row.parameter, row.value);
        double shaped = levelDb(row.frequency_hz);
        set(row.parameter, 5.0f);
        EXPECT_GE(shaped - flat, row.min_change_db);
        EXPECT_LE(shaped - flat, row.max_change_db);
    }

    // The cabinets are low-passes: the passband survives, the top octaves do not.
    set(AMP_PARAM_CABINET, 0.0f);
    // The loop above left every tone control back at 5, so the bypass and the cabinets now differ
    // by the low-pass alone.
    double open_low = levelDb(300.0), open_high = levelDb(16000.0);
    for (int cabinet = 1; cabinet < AMP_CABINET_COUNT; ++cabinet) {
        SCOPED_TRACE(cabinet);
        set(AMP_PARAM_CABINET, (float)cabinet);
        EXPECT_NEAR(levelDb(300.0), open_low, 1.0);
        EXPECT_LT(levelDb(16000.0), open_high - 12.0);
    }
}

// The stage sample by sample as its design reads: the clipper with the C library's exp, the
// four sections in double, the volume, the limit. Blocks of odd sizes, in place.
TEST_F(AmpTest, MatchesTheSampleBySampleFormAtEverySetting)
{
    using namespace tone_filters;
    struct Row {
        float gain, bass, mid, treble, volume;
        int cabinet;
    } rows[] = {{6.0f, 7.0f, 4.0f, 6.0f, 7.0f, 2}, {0.5f, 5.0f, 5.0f, 5.0f, 10.0f, 1},
                {10.0f, 0.0f, 10.0f, 2.0f, 4.0f, 4}, {3.0f, 5.0f, 5.0f, 5.0f, 8.0f, 0}};
    // Indexed by cabinet number; entry 0 is a placeholder because the bypass runs no filters.
    const double cutoff[AMP_CABINET_COUNT] = {0.0, 5000.0, 6000.0, 7000.0, 5500.0};
    const double q[AMP_CABINET_COUNT] = {0.0, 0.7, 0.8, 0.9, 0.6};
    // 300 is longer than the block size given to amp_init, and 1 is the shortest possible block.
    // Results must not depend on how the signal is cut.
    const int sizes[] = {256, 1, 77, 300, 3, 64};
    std::vector<float> in = velmora_test::noise(2 * 9000, 11, 0.4f);
    const std::vector<float> low = velmora_test::sine(110.0, kSampleRate, 9000, 0.3f);
    // The sine goes to the left channel only, so filter memory mixed up between the channels would
    // show as a difference.
    for (size_t i = 0; i < low.size(); ++i) in[2 * i] += low[i];

    for (const Row &row : rows) {
        SCOPED_TRACE(row.cabinet);
        // The reference below starts with empty filter memory, so the amp must not keep any from
        // the previous row.
        init();
        set(AMP_PARAM_ENABLED, 1.0f);
        const float values[] = {row.gain, row.bass, row.mid, row.treble, row.volume, (float)row.cabinet};
        for (int parameter = AMP_PARAM_GAIN; parameter <= AMP_PARAM_CABINET; ++parameter)
            set(parameter, values[parameter]);
        std::vector<float> out = in;
        for (size_t at = 0, k = 0; at < out.size() / 2; ++k) {
            // The six sizes add up to 701 frames. After twelve rounds and the next three blocks
            // 254 of the 9000 frames remain, so the last block is 254 instead of 300.
            const int n = (int)std::min<size_t>((size_t)sizes[k % 6], out.size() / 2 - at);
            amp_process(a, out.data() + 2 * at, out.data() + 2 * at, n);
            at += (size_t)n;
        }

        // For the first row this gives +6 dB bass, -2 dB mid, +3 dB treble and a 6000 Hz low-pass.
        const biquad_coeffs stages[4] = {
            low_shelf(120.0, (row.bass - 5.0) * 3.0, kSampleRate), peak(800.0, 1.5, (row.mid - 5.0) * 2.0, kSampleRate),
            high_shelf(3000.0, (row.treble - 5.0) * 3.0, kSampleRate),
            row.cabinet ? low_pass(cutoff[row.cabinet], q[row.cabinet], kSampleRate) : IDENTITY};
        // One memory per channel and section; i % 2 picks the channel of the interleaved sample.
        biquad_state state[2][4] = {};
        double worst = 0.0;
        for (size_t i = 0; i < in.size(); ++i) {
            const float x = in[i] * row.gain * 4.0f;
            // The two halves are shaped differently: negative input levels off at -0.9, positive
            // at 0.8. Both give 0 at x = 0, so the curve has no jump.
            const float y = x <= 0.0f ? -0.9f * (1.0f - std::exp(0.9f * x)) : 0.8f * (1.0f - std::exp(-1.2f * x));
            double v = y * (1.0f - 0.15f * y * y);
            if (row.cabinet)
                for (int stage = 0; stage < 4; ++stage) v = run_biquad(stages[stage], state[i % 2][stage], v);
            // Volume comes after the filters and before the limit. A boosted peak of 1.2 at volume
            // 7 becomes 0.84 and is not clipped.
            const float expected = std::min(0.95f, std::max(-0.95f, (float)v * (row.volume / 10.0f)));
            worst = std::max(worst, std::fabs((double)out[i] - expected));
        }
        // -120 dBFS: rounding differences only.
        EXPECT_LT(worst, 1e-6);
    }
}

TEST_F(AmpTest, SetterOnAnotherThreadNeverTearsCoefficients)
{
    set(AMP_PARAM_ENABLED, 1.0f);
    set(AMP_PARAM_CABINET, 1.0f);
    std::vector<float> in = velmora_test::noise(2 * kBlock, 8, 0.5f), out(in.size());
    float cut[AMP_COEFFICIENT_COUNT], boost[AMP_COEFFICIENT_COUNT], seen[AMP_COEFFICIENT_COUNT];
    set(AMP_PARAM_BASS, 0.0f);
    // A block has to run between setting and reading, since the function below reports the
    // coefficients the processing uses.
    amp_process(a, in.data(), out.data(), kBlock);
    amp_coefficients_in_use(a, cut);
    set(AMP_PARAM_BASS, 10.0f);
    amp_process(a, in.data(), out.data(), kBlock);
    amp_coefficients_in_use(a, boost);
    // If both settings gave the same coefficients, the torn count below would prove nothing.
    ASSERT_NE(std::memcmp(cut, boost, sizeof(cut)), 0);

    std::atomic<bool> done{false};
    // One capture spans the whole life of the thread, which is why the thread calls
    // amp_set_parameter and not set().
    CaptureStdout();
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            amp_set_parameter(a, AMP_PARAM_BASS, i % 2 ? 10.0f : 0.0f);
            // Gain is no part of the filter coefficients, so moving it must still leave one of the
            // two known sets in use.
            amp_set_parameter(a, AMP_PARAM_GAIN, i % 2 ? 9.0f : 1.0f);
        }
    });
    // Counted instead of asserted: an ASSERT would leave the function with the thread still
    // joinable, and its destructor would end the program.
    int torn = 0, non_finite = 0;
    for (int block = 0; block < 20000; ++block) {
        amp_process(a, in.data(), out.data(), kBlock);
        amp_coefficients_in_use(a, seen);
        // Either complete set is fine, whichever the setter published last; a mixture of the two
        // matches neither.
        if (std::memcmp(seen, cut, sizeof(seen)) != 0 && std::memcmp(seen, boost, sizeof(seen)) != 0) ++torn;
        if (!velmora_test::allFinite(out.data(), out.size())) ++non_finite;
    }
    // Must come before the join, or the setter would loop forever.
    done.store(true);
    setter.join();
    // Closed before the checks, so that their failure messages reach the console.
    GetCapturedStdout();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(non_finite, 0);
}

} // namespace
