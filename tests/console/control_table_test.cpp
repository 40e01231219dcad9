// The control table's encodings, each checked against the others: what the recorder writes
// plays back as the same console value, a mapped controller sending it means the same, and no
// two controls share a recorded controller.
#include "console/ControlTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "midi/MidiLearnManager.h"

namespace
{
// Console values worth a round trip, per kind.
std::vector<double> valuesOf(const Controls::Row& row)
{
    switch (row.kind)
    {
        case Controls::Kind::drawbar: return { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
        case Controls::Kind::toggle: return { 0, 1 };
        case Controls::Kind::selector: return { 0, 1, 2, 3, 4, 5 };
        case Controls::Kind::knob: return { 0, 1, 13, 63, 64, 100, 126, 127 };
        case Controls::Kind::rotary: return { 0, 1, 2 };
    }
    return {};
}

TEST(ControlTableTest, EveryRecordedChangePlaysBackAsItself)
{
    int recordedRows = 0;
    for (const auto& row : Controls::rows())
    {
        if (!row.recorded.exists())
            continue;
        ++recordedRows;
        for (const double v : valuesOf(row))
        {
            SCOPED_TRACE(juce::String(row.key) + " = " + juce::String(v));
            const int recorded = Controls::toRecordedValue(row, v);
            ASSERT_GE(recorded, 0);
            ASSERT_LE(recorded, 127);
            const auto back = Controls::fromRecorded(row.recorded.channel, row.recorded.controller, recorded);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->id, row.id);
            EXPECT_EQ(back->value, v);
        }
    }
    // Drawbars, tabs, selector, key click, reverb, expression and the rotary switch.
    EXPECT_EQ(recordedRows, 21 + 6 + 1 + 3 + 1);
    EXPECT_FALSE(Controls::fromRecorded(16, 70, 0).has_value());
}

// A controller bound by MIDI learn (its default mapping) that sends what the recorder wrote
// moves the control to the recorded value; the selector's learn decoding takes a sixth of
// the travel per position from the bottom, so it is sent the value that starts each position.
TEST(ControlTableTest, AMappedControllerReadsTheConsoleValueBack)
{
    MidiLearnManager learn;
    learn.resetToDefaults();
    std::vector<std::pair<juce::String, float>> received;
    learn.onMappedValue = [&](const MidiLearnManager::MidiMapping& m, float v) { received.push_back({ m.ElementId, v }); };
    for (const auto& row : Controls::rows())
    {
        if (!row.learnDefault.exists())
            continue;
        for (const double v : valuesOf(row))
        {
            SCOPED_TRACE(juce::String(row.key) + " = " + juce::String(v));
            const int sent = row.kind == Controls::Kind::selector ? ((int) v * 127 + 4) / 5 : Controls::toRecordedValue(row, v);
            received.clear();
            learn.handleMidiMessage(
                juce::MidiMessage::controllerEvent(row.learnDefault.channel, row.learnDefault.controller, sent));
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].first, row.key);
            EXPECT_EQ(Controls::fromLearnedValue(row, received[0].second), v);
        }
    }
}

TEST(ControlTableTest, IdentifiersAndRecordedControllersAreEachOnce)
{
    std::set<std::string> keys;
    std::set<std::pair<int, int>> recorded;
    for (size_t i = 0; i < Controls::rows().size(); ++i)
    {
        const auto& row = Controls::rows()[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ((size_t) row.id, i);
        EXPECT_TRUE(keys.insert(row.key).second);
        EXPECT_EQ(Controls::find(row.key), &row);
        EXPECT_EQ(Controls::clampToRow(row, row.defaultValue), std::round(row.defaultValue));
        if (row.recorded.exists())
            EXPECT_TRUE(recorded.insert({ row.recorded.channel, row.recorded.controller }).second);
    }
    // The identifiers saved mapping files hold.
    for (const char* saved : { "upperDrawbar0", "lowerDrawbar8", "pedalDrawbar2", "percOnOff", "percVol", "percDecay",
                               "percHarm", "vibUpper", "vibLower", "vibratoType", "keyclick", "reverb", "expression",
                               "expressionCurve", "eqHigh", "eqMid", "eqLow", "leslie" })
        EXPECT_NE(Controls::find(saved), nullptr) << saved;
    EXPECT_EQ(Controls::find("pedalDrawbar3"), nullptr);
    EXPECT_EQ(Controls::find("upperdrawbar0"), nullptr);
}

TEST(ControlTableTest, ValuesAreHeldInTheirRange)
{
    const auto& drawbar = Controls::row(ControlId::upperDrawbar0);
    const auto& knob = Controls::row(ControlId::eqHigh);
    const auto& tab = Controls::row(ControlId::percOnOff);
    const auto& rotary = Controls::row(ControlId::leslie);
    const struct
    {
        const Controls::Row* row;
        double in, out;
    } cases[] = {
        { &drawbar, 9, 8 },   { &drawbar, -3, 0 },        { &drawbar, 3.4, 3 }, { &drawbar, std::nan(""), 0 },
        { &knob, 63.5, 64 }, { &knob, 200, 127 },        { &tab, 0.7, 1 },     { &tab, 0.5, 0 },
        { &rotary, 5, 2 },   { &rotary, -1, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Controls::clampToRow(*c.row, c.in), c.out) << c.row->key << " " << c.in;
    // Learned values beyond 0..1 are held at the ends, never wrapped.
    EXPECT_EQ(Controls::fromLearnedValue(drawbar, 9.0f / 8.0f), 8);
    EXPECT_EQ(Controls::fromLearnedValue(drawbar, -3.0f), 0);
    EXPECT_EQ(Controls::fromLearnedValue(Controls::row(ControlId::vibratoType), 1.0f), 5);
}
} // namespace
