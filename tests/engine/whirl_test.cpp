// Rotary speaker: speeds and their controllers, braking, filters, configuration,
// the lock-free hand-over of the direct setters, and what the horn does to a tone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "test_signals.h"
#include "whirl.h"

namespace {

// The expected sample counts, delays and increments below are worked out for this rate, so
// changing it means working out the literal values again.
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// Rotor speeds are held in turns per sample: 40.32 rpm is 0.672 turns per second, and divided by
// 48000 that is 0.000014.
double rpmToIncrement(double rpm) { return rpm / 60.0 / kRate; }

// Distance between two angles in turns, taken the short way round. 0.98 and 0.01 are 0.97 apart on
// the number line but 0.03 on the circle. Both angles must lie within one turn.
double turnDistance(double a, double b)
{
    double d = std::fabs(a - b);
    return d > 0.5 ? 1.0 - d : d;
}

struct Outputs {
    std::vector<float> left, right, horn_a, horn_b, drum_a, drum_b;
};

// Gives each test its own speaker. The table-driven tests also call TearDown and SetUp by hand
// between rows, so that no row inherits speeds, reports or filters from the one before.
class WhirlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = allocWhirl();
        ASSERT_NE(w, nullptr);
        initWhirl(w, nullptr, kRate);
    }
    void TearDown() override { freeWhirl(w); }

    whirl_state state() const
    {
        // Returns a snapshot taken at this moment; call it again after more audio or another
        // control.
        whirl_state s;
        whirl_get_state(w, &s);
        return s;
    }

    // Passes on the answer of whirlConfig: 1 when the setting was taken, 0 when it was not.
    int configure(const char *name, const char *value)
    {
        config_item item{"test.cfg", 1, name, value};
        return whirlConfig(w, &item);
    }

    // Processes the signal in blocks, keeping every output.
    Outputs run(const std::vector<float> &in, int block = kBlock)
    {
        Outputs o;
        // The outputs get their full size before the loop, so the pointers made from them stay
        // valid throughout.
        for (auto *v : {&o.left, &o.right, &o.horn_a, &o.horn_b, &o.drum_a, &o.drum_b}) v->assign(in.size(), 0.0f);
        for (size_t at = 0; at < in.size(); at += block) {
            // The final block is cut to what is left: 24000 samples in blocks of 100 fit exactly,
            // while 5120 in blocks of 64 + 1 end with one of 50.
            int n = (int)std::min<size_t>(block, in.size() - at);
            whirlProcess(w, in.data() + at, o.left.data() + at, o.right.data() + at, o.horn_a.data() + at,
                         o.horn_b.data() + at, o.drum_a.data() + at, o.drum_b.data() + at, n);
        }
        return o;
    }

    // The rotors turn while silence is processed, so this lets time pass for them without a
    // signal.
    void runSilence(double seconds) { run(std::vector<float>((size_t)(seconds * kRate), 0.0f)); }
    // Counts in whole blocks, for checks that need an exact elapsed time.
    void runBlocks(int count) { run(std::vector<float>((size_t)count * kBlock, 0.0f)); }

    // An entry number combines both speeds as 3 * horn + drum, with 0 for stop, 1 for slow and 2
    // for fast. Entry 5 is a slow horn with a fast drum.
    void expectTargetsOfEntry(int entry)
    {
        whirl_state s = state();
        EXPECT_DOUBLE_EQ(s.horn_target, s.speed_table[entry][0]);
        EXPECT_DOUBLE_EQ(s.drum_target, s.speed_table[entry][1]);
    }

    whirl *w = nullptr;
};

TEST_F(WhirlTest, SpeedTableFollowsTheRpmAtTheSampleRate)
{
    whirl_state s = state();
    // A fixed number beside the computed ones: 40.32 / 60 / 48000. It would expose a mistake in
    // rpmToIncrement that the loop below shares.
    EXPECT_NEAR(s.speed_table[4][0], 0.000014, 1e-15);
    const double horn[3] = {0.0, rpmToIncrement(40.32), rpmToIncrement(423.36)};
    const double drum[3] = {0.0, rpmToIncrement(36.0), rpmToIncrement(357.3)};
    for (int e = 0; e < 9; ++e) {
        SCOPED_TRACE(e);
        // Dividing the entry by 3 gives the horn speed and the remainder gives the drum speed, so
        // entry 7 is a fast horn with a slow drum.
        EXPECT_NEAR(s.speed_table[e][0], horn[e / 3], 1e-15);
        EXPECT_NEAR(s.speed_table[e][1], drum[e % 3], 1e-15);
    }
    // The presets point into the table: preset 0 is slow/slow, 1 is stop/stop and 2 is fast/fast.
    EXPECT_EQ(s.speed_presets[0], 4);
    EXPECT_EQ(s.speed_presets[1], 0);
    EXPECT_EQ(s.speed_presets[2], 8);
    // Start-up selects the slow preset and reports it as a selection only.
    EXPECT_EQ(s.current_preset, 0);
    EXPECT_EQ(s.reported_select, 64);
    EXPECT_EQ(s.reported_preset, -1);
    expectTargetsOfEntry(4);
    // Direction 1 means the rotor is speeding up; it starts from rest with the slow speed as its
    // target.
    EXPECT_EQ(s.horn_direction, 1);
    EXPECT_EQ(s.drum_direction, 1);
}

// A controller reports to the others and not to itself: the preset control updates the selection
// report, the selection control updates the preset report, and the toggle updates both. A field
// that isn't touched keeps its earlier value, such as the 64 from start-up or the 127 left by a
// preset sent first.
TEST_F(WhirlTest, SpeedControllersSelectAndReport)
{
    using Control = void (*)(void *, unsigned char);
    struct Row {
        const char *name;
        int preset_first; // "rotary.speed-preset" value sent first, -1 for none
        Control control;
        unsigned char value;
        // When horn and drum differ, the horn decides which preset counts as current. Selection 15
        // is a stopped horn with a slow drum and gives preset 1, stop; selection 80 is a slow horn
        // with a fast drum and gives preset 0, slow.
        int entry, current_preset, reported_select, reported_preset;
    };
    const Row rows[] = {
        {"preset 64 is stop", -1, whirl_ctl_speed_preset, 64, 0, 1, 0, -1},
        {"preset 0 is slow", -1, whirl_ctl_speed_preset, 0, 4, 0, 64, -1},
        {"preset 127 is fast", -1, whirl_ctl_speed_preset, 127, 8, 2, 127, -1},
        {"toggle while slow goes fast", 0, whirl_ctl_speed_toggle, 127, 8, 2, 127, 127},
        {"toggle while stopped goes slow", 64, whirl_ctl_speed_toggle, 127, 4, 0, 64, 0},
        {"toggle while fast goes slow", 127, whirl_ctl_speed_toggle, 64, 4, 0, 64, 0},
        {"toggle at 63 does nothing", 0, whirl_ctl_speed_toggle, 63, 4, 0, 64, -1},
        {"toggle at 0 does nothing", 127, whirl_ctl_speed_toggle, 0, 8, 2, 127, -1},
        {"select 127 is fast/fast", -1, whirl_ctl_speed_select, 127, 8, 2, 64, 127},
        {"select 60 is slow/slow", 127, whirl_ctl_speed_select, 60, 4, 0, 127, 0},
        {"select 15 is stop/slow", -1, whirl_ctl_speed_select, 15, 1, 1, 64, 64},
        {"select 80 is slow/fast", -1, whirl_ctl_speed_select, 80, 5, 0, 64, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts again with a new speaker, because the reports and the current preset would
        // otherwise carry over.
        TearDown();
        SetUp();
        if (row.preset_first >= 0) whirl_ctl_speed_preset(w, (unsigned char)row.preset_first);
        row.control(w, row.value);
        whirl_state s = state();
        expectTargetsOfEntry(row.entry);
        EXPECT_EQ(s.current_preset, row.current_preset);
        EXPECT_EQ(s.reported_select, row.reported_select);
        EXPECT_EQ(s.reported_preset, row.reported_preset);
    }
}

TEST_F(WhirlTest, StopPresetDeceleratesBothRotorsToRest)
{
    // Ten seconds bring the horn close to its slow speed. The drum gathers speed far more
    // gradually, hence the lower limit for it.
    runSilence(10.0);
    whirl_state moving = state();
    ASSERT_GT(moving.horn_increment, 0.9 * rpmToIncrement(40.32));
    ASSERT_GT(moving.drum_increment, 0.5 * rpmToIncrement(36.0));

    whirl_ctl_speed_preset(w, 64);
    // The direction turns negative as soon as the preset is chosen, before another sample has been
    // processed.
    EXPECT_EQ(state().horn_direction, -1);
    EXPECT_EQ(state().drum_direction, -1);
    // One time constant later a first-order fall has kept about 1/e of the speed.
    const double horn_elapsed = 120.0 * kBlock / kRate;
    // The horn's time constant of 0.321 s is 120.4 blocks of 128, so 120 whole blocks, 0.32 s, are
    // run and the expected value uses that exact time.
    runBlocks(120);
    EXPECT_NEAR(state().horn_increment / moving.horn_increment, std::exp(-horn_elapsed / 0.321), 0.03);
    const double drum_elapsed = 514.0 * kBlock / kRate;
    // 120 of the drum's 514 blocks have already passed, so 394 more complete 1.371 s. The drum is
    // compared with its speed before the stop, not with its speed at the horn check.
    runBlocks(514 - 120);
    EXPECT_NEAR(state().drum_increment / moving.drum_increment, std::exp(-drum_elapsed / 1.371), 0.03);

    runSilence(15.0);
    whirl_state rest = state();
    // An exponential fall alone wouldn't reach zero: after 15 s the drum would still have a small
    // fraction of its speed. Exact zero shows that the remainder is cut off and the rotor declared
    // at rest.
    EXPECT_EQ(rest.horn_increment, 0.0);
    EXPECT_EQ(rest.drum_increment, 0.0);
    EXPECT_EQ(rest.horn_direction, 0);
    EXPECT_EQ(rest.drum_direction, 0);
    runSilence(0.1);
    // Once at rest the angle must not creep.
    EXPECT_EQ(state().horn_angle, rest.horn_angle);
    EXPECT_EQ(state().drum_angle, rest.drum_angle);
}

TEST_F(WhirlTest, BrakeParksTheRotorAtItsAngle)
{
    struct Row {
        const char *key, *value;
        bool horn;
        // The two rotors convert the setting p differently. For the horn the angle is 1.25 - p,
        // for the drum 0.75 + p, both wrapped to one turn: 0.25 parks the horn at 1.0, which is 0,
        // and 0.1 parks the drum at 0.85.
        double park_angle;
    };
    // Both spellings, brakepos and breakpos, are keys the speaker accepts, so one rotor is tried
    // with each.
    const Row rows[] = {
        {"whirl.horn.brakepos", "0.5", true, 0.75},
        {"whirl.horn.breakpos", "0.25", true, 0.0},
        {"whirl.drum.brakepos", "0.5", false, 0.25},
        {"whirl.drum.breakpos", "0.1", false, 0.85},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        TearDown();
        SetUp();
        ASSERT_EQ(configure(row.key, row.value), 1);
        runSilence(3.0);
        whirl_ctl_speed_preset(w, 64);
        // Leaves time for the fall in speed and for the last part of the turn up to the parking
        // angle.
        runSilence(20.0);
        whirl_state s = state();
        const double angle = row.horn ? s.horn_angle : s.drum_angle;
        // The distance is taken round the circle, since a rotor parked at 0 could also sit just
        // below 1.
        EXPECT_LT(turnDistance(angle, row.park_angle), 1e-9) << angle;
        EXPECT_EQ(row.horn ? s.horn_increment : s.drum_increment, 0.0);
        runSilence(0.5);
        // The rotor has to stay exactly where it parked, not merely return near it.
        EXPECT_EQ(row.horn ? state().horn_angle : state().drum_angle, angle);
    }
}

// Turning without sound follows the rotors exactly as processing silence does: spinning up,
// a change to fast, a stop with the brake parking the horn.
TEST_F(WhirlTest, TurningWithoutSoundMovesTheRotorsAsProcessingDoes)
{
    // The brake is set the same way on both speakers. Without it the two would still agree, but
    // the parking code of whirl_turn would not be exercised.
    ASSERT_EQ(configure("whirl.horn.brakepos", "0.5"), 1);
    whirl *turned = allocWhirl();
    ASSERT_NE(turned, nullptr);
    initWhirl(turned, nullptr, kRate);
    config_item brake{"test.cfg", 1, "whirl.horn.brakepos", "0.5"};
    ASSERT_EQ(whirlConfig(turned, &brake), 1);
    const struct {
        int preset; // -1: none
        double seconds;
    } steps[] = {{-1, 3.0}, {127, 4.0}, {64, 20.0}};
    for (const auto &step : steps) {
        // Both speakers get the preset at the same point between blocks, so their transitions
        // start together.
        if (step.preset >= 0) {
            whirl_ctl_speed_preset(w, (unsigned char)step.preset);
            whirl_ctl_speed_preset(turned, (unsigned char)step.preset);
        }
        // Whole blocks on both sides: 3 s are 1125 blocks, 4 s are 1500 and 20 s are 7500.
        const int blocks = (int)(step.seconds * kRate / kBlock);
        runBlocks(blocks);
        for (int b = 0; b < blocks; ++b) whirl_turn(turned, kBlock);
        whirl_state processed = state(), silent;
        whirl_get_state(turned, &silent);
        // The speeds and angles may differ by rounding, so they are compared within small limits.
        // The angle limit is wider because an angle adds up the speed over many samples.
        EXPECT_NEAR(silent.horn_increment, processed.horn_increment, 1e-12) << "after " << step.seconds << " s";
        EXPECT_NEAR(silent.drum_increment, processed.drum_increment, 1e-12);
        EXPECT_LT(turnDistance(silent.horn_angle, processed.horn_angle), 1e-6);
        EXPECT_LT(turnDistance(silent.drum_angle, processed.drum_angle), 1e-6);
    }
    EXPECT_EQ(state().horn_increment, 0.0) << "stopped and parked";
    freeWhirl(turned);
}

// A refused request must leave the old coefficients in place, and an accepted one must change
// them. In both cases the other horn filter stays as it was.
TEST_F(WhirlTest, FilterDesignerRefusesOutOfRangeRequests)
{
    using Control = void (*)(void *, unsigned char);
    struct Row {
        const char *name;
        Control control;
        unsigned char value;
        int filter;
        bool changes;
    };
    const Row rows[] = {
        {"Q 6.0 refused", whirl_ctl_horn_filter_a_q, 127, 0, false},
        {"Q 4.7 accepted", whirl_ctl_horn_filter_a_q, 100, 0, true},
        {"gain +48 dB refused", whirl_ctl_horn_filter_b_gain, 127, 1, false},
        {"gain -48 dB refused", whirl_ctl_horn_filter_b_gain, 0, 1, false},
        {"gain +0.4 dB accepted", whirl_ctl_horn_filter_b_gain, 64, 1, true},
        {"8 kHz accepted", whirl_ctl_horn_filter_a_hz, 127, 0, true},
        {"high-pass accepted", whirl_ctl_horn_filter_b_type, 15, 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // Taken after the restart, so it holds the start-up filters and not those of the previous
        // row.
        const whirl_state before = state();
        row.control(w, row.value);
        const whirl_state after = state();
        bool same = true;
        // One changed coefficient out of five is enough to count as a new design.
        for (int k = 0; k < 5; ++k) same = same && before.horn_filter[row.filter][k] == after.horn_filter[row.filter][k];
        EXPECT_EQ(!same, row.changes);
        // With two horn filters numbered 0 and 1, 1 - filter is the one that wasn't addressed.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(before.horn_filter[1 - row.filter][k], after.horn_filter[1 - row.filter][k]);
    }
}

// The answer is 1 for a key that was taken and 0 otherwise, whether the key is unknown, belongs
// elsewhere or has a bad value. All rows go to one speaker in order, so the checks after the loop
// see the last accepted value of each key.
TEST_F(WhirlTest, ConfigurationKeysAreClaimedAndCheckedHere)
{
    struct Row {
        const char *key, *value;
        int answer;
    };
    // Refused rows sit next to accepted ones to mark the limits: filter type 8 against 9, bypass 0
    // and 1 against 2, a brake position of 1 against 1.5. The key names match in any case.
    const Row rows[] = {
        {"whirl.horn.slowrpm", "50", 1},         {"whirl.horn.fastrpm", "400", 1},
        {"whirl.drum.slowrpm", "30", 1},         {"whirl.drum.fastrpm", "300", 1},
        {"whirl.horn.acceleration", "0.2", 1},   {"whirl.horn.deceleration", "0.4", 1},
        {"whirl.drum.acceleration", "3", 1},     {"whirl.drum.deceleration", "2", 1},
        {"whirl.horn.radius", "20", 1},          {"whirl.drum.radius", "21", 1},
        {"whirl.horn.level", "0.6", 1},          {"whirl.horn.leak", "0.1", 1},
        {"whirl.mic.distance", "40", 1},         {"whirl.horn.offset.x", "1", 1},
        {"whirl.horn.offset.z", "-1", 1},        {"whirl.drum.filter.type", "8", 1},
        {"whirl.drum.filter.type", "9", 0},      {"whirl.drum.filter.q", "1.5", 1},
        {"whirl.drum.filter.hz", "800", 1},      {"whirl.drum.filter.gain", "-30", 1},
        {"whirl.horn.filter.a.type", "0", 1},    {"whirl.horn.filter.a.hz", "4000", 1},
        {"whirl.horn.filter.a.q", "2", 1},       {"whirl.horn.filter.a.gain", "-20", 1},
        {"whirl.horn.filter.b.type", "7", 1},    {"whirl.horn.filter.b.hz", "300", 1},
        {"whirl.horn.filter.b.q", "1", 1},       {"whirl.horn.filter.b.gain", "-30", 1},
        {"whirl.horn.comb.a.feedback", "0.5", 1}, {"whirl.horn.comb.a.delay", "20", 1},
        {"whirl.horn.comb.b.feedback", "0.5", 1}, {"whirl.horn.comb.b.delay", "30", 1},
        {"whirl.horn.width", "1", 1},            {"whirl.horn.width", "1", 1},
        {"whirl.drum.width", "0.5", 1},          {"whirl.speed-preset", "5", 1},
        {"whirl.speed-preset", "-4", 1},         {"whirl.bypass", "1", 1},
        {"whirl.bypass", "0", 1},                {"whirl.bypass", "2", 0},
        {"whirl.horn.mic.angle", "90", 1},       {"whirl.horn.mic.angle", "181", 0},
        {"whirl.horn.brakepos", "1", 1},         {"whirl.horn.brakepos", "1.5", 0},
        {"whirl.drum.breakpos", "0.3", 1},       {"whirl.horn.level", "loud", 0},
        {"WHIRL.HORN.LEVEL", "0.7", 1},          {"whirl.horn.nothing", "1", 0},
        {"reverb.mix", "0.5", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        EXPECT_EQ(configure(row.key, row.value), row.answer);
    }
    whirl_state s = state();
    EXPECT_EQ(s.current_preset, 2); // -4 wraps onto the fast preset
    // The time constant is kept with float precision, so it is compared with 0.2f, which differs
    // from 0.2 as a double. The 2.0 in the next check is exact in both.
    EXPECT_DOUBLE_EQ(s.horn_acceleration_s, 0.2f);
    EXPECT_DOUBLE_EQ(s.drum_deceleration_s, 2.0);
    double rpm[4];
    // The order is horn slow, horn fast, drum slow, drum fast, so index 0 is the 50 rpm set above
    // and index 3 the 300 rpm.
    whirl_get_speeds(w, rpm);
    EXPECT_DOUBLE_EQ(rpm[0], 50.0);
    EXPECT_DOUBLE_EQ(rpm[3], 300.0);
    // Speeds feed a table built at start-up: the running table is unchanged.
    EXPECT_NEAR(s.speed_table[4][0], 0.000014, 1e-15);
}

TEST_F(WhirlTest, BypassCopiesTheInputAndSilencesTheDrumOutputs)
{
    ASSERT_EQ(configure("whirl.bypass", "1"), 1);
    const auto in = velmora_test::noise(1000, 7);
    // Blocks of 100 don't match the usual 128, so the copy must honour the length it is given.
    Outputs o = run(in, 100);
    // Bypass is an exact copy, so the vectors are compared for equality and not within a
    // tolerance.
    EXPECT_EQ(o.left, in);
    EXPECT_EQ(o.right, in);
    EXPECT_EQ(o.horn_a, in);
    EXPECT_EQ(o.horn_b, in);
    EXPECT_EQ(velmora_test::peak(o.drum_a.data(), o.drum_a.size()), 0.0);
    EXPECT_EQ(velmora_test::peak(o.drum_b.data(), o.drum_b.size()), 0.0);
    // Null outputs are allowed.
    std::vector<float> left(128);
    whirlProcess(w, in.data(), left.data(), nullptr, nullptr, nullptr, nullptr, nullptr, 128);
    EXPECT_EQ(left[5], in[5]);
}

TEST_F(WhirlTest, ReflectionDelaysScaleWithTheSampleRate)
{
    // Expected delays in samples at 48 kHz, written with one decimal; the tolerance of 0.06 covers
    // that rounding.
    const double horn[WHIRL_REFLECTIONS] = {54.2, 67.2, 143.2, 136.7, 258.3, 280.1};
    const double drum_minus_horn_base[WHIRL_REFLECTIONS] = {24, 21, 26, 36, 17, 0};
    whirl_state s = state();
    for (int k = 0; k < WHIRL_REFLECTIONS; ++k) {
        SCOPED_TRACE(k);
        // The first reflection gives 24 * 48000 / 22100 + 2.8 * 48000 / 34000, about 52.1 + 4.0 =
        // 56.1 samples more for the drum. The last has a base difference of 0, so just the 4.0
        // remain there.
        EXPECT_NEAR(s.horn_reflection_samples[k], horn[k], 0.06);
        // The drum's differ by its larger radius, the same at every rate.
        EXPECT_NEAR(s.drum_reflection_samples[k] - s.horn_reflection_samples[k],
                    drum_minus_horn_base[k] * kRate / 22100.0 + 2.8 * kRate / 34000.0, 1e-3);
    }
}

// A second thread keeps writing speeds and time constants while this one processes audio and
// examines the state after each block. A block may hold old or new values, but within one call's
// group they must all come from the same write.
TEST_F(WhirlTest, DirectSettersReachTheAudioThreadWhole)
{
    // Every write derives all eight values from one number j, so a mixed block shows.
    auto speedsOf = [](int j, double out[4]) {
        out[0] = 10.0 + j;
        out[1] = 100.0 + 5.0 * j;
        out[2] = 5.0 + 0.5 * j;
        out[3] = 60.0 + 3.0 * j;
    };
    // Chosen before the writer starts, so each new table arrives while the fast preset is current
    // and its targets have to be picked from the new table.
    whirl_ctl_speed_preset(w, 127); // fast: the re-selection must keep it
    std::atomic<bool> stop{false};
    // Shared between the threads, hence atomic; it names the number behind the most recent
    // complete pair of writes.
    std::atomic<int> last_j{-1};
    std::thread writer([&] {
        for (int k = 0; !stop; ++k) {
            // Keeps j between 0 and 89, so the fast horn speed stays between 100 and 545 rpm
            // however long the writer runs.
            const int j = k % 90;
            double v[4];
            speedsOf(j, v);
            whirl_set_speeds(w, v[0], v[1], v[2], v[3]);
            // This is a separate call from the speeds, so a block can fall between the two and see
            // them with different j. For that reason the check below treats the two groups
            // independently.
            whirl_set_time_constants(w, 0.05 + 0.01 * j, 0.1 + 0.02 * j, 0.5 + 0.05 * j, 1.0 + 0.1 * j);
            // Stored after both setters, so once the thread has ended it describes values that
            // were fully written.
            last_j = j;
        }
    });
    const auto in = velmora_test::sine(440.0, kRate, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    int blocks = 0, changes = 0;
    double last = -1.0;
    // An ASSERT inside this lambda returns from the lambda and not from the test, so the loop
    // looks at HasFatalFailure after each call.
    auto checkBlock = [&](const whirl_state &s) {
        // Entry 3 is the slow horn with the drum stopped. The writer sends 10 + j rpm, a whole
        // number, which can't be mistaken for the start-up value of 40.32.
        if (std::fabs(s.speed_table[3][0] - rpmToIncrement(40.32)) > 1e-15) { // a write was taken
            // Turns the increment back into rpm and removes the offset: 35 rpm in the table gives
            // j = 25. All other speeds are then predicted from that j.
            const double j = s.speed_table[3][0] * 60.0 * kRate - 10.0;
            ASSERT_NEAR(j, std::lround(j), 1e-6) << "block " << blocks;
            double v[4];
            speedsOf((int)std::lround(j), v);
            const double horn[3] = {0.0, rpmToIncrement(v[0]), rpmToIncrement(v[1])};
            const double drum[3] = {0.0, rpmToIncrement(v[2]), rpmToIncrement(v[3])};
            for (int e = 0; e < 9; ++e) {
                ASSERT_NEAR(s.speed_table[e][0], horn[e / 3], 1e-12) << "block " << blocks;
                ASSERT_NEAR(s.speed_table[e][1], drum[e % 3], 1e-12) << "block " << blocks;
            }
            // Counts how often a new table has arrived, so the loop can't finish on blocks that
            // saw the same one throughout.
            if (s.speed_table[3][0] != last) ++changes;
            last = s.speed_table[3][0];
        }
        ASSERT_EQ(s.speed_presets[2], 8);
        ASSERT_EQ(s.current_preset, 2);
        // The targets must come from the table now in use; after a hand-over without re-selection
        // they would still hold the old fast speeds.
        ASSERT_EQ(s.horn_target, s.speed_table[8][0]);
        ASSERT_EQ(s.drum_target, s.speed_table[8][1]);
        // 0.161 s is the start-up value. The writer sends 0.05 + 0.01 * j, which passes 0.16 and
        // 0.17 but not 0.161, so a difference proves that a write arrived.
        if (std::fabs(s.horn_acceleration_s - 0.161) > 1e-12) { // time constants taken
            // Recovers j from the first constant, and the other three must fit the same number.
            const double t = (s.horn_acceleration_s - 0.05) / 0.01;
            ASSERT_NEAR(s.horn_deceleration_s, 0.1 + 0.02 * t, 1e-9);
            ASSERT_NEAR(s.drum_acceleration_s, 0.5 + 0.05 * t, 1e-9);
            ASSERT_NEAR(s.drum_deceleration_s, 1.0 + 0.1 * t, 1e-9);
        }
    };
    // Bounded: ends once enough blocks have seen fresh tables (or after a generous cap).
    while ((blocks < 2000 || changes < 20) && blocks < 2000000) {
        whirlProcess(w, in.data(), left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, kBlock);
        ++blocks;
        checkBlock(state());
        // Leaves the loop and not the test: the writer must be joined first, because destroying a
        // thread that is still joinable ends the program.
        if (HasFatalFailure()) break;
    }
    stop = true;
    // After the join last_j can't change any more, and the setters have finished their last call.
    writer.join();
    if (HasFatalFailure()) return;
    // After the writer stops, the next block takes its very last write.
    whirlProcess(w, in.data(), left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, kBlock);
    double v[4];
    speedsOf(last_j, v);
    // Entry 8 is fast/fast, so its horn column holds the second speed of the last write.
    EXPECT_NEAR(state().speed_table[8][0], rpmToIncrement(v[1]), 1e-15);
    EXPECT_NEAR(state().horn_deceleration_s, 0.1 + 0.02 * last_j, 1e-12);
    EXPECT_GE(changes, 20);
}

// First drives the speaker hard, with high speeds, short time constants and strong filters, and
// asks for finite, bounded output. Then it feeds one block of NaN and asks for normal sound again
// soon afterwards.
TEST_F(WhirlTest, StaysFiniteAtExtremeSettingsAndRecoversFromBadInput)
{
    whirl_set_speeds(w, 200.0, 900.0, 100.0, 600.0);
    whirl_set_time_constants(w, 0.05, 0.05, 0.5, 0.5);
    ASSERT_EQ(configure("whirl.horn.brakepos", "0.3"), 1);
    whirl_ctl_horn_filter_a_gain(w, 126);
    whirl_ctl_horn_filter_a_q(w, 1);
    whirl_ctl_horn_filter_b_hz(w, 127);
    // 126 and not 127, since the end of the gain range is refused and would leave the old filter
    // in place.
    whirl_ctl_horn_filter_b_gain(w, 126);
    whirl_ctl_horn_filter_b_type(w, 90); // peaking
    const auto noise = velmora_test::noise(kBlock * 40, 3, 1.0f);
    double peak = 0.0;
    for (int round = 0; round < 60; ++round) {
        // 37 and 128 have no common factor, so the 60 rounds use 60 different values and jump
        // about the speed table without settling.
        whirl_ctl_speed_select(w, (unsigned char)((round * 37) % 128));
        if (round % 7 == 0) whirl_ctl_speed_toggle(w, 127);
        // The block size grows from 64 to 123, so block ends keep falling at different places.
        Outputs o = run(noise, 64 + round);
        ASSERT_TRUE(velmora_test::allFinite(o.left.data(), o.left.size())) << round;
        ASSERT_TRUE(velmora_test::allFinite(o.right.data(), o.right.size())) << round;
        peak = std::max(peak, velmora_test::peak(o.left.data(), o.left.size()));
    }
    // A loose limit that catches runaway growth; the strong filter gains make a tight one
    // unsuitable.
    EXPECT_LT(peak, 1000.0);

    std::vector<float> bad(kBlock, NAN);
    run(bad);
    Outputs o = run(velmora_test::sine(440.0, kRate, kBlock * 20));
    // The first ten blocks, about 27 ms, are left out to give the bad samples time to leave the
    // delay lines.
    EXPECT_TRUE(velmora_test::allFinite(o.left.data() + kBlock * 10, kBlock * 10));
    EXPECT_TRUE(velmora_test::allFinite(o.right.data() + kBlock * 10, kBlock * 10));
    // Finite output alone could be silence, so some level is required as well.
    EXPECT_GT(velmora_test::rms(o.left.data() + kBlock * 10, kBlock * 10), 0.01);
}

TEST_F(WhirlTest, LeftAndRightDifferWhileRotating)
{
    Outputs o = run(velmora_test::sine(700.0, kRate, (size_t)(2 * kRate)));
    // The first second is skipped because the rotors are still gathering speed.
    const size_t from = (size_t)kRate;
    std::vector<float> diff(o.left.size() - from);
    for (size_t i = 0; i < diff.size(); ++i) diff[i] = o.left[from + i] - o.right[from + i];
    const double level = velmora_test::rms(o.left.data() + from, diff.size());
    EXPECT_GT(level, 0.05);
    EXPECT_GT(velmora_test::rms(diff.data(), diff.size()), 0.1 * level);
}

// Repetition rate of the tone's loudness envelope: the shortest lag, past the first
// fall of the autocorrelation, at which the envelope nearly matches itself again.
double envelopeRate(const std::vector<float> &signal, size_t from, size_t hop, double max_period_s)
{
    // Each envelope point is the level of one hop of samples. The signal after the start offset
    // has to be longer than max_period_s, or the largest lags would have no pairs left to compare.
    std::vector<double> env;
    for (size_t at = from; at + hop <= signal.size(); at += hop) env.push_back(velmora_test::rms(&signal[at], hop));
    double mean = 0.0;
    for (double e : env) mean += e;
    mean /= (double)env.size();
    // With the mean removed the correlation can fall below zero, which the search for the first
    // fall needs; a plain loudness curve is positive and would resemble itself at any lag.
    for (double &e : env) e -= mean;
    const double env_rate = kRate / (double)hop;
    const size_t max_lag = (size_t)(max_period_s * env_rate);
    std::vector<double> r(max_lag + 1, 0.0);
    for (size_t lag = 1; lag <= max_lag; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = 0; i + lag < env.size(); ++i) {
            xy += env[i] * env[i + lag];
            xx += env[i] * env[i];
            yy += env[i + lag] * env[i + lag];
        }
        // Divided by the energy of the two overlapping parts, so the value stays between -1 and 1
        // and long lags with fewer pairs compare fairly with short ones.
        r[lag] = xy / std::sqrt(xx * yy);
    }
    // Steps past the high values near lag 0, where the envelope matches itself simply because it
    // has hardly moved.
    size_t start = 1;
    while (start < max_lag && r[start] > 0.0) ++start;
    double best = 0.0;
    for (size_t lag = start; lag <= max_lag; ++lag) best = std::max(best, r[lag]);
    // Whole multiples of the period match about as well as the period itself. Taking the first
    // peak within 5% of the best avoids reporting half or a third of the true rate.
    for (size_t lag = start + 1; lag < max_lag; ++lag)
        if (r[lag] >= 0.95 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // Parabola through the peak for a lag finer than one hop.
            const double shift = 0.5 * (r[lag - 1] - r[lag + 1]) / (r[lag - 1] - 2.0 * r[lag] + r[lag + 1]);
            // With a hop of 48 there are 1000 envelope points per second. The slow horn's 0.672 Hz
            // is then a lag of about 1488 and the fast horn's 7.056 Hz one of 141.7, where the
            // fraction matters.
            return env_rate / ((double)lag + shift);
        }
    // No peak found; zero is far from the rates expected, so the caller's check fails.
    return 0.0;
}

TEST_F(WhirlTest, HornModulatesASteadyToneAtItsRotationRate)
{
    struct Row {
        const char *name;
        unsigned char preset;
        double hz;
    };
    // The expected rates are the horn speeds in turns per second: 40.32 / 60 = 0.672 and 423.36 /
    // 60 = 7.056.
    const Row rows[] = {{"slow", 0, 0.672}, {"fast", 127, 7.056}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        whirl_ctl_speed_preset(w, row.preset);
        // One window per cycle of the 1 kHz tone, so the envelope carries no ripple of its own.
        Outputs o = run(velmora_test::sine(1000.0, kRate, (size_t)(15 * kRate)));
        // Measured after 3 s, when the horn has settled. The 12 s that remain hold about eight
        // slow turns, well beyond the longest lag of 3 s.
        EXPECT_NEAR(envelopeRate(o.horn_a, (size_t)(3 * kRate), 48, 3.0), row.hz, row.hz * 0.01);
        EXPECT_NEAR(envelopeRate(o.horn_b, (size_t)(3 * kRate), 48, 3.0), row.hz, row.hz * 0.01);
    }
}

} // namespace

// Works like the test of the direct setters: one thread writes whole voicings without pause while
// this one processes blocks and looks for a state put together from two writes.
TEST_F(WhirlTest, VoicingReachesTheAudioThreadWhole)
{
    // Every write gives the three filters the same design and the leak half the level, all
    // from one number j: a block that mixed two writes would show unequal filters.
    auto voicingOf = [](int j) {
        // Value-initialised, so fields that aren't set below are zero and equal in all writes.
        whirl_voicing v{};
        for (int k = 0; k < 3; ++k) {
            v.filter_type[k] = 6;
            v.filter_hz[k] = 500.0 + 20.0 * j;
            v.filter_q[k] = 0.7 + 0.01 * j;
            v.filter_gain_db[k] = -12.0 + 0.2 * j;
        }
        v.horn_level = 0.2 + 0.005 * j;
        // A leak of 0.5 halves the level exactly in floating point, which allows the exact
        // comparison of leak_gain below.
        v.horn_leak = 0.5;
        return v;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> last_j{-1};
    std::thread writer([&] {
        for (int k = 0; !stop; ++k) {
            // j stays below 100, so the level reaches at most 0.695. With j = 100 it would be the
            // start-up level of 0.7, and the loop would take that write for none at all.
            const whirl_voicing v = voicingOf(k % 100);
            whirl_set_voicing(w, &v);
            last_j = k % 100;
        }
    });
    const auto in = velmora_test::sine(440.0, kRate, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    int blocks = 0, changes = 0;
    float last = -1.0f;
    while ((blocks < 2000 || changes < 20) && blocks < 2000000) {
        whirlProcess(w, in.data(), left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, kBlock);
        ++blocks;
        const whirl_state s = state();
        if (s.horn_level != 0.7f) { // a write was taken
            for (int c = 0; c < 5; ++c) {
                // The same design inputs must give the same coefficients, so the filters are
                // compared exactly. Any mixture of two values of j would show here.
                ASSERT_EQ(s.horn_filter[0][c], s.horn_filter[1][c]) << "block " << blocks;
                ASSERT_EQ(s.horn_filter[0][c], s.drum_filter[c]) << "block " << blocks;
            }
            ASSERT_EQ(s.leak_gain, s.horn_level * 0.5f) << "block " << blocks;
            if (s.horn_level != last) ++changes;
            last = s.horn_level;
        }
    }
    stop = true;
    writer.join();
    // One more block after the join, so that the last voicing written is taken before it is
    // checked.
    whirlProcess(w, in.data(), left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, kBlock);
    EXPECT_FLOAT_EQ(state().horn_level, (float)voicingOf(last_j).horn_level);
    for (float x : left) EXPECT_TRUE(std::isfinite(x));
}

// The horn combs and the microphone widths, given at build: the outputs are the plain
// speaker's with each horn microphone through its comb and each pair re-balanced.
TEST_F(WhirlTest, BuildCombsAndWidthsShapeTheMicrophones)
{
    // The first fields are what is asked for; gain and delay are what the speaker should use after
    // limiting and conversion to samples.
    struct Case {
        double feedback[2];
        int delay_ms[2];
        double horn_width, drum_width;
        float gain[2];     // the feedback in use
        unsigned delay[2]; // samples
    };
    // Delays convert at 48 samples per millisecond: 38 ms is 1824 and 10 ms is 480. A request of 0
    // ms is raised to 1 ms, 48 samples, and 500 ms is cut to 200 ms, 9600. A feedback of 1.0 or
    // -1.0 is held to 0.95 in size.
    const Case cases[] = {
        {{0.0, 0.0}, {38, 120}, 0.5, 0.5, {0.0f, 0.0f}, {1824, 5760}}, // neutral: the plain output
        {{0.5, -0.9}, {10, 3}, 0.5, 0.5, {0.5f, -0.9f}, {480, 144}},
        {{1.0, 0.0}, {200, 38}, 0.0, 1.0, {0.95f, 0.0f}, {9600, 1824}}, // limited; horn mono
        {{-1.0, 0.3}, {0, 500}, 0.25, 0.75, {-0.95f, 0.3f}, {48, 9600}}, // delays held to 1..200 ms
    };
    // Half a second is 24000 samples, more than twice the longest delay, so even the 200 ms combs
    // feed back their own output within the run.
    const auto noise = velmora_test::noise((size_t)(kRate / 2), 7, 0.5f);
    // The fixture's speaker supplies the plain signal. It starts from the same state as each
    // shaped one and gets the same noise in the same block size.
    const Outputs plain = run(noise, 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.feedback[0]);
        whirl *shaped = allocWhirl();
        ASSERT_NE(shaped, nullptr);
        // The build takes the drum width before the horn width, the reverse of the order in Case.
        whirl_build build{19.2, 22.0, {c.feedback[0], c.feedback[1]}, {c.delay_ms[0], c.delay_ms[1]},
                          c.drum_width, c.horn_width};
        // Given before initWhirl, which builds the speaker from it.
        whirl_set_build(shaped, &build);
        initWhirl(shaped, nullptr, kRate);
        // run() works on w, so the shaped speaker takes that place for one call. Swapping back
        // before the free leaves the fixture its own speaker to release.
        std::swap(w, shaped);
        const Outputs o = run(noise, 100);
        std::swap(w, shaped);
        freeWhirl(shaped);

        std::vector<float> horn[2] = {plain.horn_a, plain.horn_b}, drum[2] = {plain.drum_a, plain.drum_b};
        // Worked in place with s rising, so the sample one delay back already holds comb output.
        // That makes it a feedback comb: with 0.5 and 480 samples, an impulse returns at half size
        // after 480 samples and at a quarter after 960.
        for (int k = 0; k < 2; ++k)
            for (size_t s = c.delay[k]; s < noise.size(); ++s) horn[k][s] += c.gain[k] * horn[k][s - c.delay[k]];
        auto widen = [](std::vector<float> &a, std::vector<float> &b, double width) {
            for (size_t s = 0; s < a.size(); ++s) {
                // Scales the difference between the pair and keeps their mean. A width of 0.5
                // leaves both as they were, 0 makes them equal and 1 doubles the difference.
                const double mid = 0.5 * (a[s] + b[s]), side = 2.0 * width * 0.5 * (a[s] - b[s]);
                a[s] = (float)(mid + side);
                b[s] = (float)(mid - side);
            }
        };
        widen(horn[0], horn[1], c.horn_width);
        widen(drum[0], drum[1], c.drum_width);
        // A comb with feedback 0.95 can raise the level up to 20 times, and rounding errors grow
        // with it, so the tolerance follows the peak. The added 1 keeps it from vanishing on quiet
        // signals.
        const double scale = velmora_test::peak(horn[0].data(), horn[0].size()) + 1.0;
        for (size_t s = 0; s < noise.size(); s += 7) {
            ASSERT_NEAR(o.horn_a[s], horn[0][s], 1e-5 * scale) << s;
            ASSERT_NEAR(o.horn_b[s], horn[1][s], 1e-5 * scale) << s;
            ASSERT_NEAR(o.drum_a[s], drum[0][s], 1e-5 * scale) << s;
            ASSERT_NEAR(o.drum_b[s], drum[1][s], 1e-5 * scale) << s;
            // Left is the sum of the first horn and first drum output. It gets twice the tolerance
            // because the errors of both add up.
            ASSERT_NEAR(o.left[s], horn[0][s] + drum[0][s], 2e-5 * scale) << s;
            ASSERT_NEAR(o.right[s], horn[1][s] + drum[1][s], 2e-5 * scale) << s;
        }
        if (c.horn_width == 0.0) {
            // Without a side signal both channels are computed from the mean alone, so they must
            // agree exactly and not just within rounding.
            EXPECT_EQ(o.horn_a, o.horn_b);
        }
    }
}

// A NaN inside a feedback loop would feed itself for good, so the combs have to drop it. Delays of
// 50 and 200 ms with feedback 0.9 make sure the bad block comes round while the later tone is
// playing.
TEST_F(WhirlTest, BuildCombForgetsABadInputSample)
{
    whirl *shaped = allocWhirl();
    ASSERT_NE(shaped, nullptr);
    whirl_build build{19.2, 22.0, {0.9, 0.9}, {50, 200}, 0.5, 0.5};
    whirl_set_build(shaped, &build);
    initWhirl(shaped, nullptr, kRate);
    // Here the swap is permanent: the shaped speaker becomes the fixture's and is released by
    // TearDown, and the name shaped now holds the original one, which is freed next.
    std::swap(w, shaped);
    freeWhirl(shaped);
    // Fills the delay lines with ordinary sound before the bad block arrives.
    run(velmora_test::noise(kBlock * 10, 3, 0.5f));
    run(std::vector<float>(kBlock, NAN));
    Outputs o = run(velmora_test::sine(440.0, kRate, (size_t)kRate));
    // The first half second may still be disturbed; that is more than two passes through the
    // longer comb. The rest must be finite and, by the last check, audible.
    const size_t tail = (size_t)kRate / 2;
    EXPECT_TRUE(velmora_test::allFinite(o.left.data() + tail, tail));
    EXPECT_TRUE(velmora_test::allFinite(o.right.data() + tail, tail));
    EXPECT_GT(velmora_test::rms(o.left.data() + tail, tail), 0.01);
}
