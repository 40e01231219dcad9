// The rotary speaker against its earlier sample-by-sample implementation (whirl_reference.*):
// every speed, stop, brake and transition, at both rates and at odd block sizes, must give
// the same six outputs bit for bit and leave the rotors in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_signals.h"
#include "whirl.h"
#include "whirl_reference.h"

namespace {

namespace ref = whirl_reference;

// Bit for bit: the restructured processing keeps every operation and its order.
bool sameBits(float a, float b)
{
    // Comparing the bytes tells +0 from -0 and accepts two identical NaNs; the == operator would
    // do neither.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One step of a scenario: the same control applied to both, then some audio.
struct Step {
    // The two implementations have unrelated types, so the speaker travels as void * and the flag
    // says which one it is. A flag that doesn't match the pointer would send it to the wrong
    // implementation's function.
    std::function<void(void *, bool is_reference)> control;
    // Length of the audio rendered after the control has been applied.
    double seconds;
};

void both(void *w, bool is_reference, void (*current)(void *, unsigned char), void (*reference)(void *, unsigned char),
          unsigned char value)
{
    (is_reference ? reference : current)(w, value);
}

Step preset(unsigned char v, double seconds)
{
    // The value is captured by copy because the lambda is stored in the Step and runs long after
    // this function has returned.
    return {[v](void *w, bool r) { both(w, r, whirl_ctl_speed_preset, ref::whirl_ctl_speed_preset, v); }, seconds};
}
Step select(unsigned char v, double seconds)
{
    return {[v](void *w, bool r) { both(w, r, whirl_ctl_speed_select, ref::whirl_ctl_speed_select, v); }, seconds};
}
Step toggle(double seconds)
{
    // 127 counts as a press of the toggle; values below 64 would be ignored.
    return {[](void *w, bool r) { both(w, r, whirl_ctl_speed_toggle, ref::whirl_ctl_speed_toggle, 127); }, seconds};
}
Step brakes(unsigned char horn, unsigned char drum, double seconds)
{
    return {[horn, drum](void *w, bool r) {
                // Both brakes are set with no audio in between, so they take effect from the same
                // sample.
                both(w, r, whirl_ctl_horn_brake, ref::whirl_ctl_horn_brake, horn);
                both(w, r, whirl_ctl_drum_brake, ref::whirl_ctl_drum_brake, drum);
            },
            seconds};
}
Step wait(double seconds)
{
    // Changes nothing, so the rotors simply carry on towards the targets they already have.
    return {[](void *, bool) {}, seconds};
}

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

// Steps within a scenario build on one another, while the test gives each scenario a new pair of
// speakers. A step's outcome therefore depends on the steps before it.
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> all;
    all.push_back({"spin up to slow, then fast, then slow again", {wait(2.0), preset(127, 1.5), preset(0, 2.0)}});
    // Steps of 0.4 s leave the drum in the middle of many of its changes, so the selections also
    // test retargeting a rotor that hasn't settled. The last step drops from the highest selection
    // back to the lowest.
    all.push_back({"every horn and drum combination in turn",
                   {select(0, 0.4), select(15, 0.4), select(30, 0.4), select(45, 0.4), select(60, 0.4),
                    select(75, 0.4), select(90, 0.4), select(105, 0.4), select(127, 0.4), select(0, 0.4)}});
    // The brakes are set while the rotors turn fast and changed again after the stop. The 3 s
    // between are about nine of the horn's deceleration time constants (0.321 s) but just over two
    // of the drum's (1.371 s), so the rotors are at different points of their fall.
    all.push_back({"fast, stop and park with both brakes",
                   {preset(127, 1.0), brakes(64, 32, 0.1), preset(64, 3.0), brakes(127, 100, 1.0)}});
    // Start-up selects slow, so the four toggles go to fast, slow, fast and slow. The short gaps,
    // down to 0.05 s, reverse the rotors before they settle.
    all.push_back({"toggled back and forth mid-transition", {toggle(0.3), toggle(0.2), toggle(0.05), toggle(1.0)}});
    // The time constants change while the rotors run fast, so the following slow-down uses the new
    // drum deceleration. The new speeds then arrive in mid-turn, and the final preset heads for
    // the new fast speed.
    all.push_back({"time constants and speeds changed while turning",
                   {preset(127, 0.5),
                    {[](void *w, bool r) {
                         (r ? ref::whirl_ctl_horn_acceleration : whirl_ctl_horn_acceleration)(w, 127);
                         (r ? ref::whirl_ctl_drum_deceleration : whirl_ctl_drum_deceleration)(w, 5);
                     },
                     0.5},
                    preset(0, 0.5),
                    {[](void *w, bool r) {
                         // Unlike the controller functions, this setter takes the real speaker
                         // type, hence the casts. The order is horn slow, horn fast, drum slow,
                         // drum fast, in rpm.
                         if (r) ref::whirl_set_speeds((ref::whirl *)w, 60.0, 600.0, 50.0, 500.0);
                         else whirl_set_speeds((whirl *)w, 60.0, 600.0, 50.0, 500.0);
                     },
                     1.0},
                    preset(127, 1.0)}});
    return all;
}

// The channels follow the argument order of whirlProcess: left, right, horn a, horn b, drum a,
// drum b.
struct Outputs {
    std::vector<float> channel[6];
};

// Runs a scenario on one implementation; the input mixes tones with noise near full scale.
template <typename W, typename Process>
Outputs render(W *w, bool is_reference, const Scenario &scenario, double rate, int block, Process process)
{
    // The input is generated anew for each step from fixed frequencies and a fixed noise seed.
    // Both implementations therefore receive identical samples although they are rendered in
    // separate calls.
    Outputs o;
    for (const Step &step : scenario.steps) {
        step.control(w, is_reference);
        const size_t count = (size_t)(step.seconds * rate);
        std::vector<float> in = velmora_test::sine(3520.0, rate, count, 0.45f);
        const std::vector<float> low = velmora_test::sine(110.0, rate, count, 0.3f);
        const std::vector<float> hiss = velmora_test::noise(count, 7, 0.2f);
        for (size_t i = 0; i < count; ++i) in[i] += low[i] + hiss[i];
        // Each step appends to the channels. The output pointers are worked out after the resize,
        // since growing a vector may move its storage.
        const size_t start = o.channel[0].size();
        for (auto &c : o.channel) c.resize(start + count);
        for (size_t at = 0; at < count; at += (size_t)block) {
            // The last block of a step may be short: 0.4 s at 48 kHz is 19200 samples, which is
            // 518 blocks of 37 and one of 34. The next step starts with a full block again.
            const int n = (int)std::min<size_t>((size_t)block, count - at);
            float *out[6];
            for (int k = 0; k < 6; ++k) out[k] = o.channel[k].data() + start + at;
            process(w, in.data() + at, out, n);
        }
    }
    return o;
}

// The parameters are the sample rate and the block size.
class WhirlReferenceTest : public ::testing::TestWithParam<std::tuple<double, int>> {};

TEST_P(WhirlReferenceTest, MatchesTheSampleBySampleImplementation)
{
    const double rate = std::get<0>(GetParam());
    const int block = std::get<1>(GetParam());
    for (const Scenario &scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        whirl *current = allocWhirl();
        ref::whirl *reference = ref::allocWhirl();
        ASSERT_NE(current, nullptr);
        ASSERT_NE(reference, nullptr);
        initWhirl(current, nullptr, rate);
        ref::initWhirl(reference, nullptr, rate);
        // Odd block sizes take the 4-lane path, even ones the 8-lane path where there is one.
        whirl_use_wide_path(current, block % 2 == 0);

        // Adapts the array of six pointers to the separate output arguments; render is a template
        // so that both speaker types can use it.
        const Outputs got = render(current, false, scenario, rate, block, [](whirl *w, const float *in, float **o, int n) {
            whirlProcess(w, in, o[0], o[1], o[2], o[3], o[4], o[5], n);
        });
        const Outputs want = render(reference, true, scenario, rate, block,
                                    [](ref::whirl *w, const float *in, float **o, int n) {
                                        ref::whirlProcess(w, in, o[0], o[1], o[2], o[3], o[4], o[5], n);
                                    });

        double worst = 0.0, loudest = 0.0;
        for (int k = 0; k < 6; ++k)
            for (size_t i = 0; i < want.channel[k].size(); ++i) {
                worst = std::max(worst, (double)std::fabs(got.channel[k][i] - want.channel[k][i]));
                loudest = std::max(loudest, (double)std::fabs(want.channel[k][i]));
            }
        // The floor of 1e-30 keeps the logarithm finite when there is no difference; the message
        // would then read -600 dBFS.
        EXPECT_EQ(worst, 0.0) << "peak difference " << 20.0 * std::log10(std::max(worst, 1e-30)) << " dBFS";
        // The peak difference can't see everything: +0 against -0 differs by zero, and std::max
        // keeps its first argument when the second is NaN. Counting unequal bit patterns catches
        // both.
        size_t differing = 0;
        for (int k = 0; k < 6; ++k)
            for (size_t i = 0; i < want.channel[k].size(); ++i)
                differing += !sameBits(got.channel[k][i], want.channel[k][i]);
        EXPECT_EQ(differing, 0u) << "samples not the same bit for bit";
        EXPECT_GT(loudest, 0.1); // the comparison was made on sound, not silence

        // Compared exactly after the last sample, because a rotor that has drifted by a tiny
        // amount might not show in the sound yet.
        whirl_state a;
        ref::whirl_state b;
        whirl_get_state(current, &a);
        ref::whirl_get_state(reference, &b);
        EXPECT_EQ(a.horn_angle, b.horn_angle);
        EXPECT_EQ(a.drum_angle, b.drum_angle);
        EXPECT_EQ(a.horn_increment, b.horn_increment);
        EXPECT_EQ(a.drum_increment, b.drum_increment);
        EXPECT_EQ(a.current_preset, b.current_preset);

        freeWhirl(current);
        ref::freeWhirl(reference);
    }
}

// 128 is what the engine passes; 1, 37 and 300 cross every internal boundary at odd places.
// (1 and 37 run the 4-lane path, 128 and 300 the 8-lane one when the processor has it.)
INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, WhirlReferenceTest,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0), ::testing::Values(1, 37, 128, 300)),
                         [](const ::testing::TestParamInfo<std::tuple<double, int>> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // rate is cut to a whole number, as in 44100Hz_37frames.
                             return std::to_string((int)std::get<0>(info.param)) + "Hz_" +
                                    std::to_string(std::get<1>(info.param)) + "frames";
                         });

// The horn's microphone angle and bypass take other paths through the processing; radii set
// before the tables are built move the taps' landing zones, a large drum until they overlap
// and the taps can no longer be written one after another.
TEST(WhirlReferenceConfigTest, MicAngleBypassAndRadiiMatchToo)
{
    struct Case {
        const char *key, *value;
        // True for the radii, which are read when initialisation builds the tables; the other keys
        // are applied to a speaker that is already initialised.
        bool before_init;
    };
    const Case cases[] = {
        {"whirl.horn.mic.angle", "60", false},
        {"whirl.bypass", "1", false},
        {"whirl.drum.radius", "45", true},
        {"whirl.horn.radius", "8", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        whirl *current = allocWhirl();
        ref::whirl *reference = ref::allocWhirl();
        config_item item{"test.cfg", 1, c.key, c.value};
        if (c.before_init) {
            // The key must be accepted by both. If both refused it, the two would run on their
            // defaults and agree without having tested the setting.
            ASSERT_EQ(whirlConfig(current, &item), 1);
            ASSERT_EQ(ref::whirlConfig(reference, &item), 1);
        }
        initWhirl(current, nullptr, 48000.0);
        ref::initWhirl(reference, nullptr, 48000.0);
        if (!c.before_init) {
            ASSERT_EQ(whirlConfig(current, &item), 1);
            ASSERT_EQ(ref::whirlConfig(reference, &item), 1);
        }
        // One second at slow and one at fast move the taps at both speeds for each setting.
        const Scenario scenario{"slow then fast", {preset(0, 1.0), preset(127, 1.0)}};
        const Outputs got = render(current, false, scenario, 48000.0, 128, [](whirl *w, const float *in, float **o, int n) {
            whirlProcess(w, in, o[0], o[1], o[2], o[3], o[4], o[5], n);
        });
        const Outputs want = render(reference, true, scenario, 48000.0, 128,
                                    [](ref::whirl *w, const float *in, float **o, int n) {
                                        ref::whirlProcess(w, in, o[0], o[1], o[2], o[3], o[4], o[5], n);
                                    });
        // Stops at the first sample that differs and names its output and position, which is where
        // the two paths part.
        for (int k = 0; k < 6; ++k)
            for (size_t i = 0; i < want.channel[k].size(); ++i)
                ASSERT_TRUE(sameBits(got.channel[k][i], want.channel[k][i])) << "output " << k << " sample " << i;
        freeWhirl(current);
        ref::freeWhirl(reference);
    }
}

} // namespace
