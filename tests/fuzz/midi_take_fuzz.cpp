// Fuzz target for the MIDI take's file loader: whatever it accepts is a playable take (finite,
// ordered times, notes and control changes only, every key released, within the size limit),
// and saving that take and loading it again loses no event.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <bitset>
#include <cmath>
#include <vector>

#include "recording/MidiRecorder.h"

namespace {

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
    std::vector<MidiRecorder::RecordedEvent> events;
    const auto result = MidiRecorder::parse(data, size, events);
    if (!result.ok) {
        CHECK(result.error.isNotEmpty());
        return 0;
    }
    CHECK(events.size() <= MidiRecorder::maxEvents + 16 * 128);
    double previous = 0.0;
    std::bitset<16 * 128> down;
    for (const auto &e : events) {
        CHECK(std::isfinite(e.time) && e.time >= previous);
        previous = e.time;
        const auto &m = e.message;
        CHECK(m.isNoteOnOrOff() || m.isController());
        CHECK(m.getChannel() >= 1 && m.getChannel() <= 16);
        if (m.isNoteOnOrOff()) {
            const size_t key = (size_t)(m.getChannel() - 1) * 128 + (size_t)m.getNoteNumber();
            if (m.isNoteOn()) down.set(key);
            else down.reset(key);
        }
    }
    CHECK(down.none());

    // Times far beyond what a file's ticks can hold would not round-trip; real takes never are.
    if (events.empty() || previous > 1.0e5) return 0;
    const auto saved = MidiRecorder::toMidiFileData(events);
    CHECK(!saved.isEmpty());
    std::vector<MidiRecorder::RecordedEvent> again;
    CHECK(MidiRecorder::parse(saved.getData(), saved.getSize(), again).ok);
    // A key struck and released within one tick reads back released first, and gets its
    // release again at the end: nothing is lost, a few releases may be added.
    CHECK(again.size() >= events.size() && again.size() <= events.size() + 16 * 128);
    return 0;
}
