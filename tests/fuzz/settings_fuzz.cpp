// Fuzz target for the settings file reader: whatever a document holds, the settings it yields
// have an audio format the application can open.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "SettingsManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes as loadFileAsString sees them: UTF-8, or UTF-16 behind a byte order mark.
    juce::MemoryInputStream stream(data, size, false);
    const AppSettings settings = SettingsManager::parseSettings(stream.readEntireStreamAsString());
    if (!settings.isValid() || settings.midiInputIds.size() != settings.midiInputNames.size()) abort();
    for (const int id : settings.midiInputIds)
        if (id < 0) abort();
    return 0;
}
