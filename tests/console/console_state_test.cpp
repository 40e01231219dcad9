// The console's state: one notification per change with its origin, values held in range,
// the expression pedal's link to the EQ bands, and settings changes.
#include "console/ConsoleState.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Drives a ConsoleState through its setters and checks both the values it then holds and the
// notifications it sends. A listener copies each change into a vector, so origin, settings and
// changed controls can be read after the call has returned. The changes pile up within a test: an
// index or expected size depends on the calls before it. Google Test builds a new fixture for each
// test, which starts again with a fresh state and an empty history.
struct Heard : ConsoleState::Listener
{
    std::vector<ConsoleState::Change> changes;
    void consoleStateChanged(const ConsoleState::Change& c) override { changes.push_back(c); }
};

class ConsoleStateTest : public ::testing::Test
{
protected:
    void SetUp() override { state.addListener(&heard); }
    // Members are destroyed in reverse order, heard before state, so the listener is taken off the
    // list while both still exist.
    void TearDown() override { state.removeListener(&heard); }

    ConsoleState state;
    Heard heard;
};

TEST_F(ConsoleStateTest, StartsAtTheTablesDefaults)
{
    // The expected value goes through clampToRow because the state holds defaults rounded and in
    // range, not as the table spells them. The literals below pin a few values independently of
    // the table.
    for (const auto& row : Controls::rows())
        EXPECT_EQ(state.get(row.id), Controls::clampToRow(row, row.defaultValue)) << row.key;
    EXPECT_EQ(state.get(ControlId::upperDrawbar0), 8.0); // pushed in
    EXPECT_EQ(state.get(ControlId::reverb), 13.0);
    EXPECT_EQ(state.position(ControlId::leslie), 0); // STOP
    EXPECT_TRUE(state.getRotor() == RotorSettings::defaults());
    EXPECT_FALSE(state.getAmp().enabled);
    EXPECT_FALSE(state.isRotaryProgramChangeMode());
}

TEST_F(ConsoleStateTest, ABatchIsOneNotificationOfWhatChanged)
{
    state.apply({ { ControlId::upperDrawbar0, 0 }, { ControlId::percOnOff, 1 }, { ControlId::reverb, 13 } }, Origin::preset);
    ASSERT_EQ(heard.changes.size(), 1u);
    const auto& c = heard.changes[0];
    EXPECT_EQ(c.origin, Origin::preset);
    EXPECT_TRUE(c.has(ControlId::upperDrawbar0));
    EXPECT_TRUE(c.has(ControlId::percOnOff));
    EXPECT_FALSE(c.has(ControlId::reverb)); // it was 13 already
    EXPECT_EQ(c.controls.count(), 2u);

    // Nothing new: nobody hears of it.
    state.set(ControlId::upperDrawbar0, 0, Origin::mouse);
    // A toggle rounds its input, so 0.9 becomes 1, the value percOnOff already has.
    state.set(ControlId::percOnOff, 0.9, Origin::remote); // still on
    EXPECT_EQ(heard.changes.size(), 1u);

    // Held at 8, where it already was: no change either.
    state.set(ControlId::lowerDrawbar0, 12, Origin::midiLearn);
    EXPECT_EQ(state.get(ControlId::lowerDrawbar0), 8.0);
    EXPECT_EQ(heard.changes.size(), 1u);
    // Held at 0, which differs from the 8 before it, so this one is notified.
    state.set(ControlId::lowerDrawbar0, -2, Origin::midiLearn);
    ASSERT_EQ(heard.changes.size(), 2u);
    EXPECT_EQ(heard.changes[1].origin, Origin::midiLearn);
    EXPECT_EQ(state.get(ControlId::lowerDrawbar0), 0.0);
}

TEST_F(ConsoleStateTest, ThePedalSweepsTheLinkedBandsInTheSameChange)
{
    ExpressionLink link;
    link.trebleOn = true;
    link.trebleMin = 2.0f;
    link.trebleMax = 8.0f;
    state.setExpressionLink(link, Origin::dialog);
    ASSERT_EQ(heard.changes.size(), 1u);
    EXPECT_EQ(heard.changes[0].settings, ConsoleState::linkSetting);

    state.set(ControlId::expression, 127, Origin::midiLearn);
    ASSERT_EQ(heard.changes.size(), 2u);
    EXPECT_TRUE(heard.changes[1].has(ControlId::eqHigh));
    EXPECT_FALSE(heard.changes[1].has(ControlId::eqMid)); // its link is off
    // Full pedal gives the link's maximum on the knob's 0..127 scale: 8 / 10 * 127 = 101.6,
    // rounded to 102. Pedal at 0 gives the minimum: 25.4, rounded to 25.
    EXPECT_EQ(state.get(ControlId::eqHigh), std::round(8.0 / 10.0 * 127.0));
    state.set(ControlId::expression, 0, Origin::mouse);
    EXPECT_EQ(state.get(ControlId::eqHigh), std::round(2.0 / 10.0 * 127.0));

    // A restored state keeps its bands as they were saved.
    state.apply({ { ControlId::expression, 127 }, { ControlId::eqHigh, 30 } }, Origin::restore);
    // With any sweep applied, pedal 127 would have put this band at 102.
    EXPECT_EQ(state.get(ControlId::eqHigh), 30.0);
}

TEST_F(ConsoleStateTest, SettingsChangeOnceAndARecordRestoresInOneChange)
{
    auto rotor = RotorSettings::defaults();
    rotor.hornFastRpm = 500.0;
    state.setRotor(rotor, Origin::dialog);
    // Equal to the settings already held, so it adds no second change.
    state.setRotor(rotor, Origin::dialog);
    ASSERT_EQ(heard.changes.size(), 1u);
    EXPECT_EQ(heard.changes[0].settings, ConsoleState::rotorSetting);

    StateRecord record;
    record.controls = { { ControlId::reverb, 90 } };
    AmpSettings amp;
    amp.enabled = true;
    record.amp = amp;
    // Emptied so that the indices below count from the restore.
    heard.changes.clear();
    state.restore(record, Origin::restore);
    ASSERT_EQ(heard.changes.size(), 2u); // the amp, then the controls
    EXPECT_EQ(heard.changes[0].settings, ConsoleState::ampSetting);
    EXPECT_TRUE(heard.changes[1].has(ControlId::reverb));
    EXPECT_EQ(heard.changes[1].origin, Origin::restore);
    EXPECT_EQ(state.getRotor().hornFastRpm, 500.0); // not in the record: kept
}

TEST_F(ConsoleStateTest, TheExpressionLevelFollowsItsCurve)
{
    state.apply({ { ControlId::expression, 127 }, { ControlId::expressionCurve, 0 } }, Origin::mouse);
    // Both ends of the travel are compared exactly, without a float tolerance.
    EXPECT_EQ(state.expressionLevel(), 1.0f);
    EXPECT_FLOAT_EQ(state.expressionCurveConstant(), -1.5f);
    state.set(ControlId::expression, 0, Origin::mouse);
    EXPECT_EQ(state.expressionLevel(), 0.0f);
}
} // namespace
