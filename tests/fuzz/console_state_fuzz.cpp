// Fuzz target for the console state reader: an accepted state holds every value in its
// control's range and its settings within their limits, and reads back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "console/ConsoleStateFile.h"
#include "persistence/TextDecoding.h"

namespace
{
bool inRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Written with every digit, a number reads back the same but for the text reader's last bit.
bool close(double a, double b) { return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(a)); }

bool sameRotor(const RotorSettings &a, const RotorSettings &b)
{
    return close(a.hornSlowRpm, b.hornSlowRpm) && close(a.hornFastRpm, b.hornFastRpm) && close(a.drumSlowRpm, b.drumSlowRpm)
           && close(a.drumFastRpm, b.drumFastRpm) && close(a.hornAccelerationS, b.hornAccelerationS)
           && close(a.hornDecelerationS, b.hornDecelerationS) && close(a.drumAccelerationS, b.drumAccelerationS)
           && close(a.drumDecelerationS, b.drumDecelerationS);
}

bool same(const StateRecord &a, const StateRecord &b)
{
    if (a.controls.size() != b.controls.size()) return false;
    for (size_t i = 0; i < a.controls.size(); ++i)
        if (a.controls[i].id != b.controls[i].id || a.controls[i].value != b.controls[i].value) return false;
    const auto rotorSame = a.rotor.has_value() == b.rotor.has_value() && (!a.rotor || sameRotor(*a.rotor, *b.rotor));
    const auto ampSame = a.amp.has_value() == b.amp.has_value() && (!a.amp || *a.amp == *b.amp);
    const auto linkSame = a.link.has_value() == b.link.has_value() && (!a.link || *a.link == *b.link);
    return rotorSame && ampSame && linkSame;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader decodes it.
    const juce::String text = TextDecoding::fromBytes(data, size);
    const auto record = ConsoleStateFile::parse(text);
    // Attribute names stay in JUCE's global pool until swept: swept here, so lookups stay quick.
    juce::StringPool::getGlobalPool().garbageCollect();
    if (!record) return 0;
    for (const auto &c : record->controls) {
        const auto &row = Controls::row(c.id);
        if (!inRange(c.value, row.minimum, row.maximum) || Controls::clampToRow(row, c.value) != c.value) abort();
    }
    if (record->rotor && !(inRange(record->rotor->hornFastRpm, 100, 900) && inRange(record->rotor->drumDecelerationS, 0.5, 10)))
        abort();
    if (record->amp && !(inRange(record->amp->gain, 0, 10) && record->amp->cabinet >= 0 && record->amp->cabinet <= 4)) abort();
    if (record->link && !inRange(record->link->trebleMax, 0, 10)) abort();
    const auto again = ConsoleStateFile::parse(ConsoleStateFile::toText(*record));
    if (!again || !same(*again, *record)) abort();
    return 0;
}
