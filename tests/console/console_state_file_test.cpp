// The console state file: what is saved comes back, what is damaged or foreign is refused or
// held in range, and the saver writes once changes settle and when it ends.
#include "console/ConsoleStateFile.h"
#include "console/ConsoleStateSaver.h"

#include <gtest/gtest.h>

#include "message_loop.h"
#include "temporary_home.h"

namespace
{
using velmora_test::waitFor;

// Saves and restores the console state, first as text in memory and then through a file. The first
// test sends a changed state through toText, parse and restore and compares controls, rotor,
// amplifier and expression link. The second feeds damaged text and values out of range. The third
// follows the saver, which watches a state, waits for changes to settle, writes the file, and
// writes once more on destruction if something is still waiting.
TEST(ConsoleStateFileTest, WhatIsSavedComesBack)
{
    ConsoleState played;
    played.apply({ { ControlId::upperDrawbar0, 0 }, { ControlId::percOnOff, 1 }, { ControlId::vibratoType, 4 },
                   { ControlId::harmLower, 30 }, { ControlId::leslie, 2 }, { ControlId::eqLow, 90 } },
                 Origin::mouse);
    // Starts from the defaults and moves one value, so the comparison covers both a changed field
    // and untouched ones.
    auto rotor = RotorSettings::defaults();
    rotor.drumSlowRpm = 50.0;
    played.setRotor(rotor, Origin::dialog);
    AmpSettings amp;
    amp.enabled = true;
    amp.cabinet = 3;
    amp.treble = 7.5f;
    played.setAmp(amp, Origin::dialog);
    ExpressionLink link;
    link.middleOn = true;
    link.middleMax = 9.0f;
    played.setExpressionLink(link, Origin::dialog);

    const auto record = ConsoleStateFile::parse(ConsoleStateFile::toText(played));
    ASSERT_TRUE(record.has_value());
    // Restored into a new state, so that no value can match merely because it was already there.
    ConsoleState restored;
    restored.restore(*record, Origin::restore);
    // Goes through the whole control table, including controls that were not played: those must
    // come back at their defaults.
    for (const auto& row : Controls::rows())
        EXPECT_EQ(restored.get(row.id), played.get(row.id)) << row.key;
    EXPECT_TRUE(restored.getRotor() == played.getRotor());
    EXPECT_TRUE(restored.getAmp() == played.getAmp());
    EXPECT_TRUE(restored.getExpressionLink() == played.getExpressionLink());
}

TEST(ConsoleStateFileTest, DamagedOrForeignTextIsRefusedOrHeldInRange)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool accepted;
        // Counts the controls that survive parsing; it is looked at only when the text is
        // accepted.
        size_t controls;
    };
    // A bad attribute costs only itself. Of the six in the last case only lowerDrawbar0 counts:
    // one name is unknown, one value is a word, and "inf", "nan" and "1e400", too large for a
    // double, are not finite.
    const Case cases[] = {
        { "not XML", "drawbars all out", false, 0 },
        { "another document", "<VelmoraConfiguration/>", false, 0 },
        { "cut short", "<VelmoraConsoleState><Controls upperDrawbar0=\"3\"", false, 0 },
        { "empty state", "<VelmoraConsoleState/>", true, 0 },
        { "unknown names and non-numbers skipped",
          "<VelmoraConsoleState><Controls nothing=\"1\" reverb=\"lots\" upperDrawbar0=\"inf\" keyclick=\"nan\" "
          "expression=\"1e400\" lowerDrawbar0=\"2\"/></VelmoraConsoleState>",
          true, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto record = ConsoleStateFile::parse(c.text);
        // Fatal, so that a wrongly refused text does not go on to the next check.
        ASSERT_EQ(record.has_value(), c.accepted);
        if (record)
            EXPECT_EQ(record->controls.size(), c.controls);
    }

    // Numbers outside their range are pulled to the nearest end and the record is still accepted.
    // A drawbar at 12 ends at 8, -4 at 0, 300 at 127, 5000 rpm at 900 and cabinet 9 at 4.
    const auto held = ConsoleStateFile::parse(
        "<VelmoraConsoleState><Controls upperDrawbar0=\"12\" leslie=\"-4\" reverb=\"300\"/>"
        "<Rotor hornFastRpm=\"5000\" drumAcceleration=\"0\"/><Amp enabled=\"1\" cabinet=\"9\" gain=\"-2\"/>"
        "<ExpressionLink trebleOn=\"1\" trebleMax=\"40\"/></VelmoraConsoleState>");
    ASSERT_TRUE(held.has_value());
    ConsoleState state;
    state.restore(*held, Origin::restore);
    EXPECT_EQ(state.get(ControlId::upperDrawbar0), 8.0);
    EXPECT_EQ(state.get(ControlId::leslie), 0.0);
    EXPECT_EQ(state.get(ControlId::reverb), 127.0);
    EXPECT_EQ(state.getRotor().hornFastRpm, 900.0);
    EXPECT_EQ(state.getRotor().drumAccelerationS, 0.5);
    // Not in the text, so the default stays although the same element sets other fields.
    EXPECT_EQ(state.getRotor().hornSlowRpm, RotorSettings::defaults().hornSlowRpm);
    EXPECT_TRUE(state.getAmp().enabled);
    EXPECT_EQ(state.getAmp().cabinet, 4);
    EXPECT_EQ(state.getAmp().gain, 0.0f);
    EXPECT_EQ(state.getExpressionLink().trebleMax, 10.0f);
}

TEST(ConsoleStateFileTest, TheSaverWritesWhenChangesSettleAndAtItsEnd)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::TemporaryHome home("console_state_home");
    const juce::File file = ConsoleStateFile::defaultFile();
    // Declared outside the block, so that it outlives the saver that watches it.
    ConsoleState state;
    {
        ConsoleStateSaver saver(state, file);
        state.restore({ { { ControlId::reverb, 100 } }, {}, {}, {} }, Origin::restore);
        EXPECT_FALSE(saver.isPending()); // what was restored is on disk already
        // The message loop does not run between these changes, so fifty of them leave one pending
        // write and no file yet.
        for (int v = 0; v < 50; ++v)
            state.set(ControlId::expression, v, Origin::midiLearn);
        EXPECT_TRUE(saver.isPending());
        EXPECT_FALSE(file.exists());
        // The time is an upper bound for slow machines; the wait ends as soon as the file is
        // there.
        EXPECT_TRUE(waitFor([&] { return file.existsAsFile(); }, ConsoleStateSaver::settleMs + 3000));
        EXPECT_FALSE(saver.isPending());
        // No message loop runs after this change, so only the saver's destructor can write it.
        // Without that write the file would still hold 49, the last value of the loop.
        state.set(ControlId::expression, 120, Origin::mouse);
    } // the end writes what waited
    const auto record = ConsoleStateFile::load(file);
    ASSERT_TRUE(record.has_value());
    ConsoleState back;
    back.restore(*record, Origin::restore);
    EXPECT_EQ(back.get(ControlId::expression), 120.0);
    // The restored value did not set off a write of its own, yet it is in the file: a write stores
    // the whole state, not just what changed.
    EXPECT_EQ(back.get(ControlId::reverb), 100.0);
    EXPECT_TRUE(file.loadFileAsString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    // A file far larger than any state is not read.
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString(" ", 100000) + ConsoleStateFile::toText(state)));
    EXPECT_FALSE(ConsoleStateFile::load(file).has_value());
}
} // namespace
