// Fuzz target for the settings file reader: whatever a document holds, the settings it yields
// have an audio format the application can open.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "SettingsManager.h"
#include "TextDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader decodes it.
    const AppSettings settings = SettingsManager::parseSettings(TextDecoding::fromBytes(data, size));
    if (!settings.isValid() || settings.midiInputIds.size() != settings.midiInputNames.size()) abort();
    for (const int id : settings.midiInputIds)
        if (id < 0) abort();
    return 0;
}
