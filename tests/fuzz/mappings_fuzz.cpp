// Fuzz target for the MIDI learn mappings file reader: whatever it accepts holds only
// in-range bindings, one per element, and reads back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "midi/MidiLearnManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes as the file loader turns them into text (invalid UTF-8 read as a code page).
    juce::MemoryInputStream stream(data, size, false);
    const juce::String text = stream.readEntireStreamAsString();
    const auto parsed = MidiLearnManager::parseMappings(text);
    if (!parsed) return 0;

    juce::StringArray elements;
    for (const auto &m : *parsed) {
        if (m.MidiChannel < 0 || m.MidiChannel > 15 || m.MessageType < 0 || m.MessageType > 3 || m.MidiNumber < 0
            || m.MidiNumber > 127 || elements.contains(m.ElementId))
            abort();
        elements.add(m.ElementId);
    }
    if (parsed->size() > MidiLearnManager::maxMappings) abort();

    const auto again = MidiLearnManager::parseMappings(MidiLearnManager::createMappingsXml(*parsed)->toString());
    if (!again || *again != *parsed) abort();
    return 0;
}
