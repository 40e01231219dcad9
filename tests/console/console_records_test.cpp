// Presets and snapshots against the console's state, as tables: what a recall changes, and
// that a capture recalled on a fresh console gives the same capture back.
#include "console/ConsoleRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace
{
// Turns presets and snapshots into batches of control changes and checks which controls a batch
// names and with what values. Two small helpers reduce a batch to a set of ids or look up one
// value. The round trip test plays a registration into a console state, captures it, applies the
// resulting changes to a fresh state and compares the two. The last test shows that a snapshot
// with few sections filled in changes nothing else.
std::set<ControlId> idsOf(const ControlBatch& batch)
{
    std::set<ControlId> ids;
    for (const auto& c : batch)
        ids.insert(c.id);
    return ids;
}

// Gives the value of the first match. The -1 for a missing control equals none of the values the
// tests expect, so a change that was left out fails the comparison.
double valueIn(const ControlBatch& batch, ControlId id)
{
    for (const auto& c : batch)
        if (c.id == id)
            return c.value;
    return -1;
}

TEST(ConsoleRecordsTest, WhatAPresetRecallChanges)
{
    // edit alters a default preset before the recall. A control listed in neither set is not
    // checked, so a case names only what it is about.
    struct Case
    {
        const char* name;
        ManualType manual;
        std::function<void(PresetData&)> edit;
        std::set<ControlId> present, absent;
    };
    // With percussion off, its three other tabs are left as the player set them. The lower manual
    // has percOn set as well, to show that the flag is ignored there. The first case finds the
    // rotary control in a default preset's changes, so its absence in the last is due to the 7
    // alone.
    const Case cases[] = {
        { "upper, percussion off: only the on tab", ManualType::Upper, [](PresetData&) {},
          { ControlId::upperDrawbar0, ControlId::percOnOff, ControlId::vibUpper, ControlId::leslie },
          { ControlId::percVol, ControlId::percDecay, ControlId::percHarm, ControlId::vibLower, ControlId::lowerDrawbar0,
            ControlId::reverb, ControlId::vibratoType } },
        { "upper, percussion on: all four tabs", ManualType::Upper, [](PresetData& p) { p.percOn = true; },
          { ControlId::percOnOff, ControlId::percVol, ControlId::percDecay, ControlId::percHarm }, {} },
        { "lower: its drawbars and vibrato, no percussion", ManualType::Lower,
          [](PresetData& p) { p.percOn = true; p.vibratoPosition = 4; p.reverbMix = 0.5f; },
          { ControlId::lowerDrawbar0, ControlId::vibLower, ControlId::vibratoType, ControlId::reverb },
          { ControlId::upperDrawbar0, ControlId::percOnOff, ControlId::vibUpper } },
        { "rotary speed out of range is left alone", ManualType::Upper, [](PresetData& p) { p.rotarySpeed = 7; }, {},
          { ControlId::leslie } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new preset for each case, so that one edit does not leak into the next.
        PresetData p;
        p.name = "Test";
        c.edit(p);
        const auto ids = idsOf(ConsoleRecords::presetChanges(c.manual, p));
        for (auto id : c.present)
            EXPECT_EQ(ids.count(id), 1u) << Controls::row(id).key;
        for (auto id : c.absent)
            EXPECT_EQ(ids.count(id), 0u) << Controls::row(id).key;
    }

    // The tab's sense is the reverse of the flag: percSoft true gives percVol 0. The mix of 0.5
    // scales to 63.5 and is not rounded to a whole step.
    PresetData soft;
    soft.percOn = true;
    soft.percSoft = true;
    soft.reverbMix = 0.5f;
    const auto batch = ConsoleRecords::presetChanges(ManualType::Upper, soft);
    EXPECT_EQ(valueIn(batch, ControlId::percVol), 0.0); // soft: the NORMAL tab off
    EXPECT_EQ(valueIn(batch, ControlId::reverb), 0.5 * 127.0);
}

TEST(ConsoleRecordsTest, CapturedRegistrationsComeBackOnAFreshConsole)
{
    ConsoleState played;
    // Drawbars count from 0, so drawbarId(0, 8) is the ninth of the upper manual; it comes back as
    // upperDrawbars[8] in the snapshot below. keyclick and the pedal drawbar are there for the
    // snapshot checks.
    played.apply({ { ControlId::upperDrawbar0, 0 }, { *Controls::drawbarId(0, 8), 3 }, { ControlId::lowerDrawbar0, 5 },
                   { ControlId::percOnOff, 1 }, { ControlId::percVol, 0 }, { ControlId::percDecay, 1 },
                   { ControlId::percHarm, 1 }, { ControlId::vibUpper, 1 }, { ControlId::vibratoType, 5 },
                   { ControlId::leslie, 2 }, { ControlId::reverb, 64 }, { ControlId::keyclick, 20 },
                   { ControlId::expression, 100 }, { ControlId::pedalDrawbar0, 2 } },
                 Origin::mouse);
    for (const ManualType manual : { ManualType::Upper, ManualType::Lower })
    {
        SCOPED_TRACE(getManualName(manual));
        const PresetData captured = ConsoleRecords::capturePreset(played, manual);
        EXPECT_EQ(captured.name, "Custom " + getManualName(manual));
        ConsoleState fresh;
        // Only the changes carry over; fresh knows nothing else of the played console.
        fresh.apply(ConsoleRecords::presetChanges(manual, captured), Origin::preset);
        // Recalled again from the fresh console, it changes the same controls to the same values.
        const auto again = ConsoleRecords::presetChanges(manual, ConsoleRecords::capturePreset(fresh, manual));
        const auto first = ConsoleRecords::presetChanges(manual, captured);
        // Fatal, because the loop indexes both batches by the same position.
        ASSERT_EQ(again.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i)
        {
            EXPECT_EQ(again[i].id, first[i].id);
            EXPECT_EQ(again[i].value, first[i].value) << Controls::row(first[i].id).key;
            // Checked only for controls in the batch: a preset covers one manual, so the rest of
            // the fresh console may well differ from the played one.
            EXPECT_EQ(fresh.get(first[i].id), played.get(first[i].id)) << Controls::row(first[i].id).key;
        }
    }

    const ConfigurationSnapshot snapshot = ConsoleRecords::captureSnapshot(played);
    EXPECT_EQ(snapshot.upperDrawbars[8], 3);
    EXPECT_EQ(snapshot.pedalDrawbars[0], 2);
    // The knobs are an optional section, which must be present before it is dereferenced.
    ASSERT_TRUE(snapshot.knobs.has_value());
    EXPECT_EQ(snapshot.knobs->keyclick, 20);
    ConsoleState fresh;
    fresh.apply(ConsoleRecords::snapshotChanges(snapshot), Origin::snapshot);
    // Walks the control table, so a new control with a snapshot field is checked without a change
    // here. Those marked none have no place in a snapshot and are skipped.
    for (const auto& row : Controls::rows())
        if (row.snapshotField != Controls::SnapshotField::none)
            EXPECT_EQ(fresh.get(row.id), played.get(row.id)) << row.key;
}

TEST(ConsoleRecordsTest, APartialSnapshotChangesOnlyItsSections)
{
    ConfigurationSnapshot s;
    s.rotarySpeed = 2;
    s.upperDrawbars[4] = 1;
    // The false for the lower manual is a value and not a gap: vibLower must be among the changes.
    // The section gives three ids, the rotary speed and the drawbar one each, and the exact
    // comparison rules out a sixth.
    s.vibrato = ConfigurationSnapshot::Vibrato { true, false, 3 };
    const auto ids = idsOf(ConsoleRecords::snapshotChanges(s));
    EXPECT_EQ(ids, (std::set<ControlId> { ControlId::leslie, *Controls::drawbarId(0, 4), ControlId::vibUpper,
                                          ControlId::vibLower, ControlId::vibratoType }));
}
} // namespace
