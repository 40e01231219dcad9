// Fuzz target for the custom bank list reader: what it accepts reads back identically.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "persistence/PresetData.h"
#include "persistence/TextDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader decodes it.
    const juce::String text = TextDecoding::fromBytes(data, size);
    const auto names = PresetJson::readCustomBanks(text);
    if (!names) return 0;
    const auto again = PresetJson::readCustomBanks(PresetJson::customBanksText(*names));
    if (!again || *again != *names) abort();
    return 0;
}
