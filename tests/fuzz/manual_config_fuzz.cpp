// Fuzz target for the manual routing reader: every record comes out in range and in order,
// and reads back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "persistence/ManualConfig.h"
#include "persistence/TextDecoding.h"

namespace
{
bool same(const ManualConfig::RoutingTable &a, const ManualConfig::RoutingTable &b)
{
    for (size_t m = 0; m < a.size(); ++m)
        if (a[m].midiChannel != b[m].midiChannel || a[m].octaveTranspose != b[m].octaveTranspose
            || a[m].midiDevice != b[m].midiDevice || a[m].noteMin != b[m].noteMin || a[m].noteMax != b[m].noteMax)
            return false;
    return true;
}

void checkRoundTrip(const ManualConfig::RoutingTable &table)
{
    if (!same(ManualConfig::parse(ManualConfig::toText(table)), table)) abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Most inputs are refused whole and give the defaults, whose round trip never changes:
    // checked once, here, instead of once per input.
    static const ManualConfig::RoutingTable defaults = [] {
        const auto table = ManualConfig::defaults();
        checkRoundTrip(table);
        return table;
    }();

    // As the file reader decodes it.
    const juce::String text = TextDecoding::fromBytes(data, size);
    const auto table = ManualConfig::parse(text);
    for (const auto &r : table)
        if (r.midiChannel < 1 || r.midiChannel > 16 || r.octaveTranspose < ManualConfig::minOctaveTranspose
            || r.octaveTranspose > ManualConfig::maxOctaveTranspose || r.noteMin < 0 || r.noteMax > 127
            || r.noteMin > r.noteMax)
            abort();
    if (!same(table, defaults)) checkRoundTrip(table);
    // JUCE keeps every property name in a global pool that it sweeps only every 30 s; nearly
    // every input brings new names, so without a sweep each lookup searches an ever larger pool
    // and libFuzzer, seeing more allocations than frees, runs the input again to look for a leak.
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
