// Registrations read from the program text file (third_party/pgm/default.pgm) into three
// default lists, "Upper Default", "Lower Default" and "Pedal Default". Message thread.
#pragma once

#include "PresetData.h"

class ProgramLibrary
{
public:
    static constexpr int slotsPerList = 12;

    ProgramLibrary();

    static juce::String listName(ManualType manual); // "Upper Default", ...
    // Next to the executable first, then below the working directory; File() when neither.
    static juce::File findProgramFile();

    // Reads the entries meant for this manual's list; false when the file is missing or too large.
    bool readFile(const juce::File& file, ManualType manual);
    // Returns how many entries were stored.
    int readText(const juce::String& text, ManualType manual);

    // Slot 0..11 of a list; a default record outside.
    PresetData getPreset(ManualType manual, int slot) const;

    // One entry's text between the braces (or the whole entry) to a record.
    static PresetData parseEntry(const juce::String& entry, int programNumber);
    // The list slot of a program number, or -1.
    static int slotFor(ManualType manual, int programNumber);

private:
    std::array<std::array<PresetData, slotsPerList>, 3> lists;
};
