// Fuzz target for velmora-render's MIDI-file reading path: whatever the reader accepts is a
// time line the renderer can walk (finite, ordered times, in-range channels and data), and the
// render length it derives stays within the limit whenever the limit check lets it through.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <vector>

#include "midi_events.h"

namespace {

constexpr double kTailSeconds = 2.0;
constexpr double kMaxLengthSeconds = 3600.0;
constexpr double kRate = 48000.0;

void check(bool condition, const char *what)
{
    if (condition) return;
    fprintf(stderr, "broken: %s\n", what);
    abort();
}

#define CHECK(condition) check(condition, #condition)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace velmora_render;
    std::vector<Event> events;
    if (readMidiEvents(data, size, &events) != MidiReadResult::OK) {
        CHECK(events.empty());
        return 0;
    }

    double previous = 0.0;
    for (const Event &e : events) {
        CHECK(std::isfinite(e.time_s) && e.time_s >= previous);
        previous = e.time_s;
        CHECK(e.channel >= 0 && e.channel < 16);
        CHECK(e.data1 >= 0 && e.data1 < 128 && e.data2 >= 0 && e.data2 < 128);
        CHECK(e.kind == NOTE_ON || e.kind == NOTE_OFF || e.kind == CONTROL_CHANGE || e.kind == PROGRAM_CHANGE);
    }

    double length_s = 0.0;
    if (renderLengthWithin(events, kTailSeconds, kMaxLengthSeconds, &length_s)) {
        // The frames the renderer would write, and every event falls inside them.
        CHECK(length_s <= kMaxLengthSeconds && std::llround(length_s * kRate) <= std::llround(kMaxLengthSeconds * kRate));
        CHECK(events.empty() || events.back().time_s <= length_s);
    }
    CHECK(!describeLength(length_s).empty());
    return 0;
}
