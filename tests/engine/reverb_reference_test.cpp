// The reverb against its earlier sample-by-sample implementation (reverb_reference.*): at both
// rates, at odd block sizes, on both lane widths, in place and not, through mix and gain
// changes, the output must be the same bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "reverb.h"
#include "reverb_reference.h"
#include "test_signals.h"

namespace {

namespace ref = reverb_reference;

struct Param {
    double rate;
    int block;
    bool is_in_place;
};

// Tones with noise near full scale, long enough for every line to wrap many times.
std::vector<float> loudInput(double rate, double seconds)
{
    const size_t count = (size_t)(rate * seconds);
    std::vector<float> in = velmora_test::sine(440.0, rate, count, 0.4f);
    const std::vector<float> low = velmora_test::sine(55.0, rate, count, 0.3f);
    const std::vector<float> hiss = velmora_test::noise(count, 11, 0.25f);
    for (size_t i = 0; i < count; ++i) in[i] += low[i] + hiss[i];
    // A stretch of silence lets the tails ring out on their own.
    std::fill(in.begin() + (long)(count * 3 / 4), in.end(), 0.0f);
    return in;
}

// Processes the input in blocks; the mix moves at one third and a gain at two thirds.
template <typename R, typename Process, typename SetMix, typename Configure>
std::vector<float> render(R *r, const std::vector<float> &in, const Param &p, Process process, SetMix set_mix,
                          Configure configure)
{
    std::vector<float> out(in.size());
    if (p.is_in_place) out = in;
    const size_t third = in.size() / 3;
    bool is_mix_moved = false, is_gain_moved = false;
    for (size_t at = 0; at < in.size(); at += (size_t)p.block) {
        if (!is_mix_moved && at >= third) {
            set_mix(r, 100);
            is_mix_moved = true;
        }
        if (!is_gain_moved && at >= 2 * third) {
            config_item item{"test.cfg", 1, "reverb.inputgain", "0.37"};
            EXPECT_EQ(configure(r, &item), 1);
            is_gain_moved = true;
        }
        const int n = (int)std::min<size_t>((size_t)p.block, in.size() - at);
        process(r, p.is_in_place ? &out[at] : &in[at], &out[at], n);
    }
    return out;
}

class ReverbReferenceTest : public ::testing::TestWithParam<Param> {};

TEST_P(ReverbReferenceTest, MatchesTheSampleBySampleImplementationExactly)
{
    const Param p = GetParam();
    reverb *current = allocReverb();
    ref::reverb *reference = ref::allocReverb();
    ASSERT_NE(current, nullptr);
    ASSERT_NE(reference, nullptr);
    initReverb(current, nullptr, p.rate);
    ref::initReverb(reference, nullptr, p.rate);
    reverb_set_mix(current, 38);
    ref::reverb_set_mix(reference, 38);
    // Odd block sizes take the 4-lane path, even ones the 8-lane path where there is one.
    reverb_use_wide_path(current, p.block % 2 == 0);

    const std::vector<float> in = loudInput(p.rate, 1.5);
    const std::vector<float> got = render(current, in, p, reverbProcess, reverb_set_mix, reverbConfig);
    const std::vector<float> want =
        render(reference, in, p, ref::reverbProcess, ref::reverb_set_mix, ref::reverbConfig);

    ASSERT_EQ(got.size(), want.size());
    size_t first_difference = got.size();
    for (size_t i = 0; i < got.size() && first_difference == got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) first_difference = i;
    EXPECT_EQ(first_difference, got.size()) << "first difference at sample " << first_difference;
    // The comparison was made on a reverberating signal, tail included.
    EXPECT_GT(velmora_test::peak(want.data() + want.size() * 3 / 4, want.size() / 8), 1e-4);

    freeReverb(current);
    ref::freeReverb(reference);
}

// 128 is what the engine passes; 1, 37 and 300 cross the line ends at odd places.
INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, ReverbReferenceTest,
                         ::testing::Values(Param{44100.0, 1, false}, Param{44100.0, 37, true},
                                           Param{44100.0, 128, false}, Param{44100.0, 300, true},
                                           Param{48000.0, 1, true}, Param{48000.0, 37, false},
                                           Param{48000.0, 128, true}, Param{48000.0, 300, false}),
                         [](const ::testing::TestParamInfo<Param> &info) {
                             return std::to_string((int)info.param.rate) + "Hz_" + std::to_string(info.param.block) +
                                    "frames" + (info.param.is_in_place ? "_in_place" : "");
                         });

} // namespace
