// Fuzz target for the manual routing reader: every record comes out in range and in order,
// and reads back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "persistence/ManualConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader makes it: invalid UTF-8 is read as Windows-1252, never kept raw.
    const juce::String text = juce::String::createStringFromData(data, (int)size);
    const auto table = ManualConfig::parse(text);
    for (const auto &r : table)
        if (r.midiChannel < 1 || r.midiChannel > 16 || r.octaveTranspose < ManualConfig::minOctaveTranspose
            || r.octaveTranspose > ManualConfig::maxOctaveTranspose || r.noteMin < 0 || r.noteMax > 127
            || r.noteMin > r.noteMax)
            abort();
    const auto again = ManualConfig::parse(ManualConfig::toText(table));
    for (size_t m = 0; m < table.size(); ++m)
        if (again[m].midiChannel != table[m].midiChannel || again[m].octaveTranspose != table[m].octaveTranspose
            || again[m].midiDevice != table[m].midiDevice || again[m].noteMin != table[m].noteMin
            || again[m].noteMax != table[m].noteMax)
            abort();
    return 0;
}
