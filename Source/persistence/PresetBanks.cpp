/*
 * Holds the presets of one manual in memory and moves them between slots and files. Bank numbers 0
 * and 1 index slots, while 2 and above select a custom bank, for which this class keeps a name but
 * no presets. Loading fills the slots and the name list; storePreset and the bank setters then
 * change memory only, and nothing they change reaches disk until savePresetBanks or
 * saveCustomBanks is called. The JSON itself is built and read by PresetJson.
 */
#include "PresetBanks.h"

#include "FactoryPresets.h"
#include "UserFiles.h"

PresetBanks::PresetBanks(ManualType manualType) : manual(manualType) {}

juce::File PresetBanks::getPresetsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("VelmoraDirty")
        .getChildFile("presets");
}

juce::File PresetBanks::getBankFile(int bank) const
{
    return getPresetsFolder().getChildFile(getManualName(manual) + "_Bank" + (bank == 0 ? "A" : "B") + ".pres");
}

juce::File PresetBanks::getCustomBanksFile() const
{
    return getPresetsFolder().getChildFile(getManualName(manual) + "_CustomBanks.json");
}

void PresetBanks::loadPresetBanks()
{
    for (int bank = 0; bank < numFixedBanks; ++bank)
    {
        juce::String text;
        // The status decides what happens: ok parses the file, missing brings in the factory bank
        // for the two upper keyboards, and any other result leaves the slots as they were.
        const auto status = UserFiles::readText(getBankFile(bank), text);
        if (status == UserFiles::ReadStatus::ok)
            PresetJson::readBankFile(text, slots[(size_t) bank]);
        else if (status == UserFiles::ReadStatus::missing && manual != ManualType::Pedal)
        {
            // A new install: the factory registrations, kept in the file the player's own will
            // replace. A file that exists is never touched here.
            slots[(size_t) bank] = FactoryPresets::bank(manual, bank);
            UserFiles::writeTextWhole(getBankFile(bank), PresetJson::bankFileText(manual, bank, slots[(size_t) bank]));
        }
    }
    loadCustomBanks();
}

void PresetBanks::loadCustomBanks()
{
    juce::String text;
    if (UserFiles::readText(getCustomBanksFile(), text) != UserFiles::ReadStatus::ok)
        return;
    if (auto names = PresetJson::readCustomBanks(text))
    {
        // Cuts names past the limit; a shorter list loses nothing, because removeRange stays
        // within the array.
        names->removeRange(maxCustomBanks, names->size());
        customBanks = *names;
    }
}

bool PresetBanks::savePresetBanks() const
{
    bool written = true;
    // The write stands before the && so that bank B is still written when bank A failed; with the
    // operands swapped, the first failure would skip the second file.
    for (int bank = 0; bank < numFixedBanks; ++bank)
        written = UserFiles::writeTextWhole(getBankFile(bank), PresetJson::bankFileText(manual, bank, slots[(size_t) bank]))
                  && written;
    return written;
}

bool PresetBanks::saveCustomBanks() const
{
    return UserFiles::writeTextWhole(getCustomBanksFile(), PresetJson::customBanksText(customBanks));
}

void PresetBanks::setBank(int bank)
{
    // The last valid number is two fixed banks plus the custom ones, less one: with three custom
    // banks it is 4, with none it is 1.
    currentBank = bank < 0 ? 0 : juce::jmin(bank, customBanks.size() + 1);
}

juce::StringArray PresetBanks::getBankNames() const
{
    juce::StringArray names { "Bank A", "Bank B" };
    names.addArray(customBanks);
    return names;
}

bool PresetBanks::addCustomBank(const juce::String& name)
{
    if (customBanks.size() >= maxCustomBanks)
        return false;
    customBanks.add(name);
    return true;
}

void PresetBanks::setCustomBanks(const juce::StringArray& names)
{
    customBanks = names;
    customBanks.removeRange(maxCustomBanks, customBanks.size());
    // A shorter list can leave the selection past its end, so it is limited again: bank 5 with one
    // name left becomes bank 2.
    setBank(currentBank);
}

PresetData PresetBanks::getPreset(int key) const { return getPreset(currentBank, key); }

PresetData PresetBanks::getPreset(int bank, int key) const
{
    if (bank < 0 || bank >= numFixedBanks || key < 1 || key > PresetJson::presetsPerBank)
        return {};
    // Keys count from 1 and slots from 0, so key 9 reads slot 8.
    return slots[(size_t) bank][(size_t) (key - 1)];
}

bool PresetBanks::storePreset(int key, const PresetData& preset) { return storePreset(currentBank, key, preset); }

bool PresetBanks::storePreset(int bank, int key, const PresetData& preset)
{
    // Custom banks are refused here too, as they have no slots to store into.
    if (bank < 0 || bank >= numFixedBanks || key < 1 || key > PresetJson::presetsPerBank)
        return false;
    slots[(size_t) bank][(size_t) (key - 1)] = preset;
    return true;
}
