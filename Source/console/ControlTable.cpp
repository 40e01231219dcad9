/*
 * Builds one constant table with a row per control, and converts control values between the
 * console's own scale and those of MIDI learn, MIDI recordings and the remote. Drawbar rows are
 * computed from a manual and an index, the others are copied from a literal list, and both land at
 * the position their identifier gives. The table is built on the first call of rows(), and the
 * lookups return pointers into it or nothing. The conversions take a row, branch on its kind and
 * hold the result within the row's range.
 */
#include "ControlTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Controls
{
namespace
{
// Recorded values of the vibrato selector's six positions, each the middle of its sixth.
constexpr int SELECTOR_RECORDED[] = { 10, 32, 53, 74, 95, 117 };
// Recorded values of the rotary switch, STOP, SLOW, FAST.
constexpr int ROTARY_RECORDED[] = { 64, 0, 127 };
// A mapped pedal's lower third is SLOW, its middle third STOP.
constexpr int ROTARY_SLOW_BELOW = 43, ROTARY_STOP_BELOW = 86;
// These are the rotary's console values and also the positions in ROTARY_RECORDED, so both must
// keep the same order.
constexpr int ROTARY_STOP = 0, ROTARY_SLOW = 1, ROTARY_FAST = 2;

constexpr const char* FOOTAGES[] = { "16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'" };
// The pedals have three drawbars; the rest of their entries are null and must not be reached.
constexpr const char* DRAWBAR_KEYS[3][9] = {
    { "upperDrawbar0", "upperDrawbar1", "upperDrawbar2", "upperDrawbar3", "upperDrawbar4", "upperDrawbar5",
      "upperDrawbar6", "upperDrawbar7", "upperDrawbar8" },
    { "lowerDrawbar0", "lowerDrawbar1", "lowerDrawbar2", "lowerDrawbar3", "lowerDrawbar4", "lowerDrawbar5",
      "lowerDrawbar6", "lowerDrawbar7", "lowerDrawbar8" },
    { "pedalDrawbar0", "pedalDrawbar1", "pedalDrawbar2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr },
};
constexpr const char* DRAWBAR_NAMES[3][9] = {
    { "Upper 16'", "Upper 5 1/3'", "Upper 8'", "Upper 4'", "Upper 2 2/3'", "Upper 2'", "Upper 1 3/5'", "Upper 1 1/3'",
      "Upper 1'" },
    { "Lower 16'", "Lower 5 1/3'", "Lower 8'", "Lower 4'", "Lower 2 2/3'", "Lower 2'", "Lower 1 3/5'", "Lower 1 1/3'",
      "Lower 1'" },
    { "Pedal 16'", "Pedal 5 1/3'", "Pedal 8'", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr },
};
constexpr int DRAWBAR_COUNTS[3] = { 9, 9, 3 };
// Only the first drawbar of each manual has an enumerator. The others are reached by adding the
// index, so lower drawbar 2 is 9 + 2 = 11. Each run of identifiers must stay unbroken and as long
// as its entry in DRAWBAR_COUNTS.
constexpr int DRAWBAR_FIRST[3] = { (int) ControlId::upperDrawbar0, (int) ControlId::lowerDrawbar0,
                                   (int) ControlId::pedalDrawbar0 };

// Checks no range: the index must be below DRAWBAR_COUNTS[manual], or the key and name come out
// null and the identifier runs into the next control's.
Row drawbarRow(int manual, int index)
{
    Row r {};
    r.id = (ControlId) (DRAWBAR_FIRST[manual] + index);
    r.key = DRAWBAR_KEYS[manual][index];
    r.learnable = true;
    r.caption = FOOTAGES[index];
    r.subCaption = "";
    r.displayName = DRAWBAR_NAMES[manual][index];
    r.kind = Kind::drawbar;
    r.minimum = 0.0;
    r.maximum = 8.0;
    r.defaultValue = 8.0; // pushed fully in
    r.route = Route::drawbar;
    r.manual = manual;
    r.index = index;
    r.panel = Panel::drawbars;
    r.slot = index;
    r.fillColour = 0;
    // The manual picks the channel and the index counts up from controller 70, so the pedals'
    // third drawbar is channel 3, controller 72.
    r.learnDefault = { manual + 1, 70 + index };
    r.recorded = { manual + 1, 70 + index };
    r.presetField = PresetField::drawbar;
    r.snapshotField = SnapshotField::drawbar;
    // All drawbars share this group and an empty parameter, so the pair cannot tell them apart and
    // findRemote() passes over them.
    r.remoteGroup = "drawbar";
    r.remoteParameter = "";
    return r;
}

// A Row without the drawbar index. OTHERS fills it by position, so moving a field here means
// moving it in every entry.
struct Other
{
    ControlId id;
    const char* key;
    bool learnable;
    const char* caption;
    const char* subCaption;
    const char* displayName;
    Kind kind;
    double minimum, maximum, defaultValue;
    Route route;
    int manual;
    Panel panel;
    int slot;
    std::uint32_t fillColour;
    // Two addresses, because they can differ: keyclick is learned on channel 1, controller 20, but
    // recorded on channel 2, controller 80.
    MidiAddress learnDefault, recorded;
    PresetField presetField;
    SnapshotField snapshotField;
    const char* remoteGroup;
    const char* remoteParameter;
};

// Every control but the drawbars, in the order of the identifiers.
const Other OTHERS[] = {
    { ControlId::percOnOff, "percOnOff", true, "Perc", "On/Off", "Percussion On/Off", Kind::toggle, 0, 1, 0,
      Route::percussionEnabled, -1, Panel::percussionTabs, 0, 0, { 1, 80 }, { 1, 80 }, PresetField::percussionOn,
      SnapshotField::percussionOn, "percussion", "on" },
    { ControlId::percVol, "percVol", true, "Vol", "N/S", "Percussion Volume", Kind::toggle, 0, 1, 0,
      Route::percussionVolume, -1, Panel::percussionTabs, 1, 0, { 1, 81 }, { 1, 81 }, PresetField::percussionSoft,
      SnapshotField::percussionVolumeNormal, "percussion", "volume" },
    { ControlId::percDecay, "percDecay", true, "Decay", "F/S", "Percussion Decay", Kind::toggle, 0, 1, 0,
      Route::percussionDecay, -1, Panel::percussionTabs, 2, 0, { 1, 82 }, { 1, 82 }, PresetField::percussionFast,
      SnapshotField::percussionDecayFast, "percussion", "decay" },
    { ControlId::percHarm, "percHarm", true, "Harm", "2/3", "Percussion Harmonic", Kind::toggle, 0, 1, 0,
      Route::percussionHarmonic, -1, Panel::percussionTabs, 3, 0, { 1, 83 }, { 1, 83 }, PresetField::percussionThird,
      SnapshotField::percussionThird, "percussion", "harmonic" },
    { ControlId::vibUpper, "vibUpper", true, "Vib", "Upper", "Vibrato Upper", Kind::toggle, 0, 1, 0,
      Route::vibratoUpper, -1, Panel::vibratoTabs, 0, 0, { 1, 30 }, { 1, 30 }, PresetField::vibratoUpper,
      SnapshotField::vibratoUpper, "vibrato", "upper" },
    { ControlId::vibLower, "vibLower", true, "Vib", "Lower", "Vibrato Lower", Kind::toggle, 0, 1, 0,
      Route::vibratoLower, -1, Panel::vibratoTabs, 1, 0, { 1, 31 }, { 1, 31 }, PresetField::vibratoLower,
      SnapshotField::vibratoLower, "vibrato", "lower" },
    { ControlId::vibratoType, "vibratoType", true, "Vib Type", "", "Vibrato Type", Kind::selector, 0, 5, 0,
      Route::vibratoType, -1, Panel::knobs, 0, 0, { 1, 92 }, { 2, 92 }, PresetField::vibratoPosition,
      SnapshotField::vibratoPosition, "vibrato", "type" },
    { ControlId::keyclick, "keyclick", true, "Keyclick", "", "Keyclick", Kind::knob, 0, 127, 64, Route::keyClick, -1,
      Panel::knobs, 1, 0, { 1, 20 }, { 2, 80 }, PresetField::none, SnapshotField::keyclick, nullptr, nullptr },
    { ControlId::reverb, "reverb", true, "Reverb", "", "Reverb", Kind::knob, 0, 127, 13, Route::reverb, -1,
      Panel::knobs, 2, 0, { 1, 91 }, { 2, 91 }, PresetField::reverbMix, SnapshotField::reverb, "effect", "reverb.mix" },
    { ControlId::expression, "expression", true, "Expression", "", "Expression", Kind::knob, 0, 127, 64,
      Route::expression, -1, Panel::knobs, 3, 0, { 1, 11 }, { 2, 11 }, PresetField::none, SnapshotField::expression,
      "volume", "expression" },
    // No default mapping and nothing recorded: the curve is a setting more than a gesture.
    { ControlId::expressionCurve, "expressionCurve", true, "Exp Curve", "", "Expression Curve", Kind::knob, 0, 127,
      63.5, Route::expression, -1, Panel::knobs, 4, 0, {}, {}, PresetField::none, SnapshotField::none, nullptr,
      nullptr },
    { ControlId::eqHigh, "eqHigh", true, "High", "", "EQ High", Kind::knob, 0, 127, 63.5, Route::eqHigh, -1,
      Panel::knobs, 5, 0xffffa500, {}, {}, PresetField::none, SnapshotField::none, nullptr, nullptr },
    { ControlId::eqMid, "eqMid", true, "Mid", "", "EQ Mid", Kind::knob, 0, 127, 63.5, Route::eqMid, -1, Panel::knobs,
      6, 0xff00ff00, {}, {}, PresetField::none, SnapshotField::none, nullptr, nullptr },
    { ControlId::eqLow, "eqLow", true, "Low", "", "EQ Low", Kind::knob, 0, 127, 63.5, Route::eqLow, -1, Panel::knobs,
      7, 0xff0000ff, {}, {}, PresetField::none, SnapshotField::none, nullptr, nullptr },
    // The harmonic knobs have no MIDI-learn identifier; their keys serve the console state file.
    { ControlId::harmUpper, "harmUpper", false, "Harm Up", "", "Harmonics Upper", Kind::knob, 0, 127, 127,
      Route::harmonicAttenuation, 0, Panel::knobs, 8, 0xffffd700, {}, {}, PresetField::none, SnapshotField::none,
      nullptr, nullptr },
    { ControlId::harmLower, "harmLower", false, "Harm Lo", "", "Harmonics Lower", Kind::knob, 0, 127, 127,
      Route::harmonicAttenuation, 1, Panel::knobs, 9, 0xffc0c0c0, {}, {}, PresetField::none, SnapshotField::none,
      nullptr, nullptr },
    { ControlId::leslie, "leslie", true, "Leslie", "", "Leslie Rotary", Kind::rotary, 0, 2, ROTARY_STOP,
      Route::rotarySpeed, -1, Panel::rotarySwitch, 0, 0, { 1, 1 }, { 1, 1 }, PresetField::rotarySpeed,
      SnapshotField::rotarySpeed, "leslie", "speed" },
};

// Has to fill every position, since one left zeroed would have a null key, which find() passes to
// strcmp. The drawbars take 0 to 20 and OTHERS takes 21 to 37, together the 38 rows of count.
std::array<Row, count> buildRows()
{
    std::array<Row, count> table {};
    for (int manual = 0; manual < numManuals; ++manual)
        for (int i = 0; i < DRAWBAR_COUNTS[manual]; ++i)
        {
            const Row r = drawbarRow(manual, i);
            table[(size_t) r.id] = r;
        }
    // The identifier decides the position, not the place in the list. The values follow the order
    // of Row's fields, with -1 as the index that Other lacks.
    for (const Other& o : OTHERS)
        table[(size_t) o.id] = Row { o.id,          o.key,           o.learnable,  o.caption,       o.subCaption,
                                     o.displayName, o.kind,          o.minimum,    o.maximum,       o.defaultValue,
                                     o.route,       o.manual,        -1,           o.panel,         o.slot,
                                     o.fillColour,  o.learnDefault,  o.recorded,   o.presetField,   o.snapshotField,
                                     o.remoteGroup, o.remoteParameter };
    return table;
}

// A NaN becomes the lower end, so later roundings, integer casts and array lookups start from a
// real number.
double clampTo(double value, double lo, double hi) { return std::isnan(value) ? lo : std::min(hi, std::max(lo, value)); }
} // namespace

const std::array<Row, count>& rows()
{
    // Built once, on first use, and the language makes that first call thread-safe. The table then
    // lives until the program ends, so references and pointers to its rows can be kept.
    static const std::array<Row, count> table = buildRows();
    return table;
}

const Row* find(const char* key)
{
    if (key == nullptr)
        return nullptr;
    for (const Row& r : rows())
        if (std::strcmp(r.key, key) == 0)
            return &r;
    return nullptr;
}

int drawbarCount(int manual) { return manual >= 0 && manual < numManuals ? DRAWBAR_COUNTS[manual] : 0; }

std::optional<ControlId> drawbarId(int manual, int index)
{
    // An unknown manual has a count of 0, so this one test rejects it before DRAWBAR_FIRST is
    // read.
    if (index < 0 || index >= drawbarCount(manual))
        return std::nullopt;
    return (ControlId) (DRAWBAR_FIRST[manual] + index);
}

double clampToRow(const Row& r, double value)
{
    const double v = clampTo(value, r.minimum, r.maximum);
    // Toggles need their own branch because rounding would turn exactly 0.5 on, while here it
    // stays off.
    return r.kind == Kind::toggle ? (v > 0.5 ? 1.0 : 0.0) : std::round(v);
}

double fromLearnedValue(const Row& r, float value01)
{
    const double v = clampTo(value01, 0.0, 1.0);
    switch (r.kind)
    {
        case Kind::drawbar: return std::round(v * 8.0);
        case Kind::toggle: return v > 0.5 ? 1.0 : 0.0;
        // Position 5 is reached only at the very top: 0.79 gives 3.95 and so 3, and 1.0 gives 5.
        case Kind::selector: return std::min(5.0, std::floor(v * 5.0));
        case Kind::knob: return std::round(v * 127.0);
        case Kind::rotary:
        {
            // Back on the 0..127 scale the thirds are 0 to 42 SLOW, 43 to 85 STOP and 86 to 127
            // FAST. The recorded values 0, 64 and 127 fall one in each.
            const long w = std::lround(v * 127.0);
            return w < ROTARY_SLOW_BELOW ? ROTARY_SLOW : (w < ROTARY_STOP_BELOW ? ROTARY_STOP : ROTARY_FAST);
        }
    }
    return r.defaultValue;
}

int toRecordedValue(const Row& r, double value)
{
    // Clamping first makes the value whole and in range, which the two array lookups below rely
    // on.
    const double v = clampToRow(r, value);
    switch (r.kind)
    {
        // Truncation is harmless to the way back: drawbar 1 gives 15.875 and is written as 15,
        // which reads as 15 / 127 x 8 = 0.94 and rounds to 1.
        case Kind::drawbar: return (int) (v / 8.0 * 127.0);
        case Kind::toggle: return v > 0.5 ? 127 : 0;
        case Kind::selector: return SELECTOR_RECORDED[(int) v];
        case Kind::knob: return (int) v;
        case Kind::rotary: return ROTARY_RECORDED[(int) v];
    }
    return 0;
}

std::optional<Decoded> fromRecorded(int channel, int controller, int value0to127)
{
    const int value = std::clamp(value0to127, 0, 127);
    for (const Row& r : rows())
    {
        // Rows without an address are skipped first, otherwise a call with channel 0 and
        // controller 0 would match them. If two rows had the same address, the one with the lower
        // identifier would win.
        if (!r.recorded.exists() || r.recorded.channel != channel || r.recorded.controller != controller)
            continue;
        // The learned decoding would not return the recorded position: 117, written for position
        // 5, is 117 / 127 x 5 = 4.6 and would become 4.
        if (r.kind == Kind::selector)
        {
            // The nearest of the six recorded values.
            int best = 0;
            // The strict comparison keeps the lower position on a tie: 21 lies 11 away from both
            // 10 and 32 and gives position 0.
            for (int p = 1; p < 6; ++p)
                if (std::abs(SELECTOR_RECORDED[p] - value) < std::abs(SELECTOR_RECORDED[best] - value))
                    best = p;
            return Decoded { r.id, (double) best };
        }
        return Decoded { r.id, fromLearnedValue(r, (float) value / 127.0f) };
    }
    return std::nullopt;
}

const Row* findRemote(const char* group, const char* parameter)
{
    if (group == nullptr || parameter == nullptr)
        return nullptr;
    // The parameter is compared only once the group is known to be set, so a row with a group must
    // also have a parameter, if only an empty one.
    for (const Row& r : rows())
        if (r.kind != Kind::drawbar && r.remoteGroup != nullptr && std::strcmp(r.remoteGroup, group) == 0
            && std::strcmp(r.remoteParameter, parameter) == 0)
            return &r;
    return nullptr;
}

double fromRemoteValue(const Row& r, double value)
{
    // A NaN gives the row's default here, not its minimum as in clampToRow(), so a drawbar goes to
    // 8 and not to 0. The default is rounded too, 63.5 becoming 64.
    if (std::isnan(value))
        return clampToRow(r, r.defaultValue);
    switch (r.kind)
    {
        case Kind::toggle: return value != 0.0 ? 1.0 : 0.0;
        // Only exact 0 and 1 are STOP and SLOW, so 0.5 or a negative number also means FAST.
        case Kind::rotary: return value == 0.0 ? ROTARY_STOP : (value == 1.0 ? ROTARY_SLOW : ROTARY_FAST);
        // The phone's faders read 0..1; the knob takes the whole step below.
        case Kind::knob: return clampToRow(r, std::trunc(clampTo(value, 0.0, 1.0) * 127.0));
        case Kind::drawbar:
        // The fraction is dropped before the clamp, so 2.9 selects position 2 and 9 ends at the
        // row's maximum.
        case Kind::selector: return clampToRow(r, std::trunc(value));
    }
    return clampToRow(r, r.defaultValue);
}

double toRemoteValue(const Row& r, double value)
{
    const double v = clampToRow(r, value);
    // Only knobs are scaled, 127 becoming 1.0; the other kinds send their console value unchanged.
    return r.kind == Kind::knob ? v / 127.0 : v;
}
} // namespace Controls
