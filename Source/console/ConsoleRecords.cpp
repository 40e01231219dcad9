/*
 * Translates between the live console state and two stored forms, a preset for one manual and a
 * snapshot of the console. Each function but drawbarChanges walks the control table, where a row's
 * preset or snapshot field selects the matching member. Capturing only reads the state. The
 * opposite direction leaves the state alone too and returns a batch, which takes effect once it is
 * passed to ConsoleState::apply; a control missing from the batch keeps its value.
 */
#include "ConsoleRecords.h"

namespace ConsoleRecords
{
namespace
{
using Controls::PresetField;
using Controls::SnapshotField;

// Rounds to the nearest integer, whereas ConsoleState::position cuts the fraction off: a stored
// 7.6 gives 8 here and 7 there.
int whole(const ConsoleState& state, ControlId id) { return juce::roundToInt(state.get(id)); }
} // namespace

// Percussion is read only for the upper manual; for another manual those members keep the defaults
// of PresetData. Vibrato, rotary speed and reverb are read whichever manual is asked for.
PresetData capturePreset(const ConsoleState& state, ManualType manual)
{
    PresetData p;
    p.name = "Custom " + getManualName(manual);
    for (const auto& row : Controls::rows())
    {
        const bool on = state.isOn(row.id);
        switch (row.presetField)
        {
            case PresetField::drawbar:
                // A row of another manual can carry the same index, and without this test it would
                // overwrite the drawbar already read.
                if (row.manual == (int) manual)
                    p.drawbars[(size_t) row.index] = whole(state, row.id);
                break;
            case PresetField::percussionOn:
                if (manual == ManualType::Upper)
                    p.percOn = on;
                break;
            case PresetField::percussionSoft:
                // The preset stores the opposite of the switch: on gives percSoft false.
                // presetChanges negates it again on the way back.
                if (manual == ManualType::Upper)
                    p.percSoft = !on;
                break;
            case PresetField::percussionFast:
                if (manual == ManualType::Upper)
                    p.percFast = on;
                break;
            case PresetField::percussionThird:
                if (manual == ManualType::Upper)
                    p.perc3rd = on;
                break;
            case PresetField::vibratoPosition: p.vibratoPosition = whole(state, row.id); break;
            case PresetField::vibratoUpper: p.vibratoUpper = on; break;
            case PresetField::vibratoLower: p.vibratoLower = on; break;
            case PresetField::rotarySpeed: p.rotarySpeed = whole(state, row.id); break;
            // The preset holds the mix as a fraction: a control value of 127 becomes 1.0 and 31.75
            // becomes 0.25.
            case PresetField::reverbMix: p.reverbMix = (float) state.get(row.id) / 127.0f; break;
            case PresetField::none: break;
        }
    }
    return p;
}

ControlBatch drawbarChanges(ManualType manual, const std::array<int, PresetData::numDrawbars>& drawbars)
{
    ControlBatch batch;
    // The manual's own drawbar count bounds the loop and must not exceed numDrawbars; array
    // entries past it are ignored. Values are limited to 0..8, so 11 becomes 8 and -1 becomes 0.
    for (int i = 0; i < Controls::drawbarCount((int) manual); ++i)
        batch.push_back({ *Controls::drawbarId((int) manual, i), (double) juce::jlimit(0, 8, drawbars[(size_t) i]) });
    return batch;
}

// Puts the drawbars first and then the other fields in table order.
ControlBatch presetChanges(ManualType manual, const PresetData& p)
{
    ControlBatch batch = drawbarChanges(manual, p.drawbars);
    const bool upper = manual == ManualType::Upper;
    for (const auto& row : Controls::rows())
    {
        const auto add = [&](double value) { batch.push_back({ row.id, value }); };
        switch (row.presetField)
        {
            case PresetField::percussionOn:
                if (upper)
                    add(p.percOn);
                break;
            case PresetField::percussionSoft:
                // With percOn false only the percussion switch itself goes into the batch, so
                // these three settings stay as the console has them.
                if (upper && p.percOn)
                    add(!p.percSoft);
                break;
            case PresetField::percussionFast:
                if (upper && p.percOn)
                    add(p.percFast);
                break;
            case PresetField::percussionThird:
                if (upper && p.percOn)
                    add(p.perc3rd);
                break;
            case PresetField::vibratoPosition:
                // A position outside 0..5, such as -1, leaves the selector alone. Without the test
                // the state would clamp it into range and move the selector.
                if (p.vibratoPosition >= 0 && p.vibratoPosition <= 5)
                    add(p.vibratoPosition);
                break;
            case PresetField::vibratoUpper:
                // capturePreset stores both vibrato switches, but a recall moves only the one that
                // belongs to the manual being recalled.
                if (upper)
                    add(p.vibratoUpper);
                break;
            case PresetField::vibratoLower:
                if (manual == ManualType::Lower)
                    add(p.vibratoLower);
                break;
            case PresetField::rotarySpeed:
                if (p.rotarySpeed >= 0 && p.rotarySpeed <= 2)
                    add(p.rotarySpeed);
                break;
            case PresetField::reverbMix:
                // Back to the control's scale without rounding: a mix of 0.5 goes out as 63.5.
                if (p.reverbMix > 0.0f)
                    add(p.reverbMix * 127.0f);
                break;
            // The drawbars are already in the batch from drawbarChanges, so their rows add nothing
            // here.
            case PresetField::drawbar:
            case PresetField::none: break;
        }
    }
    return batch;
}

ConfigurationSnapshot captureSnapshot(const ConsoleState& state)
{
    ConfigurationSnapshot s;
    ConfigurationSnapshot::Percussion percussion;
    ConfigurationSnapshot::Vibrato vibrato;
    ConfigurationSnapshot::Knobs knobs;
    for (const auto& row : Controls::rows())
    {
        const bool on = state.isOn(row.id);
        const int n = whole(state, row.id);
        switch (row.snapshotField)
        {
            // The conditional yields the chosen array element itself, so the assignment writes
            // into the snapshot. Manual 0 is upper, 1 lower and any other number pedal;
            // snapshotChanges must choose the same way.
            case SnapshotField::drawbar:
                (row.manual == 0   ? s.upperDrawbars[(size_t) row.index]
                 : row.manual == 1 ? s.lowerDrawbars[(size_t) row.index]
                                   : s.pedalDrawbars[(size_t) row.index]) = n;
                break;
            case SnapshotField::percussionOn: percussion.onOff = on; break;
            case SnapshotField::percussionVolumeNormal: percussion.volumeNormal = on; break;
            case SnapshotField::percussionDecayFast: percussion.decayFast = on; break;
            case SnapshotField::percussionThird: percussion.thirdHarmonic = on; break;
            case SnapshotField::vibratoUpper: vibrato.upper = on; break;
            case SnapshotField::vibratoLower: vibrato.lower = on; break;
            case SnapshotField::vibratoPosition: vibrato.position = n; break;
            case SnapshotField::keyclick: knobs.keyclick = n; break;
            case SnapshotField::reverb: knobs.reverb = n; break;
            case SnapshotField::expression: knobs.expression = n; break;
            case SnapshotField::rotarySpeed: s.rotarySpeed = n; break;
            case SnapshotField::none: break;
        }
    }
    // Assigning a section marks it as present, even when its values are all off or 0, so
    // snapshotChanges will then apply it.
    s.percussion = percussion;
    s.vibrato = vibrato;
    s.knobs = knobs;
    return s;
}

ControlBatch snapshotChanges(const ConfigurationSnapshot& s)
{
    ControlBatch batch;
    for (const auto& row : Controls::rows())
    {
        std::optional<double> value;
        switch (row.snapshotField)
        {
            case SnapshotField::drawbar:
            {
                const auto& v = row.manual == 0   ? s.upperDrawbars[(size_t) row.index]
                                : row.manual == 1 ? s.lowerDrawbars[(size_t) row.index]
                                                  : s.pedalDrawbars[(size_t) row.index];
                // An empty drawbar is not the same as one at 0: empty leaves the console's drawbar
                // where it is, while 0 moves it to 0.
                if (v)
                    value = *v;
                break;
            }
            // The switches become 1.0 or 0.0. Unlike a preset recall, a percussion section sets
            // all four switches even when percussion is off.
            case SnapshotField::percussionOn:
                if (s.percussion)
                    value = s.percussion->onOff;
                break;
            case SnapshotField::percussionVolumeNormal:
                if (s.percussion)
                    value = s.percussion->volumeNormal;
                break;
            case SnapshotField::percussionDecayFast:
                if (s.percussion)
                    value = s.percussion->decayFast;
                break;
            case SnapshotField::percussionThird:
                if (s.percussion)
                    value = s.percussion->thirdHarmonic;
                break;
            case SnapshotField::vibratoUpper:
                if (s.vibrato)
                    value = s.vibrato->upper;
                break;
            case SnapshotField::vibratoLower:
                if (s.vibrato)
                    value = s.vibrato->lower;
                break;
            case SnapshotField::vibratoPosition:
                if (s.vibrato)
                    value = s.vibrato->position;
                break;
            case SnapshotField::keyclick:
                if (s.knobs)
                    value = s.knobs->keyclick;
                break;
            case SnapshotField::reverb:
                if (s.knobs)
                    value = s.knobs->reverb;
                break;
            case SnapshotField::expression:
                if (s.knobs)
                    value = s.knobs->expression;
                break;
            case SnapshotField::rotarySpeed:
                if (s.rotarySpeed)
                    value = *s.rotarySpeed;
                break;
            case SnapshotField::none: break;
        }
        if (value)
            batch.push_back({ row.id, *value });
    }
    return batch;
}
} // namespace ConsoleRecords
