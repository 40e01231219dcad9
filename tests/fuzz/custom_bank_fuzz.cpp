// Fuzz target for the custom bank list reader: what it accepts reads back identically.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "persistence/PresetData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader makes it: invalid UTF-8 is read as Windows-1252, never kept raw.
    const juce::String text = juce::String::createStringFromData(data, (int)size);
    const auto names = PresetJson::readCustomBanks(text);
    if (!names) return 0;
    const auto again = PresetJson::readCustomBanks(PresetJson::customBanksText(*names));
    if (!again || *again != *names) abort();
    return 0;
}
