// Fuzz target for the MIDI learn mappings file reader: whatever it accepts holds only
// in-range bindings, one per element, and reads back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "midi/MidiLearnManager.h"
#include "persistence/TextDecoding.h"

namespace
{
void check(const juce::String &text)
{
    const auto parsed = MidiLearnManager::parseMappings(text);
    if (!parsed) return;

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
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader decodes it.
    check(TextDecoding::fromBytes(data, size));
    // JUCE keeps every attribute name in a global pool that it sweeps only every 30 s; nearly
    // every input brings new names, so without a sweep each lookup searches an ever larger pool
    // and libFuzzer, seeing more allocations than frees, runs the input again to look for a leak.
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
