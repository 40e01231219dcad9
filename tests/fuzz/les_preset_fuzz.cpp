// Fuzz target for the rotary preset reader: any text is taken or refused without a fault, a
// taken preset holds every value within its limits, and it reads back the same once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "persistence/LesliePreset.h"
#include "persistence/TextDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const juce::String text = TextDecoding::fromBytes(data, size);
    LesliePreset preset;
    if (!preset.fromJson(text)) return 0;
    for (const auto &r : Rotary::rows()) {
        const double v = preset.get(r.id);
        if (!(v >= r.minimum - 1e-6 && v <= r.maximum + 1e-6)) abort();
    }
    LesliePreset again;
    if (!again.fromJson(preset.toJson()) || again.values != preset.values || again.name != preset.name) abort();
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
