// Tone generator: static model (wheels, wiring, configuration) and the block renderer.
#include "tonegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules.h"
#include "test_signals.h"

namespace {

// Lets the smart pointer give the record back through freeTonegen, the counterpart of
// allocTonegen, instead of delete, even when an ASSERT leaves the test early.
struct TonegenDeleter {
    void operator()(tonegen *t) const { freeTonegen(t); }
};
using TonegenPtr = std::unique_ptr<tonegen, TonegenDeleter>;

// Four amounts that makeTonegen writes straight into the record, past the configuration parser.
struct Crosstalk {
    double compartment, transformer, terminalstrip, wiring;
};

// Builds a generator at 48 kHz. The order matters: crosstalk and configuration are stored in the
// record first, and initToneGenerator then works from them. A null crosstalk leaves the amounts as
// allocTonegen set them.
TonegenPtr makeTonegen(const Crosstalk *crosstalk = nullptr, const std::vector<std::pair<std::string, std::string>> &config = {})
{
    velmora_set_sample_rate(48000.0);
    TonegenPtr t(allocTonegen());
    if (crosstalk) {
        t->compartment_crosstalk = crosstalk->compartment;
        t->transformer_crosstalk = crosstalk->transformer;
        t->terminalstrip_crosstalk = crosstalk->terminalstrip;
        t->wiring_crosstalk = crosstalk->wiring;
    }
    for (const auto &kv : config) {
        // The item only borrows the characters of the strings, which stay alive in config for the
        // length of the call.
        config_item item = {"test.cfg", 1, kv.first.c_str(), kv.second.c_str()};
        oscConfig(t.get(), &item);
    }
    initToneGenerator(t.get(), nullptr);
    return t;
}

// Explicit zeros, which are not the same as passing null: null keeps the default leaks, this
// switches all four off.
const Crosstalk kNoCrosstalk = {0.0, 0.0, 0.0, 0.0};

// Renders consecutive blocks into one buffer, so two blocks give 2 * TONEGEN_BLOCK_SIZE samples.
// The generator moves on, and a second call continues where the first stopped.
std::vector<float> render(tonegen *t, int blocks)
{
    std::vector<float> out((size_t)blocks * TONEGEN_BLOCK_SIZE);
    for (int b = 0; b < blocks; ++b) renderToneBlock(t, out.data() + (size_t)b * TONEGEN_BLOCK_SIZE);
    return out;
}

// Copies a linked list in its own order, so tests can index it and check the sorting; a null head
// gives an empty vector. The copied next pointers still lead into the generator's list.
std::vector<ListElement> listOf(const ListElement *e)
{
    std::vector<ListElement> out;
    for (; e; e = e->next) out.push_back(*e);
    return out;
}

// Positions here run the opposite way to the values of toneSetDrawbar: 8 is fully out and 0 is
// silent, while there 0 is the loudest.
void setAllDrawbars(tonegen *t, unsigned int position)
{
    const unsigned int p[9] = {position, position, position, position, position, position, position, position, position};
    for (int manual = 0; manual < 3; ++manual) setManualDrawbars(t, manual, p);
}

} // namespace

TEST(TonegenModelTest, WheelFrequenciesAndBufferLengthsAt48k)
{
    struct Row {
        const char *name;
        int wheel;
        double frequency_hz;
        size_t length;
    } rows[] = {
        {"wheel 10 is A 55 Hz in four cycles", 10, 55.0, 3491},
        {"wheel 1 is the lowest C", 1, 32.692, 1468},
        {"wheel 49 is the gear C5, 17 exact cycles", 49, 523.077, 1560},
    };
    auto t = makeTonegen();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const tonewheel &osc = t->osc[row.wheel];
        EXPECT_NEAR(osc.frequency_hz, row.frequency_hz, 0.001);
        EXPECT_EQ(osc.length, row.length);
        // The buffer loops without a seam: a whole number of cycles to within a quarter sample.
        double cycles = osc.length * osc.frequency_hz / 48000.0;
        // Both sides are scaled by the samples per cycle, so the tolerance is in samples. For
        // wheel 10 a cycle is 872.727 samples; four make 3490.909, and the buffer of 3491 is 0.09
        // off.
        EXPECT_NEAR(cycles * 48000.0 / osc.frequency_hz, std::round(cycles) * 48000.0 / osc.frequency_hz, 0.25);
    }
}

// Wheel 10 is the tuning reference and must be 55 Hz in all three. On wheel 49 equal temperament
// and the gear ratios lie 0.17 Hz apart, far more than the tolerance, while the two gear sets
// agree.
TEST(TonegenModelTest, TemperamentsAgreeOnA55AndDifferOnC)
{
    struct Row {
        const char *temperament;
        double wheel49_hz;
    } rows[] = {{"equal", 523.2511}, {"gear60", 523.0769}, {"gear50", 523.0769}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.temperament);
        auto t = makeTonegen(nullptr, {{"osc.temperament", row.temperament}});
        EXPECT_NEAR(t->osc[10].frequency_hz, 55.0, 1e-9);
        EXPECT_NEAR(t->osc[49].frequency_hz, row.wheel49_hz, 0.001);
        // Every wave is a unit sine (plus dither) at the default amplitude curve.
        EXPECT_NEAR(velmora_test::peak(t->osc[49].wave, t->osc[49].length), 1.0, 0.001);
    }
}

TEST(TonegenModelTest, ManualTapersFoldIntoTheWheelRangeAndPedalsDoNot)
{
    // Before folding, a wheel is the key within its manual + 13 + the drawbar's semitone offset.
    // Upper key 0 at 16' gives 0 + 13 - 12 = 1, folded up an octave to 13; key 60 at 1' gives 60 +
    // 13 + 36 = 109, folded down two octaves to 85.
    struct Row {
        const char *name;
        int key, bus, wheel;
    } rows[] = {
        {"upper key 0 at 16' folds up to wheel 13", 0, 0, 13},
        {"upper key 60 at 1' folds down to wheel 85", 60, 8, 85},
        {"upper key 24 at 8' is unfolded", 24, 2, 37},
        {"lower key 0 at 16' folds like the upper", 64, 9, 13},
        {"pedal key 0 at 16' keeps wheel 1", 128, 18, 1},
        {"pedal key 31 at 1' keeps wheel 80", 159, 26, 80},
    };
    auto t = makeTonegen();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int found = 0;
        for (const ListElement &e : listOf(t->key_taper[row.key]))
            if (e.bus == row.bus) {
                EXPECT_EQ(e.wheel, row.wheel);
                ++found;
            }
        // Fails when the bus is absent, which the loop alone would pass without comparing
        // anything, and also when the bus is listed twice.
        EXPECT_EQ(found, 1);
    }
    // Pedal wheels are the key's own octave series, never folded.
    for (int p = 0; p < 32; ++p)
        for (const ListElement &e : listOf(t->key_taper[128 + p])) {
            // Semitones from the 8' pitch for each of the nine drawbars. Pedal buses start at 18,
            // hence the subtraction: pedal 5 on bus 20 has offset 0 and wheel 18.
            static const int offset[9] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
            EXPECT_EQ(e.wheel, p + 13 + offset[e.bus - 18]);
            EXPECT_FLOAT_EQ(e.level, 1.0f);
        }
    // Keys that are not connected have nothing.
    for (int key : {61, 62, 63, 125, 126, 127}) EXPECT_EQ(t->contribution[key], nullptr);
}

// With all leaks off, the contribution list shows the wiring by itself. Key 24 has its 8' wheel at
// 24 + 13 = 37, and the other expected wheels are that number plus the drawbar offsets, such as 37
// + 7 = 44 on bus 1.
TEST(TonegenModelTest, ContributionsWithoutCrosstalkAreTheTapersAlone)
{
    auto t = makeTonegen(&kNoCrosstalk);
    auto c = listOf(t->contribution[24]);
    ASSERT_EQ(c.size(), 9u);
    // Key 24 sits in the flat middle of every taper: all nine at 0 dB, one per bus.
    const int wheels_by_bus[9] = {25, 44, 37, 49, 56, 61, 65, 68, 73};
    for (const ListElement &e : c) {
        // These two must stop the test, as the bus is the index into the nine-entry table just
        // below.
        ASSERT_GE(e.bus, 0);
        ASSERT_LE(e.bus, 8);
        EXPECT_EQ(e.wheel, wheels_by_bus[e.bus]);
        EXPECT_FLOAT_EQ(e.level, 1.0f);
    }
    // Strictly rising: the list is sorted by wheel and here no wheel comes twice.
    for (size_t i = 1; i < c.size(); ++i) EXPECT_LT(c[i - 1].wheel, c[i].wheel);
}

TEST(TonegenModelTest, DefaultCrosstalkAddsSortedLeaksAboveTheFloor)
{
    auto t = makeTonegen();
    for (int key : {0, 24, 60, 64, 130, 159}) {
        SCOPED_TRACE(key);
        auto c = listOf(t->contribution[key]);
        EXPECT_GT(c.size(), 9u);
        for (size_t i = 0; i < c.size(); ++i) {
            // The floor is about -96 dB, as 20 * log10(0.0000158) is close to -96. Weaker leaks
            // must not be in the list.
            EXPECT_GE(c[i].level, 0.0000158f);
            if (i == 0) continue;
            // Sorted by wheel and then by bus. Both comparisons are strict, so a wheel and bus
            // pair can appear only once, with its leaks merged into one level.
            EXPECT_TRUE(c[i - 1].wheel < c[i].wheel || (c[i - 1].wheel == c[i].wheel && c[i - 1].bus < c[i].bus));
        }
    }
    // Wiring leaks stay inside the manual: pedals get none, upper keys reach only upper buses.
    for (const ListElement &e : listOf(t->contribution[24])) EXPECT_LT(e.bus, 9);
    for (const ListElement &e : listOf(t->contribution[130])) EXPECT_GE(e.bus, 18);
}

// All rows go to one generator in turn, and the checks after the loop look at what they left
// behind. The result is 1 for a key that was handled, -1 for an error with a message and 0 for a
// key that is not recognised. A 1 does not mean the value was taken: a tuning of 1000 returns 1
// silently, yet the tuning ends at 440.
TEST(TonegenModelTest, ConfigurationKeysAndMessages)
{
    struct Row {
        const char *name, *value;
        int result;
        const char *message; // expected on standard error, "" for none
    } rows[] = {
        {"osc.tuning", "1000", 1, ""},
        {"osc.temperament", "pythagorean", -1, "'equal', 'gear60', or 'gear50' expected"},
        {"OSC.TEMPERAMENT", "Equal", 1, ""},
        {"osc.eq.macro", "flat", -1, "expected chspline, peak24 or peak46"},
        {"osc.eqv.200", "0.5", -1, "integer value out of range (0 -- 127)"},
        {"osc.eqv.5", "abc", -1, "value is not a real"},
        {"osc.eqv.nonsense", "1", 1, ""},
        {"osc.harmonic.w95.f2", "0.1", -1, "Wheel number must be 1--91"},
        {"osc.terminal.t0.w3", "0.1", -1, "Wheel and terminal numbers must be 1--91"},
        {"osc.taper.k200.b0.t1", "0.1", -1, "Key number must be 0--159"},
        {"osc.taper.k2.b27.t1", "0.1", -1, "Bus number must be 0--26"},
        {"osc.taper.k2.b3.t92", "0.1", -1, "Terminal numbers must be 1--91"},
        {"osc.crosstalk.k3", "1:2:0.5,junk,30:1:0.1,1:95:0.1", -1, "Malformed value"},
        {"osc.crosstalk.k3", "30:1:0.1", -1, "Bus number must be 0--26"},
        {"osc.wiring-crosstalk", "2", -1, "real value out of range"},
        {"osc.eq.p1y", "nan", -1, "value is not a real"},
        {"osc.perc.gain", "inf", -1, "value is not a real"},
        {"osc.perc.bus.trig", "9", -1, "is out range (-1--8)"},
        {"osc.attack.model", "bogus", 1, ""},
        {"osc.unknown", "1", 0, ""},
    };
    // The generator is not initialised here, because parsing only fills the record and no tables
    // are looked at.
    velmora_set_sample_rate(48000.0);
    TonegenPtr t(allocTonegen());
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        config_item item = {"organ.cfg", 7, row.name, row.value};
        // Capturing around the single call ties any message to its own row.
        testing::internal::CaptureStderr();
        int result = oscConfig(t.get(), &item);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result);
        // A given message need only occur somewhere in the output, but an empty one demands that
        // nothing at all was printed.
        if (*row.message) {
            EXPECT_NE(err.find(row.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_EQ(t->tuning_hz, 440.0);
    EXPECT_EQ(t->temperament, TONEGEN_EQUAL);
    EXPECT_EQ(t->perc_bus_trig, 8);
    EXPECT_EQ(t->eq_p1y, 1.0);
    EXPECT_EQ(t->perc_gain, 11.0);
    EXPECT_EQ(t->attack_model, TONEGEN_TRANSITION_COSINE);
    // Of the crosstalk items only the well-formed one was kept.
    auto x = listOf(t->key_crosstalk[3]);
    // An item reads bus:wheel:level, so 1:2:0.5 is bus 1, wheel 2, level 0.5. The row that carried
    // it returned -1 for its bad neighbours, and still the good item stays. The size is asserted
    // first because x[0] is read next.
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].bus, 1);
    EXPECT_EQ(x[0].wheel, 2);
    EXPECT_FLOAT_EQ(x[0].level, 0.5f);
}

TEST(TonegenModelTest, ExplicitAmplitudesAndOutOfRangeHarmonics)
{
    auto plain = makeTonegen();
    auto shaped = makeTonegen(nullptr, {{"osc.eqv.5", "0.5"}, {"osc.eqv.6", "1.5"}, {"osc.harmonic.13", "1.0"}});
    EXPECT_DOUBLE_EQ(shaped->osc[5].amplitude, 0.5);
    EXPECT_DOUBLE_EQ(shaped->osc[6].amplitude, 1.0); // above the ceiling: ignored
    // Harmonic 13 is outside the synthesised twelve: the wave is unchanged, sample for sample.
    ASSERT_EQ(plain->osc[40].length, shaped->osc[40].length);
    // Identical bytes also require that any dither comes out the same in two separately built
    // generators.
    EXPECT_EQ(0, std::memcmp(plain->osc[40].wave, shaped->osc[40].wave, plain->osc[40].length * sizeof(float)));
    // A second harmonic is normalised: the peak stays at the amplitude and the DFT shows both.
    auto rich = makeTonegen(nullptr, {{"osc.harmonic.2", "1.0"}});
    // The fundamental and the second harmonic both have level 1, so the sum is divided by 2: each
    // shows up as 0.5 in the DFT and the peak cannot pass 1. The small allowance on the peak
    // leaves room for dither.
    const tonewheel &osc = rich->osc[40];
    EXPECT_LE(velmora_test::peak(osc.wave, osc.length), 1.0 + 1e-3);
    EXPECT_NEAR(velmora_test::dftMagnitude(osc.wave, osc.length, osc.frequency_hz, 48000.0), 0.5, 0.01);
    EXPECT_NEAR(velmora_test::dftMagnitude(osc.wave, osc.length, 2 * osc.frequency_hz, 48000.0), 0.5, 0.01);
}

// The tables are built without a library sine per sample; against the sine of each sample's
// own reduced phase they stay within 1e-6 of full scale, for every wheel length the rates give,
// with one harmonic and with all twelve up to Nyquist.
TEST(TonegenModelTest, WaveTablesFollowTheDirectFormula)
{
    struct Row {
        const char *name;
        double frequency_hz, sample_rate;
        bool is_rich;
    } rows[] = {
        {"lowest wheel, 44100 Hz", 32.7, 44100.0, false},
        {"middle wheel, 48000 Hz", 440.0, 48000.0, false},
        {"highest wheel, 48000 Hz", 5919.9, 48000.0, false},
        {"twelve harmonics, 44100 Hz", 261.6, 44100.0, true},
        {"twelve harmonics up to Nyquist, 48000 Hz", 2093.0, 48000.0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Only the fundamental is set; the remaining entries are zero by initialisation.
        double levels[TONEGEN_HARMONIC_COUNT] = {1.0};
        if (row.is_rich)
            for (int h = 1; h < TONEGEN_HARMONIC_COUNT; ++h) levels[h] = (h % 2 ? -1.0 : 1.0) / (h + 1);
        // The rich rows use levels 1, -1/2, 1/3, -1/4 and so on, with mixed signs, so that a
        // normaliser summing signed levels instead of magnitudes would be noticed.
        const size_t length = toneWaveLength(row.frequency_hz, row.sample_rate, 1e-3);
        std::vector<float> wave(length);
        fillWaveBuffer(wave.data(), length, levels, 1.0, row.frequency_hz, row.sample_rate, nullptr);

        double normaliser = 0.0;
        for (double level : levels) normaliser += std::fabs(level);
        // The phase is brought into -pi to pi with std::remainder before the sine is taken, so the
        // reference does not work on ever larger arguments towards the end of the buffer.
        const double two_pi = 2.0 * M_PI;
        double worst = 0.0;
        for (size_t i = 0; i < length; ++i) {
            double sum = 0.0;
            // Harmonics at or above half the rate are left out of the sum but still count in the
            // normaliser. At 2093 Hz and 48000 Hz the eleventh, 23023 Hz, is kept and the twelfth,
            // 25116 Hz, is dropped, though its 1/12 remains in the divisor.
            for (int h = 0; h < TONEGEN_HARMONIC_COUNT; ++h)
                if ((h + 1) * row.frequency_hz < row.sample_rate / 2.0)
                    sum += levels[h] * std::sin(std::remainder(two_pi * (h + 1) * row.frequency_hz * (double)i / row.sample_rate, two_pi));
            worst = std::max(worst, std::fabs(wave[i] - sum / normaliser));
        }
        EXPECT_LT(worst, 1e-6) << length << " samples";
    }
}

// The scale is inverted and stepped: 0 is full level, 127 is silence, and 64 gives exactly 0.5,
// where a straight 63/127 would give 0.496.
TEST(TonegenControlTest, DrawbarValuesMapToPositions)
{
    struct Row {
        int bus;
        unsigned char value;
        float level;
    } rows[] = {
        {2, 0, 1.0f}, {2, 64, 0.5f}, {2, 127, 0.0f}, {13, 0, 1.0f}, {20, 0, 1.4f}, {20, 64, 0.7f}, {26, 127, 0.0f},
    };
    auto t = makeTonegen();
    // Buses 18 to 26 get a factor on top of the drawbar position, so value 64 on bus 20 ends at
    // 1.4 * 0.5 = 0.7. Buses 2 and 13 are outside the range and keep a full level of 1.
    toneScaleBusGains(t.get(), 18, 26, 1.4f);
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "bus " << row.bus << " value " << (int)row.value);
        toneSetDrawbar(t.get(), row.bus, row.value);
        EXPECT_FLOAT_EQ(t->bus_level[row.bus], row.level);
    }
}

// While percussion is on, bus 8 is held at zero but its drawbar is still followed. It goes from
// half to full in that time, so switching off must bring back 1.0, the latest position, and not
// the 0.5 from before.
TEST(TonegenControlTest, PercussionRemembersTheTriggerBus)
{
    auto t = makeTonegen();
    toneSetDrawbar(t.get(), 8, 64);
    toneSetPercussionEnabled(t.get(), 127);
    EXPECT_EQ(t->bus_level[8], 0.0f);
    EXPECT_EQ(toneVibratoRouting(t.get()), 0);
    toneSetDrawbar(t.get(), 8, 0); // moved while percussion borrows it
    EXPECT_EQ(t->bus_level[8], 0.0f);
    toneSetPercussionEnabled(t.get(), 0);
    EXPECT_FLOAT_EQ(t->bus_level[8], 1.0f);
}

// Both key events reach the same block and must cancel completely. The levels and the output are
// compared with exact zero, so even a rounding residue from adding and subtracting a level would
// fail.
TEST(TonegenRenderTest, PressAndReleaseInOneBlockLeavesNoTrace)
{
    auto t = makeTonegen();
    render(t.get(), 4);
    toneKeyDown(t.get(), 24);
    toneKeyUp(t.get(), 24);
    auto out = render(t.get(), 2);
    EXPECT_EQ(t->active_count, 0);
    EXPECT_EQ(t->keys_down, 0);
    // Wheels are numbered from 1, so the loop includes TONEGEN_WHEEL_COUNT itself.
    for (int w = 1; w <= TONEGEN_WHEEL_COUNT; ++w) {
        EXPECT_EQ(t->mix[w].reference_count, 0);
        for (float level : t->mix[w].level) EXPECT_EQ(level, 0.0f);
    }
    EXPECT_EQ(velmora_test::peak(out.data(), out.size()), 0.0);
}

TEST(TonegenRenderTest, KeyClickGainSetsHowFarANoteRisesInItsFirstBlock)
{
    struct Row {
        float gain;
        float first_block_end; // share of the final level reached at the end of the first block
    } rows[] = {{1.0f, 1.0f}, {0.2f, 0.2f}, {0.0f, 0.0f}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.gain);
        auto t = makeTonegen(&kNoCrosstalk);
        // No crosstalk and a single open drawbar leave wheel 37 alone on the bus, so dividing the
        // bus by that wheel's wave gives the note's gain directly.
        const unsigned int only8[9] = {0, 0, 8, 0, 0, 0, 0, 0, 0};
        setManualDrawbars(t.get(), 0, only8);
        setKeyClickGain(t.get(), row.gain);
        render(t.get(), 1);
        toneKeyDown(t.get(), 24); // wheel 37 on the 8' bus
        const tonewheel &osc = t->osc[37];
        // Taken before rendering, because the block moves the wheel on. The second block is
        // measured from this position plus one block, wrapped at the wave's length.
        size_t position = osc.position;
        render(t.get(), 1);
        // A copy is needed, as the next block writes over bus_dry.
        std::vector<float> first(t->bus_dry, t->bus_dry + TONEGEN_BLOCK_SIZE);
        render(t.get(), 1);
        std::vector<float> second(t->bus_dry, t->bus_dry + TONEGEN_BLOCK_SIZE);
        // Gain per sample = bus / wave; measured where the wave is large.
        auto gainAt = [&](const std::vector<float> &bus, size_t start, int from, int to) {
            // Near a zero crossing the division would blow up small errors, so the ratio is taken
            // at the sample where the wave is furthest from zero.
            double best = 0.0, wave_at_best = 0.0;
            for (int n = from; n < to; ++n) {
                double x = osc.wave[(start + n) % osc.length];
                if (std::fabs(x) > std::fabs(wave_at_best)) {
                    wave_at_best = x;
                    best = bus[n];
                }
            }
            return best / wave_at_best;
        };
        EXPECT_NEAR(gainAt(first, position, 0, 4), 0.0, 0.02);
        EXPECT_NEAR(gainAt(first, position, 120, 128), row.first_block_end, 0.03);
        EXPECT_NEAR(gainAt(second, position + TONEGEN_BLOCK_SIZE, 0, 128), 1.0, 0.01);
    }
}

// Eleven keys call for 10^(-5/20) = 0.5623. The gain has to arrive there within one block and then
// stay, which the three further blocks check.
TEST(TonegenRenderTest, PolyphonyGainRampsToMinusFiveDbAtElevenKeys)
{
    auto t = makeTonegen();
    render(t.get(), 2);
    EXPECT_FLOAT_EQ(t->polyphony_gain, 1.0f);
    for (unsigned int k = 0; k < 11; ++k) toneKeyDown(t.get(), 20 + k);
    render(t.get(), 1);
    EXPECT_NEAR(t->polyphony_gain, std::pow(10.0, -5.0 / 20.0), 1e-5);
    render(t.get(), 3);
    EXPECT_NEAR(t->polyphony_gain, std::pow(10.0, -5.0 / 20.0), 1e-5);
}

TEST(TonegenRenderTest, PolyphonyRampIsLinearAcrossTheBlock)
{
    // Same chord in two generators; one already holds the ramped gain. Their ratio is the ramp.
    auto ramped = makeTonegen();
    auto steady = makeTonegen();
    for (unsigned int k = 0; k < 11; ++k) {
        toneKeyDown(ramped.get(), 20 + k);
        toneKeyDown(steady.get(), 20 + k);
    }
    // Starts this generator at the target, so its block has no ramp. Everything else, attack
    // shapes included, is equal in both and drops out of the ratio.
    steady->polyphony_gain = steady->polyphony_table[11];
    auto a = render(ramped.get(), 1);
    auto b = render(steady.get(), 1);
    const double target = std::pow(10.0, -5.0 / 20.0);
    for (int n = 16; n < TONEGEN_BLOCK_SIZE; n += 16) {
        // Around zero crossings the quotient says little about the gain, so quiet samples are
        // passed over.
        if (std::fabs(b[n]) < 1e-4) continue;
        // The ramp value at sample n over the steady gain. Halfway, at n = 64, that is (1 - 0.4377
        // * 0.5) / 0.5623 = 1.389.
        double expected = (1.0 + (target - 1.0) * n / 128.0) / target;
        EXPECT_NEAR(a[n] / b[n], expected, 1e-3) << "sample " << n;
    }
}

// The envelope sits at its start gain until an upper key is struck, then falls. A second key
// pressed while the first is held must not restart it. After both upper keys are up, one block
// restores the start gain although pedal key 130 is still down.
TEST(TonegenRenderTest, PercussionRearmsOnlyWhenAllUpperKeysAreUp)
{
    auto t = makeTonegen();
    toneSetPercussionEnabled(t.get(), 127);
    render(t.get(), 1);
    const float start = t->perc_start_gain;
    EXPECT_FLOAT_EQ(t->perc_env, start);
    toneKeyDown(t.get(), 24);
    render(t.get(), 20);
    float decayed = t->perc_env;
    EXPECT_LT(decayed, start);
    toneKeyDown(t.get(), 28); // legato: no new strike
    render(t.get(), 1);
    EXPECT_LT(t->perc_env, decayed);
    toneKeyDown(t.get(), 130); // pedal keys don't hold the percussion
    toneKeyUp(t.get(), 24);
    toneKeyUp(t.get(), 28);
    render(t.get(), 1);
    EXPECT_FLOAT_EQ(t->perc_env, start);
}

// One thread changes the settings while this one renders. The shapes are read between two renders
// on the rendering thread, and a half-written set would show up as a curve end or bus attenuation
// that disagrees with the rest.
TEST(TonegenRenderTest, KeyClickGainChangesReachTheRendererWhole)
{
    auto t = makeTonegen();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            // Alternates between two values so that mixed sets can be told apart. The last pass, i
            // = 399, is odd and writes 1.0, which the final checks rely on.
            setKeyClickGain(t.get(), (i % 2) ? 1.0f : 0.25f);
            setHarmonicAttenuation(t.get(), 0, (i % 2) ? 1.0f : 0.25f);
        }
        done = true;
    });
    toneKeyDown(t.get(), 30);
    int inconsistent = 0, blocks = 0;
    float out[TONEGEN_BLOCK_SIZE];
    // At least ten blocks are checked, even if the writer has finished before the first.
    while (!done || blocks < 10) {
        renderToneBlock(t.get(), out);
        ++blocks;
        const tonegen_shapes &s = t->shapes.front();
        // The cosine shapes end at exactly the gain they were built with; the four
        // attenuated buses of the manual were written together.
        for (int k = 0; k < TONEGEN_SHAPE_COUNT; ++k)
            if (s.attack[k][127] != s.keyclick_gain || s.release[k][127] != s.keyclick_gain) ++inconsistent;
        for (int b = 6; b < 9; ++b)
            if (s.attenuation[b] != s.attenuation[5]) ++inconsistent;
    }
    writer.join();
    EXPECT_EQ(inconsistent, 0);
    // One more block after the join, so that the renderer picks up the last values written.
    renderToneBlock(t.get(), out);
    EXPECT_EQ(t->shapes.front().keyclick_gain, 1.0f);
    EXPECT_EQ(t->shapes.front().attenuation[8], 1.0f);
}

// Two separately built generators get the same keys on all three manuals, with percussion and
// vibrato on. Equal bytes show that the output depends on the input alone; the level check rules
// out two silent buffers.
TEST(TonegenRenderTest, SameInputRendersTheSameSamples)
{
    auto a = makeTonegen();
    auto b = makeTonegen();
    for (tonegen *t : {a.get(), b.get()}) {
        toneSetPercussionEnabled(t, 127);
        toneSetUpperVibrato(t, 1);
        for (unsigned int k : {12u, 19u, 24u, 70u, 131u}) toneKeyDown(t, k);
    }
    auto x = render(a.get(), 50);
    auto y = render(b.get(), 50);
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(float)));
    EXPECT_GT(velmora_test::rms(x.data(), x.size()), 0.01);
}

TEST(TonegenRenderTest, EverythingHeldForTenSecondsStaysFinite)
{
    auto t = makeTonegen();
    toneScaleBusGains(t.get(), 18, 26, 1.4f);
    setAllDrawbars(t.get(), 8);
    toneSetPercussionEnabled(t.get(), 127);
    toneSetPercussionDecay(t.get(), 0);
    toneSetUpperVibrato(t.get(), 1);
    toneSetLowerVibrato(t.get(), 1);
    // Every press is queued before the first block, so the event queue has to take them all at
    // once, which the dropped counter confirms later. Numbers without a connected key, such as 61
    // to 63, are sent as well.
    for (unsigned int k = 0; k < TONEGEN_KEY_COUNT; ++k) toneKeyDown(t.get(), k);
    double loudest = 0.0;
    bool finite = true;
    float out[TONEGEN_BLOCK_SIZE];
    // Ten seconds at 48 kHz in blocks of 128 samples come to 3750 blocks.
    for (int block = 0; block < 48000 * 10 / TONEGEN_BLOCK_SIZE; ++block) {
        renderToneBlock(t.get(), out);
        finite = finite && velmora_test::allFinite(out, TONEGEN_BLOCK_SIZE);
        // std::fmax passes over a NaN, so loudest stays a number even then; non-finite samples are
        // the business of the flag above.
        loudest = std::fmax(loudest, velmora_test::peak(out, TONEGEN_BLOCK_SIZE));
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(loudest, 0.1);
    // The two limits are deliberately wide: they catch silence and runaway growth, not a change in
    // level.
    EXPECT_LT(loudest, 100.0);
    EXPECT_EQ(t->key_events_dropped, 0u);
    for (unsigned int k = 0; k < TONEGEN_KEY_COUNT; ++k) toneKeyUp(t.get(), k);
    render(t.get(), 2);
    EXPECT_EQ(t->active_count, 0);
}
