/*
 * Holds the built-in registrations for the upper and lower manuals as a compact table and expands
 * one bank of it into preset records on request. bank picks the rows by manual and bank index,
 * then converts each row field by field; the drawbar digits are turned round, and the single
 * vibrato switch goes to the manual the row belongs to. The table is constant and each call fills
 * a new set of slots.
 */
#include "FactoryPresets.h"

namespace FactoryPresets
{
namespace
{
// Selector positions and rotor speeds as the preset record holds them.
enum Vibrato
{
    // These numbers go into vibratoPosition unconverted, so they must keep the record's numbering.
    C1 = 0,
    V1 = 1,
    C2 = 2,
    V2 = 3,
    C3 = 4,
    V3 = 5,
    NONE = PresetData::noVibratoChange
};
// Copied straight into rotarySpeed, so the order stop, slow, fast is part of the data and not just
// a set of labels.
enum Rotor
{
    STOP = 0,
    SLOW = 1,
    FAST = 2
};

// Table rows fill these fields by position. Four neighbouring bools would accept a swapped order
// without a compile error, so fields and rows have to change together.
struct Registration
{
    const char* name;
    // One digit per drawbar, read by index in bank, so a string must be at least as long as the
    // record's drawbar array.
    const char* loudness; // nine digits as a player reads them: 8 = drawbar pulled fully out
    bool percussion, soft, fast, third;
    int vibrato;
    // Applies to the row's own manual only. A row can name a vibrato position and still have this
    // off, as Rock Drive does with C3.
    bool vibratoOn;
    int rotor;
    float reverb; // 0 leaves the reverb as it is
};

// [manual][bank][key - 1]
const Registration REGISTRATIONS[2][2][PresetJson::presetsPerBank] = {
    { // Upper
      { { "Jazz Trio", "888000000", true, false, true, true, C3, true, SLOW, 0.0f },
        { "Gospel Full", "888800008", false, false, false, false, C3, true, FAST, 0.0f },
        { "Ballad Flutes", "008400000", false, false, false, false, C3, true, SLOW, 0.12f },
        { "Full Organ", "888888888", false, false, false, false, C3, true, FAST, 0.0f },
        { "Blues Lead", "888600000", true, false, true, false, V2, true, SLOW, 0.0f },
        { "Clarinet", "008080800", false, false, false, false, V1, true, SLOW, 0.0f },
        { "Flute 8'", "008000000", false, false, false, false, C1, false, SLOW, 0.0f },
        { "Strings", "004555432", false, false, false, false, C2, true, SLOW, 0.2f },
        { "Rock Drive", "888800000", false, false, false, false, C3, false, FAST, 0.0f } },
      { { "Percussive Jazz", "800000000", true, false, true, true, C3, false, SLOW, 0.0f },
        { "Soul Comping", "838000000", true, true, true, false, C3, true, SLOW, 0.0f },
        { "Bright Lead", "800000888", false, false, false, false, C3, true, FAST, 0.0f },
        { "Theatre", "808808008", false, false, false, false, V3, true, SLOW, 0.25f },
        { "Chapel", "467400000", false, false, false, false, C1, false, STOP, 0.3f },
        { "Reed", "008888000", false, false, false, false, V2, true, SLOW, 0.0f },
        { "Piccolo", "000080080", true, false, true, false, C2, true, SLOW, 0.0f },
        { "Bass Foundation", "880000000", false, false, false, false, C3, false, STOP, 0.0f },
        { "Shout Chorus", "888888888", true, false, true, true, C3, true, FAST, 0.0f } } },
    { // Lower
      { { "Jazz Comping", "008000000", false, false, false, false, C3, true, SLOW, 0.0f },
        { "Gospel Pad", "838000000", false, false, false, false, C3, true, SLOW, 0.0f },
        { "Soft Strings", "004442200", false, false, false, false, C3, true, SLOW, 0.12f },
        { "Full Chords", "888800000", false, false, false, false, C3, true, FAST, 0.0f },
        { "Blues Backing", "808000000", false, false, false, false, C3, true, SLOW, 0.0f },
        { "Mellow Flutes", "006400000", false, false, false, false, C2, true, SLOW, 0.0f },
        { "Horn Section", "007865432", false, false, false, false, V1, false, SLOW, 0.0f },
        { "Hollow Fifths", "080800000", false, false, false, false, C1, false, SLOW, 0.0f },
        { "Rock Chords", "888000000", false, false, false, false, C3, false, FAST, 0.0f } },
      { { "Warm Accompaniment", "005320000", false, false, false, false, C3, true, SLOW, 0.0f },
        { "Organ Bass Chords", "880000000", false, false, false, false, C3, false, STOP, 0.0f },
        { "Celeste", "004400000", false, false, false, false, V3, true, SLOW, 0.25f },
        { "Full Swell", "888888888", false, false, false, false, C3, true, FAST, 0.0f },
        { "Soul Pad", "868000000", false, false, false, false, C3, true, SLOW, 0.0f },
        { "Oboe", "006654300", false, false, false, false, V2, true, SLOW, 0.0f },
        { "Chapel Soft", "454200000", false, false, false, false, C1, false, STOP, 0.3f },
        { "Tibia", "008000400", false, false, false, false, V3, true, SLOW, 0.0f },
        { "Bright Comping", "008000888", false, false, false, false, C3, true, SLOW, 0.0f } } },
};
} // namespace

PresetJson::BankSlots bank(ManualType manual, int bankIndex)
{
    PresetJson::BankSlots slots;
    // The pedal has no rows in the table, and only bank indexes 0 and 1 exist. Anything else
    // returns the slots as constructed, before the table is indexed.
    if (manual == ManualType::Pedal || bankIndex < 0 || bankIndex > 1)
        return slots;
    // The manual's enum value is the first index, so Upper must be 0 and Lower 1 to match the
    // order of the table.
    const auto& registrations = REGISTRATIONS[(int) manual][bankIndex];
    for (size_t i = 0; i < slots.size(); ++i)
    {
        // Row i fills slot i, so the first row of a bank belongs to key 1. The loop runs over the
        // slots, whose number must not exceed presetsPerBank.
        const Registration& r = registrations[i];
        PresetData& p = slots[i];
        p.name = r.name;
        // The record counts how far each drawbar is pushed in.
        for (size_t d = 0; d < p.drawbars.size(); ++d)
            p.drawbars[d] = 8 - (r.loudness[d] - '0');
        // From the subtraction above, digit 8 is stored as 0, 4 as 4 and 0 as 8, so "008400000"
        // becomes 8, 8, 0, 4, 8, 8, 8, 8, 8. The remaining fields are copied as they stand.
        p.percOn = r.percussion;
        p.percSoft = r.soft;
        p.percFast = r.fast;
        p.perc3rd = r.third;
        p.vibratoPosition = r.vibrato;
        // At most one of the two switches is set: a row of the upper manual leaves vibratoLower
        // false, and the other way round.
        p.vibratoUpper = manual == ManualType::Upper && r.vibratoOn;
        p.vibratoLower = manual == ManualType::Lower && r.vibratoOn;
        p.rotarySpeed = r.rotor;
        p.reverbMix = r.reverb;
    }
    return slots;
}
} // namespace FactoryPresets
