// The tone generator's block renderer against its earlier form (tonegen_reference.*): through
// key presses and releases, drawbar, percussion, vibrato and swell changes, at both rates and on
// both lane widths, every block must be the same bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "modules.h"
#include "tonegen.h"
#include "tonegen_reference.h"
#include "vibrato.h"

namespace {

// One stage of the script. Its change is applied to the current generator and to the reference one
// alike, so it must depend on nothing but the record it is given.
struct Step {
    const char *name;
    std::function<void(tonegen *)> change;
    int blocks; // rendered after the change
};

// Both ends are included and no block is rendered between the keys: 12, 19 with stride 3 presses
// 12, 15 and 18, all of which the next block sees together.
void press(tonegen *t, int first, int last, int stride = 1)
{
    for (int key = first; key <= last; key += stride) toneKeyDown(t, (unsigned)key);
}

void release(tonegen *t, int first, int last, int stride = 1)
{
    for (int key = first; key <= last; key += stride) toneKeyUp(t, (unsigned)key);
}

// Keys 0..60 upper, 64..124 lower, 128..159 pedals.
std::vector<Step> steps()
{
    // The stages build on each other, since the generators are never reset between them. Moving or
    // dropping one changes the state in which all later ones are compared.
    return {
        {"silence", [](tonegen *) {}, 3},
        {"a chord on each manual", [](tonegen *t) { press(t, 12, 19, 3), press(t, 76, 83, 4), press(t, 130, 130); }, 20},
        {"every drawbar out", [](tonegen *t) { for (int b = 0; b < TONEGEN_BUS_COUNT; ++b) toneSetDrawbar(t, b, 0); }, 20},
        {"every key of the three manuals", [](tonegen *t) { press(t, 0, 60), press(t, 64, 124), press(t, 128, 159); }, 40},
        {"percussion on, vibrato on the upper manual", [](tonegen *t) {
             toneSetPercussionEnabled(t, 127);
             toneSetUpperVibrato(t, 1);
         }, 30},
        {"half the upper keys up, one drawbar in", [](tonegen *t) {
             // Takes up the even keys and leaves 1, 3 up to 59 sounding; the later stage with
             // stride 2 from key 1 releases those.
             release(t, 0, 60, 2);
             toneSetDrawbar(t, 3, 100);
         }, 30},
        {"swell half closed, lower vibrato too", [](tonegen *t) {
             toneSetSwell(t, 60);
             toneSetLowerVibrato(t, 1);
         }, 30},
        {"percussion off, a run of single notes", [](tonegen *t) {
             toneSetPercussionEnabled(t, 0);
             release(t, 1, 59, 2);
             // Each key goes down before the one below it comes up, all ahead of a single block.
             // Only key 29 is still held afterwards on the upper manual.
             for (int key = 20; key < 30; ++key) toneKeyDown(t, (unsigned)key), toneKeyUp(t, (unsigned)(key - 1));
         }, 10},
        {"every key up", [](tonegen *t) { release(t, 0, 60), release(t, 64, 124), release(t, 128, 159); }, 20},
    };
}

class TonegenReferenceTest : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(TonegenReferenceTest, EveryBlockMatchesTheEarlierRendererExactly)
{
    const double rate = std::get<0>(GetParam());
    const bool is_wide = std::get<1>(GetParam());
    // Set before either record is built, so both are initialised under the same rate.
    velmora_set_sample_rate(rate);
    tonegen *current = allocTonegen(), *reference = allocTonegen();
    ASSERT_NE(current, nullptr);
    ASSERT_NE(reference, nullptr);
    for (tonegen *t : {current, reference}) {
        initToneGenerator(t, nullptr);
        initVibrato(t, nullptr);
        setVibratoMode(&t->scanner, 3);
    }
    // Only the current renderer is switched; the reference is the same for both lane widths.
    tonegen_use_wide_path(current, is_wide);

    float got[TONEGEN_BLOCK_SIZE], want[TONEGEN_BLOCK_SIZE];
    double loudest = 0.0;
    for (const Step &step : steps()) {
        SCOPED_TRACE(step.name);
        step.change(current);
        step.change(reference);
        for (int b = 0; b < step.blocks; ++b) {
            renderToneBlock(current, got);
            tonegen_reference::renderToneBlock(reference, want);
            // A byte comparison is stricter than comparing floats, as 0.0 and -0.0 differ here.
            // The first mismatch ends the test, because later blocks would start from states that
            // may already have drifted apart.
            ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "block " << b;
            for (float x : want) loudest = std::max(loudest, (double)std::fabs(x));
        }
    }
    EXPECT_GT(loudest, 0.01); // compared on sound, not silence
    freeTonegen(current);
    freeTonegen(reference);
}

// Two rates by two widths give four instances. The rate is cast to int for the name because
// googletest allows no dot there: the result is "44100Hz_8lanes", not "44100.000000Hz_8lanes".
INSTANTIATE_TEST_SUITE_P(RatesAndLanes, TonegenReferenceTest,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<double, bool>> &info) {
                             return std::to_string((int)std::get<0>(info.param)) + "Hz_" +
                                    (std::get<1>(info.param) ? "8lanes" : "4lanes");
                         });

} // namespace
