/*
 * Turns preset records into JSON text and back, for bank files, custom bank lists and exports.
 * Records pass through presetToJson and presetFromJson one at a time, with presetArray and
 * readPresetArray handling lists of them, so a change to the record's format belongs in that pair.
 * Reading is lenient inside a record, where a bad member falls back to a fixed value, but strict
 * about the outer shape, where a wrong one is reported as false or null. The functions keep no
 * state and touch no files.
 */
#include "PresetData.h"

#include <cmath>

#include "UserFiles.h"

juce::String getManualName(ManualType manual)
{
    switch (manual)
    {
        case ManualType::Upper: return "Upper";
        case ManualType::Lower: return "Lower";
        case ManualType::Pedal: return "Pedal";
    }
    return "Unknown";
}

// Compares each field of the record, the name and the exact reverb value included. A new field has
// to be added here as well, or two records that differ in it would count as equal.
bool PresetData::operator==(const PresetData& other) const
{
    return name == other.name && drawbars == other.drawbars && percOn == other.percOn && percSoft == other.percSoft
           && percFast == other.percFast && perc3rd == other.perc3rd && vibratoPosition == other.vibratoPosition
           && vibratoUpper == other.vibratoUpper && vibratoLower == other.vibratoLower
           && rotarySpeed == other.rotarySpeed && overdriveOn == other.overdriveOn && reverbMix == other.reverbMix;
}

namespace PresetJson
{
namespace
{
// Mode 1..6 (V1, V2, V3, C1, C2, C3) to the selector position of the same label.
constexpr int POSITION_OF_MODE[7] = { PresetData::noVibratoChange, 1, 3, 5, 0, 2, 4 };

juce::Array<juce::var> presetArray(const juce::Array<PresetData>& presets)
{
    juce::Array<juce::var> list;
    for (const auto& p : presets)
        list.add(presetToJson(p));
    return list;
}

juce::Array<PresetData> readPresetArray(const juce::var& value)
{
    // A value that is no array gives an empty list, and entries past the ninth are dropped. An
    // entry that is no object still adds a default record, so the ones after it keep their
    // positions.
    juce::Array<PresetData> presets;
    if (const auto* list = value.getArray())
        for (int i = 0; i < juce::jmin(presetsPerBank, list->size()); ++i)
            presets.add(presetFromJson(list->getReference(i)));
    return presets;
}

// The second argument puts the JSON on a single line, and 15 is the maximum number of decimal
// places.
juce::String oneLine(const juce::var& value) { return juce::JSON::toString(value, true, 15); }
} // namespace

int vibratoModeToPosition(int mode)
{
    // The range test guards the table index; mode 0 and anything outside 1..6 mean no change.
    return mode >= 1 && mode <= 6 ? POSITION_OF_MODE[mode] : PresetData::noVibratoChange;
}

int vibratoPositionToMode(int position)
{
    // Searches the table backwards, so both directions share one mapping: position 0 is found at
    // mode 4 (C1) and position 3 at mode 2 (V2). The search starts at 1, so noVibratoChange
    // matches nothing and gives 0.
    for (int mode = 1; mode <= 6; ++mode)
        if (POSITION_OF_MODE[mode] == position)
            return mode;
    return 0;
}

bool parseDrawbarString(const juce::String& text, std::array<int, PresetData::numDrawbars>& drawbars)
{
    // Separators go first, so the length test counts digits alone: "88-8000-000" becomes
    // "888000000".
    const juce::String digits = text.removeCharacters(" -_\"");
    if (digits.length() != PresetData::numDrawbars)
        return false;
    for (int i = 0; i < PresetData::numDrawbars; ++i)
    {
        const juce::juce_wchar c = digits[i];
        // Digits are stored as they are checked: "888900000" returns false at the 9 with the first
        // three drawbars already replaced. A caller that must keep the old setting has to parse
        // into a copy.
        if (c < '0' || c > '8')
            return false;
        drawbars[(size_t) i] = (int) (c - '0');
    }
    return true;
}

juce::String drawbarString(const std::array<int, PresetData::numDrawbars>& drawbars)
{
    juce::String text;
    for (int i = 0; i < PresetData::numDrawbars; ++i)
    {
        // Spaces before the fourth and eighth digit give groups of three, four and two;
        // parseDrawbarString removes them again.
        if (i == 3 || i == 7)
            text << ' ';
        // Limiting keeps each value to one character, so 12 is written as 8 and the text still has
        // the nine digits the parser insists on.
        text << juce::jlimit(0, 8, drawbars[(size_t) i]);
    }
    return text;
}

juce::var presetToJson(const PresetData& preset)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("name", preset.name);
    object->setProperty("drawbars", drawbarString(preset.drawbars));
    object->setProperty("percOn", preset.percOn);
    object->setProperty("percSoft", preset.percSoft);
    object->setProperty("percFast", preset.percFast);
    object->setProperty("perc3rd", preset.perc3rd);
    // Written as a mode, not as the position held in the record; presetFromJson converts it back.
    object->setProperty("vibratoMode", vibratoPositionToMode(preset.vibratoPosition));
    object->setProperty("vibratoUpper", preset.vibratoUpper);
    object->setProperty("vibratoLower", preset.vibratoLower);
    object->setProperty("rotarySpeed", preset.rotarySpeed);
    object->setProperty("overdriveOn", preset.overdriveOn);
    object->setProperty("reverbMix", preset.reverbMix);
    return juce::var(object);
}

PresetData presetFromJson(const juce::var& value)
{
    PresetData preset;
    // Anything but an object gives an untouched default record, whose empty name marks an unused
    // slot.
    if (!UserFiles::isJsonObject(value))
        return preset;
    // A missing switch falls back to 0 and so reads as off.
    auto flag = [&value](const char* key) { return UserFiles::toIntInRange(value[key], 0, 0, 1) != 0; };
    const juce::var name = value["name"];
    preset.name = name.isString() ? name.toString().substring(0, 256) : juce::String();
    const juce::var drawbars = value["drawbars"];
    // Without a drawbar text, or with one of the wrong length, the drawbars keep their default of
    // 8 each.
    if (drawbars.isString())
        parseDrawbarString(drawbars.toString(), preset.drawbars);
    preset.percOn = flag("percOn");
    preset.percSoft = flag("percSoft");
    preset.percFast = flag("percFast");
    preset.perc3rd = flag("perc3rd");
    // Stored as mode 1..6 (V1..V3, C1..C3), held as the selector position.
    preset.vibratoPosition = vibratoModeToPosition(UserFiles::toIntInRange(value["vibratoMode"], 0, 0, 6));
    preset.vibratoUpper = flag("vibratoUpper");
    preset.vibratoLower = flag("vibratoLower");
    // A missing speed reads as stop; values outside 0..2 are kept and change nothing on recall.
    preset.rotarySpeed = UserFiles::toIntInRange(value["rotarySpeed"], 0, -1, 3);
    preset.overdriveOn = flag("overdriveOn");
    const juce::var mix = value["reverbMix"];
    const double m = mix.isDouble() || mix.isInt() || mix.isInt64() ? (double) mix : 0.0;
    // The finite test has to come before the limiting: NaN fails both comparisons in jlimit and
    // would come through unchanged. A mix of 1.7 is stored as 1.0, and one that is not finite as
    // 0.
    preset.reverbMix = std::isfinite(m) ? (float) juce::jlimit(0.0, 1.0, m) : 0.0f;
    return preset;
}

juce::String bankFileText(ManualType manual, int bank, const BankSlots& slots)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("version", "1.0");
    object->setProperty("manual", getManualName(manual));
    object->setProperty("bankName", bank == 0 ? "Bank A" : "Bank B");
    // The array is a copy of the slots, so building the text leaves the bank as it was.
    object->setProperty("presets", presetArray(juce::Array<PresetData>(slots.data(), (int) slots.size())));
    return oneLine(juce::var(object));
}

bool readBankFile(const juce::String& text, BankSlots& slots)
{
    const juce::var root = UserFiles::parseJson(text);
    if (!UserFiles::isJsonObject(root) || !root["presets"].isArray())
        return false;
    // Replaces as many slots as the file has presets: with four in the file, slots 0 to 3 change
    // and 4 to 8 keep what they held.
    const auto presets = readPresetArray(root["presets"]);
    for (int i = 0; i < presets.size(); ++i)
        slots[(size_t) i] = presets[i];
    return true;
}

juce::String customBanksText(const juce::StringArray& names)
{
    juce::Array<juce::var> list;
    for (const auto& n : names)
        list.add(n);
    auto* object = new juce::DynamicObject();
    object->setProperty("banks", list);
    return oneLine(juce::var(object));
}

std::optional<juce::StringArray> readCustomBanks(const juce::String& text)
{
    const juce::var root = UserFiles::parseJson(text);
    // Null is kept apart from an empty list: PresetBanks keeps its names on null, while an empty
    // "banks" array clears them.
    if (!UserFiles::isJsonObject(root) || !root["banks"].isArray())
        return std::nullopt;
    juce::StringArray names;
    // An object or array would convert to its memory address, a different name on every
    // reading; it is taken as its JSON text instead, so a list reads back as it was written.
    for (const auto& v : *root["banks"].getArray())
        names.add(v.isObject() || v.isArray() ? oneLine(v) : v.toString());
    return names;
}

// A keyboard without presets is written as an empty array, so on reading back it is a present but
// empty list, no longer null.
juce::String exportText(const BankExport& bank, juce::Time when)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("version", "1.0");
    object->setProperty("format", "VelmoraPresetBank");
    object->setProperty("bankName", bank.bankName);
    // Date and time with seconds on a 12-hour clock, as text; readExport does not read it.
    object->setProperty("exportDate", when.toString(true, true, true, false));
    object->setProperty("upperPresets", presetArray(bank.upperPresets.value_or(juce::Array<PresetData>())));
    object->setProperty("lowerPresets", presetArray(bank.lowerPresets.value_or(juce::Array<PresetData>())));
    return oneLine(juce::var(object));
}

std::optional<BankExport> readExport(const juce::String& text)
{
    const juce::var root = UserFiles::parseJson(text);
    if (!UserFiles::isJsonObject(root))
        return std::nullopt;
    BankExport bank;
    bank.bankName = root.hasProperty("bankName") ? root["bankName"].toString() : juce::String("Inconnu");
    // Each list is set when its array is there and otherwise stays null, so the caller can tell a
    // keyboard the file leaves out from one it lists as empty.
    if (root["upperPresets"].isArray())
        bank.upperPresets = readPresetArray(root["upperPresets"]);
    if (root["lowerPresets"].isArray())
        bank.lowerPresets = readPresetArray(root["lowerPresets"]);
    return bank;
}
} // namespace PresetJson
