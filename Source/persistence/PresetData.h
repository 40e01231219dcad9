// The preset record and its JSON: bank files, custom bank lists and bank exports, plus the
// drawbar-string parser shared with the program text reader.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

enum class ManualType
{
    Upper = 0,
    Lower = 1,
    Pedal = 2
};

// "Upper", "Lower", "Pedal", anything else "Unknown".
juce::String getManualName(ManualType manual);

struct PresetData
{
    static constexpr int numDrawbars = 9;
    static constexpr int noVibratoChange = -1;

    juce::String name;              // empty or "Empty": an unused slot
    std::array<int, numDrawbars> drawbars { 8, 8, 8, 8, 8, 8, 8, 8, 8 }; // 0 out (loudest) .. 8 in
    bool percOn = false;
    bool percSoft = false;
    bool percFast = false;
    bool perc3rd = false;
    // Selector position 0..5 (C1, V1, C2, V2, C3, V3), or noVibratoChange.
    int vibratoPosition = noVibratoChange;
    bool vibratoUpper = false;
    bool vibratoLower = false;
    int rotarySpeed = 1;            // 0 stop, 1 slow, 2 fast
    bool overdriveOn = false;       // kept and exchanged; recall leaves the overdrive alone
    float reverbMix = 0.0f;         // 0..1; 0 leaves the reverb alone

    bool isUsed() const { return name.isNotEmpty() && name != "Empty"; }
    bool operator==(const PresetData& other) const;
    bool operator!=(const PresetData& other) const { return !(*this == other); }
};

namespace PresetJson
{
constexpr int presetsPerBank = 9;
using BankSlots = std::array<PresetData, presetsPerBank>;

// Files and stored records spell the vibrato as 1..6 = V1, V2, V3, C1, C2, C3 (0 = leave it);
// the record holds the selector position. These two convert at the file's edge.
int vibratoModeToPosition(int mode);
int vibratoPositionToMode(int position);

// Removes spaces, hyphens, underscores and quotes; nine digits 0..8 are stored one by one,
// the first other character stops with false (digits before it stay stored); any other
// length changes nothing.
bool parseDrawbarString(const juce::String& text, std::array<int, PresetData::numDrawbars>& drawbars);
// "888 0000 00".
juce::String drawbarString(const std::array<int, PresetData::numDrawbars>& drawbars);

juce::var presetToJson(const PresetData& preset);
PresetData presetFromJson(const juce::var& value);

// Bank file of one manual: version, manual, bankName, nine presets.
juce::String bankFileText(ManualType manual, int bank, const BankSlots& slots);
// The first min(9, n) presets of the file's "presets" array into slots 0..; false (slots
// untouched) when the text is no object with such an array.
bool readBankFile(const juce::String& text, BankSlots& slots);

juce::String customBanksText(const juce::StringArray& names);
std::optional<juce::StringArray> readCustomBanks(const juce::String& text);

// A bank export: both keyboards' presets of one bank; a missing keyboard gives an empty list.
struct BankExport
{
    juce::String bankName; // "Bank_A", "Bank_B", "Bank_Custom"; on import default "Inconnu"
    std::optional<juce::Array<PresetData>> upperPresets, lowerPresets; // at most nine each
};
juce::String exportText(const BankExport& bank, juce::Time when);
// Null when the text is not a JSON object; "format" is not insisted on.
std::optional<BankExport> readExport(const juce::String& text);
} // namespace PresetJson
