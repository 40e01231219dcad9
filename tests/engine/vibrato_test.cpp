// Scanner: rate, depth of the moving write offset, chorus mix, knob positions,
// manual routing with its reports, configuration keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "midicfg.h"
#include "test_signals.h"
#include "tonegen.h"
#include "vibrato.h"

namespace {

// Length of the blocks that run() hands to vibratoProc; inputs whose length isn't a multiple of it
// get a zero tail.
constexpr int BLOCK = 128;

// vibrato_setup comes first because it fixes the sample rate and builds the depth tables; the mode
// is then chosen on a scanner that is ready to run. make_unique value-initialises the struct, so
// two scanners made with the same arguments start alike, which the chorus test relies on.
std::unique_ptr<vibrato> makeScanner(double sample_rate, int code)
{
    auto v = std::make_unique<vibrato>();
    vibrato_setup(v.get(), sample_rate);
    setVibratoMode(v.get(), code);
    return v;
}

// Runs the renderer's way: whole blocks of 128 (the tail zero-padded).
std::vector<float> run(vibrato *v, const std::vector<float> &in)
{
    // Rounds up to whole blocks. The write-offset test passes 13274 samples: (13274 + 127) / 128 =
    // 104 blocks, or 13312 samples, so 38 zeros are appended.
    size_t blocks = (in.size() + BLOCK - 1) / BLOCK;
    std::vector<float> padded(in), out(blocks * BLOCK);
    padded.resize(out.size(), 0.0f);
    for (size_t b = 0; b < blocks; ++b) vibratoProc(v, &padded[b * BLOCK], &out[b * BLOCK], BLOCK);
    // Drops the output that belongs to the padding, so callers can index input and output alike.
    out.resize(in.size());
    return out;
}

config_item item(const char *name, const char *value) { return config_item{"test.cfg", 1, name, value}; }

} // namespace

TEST(VibratoTest, OneScannerCycleLastsOnePeriodOfTheScannerFrequency)
{
    struct Row {
        double sample_rate;
        const char *scanner_hz; // null: the default 7.25 Hz
    } rows[] = {{48000.0, nullptr}, {44100.0, nullptr}, {48000.0, "4"}, {44100.0, "22"}, {48000.0, "10.5"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.sample_rate) + " Hz, scanner " + (row.scanner_hz ? row.scanner_hz : "default"));
        auto v = makeScanner(row.sample_rate, VIBRATO_MODE_V1);
        double hz = 7.25;
        if (row.scanner_hz) {
            config_item it = item("scanner.hz", row.scanner_hz);
            // An answer of 1 means the key was accepted. The new frequency has to change
            // phase_increment at once, since the check below reads it without another setup.
            ASSERT_EQ(scannerConfig(v.get(), &it), 1);
            hz = atof(row.scanner_hz);
        }
        // Guards the division that follows.
        ASSERT_GT(v->phase_increment, 0u);
        double cycle_samples = (double)(VIBRATO_PHASE_MASK + 1u) / v->phase_increment;
        // The increment is a whole number, so the cycle can't match the ideal length exactly. One
        // sample of slack covers that even for the shortest cycle here, 44100 / 22 = 2004.5
        // samples.
        EXPECT_NEAR(cycle_samples, row.sample_rate / hz, 1.0);
    }
    EXPECT_EQ(makeScanner(48000.0, VIBRATO_MODE_V1)->phase_increment, 20272u);
}

// An impulse written at offset d leaves the line d samples later, split over two
// neighbouring samples; its centre of mass is the offset itself.
TEST(VibratoTest, WriteOffsetSwingsBetweenOneAndTwiceTheDepthPlusOne)
{
    // The largest offset is twice the depth plus one, so 7, 13 and 19 stand for depths of 3, 6 and
    // 9 samples.
    struct Row {
        const char *name;
        int code;
        double max_offset;
    } rows[] = {{"V1", VIBRATO_MODE_V1, 7.0}, {"V2", VIBRATO_MODE_V2, 13.0}, {"V3", VIBRATO_MODE_V3, 19.0}};
    constexpr size_t SPACING = 32; // longer than the largest offset plus one
    // 13274 samples hold 414 impulses, about 207 in a scanner cycle, close enough together for
    // some to land near both turning points of the offset.
    constexpr size_t LENGTH = 2 * 6621 + SPACING; // two scanner cycles at 48 kHz
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto v = makeScanner(48000.0, row.code);
        std::vector<float> in(LENGTH, 0.0f);
        for (size_t t = 0; t + SPACING <= LENGTH; t += SPACING) in[t] = 1.0f;
        std::vector<float> out = run(v.get(), in);

        double lowest = 1e9, highest = -1e9;
        for (size_t t = 0; t + SPACING <= LENGTH; t += SPACING) {
            // Here energy is the plain sum of the samples, not of their squares. An impulse
            // written at offset 3.25 comes out as 0.75 at k = 3 and 0.25 at k = 4: the sum is 1.0
            // and the moment 0.75 * 3 + 0.25 * 4 = 3.25, the offset itself.
            double energy = 0.0, moment = 0.0;
            for (size_t k = 0; k < SPACING; ++k) {
                energy += out[t + k];
                moment += (double)k * out[t + k];
            }
            // The two shares must add up to the impulse, whatever the offset. The assertion also
            // ends the test before a sum far from one is used as a divisor.
            ASSERT_NEAR(energy, 1.0, 1e-5) << "impulse at " << t;
            lowest = std::min(lowest, moment / energy);
            highest = std::max(highest, moment / energy);
        }
        EXPECT_NEAR(lowest, 1.0, 0.01);
        EXPECT_NEAR(highest, row.max_offset, 0.01);
    }
}

TEST(VibratoTest, ChorusIsDryPlusVibratoAtEqualGain)
{
    // 1/√2 as a float, applied to the sum of dry and wet signal.
    const float k = 0.70710677f;
    std::vector<float> x = velmora_test::noise(4096, 7, 0.5f);
    // Both scanners start in the same state and get the same noise, so the wet part inside the
    // chorus output should equal the separate vibrato output sample for sample.
    auto vibrato_only = makeScanner(48000.0, VIBRATO_MODE_V2);
    auto chorus = makeScanner(48000.0, VIBRATO_MODE_CHORUS | VIBRATO_MODE_V2);
    std::vector<float> wet = run(vibrato_only.get(), x);
    std::vector<float> mixed = run(chorus.get(), x);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, (double)std::fabs(mixed[i] - (x[i] + wet[i]) * k));
    EXPECT_LT(worst, 1e-6);

    // Silence into a fresh scanner must come out as exact zeros, with no offset or residue from
    // the mix.
    auto silent = makeScanner(48000.0, VIBRATO_MODE_CHORUS | VIBRATO_MODE_V2);
    std::vector<float> quiet = run(silent.get(), std::vector<float>(4096, 0.0f));
    EXPECT_EQ(velmora_test::peak(quiet.data(), quiet.size()), 0.0);
}

// The rows hold both ends of six bands, 23 values wide except the last. Value / 23 gives the
// position: half of it, rounded down, is the table, and an odd position adds chorus. For 69 that
// is position 3, so table 1 with chorus.
TEST(VibratoTest, KnobValueSelectsPosition)
{
    struct Row {
        int value;
        int table; // 0 = V1 .. 2 = V3
        int is_chorus;
    } rows[] = {{0, 0, 0},   {22, 0, 0}, {23, 0, 1}, {45, 0, 1},  {46, 1, 0},  {68, 1, 0},
                {69, 1, 1},  {91, 1, 1}, {92, 2, 0}, {114, 2, 0}, {115, 2, 1}, {127, 2, 1}};
    // Starting from off makes the first knob value prove that turning the knob also enables the
    // scanner.
    auto v = makeScanner(48000.0, VIBRATO_MODE_OFF);
    EXPECT_EQ(v->is_enabled, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE("knob " + std::to_string(row.value));
        vibrato_set_knob(v.get(), (unsigned char)row.value);
        EXPECT_EQ(v->table_index, row.table);
        EXPECT_EQ(v->is_chorus, row.is_chorus);
        EXPECT_EQ(v->is_enabled, 1);
        // The depth codes count from 1 while the tables count from 0, and chorus is a separate
        // bit. Knob value 69 therefore gives 2 | VIBRATO_MODE_CHORUS.
        EXPECT_EQ(v->mode, (row.table + 1) | (row.is_chorus ? VIBRATO_MODE_CHORUS : 0));
    }
    // "None" switches off but keeps the depth last chosen.
    setVibratoMode(v.get(), VIBRATO_MODE_OFF);
    EXPECT_EQ(v->is_enabled, 0);
    EXPECT_EQ(v->is_chorus, 0);
    EXPECT_EQ(v->table_index, 2);
}

// scannerConfig has three answers: 1 for a key it stored, 0 for a key that belongs elsewhere,
// which passes without a message, and -1 for its own key with a bad value, which is reported on
// standard error. Names match in any case, and a depth of 0 is the accepted lower end.
TEST(VibratoTest, ConfigurationKeysAreCheckedAndStored)
{
    struct Row {
        const char *name;
        const char *value;
        int result;
        const char *message; // expected on standard error, or null for none
    } rows[] = {
        {"scanner.hz", "3", -1, "real value out of range (4.000000 -- 22.000000)"},
        {"scanner.hz", "fast", -1, "value is not a real"},
        {"scanner.hz", "nan", -1, "value is not a real"},
        {"SCANNER.HZ", "9.5", 1, nullptr},
        {"scanner.modulation.v3", "12.5", -1, "real value out of range (0.000000 -- 12.000000)"},
        {"scanner.modulation.v1", "4", 1, nullptr},
        {"scanner.modulation.v2", "0", 1, nullptr},
        {"reverb.wet", "0.5", 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " = " + row.value);
        // A fresh scanner for each row keeps an accepted value from leaking into the next
        // comparison.
        auto v = makeScanner(48000.0, VIBRATO_MODE_V1);
        const vibrato before = *v;
        config_item it = item(row.name, row.value);
        // The capture encloses just the one call, so the text compared is what scannerConfig
        // wrote.
        testing::internal::CaptureStderr();
        int result = scannerConfig(v.get(), &it);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result);
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        // Neither a refused nor a foreign key may leave a partial change behind.
        if (result != 1) {
            EXPECT_EQ(v->scanner_hz, before.scanner_hz);
            EXPECT_EQ(v->phase_increment, before.phase_increment);
            for (int k = 0; k < VIBRATO_TABLE_COUNT; ++k) EXPECT_EQ(v->modulation_depth[k], before.modulation_depth[k]);
        }
        // The tables were built at setup; a later depth key is only stored.
        EXPECT_TRUE(std::equal(&v->depth_table[0][0], &v->depth_table[0][0] + sizeof v->depth_table / sizeof(uint32_t),
                               &before.depth_table[0][0]));
    }
    auto v = makeScanner(48000.0, VIBRATO_MODE_V1);
    config_item hz = item("scanner.hz", "14.5");
    config_item depth = item("scanner.modulation.v1", "4");
    ASSERT_EQ(scannerConfig(v.get(), &hz), 1);
    ASSERT_EQ(scannerConfig(v.get(), &depth), 1);
    EXPECT_DOUBLE_EQ(v->scanner_hz, 14.5);
    EXPECT_DOUBLE_EQ(v->modulation_depth[0], 4.0);
    // 14.5 Hz is twice the default 7.25 Hz, so the increment is exactly doubled, to 40544.
    EXPECT_EQ(v->phase_increment, 2u * 20272u);
}

// Routing lives in the tone generator and reports go through the controller mapping;
// the test waits for both to be wired and skips while they are not.
class VibratoRoutingTest : public testing::Test {
protected:
    void SetUp() override
    {
        state = allocRunningConfig();
        midicfg = allocMidiCfg(state);
        tonegen = allocTonegen();
        // A fatal failure here keeps the test body from running, but TearDown still runs, which is
        // why it checks each pointer.
        ASSERT_TRUE(state && midicfg && tonegen);
        initToneGenerator(tonegen, midicfg);
        initVibrato(tonegen, midicfg);
        toneSetUpperVibrato(tonegen, 1);
        // Probes the routing by switching the upper manual on and looking for its bit; bit value 2
        // is the upper manual and 1 the lower.
        bool has_routing = (toneVibratoRouting(tonegen) & 2) != 0;
        // Undoes the probe, so each test starts with both manuals off. The switch test depends on
        // this, as its rows build on one another.
        toneSetUpperVibrato(tonegen, 0);
        toneSetLowerVibrato(tonegen, 0);
        if (!has_routing) GTEST_SKIP() << "tone generator routing not available";
    }
    void TearDown() override
    {
        // Released in the reverse order of creation: the tone generator was initialised with the
        // mapping, and the mapping was made from the configuration.
        if (tonegen) freeTonegen(tonegen);
        if (midicfg) freeMidiCfg(midicfg);
        if (state) freeRunningConfig(state);
    }
    // Last value reported for a function, -1 when never, or -2 when reports are not recorded.
    int reported(const char *name) const
    {
        int index = controlFunctionIndex(name);
        return index < 0 ? -2 : state->function_values[index];
    }
    running_config *state = nullptr;
    // The member has the same name as its type and hides it inside the class, so the struct
    // keyword is needed to name the type.
    struct midicfg *midicfg = nullptr;
    struct tonegen *tonegen = nullptr;
};

// Value / 32 is the routing word: 40 gives 1, lower manual on; 95 gives 2, upper on; 96 gives 3,
// both. The reports are 127 for on and 0 for off. The closing 0 row checks the way back from both
// on.
TEST_F(VibratoRoutingTest, RoutingValueSetsBothManualsAndReportsTheSwitches)
{
    struct Row {
        int value, bits, upper_report, lower_report;
    } rows[] = {{0, 0, 0, 0},     {31, 0, 0, 0},    {32, 1, 0, 127},    {40, 1, 0, 127},  {63, 1, 0, 127},
                {64, 2, 127, 0},  {95, 2, 127, 0},  {96, 3, 127, 127},  {127, 3, 127, 127}, {0, 0, 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE("routing " + std::to_string(row.value));
        vibrato_set_routing(tonegen, (unsigned char)row.value);
        EXPECT_EQ(toneVibratoRouting(tonegen), row.bits);
        if (reported("vibrato.upper") == -2) continue;
        EXPECT_EQ(reported("vibrato.upper"), row.upper_report);
        EXPECT_EQ(reported("vibrato.lower"), row.lower_report);
    }
}

// The rows run in order on one tone generator, so each expected word includes the earlier
// switches. 64 is the first value that switches on and 63 the last that switches off.
TEST_F(VibratoRoutingTest, SwitchesChangeOneManualAndReportTheRoutingWord)
{
    struct Row {
        const char *name;
        void (*function)(void *, unsigned char);
        int value, bits;
    } rows[] = {{"upper on", vibrato_set_upper, 64, 2},  {"lower on", vibrato_set_lower, 127, 3},
                {"upper off", vibrato_set_upper, 63, 1}, {"lower off", vibrato_set_lower, 0, 0},
                {"lower on", vibrato_set_lower, 100, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.function(tonegen, (unsigned char)row.value);
        EXPECT_EQ(toneVibratoRouting(tonegen), row.bits);
        if (reported("vibrato.routing") == -2) continue;
        // The report is a value that would select the same routing again: word 3 is reported as
        // 96, and 96 / 32 is 3.
        EXPECT_EQ(reported("vibrato.routing"), row.bits * 32);
    }
}

TEST_F(VibratoRoutingTest, ControllerMappingReachesTheRegisteredFunctions)
{
    if (controlFunctionIndex("vibrato.knob") < 0) GTEST_SKIP() << "controller mapping not available";
    // 46 is the first knob value of the V2 band. The mode is read from the scanner inside the tone
    // generator, so this also shows that the knob function was registered with that scanner.
    invokeControlFunction(midicfg, "vibrato.knob", 46);
    EXPECT_EQ(tonegen->scanner.mode, VIBRATO_MODE_V2);
    invokeControlFunction(midicfg, "vibrato.routing", 40);
    EXPECT_EQ(toneVibratoRouting(tonegen), 1);
}
