// The presets of one preset keyboard: banks A and B of nine presets, the names of the custom
// banks, and their files under <user application data>/VelmoraDirty/presets. Message thread.
#pragma once

#include "PresetData.h"

class PresetBanks
{
public:
    static constexpr int numFixedBanks = 2;
    // Bank ids 1..99 of the selector are banks; 100 and above are its commands.
    static constexpr int maxCustomBanks = 97;

    explicit PresetBanks(ManualType manual);

    static juce::File getPresetsFolder();
    juce::File getBankFile(int bank) const;       // bank 0 = A, 1 = B
    juce::File getCustomBanksFile() const;

    ManualType getManual() const { return manual; }

    // Reads both bank files and the custom bank list; a malformed file leaves empty slots, a
    // missing bank file is written with the factory registrations. Nothing is reported.
    void loadPresetBanks();
    void loadCustomBanks();
    // Writes both bank files whole; false when either write failed.
    bool savePresetBanks() const;
    bool saveCustomBanks() const;

    // Negative gives A; at most the last custom bank.
    void setBank(int bank);
    int getCurrentBank() const { return currentBank; }
    bool isCustomBankSelected() const { return currentBank >= numFixedBanks; }
    juce::StringArray getBankNames() const;
    const juce::StringArray& getCustomBanks() const { return customBanks; }
    // False when the list is full.
    bool addCustomBank(const juce::String& name);
    void setCustomBanks(const juce::StringArray& names);

    // Key 1..9 of the current bank; a custom bank's keys read as default records.
    PresetData getPreset(int key) const;
    // Key 1..9 of bank 0 or 1 (anything else: default records).
    PresetData getPreset(int bank, int key) const;
    // Stores into the current bank; false (nothing stored) for a custom bank or a bad key.
    bool storePreset(int key, const PresetData& preset);
    bool storePreset(int bank, int key, const PresetData& preset);
    const PresetJson::BankSlots& getSlots(int bank) const { return slots[(size_t) juce::jlimit(0, 1, bank)]; }

private:
    ManualType manual;
    std::array<PresetJson::BankSlots, numFixedBanks> slots;
    int currentBank = 0;
    juce::StringArray customBanks;
};
