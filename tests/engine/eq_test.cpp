// Three-band equaliser: flat identity, clamps and log lines, band values kept
// across cleanup and init, frequency response and coefficient hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eq.h"
#include "test_signals.h"
#include "tone_filters.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const int kSampleRate = 48000;
// Frames per processing call. Two floats make one frame, so a full block is 512 samples.
const int kBlock = 256;

// It is global so that the free functions run() and quietly() can reach it. The pointer is valid
// between SetUp and TearDown of one test.
struct eq *g_eq = nullptr; // the fixture's equaliser

// Sends interleaved stereo through the equaliser in blocks of at most 256 frames. With 24000
// frames that is 93 full blocks and a last one of 192. Filter state carries over from block to
// block and from one call to the next.
std::vector<float> run(const std::vector<float> &in)
{
    std::vector<float> out(in.size());
    const size_t frames = in.size() / 2;
    for (size_t start = 0; start < frames; start += kBlock) {
        int n = (int)std::min<size_t>(kBlock, frames - start);
        eq_process(g_eq, in.data() + 2 * start, out.data() + 2 * start, n);
    }
    return out;
}

// Calls a band setter and returns what it printed. Captures of one stream cannot be nested, so
// this must not be called while another capture is open. Tests that hold one open call the setter
// directly.
std::string quietly(void (*setter)(struct eq *, float), float value)
{
    CaptureStdout();
    setter(g_eq, value);
    return GetCapturedStdout();
}

class EqTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_eq = eq_alloc();
        ASSERT_NE(g_eq, nullptr);
        // Initialisation prints its own lines. They are swallowed here so that a test's captures
        // start with its own output.
        CaptureStdout();
        ASSERT_EQ(eq_init(g_eq, kSampleRate), 0);
        GetCapturedStdout();
    }
    void TearDown() override
    {
        CaptureStdout();
        eq_free(g_eq);
        g_eq = nullptr;
        GetCapturedStdout();
    }
    // Gain at one frequency, in dB, measured on the right channel after settling.
    static double gainDb(double frequency_hz)
    {
        // Half a second of signal, of which the first 12000 frames are thrown away so that the
        // filters' start-up does not enter the measurement.
        const size_t frames = 24000;
        std::vector<float> mono = velmora_test::sine(frequency_hz, kSampleRate, frames, 0.5f);
        std::vector<float> in(2 * frames);
        for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = mono[i];
        std::vector<float> out = run(in);
        const size_t settled = frames / 2;
        double m = velmora_test::dftMagnitude(out.data() + 2 * settled + 1, frames - settled, frequency_hz,
                                              kSampleRate, 2);
        // The sine has amplitude 0.5, so a measured 0.5 is 0 dB and 1.0 is about 6 dB.
        return 20.0 * std::log10(m / 0.5);
    }
};

TEST_F(EqTest, FlatBandsPassTheSignal)
{
    std::vector<float> in = velmora_test::noise(2 * 4800, 2);
    std::vector<float> out = run(in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6) << i;
}

// A band runs from 0 to 10 with 5 as flat. Low and high move 3 dB per step and mid moves 2 dB, so
// low at 12 is clamped to 10 and gives (10 - 5) * 3 = 15 dB, while mid at -3 becomes 0 and gives
// -10 dB. The clamped value is the one logged. NaN needs a refusal of its own, since it compares
// unequal to the old value and would otherwise look like a change.
TEST_F(EqTest, SettersClampAndLogOnlyChanges)
{
    struct Row {
        const char *name;
        void (*setter)(struct eq *, float);
        float value;
        float low, mid, high;
        const char *log;
    } rows[] = {
        {"low above range", eq_set_low, 12.0f, 10.0f, 5.0f, 5.0f,
         "[EQ_DSP] Filters updated: LOW=15.0dB, MID=0.0dB, HIGH=0.0dB\n"
         "[EQ_DSP] LOW changed: 5.0 -> 10.0 (15.0dB)\n"},
        {"mid below range", eq_set_mid, -3.0f, 5.0f, 0.0f, 5.0f,
         "[EQ_DSP] Filters updated: LOW=0.0dB, MID=-10.0dB, HIGH=0.0dB\n"
         "[EQ_DSP] MID changed: 5.0 -> 0.0 (-10.0dB)\n"},
        {"high", eq_set_high, 7.5f, 5.0f, 5.0f, 7.5f,
         "[EQ_DSP] Filters updated: LOW=0.0dB, MID=0.0dB, HIGH=7.5dB\n"
         "[EQ_DSP] HIGH changed: 5.0 -> 7.5 (7.5dB)\n"},
        {"unchanged", eq_set_low, 5.0f, 5.0f, 5.0f, 5.0f, ""},
        {"not a number", eq_set_high, NAN, 5.0f, 5.0f, 5.0f, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quietly(row.setter, row.value), row.log);
        float low, mid, high;
        eq_get_bands(g_eq, &low, &mid, &high);
        EXPECT_EQ(low, row.low);
        EXPECT_EQ(mid, row.mid);
        EXPECT_EQ(high, row.high);
        // The rows share one equaliser and the log names all three bands, so the band goes back to
        // flat before the next row.
        quietly(row.setter, 5.0f);
    }
}

TEST_F(EqTest, BandValuesSurviveCleanupAndInit)
{
    quietly(eq_set_low, 8.0f);
    quietly(eq_set_high, 1.0f);
    // One capture covers everything from cleanup to the second init, so the comparison at the end
    // also proves that the ignored setter and the repeated init print nothing.
    CaptureStdout();
    eq_cleanup(g_eq);
    // Ignored while down.
    eq_set_mid(g_eq, 9.0f);
    std::vector<float> in = velmora_test::noise(2 * 500, 3);
    // Exact equality and not a tolerance: without initialisation the samples are copied through
    // unchanged.
    EXPECT_EQ(run(in), in);
    EXPECT_EQ(eq_init(g_eq, 44100), 0);
    EXPECT_EQ(eq_init(g_eq, 48000), 0); // already up: nothing happens
    // The gains follow from the kept values: low (8 - 5) * 3 = 9 dB and high (1 - 5) * 3 = -12 dB.
    // Mid still being 5.0 shows that the 9.0 set while down was not stored for later.
    EXPECT_EQ(GetCapturedStdout(), "[Velmora] 3-Band EQ cleanup\n"
                                   "[EQ_DSP] Filters updated: LOW=9.0dB, MID=0.0dB, HIGH=-12.0dB\n"
                                   "[Velmora] 3-Band EQ initialized: SR=44100 Hz, LOW=8.0, MID=5.0, HIGH=1.0\n");
}

// The mid band is a peak, so its centre must hit 10 dB closely. The low and high bands are shelves
// that approach their 15 dB gradually, hence the wider limits. The remaining rows check that a
// band leaves distant frequencies almost untouched.
TEST_F(EqTest, BandsShapeTheResponseWhereTheyShould)
{
    struct Row {
        const char *name;
        void (*setter)(struct eq *, float);
        float value;
        double frequency_hz, min_db, max_db;
    } rows[] = {
        {"low boost lifts the bass", eq_set_low, 10.0f, 50.0, 12.0, 16.0},
        {"low boost leaves 1 kHz", eq_set_low, 10.0f, 1000.0, -0.5, 0.5},
        {"mid boost at centre", eq_set_mid, 10.0f, 800.0, 9.8, 10.2},
        {"mid cut at centre", eq_set_mid, 0.0f, 800.0, -10.2, -9.8},
        {"mid leaves 50 Hz", eq_set_mid, 10.0f, 50.0, -0.3, 0.3},
        {"high cut drops the top", eq_set_high, 0.0f, 12000.0, -16.0, -12.0},
        {"high cut leaves 100 Hz", eq_set_high, 0.0f, 100.0, -0.3, 0.3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        quietly(row.setter, row.value);
        double db = gainDb(row.frequency_hz);
        // The band is reset before the checks so that the next row starts with the other bands
        // flat. What is left in the filters dies away in the part gainDb discards.
        quietly(row.setter, 5.0f);
        EXPECT_GE(db, row.min_db);
        EXPECT_LE(db, row.max_db);
    }
}

// Flat bands are skipped, yet a band leaving or returning to flat, alone or beside others,
// sounds as if every band had run all along: the hand-over adds no step, and a band
// returning to flat still lets its filter's tail die away.
TEST_F(EqTest, SkippedFlatBandsHandOverWithoutAStep)
{
    using namespace tone_filters;
    // The band index has to match the setter, because it selects the entry that the reference
    // filters below use.
    struct Change {
        void (*setter)(struct eq *, float);
        int band;
        float value;
    };
    // One change before each block; block sizes vary so hand-overs fall at odd places.
    const std::vector<Change> changes = {
        {eq_set_mid, 1, 5.0f},  {eq_set_mid, 1, 10.0f}, {eq_set_mid, 1, 5.0f},  {eq_set_low, 0, 0.0f},
        {eq_set_high, 2, 9.0f}, {eq_set_low, 0, 5.0f},  {eq_set_high, 2, 5.0f}, {eq_set_low, 0, 8.0f},
        {eq_set_low, 0, 5.0f},  {eq_set_mid, 1, 1.0f},  {eq_set_mid, 1, 5.0f},  {eq_set_mid, 1, 5.0f},
        {eq_set_mid, 1, 5.0f},  {eq_set_high, 2, 0.0f}, {eq_set_high, 2, 5.0f}, {eq_set_high, 2, 5.0f},
    };
    const int sizes[] = {256, 1, 77, 300, 2, 64, 1024, 3};
    const std::vector<float> low = velmora_test::sine(90.0, kSampleRate, 4096, 0.4f);
    const std::vector<float> high = velmora_test::noise(4096, 5, 0.3f);

    float bands[3] = {5.0f, 5.0f, 5.0f};
    // Reference filter memory by channel and band. It lives across the whole loop and is never
    // cleared, which is what makes the reference behave as if no band had ever been skipped.
    biquad_state state[2][3] = {};
    double worst = 0.0;
    size_t at = 0;
    for (size_t k = 0; k < changes.size(); ++k) {
        quietly(changes[k].setter, changes[k].value);
        bands[changes[k].band] = changes[k].value;
        // The reference repeats the equaliser's design: shelves at 120 Hz and 3 kHz with 3 dB per
        // step, and a peak at 800 Hz with 2 dB per step. The order low, mid, high is also the
        // order in which the samples pass through. The new set applies from the first frame of the
        // block.
        const biquad_coeffs set[3] = {low_shelf(120.0, (bands[0] - 5.0) * 3.0, kSampleRate),
                                      peak(800.0, 1.5, (bands[1] - 5.0) * 2.0, kSampleRate),
                                      high_shelf(3000.0, (bands[2] - 5.0) * 3.0, kSampleRate)};
        const int n = sizes[k % 8];
        std::vector<float> in(2 * (size_t)n), out(in.size());
        for (int i = 0; i < n; ++i) {
            // The channels carry different signals, so swapped or shared filter memory would raise
            // the error.
            in[2 * i] = low[(at + i) % low.size()] + high[(at + i) % high.size()];
            in[2 * i + 1] = high[(at + i) % high.size()];
        }
        eq_process(g_eq, in.data(), out.data(), n);
        for (int i = 0; i < 2 * n; ++i) {
            double y = in[i];
            for (int band = 0; band < 3; ++band) y = run_biquad(set[band], state[i % 2][band], y);
            // The reference runs in double and is rounded to float before comparing, because the
            // equaliser's output has already been rounded that way.
            worst = std::max(worst, std::fabs((double)out[i] - (double)(float)y));
        }
        at += (size_t)n;
    }
    EXPECT_LT(worst, 1e-6);
}

TEST_F(EqTest, SetterOnAnotherThreadNeverTearsCoefficients)
{
    std::vector<float> in = velmora_test::noise(2 * kBlock, 8, 0.5f), out(in.size());
    // Holds the coefficients with the low band at its lowest, at its highest, and as read during
    // the race.
    float cut[EQ_COEFFICIENT_COUNT], boost[EQ_COEFFICIENT_COUNT], seen[EQ_COEFFICIENT_COUNT];
    quietly(eq_set_low, 0.0f);
    // A block has to be processed after the setter before the coefficients are read, since
    // eq_process is what takes a new set into use.
    eq_process(g_eq, in.data(), out.data(), kBlock);
    eq_coefficients_in_use(g_eq, cut);
    quietly(eq_set_low, 10.0f);
    eq_process(g_eq, in.data(), out.data(), kBlock);
    eq_coefficients_in_use(g_eq, boost);
    // If both sets were the same, the comparison in the loop could not tell a mixed set from a
    // whole one.
    ASSERT_NE(std::memcmp(cut, boost, sizeof(cut)), 0);

    std::atomic<bool> done{false};
    // The setter thread prints with every change, so the capture has to stay open until that
    // thread has been joined.
    CaptureStdout();
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) eq_set_low(g_eq, i % 2 ? 10.0f : 0.0f);
    });
    int torn = 0, non_finite = 0;
    for (int block = 0; block < 20000; ++block) {
        eq_process(g_eq, in.data(), out.data(), kBlock);
        eq_coefficients_in_use(g_eq, seen);
        // Only the low band moves, so a complete set equals one of the two snapshots byte for
        // byte. Matching neither means coefficients from two settings were mixed.
        if (std::memcmp(seen, cut, sizeof(seen)) != 0 && std::memcmp(seen, boost, sizeof(seen)) != 0) ++torn;
        if (!velmora_test::allFinite(out.data(), out.size())) ++non_finite;
    }
    // The order matters: stop the loop, join the thread, then end the capture. Joining also makes
    // sure the thread has let go of g_eq before TearDown frees it.
    done.store(true);
    setter.join();
    GetCapturedStdout();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(non_finite, 0);
}

} // namespace
