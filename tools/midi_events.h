// Reading a Standard MIDI File into one time line of engine events: the path velmora-render
// takes with a file given on its command line, shared with that path's fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora_render {

enum EventKind { NOTE_ON, NOTE_OFF, CONTROL_CHANGE, PROGRAM_CHANGE };

struct Event {
    double time_s;
    EventKind kind;
    int channel; // engine channel 0..15
    int data1, data2;
};

enum class MidiReadResult { OK, NOT_MIDI, ZERO_DIVISION };

// Appends the channel events of every track, merged on one time line in seconds with the
// tempo map honoured, in time order (a track's events before a later track's at one time).
// Time grows linearly with the input, whatever the mix of tempo changes and notes.
MidiReadResult readMidiEvents(const void *data, size_t size, std::vector<Event> *events);

// The latest event time, 0 for none, infinity when a time is not a finite number.
double lastEventSeconds(const std::vector<Event> &events);

// Sets *length_s to the render length (the last event plus tail_s) and says whether it is
// at most max_s; an unbounded or unreadable length never is.
bool renderLengthWithin(const std::vector<Event> &events, double tail_s, double max_s, double *length_s);

// "N s (H h M min S s)": a render length as a person reads it.
std::string describeLength(double seconds);

} // namespace velmora_render
