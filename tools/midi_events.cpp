#include "midi_events.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora_render {

namespace {

struct TimedMessage {
    double tick;
    const juce::MidiMessage *message;
};

bool isEarlier(const TimedMessage &a, const TimedMessage &b) { return a.tick < b.tick; }

} // namespace

MidiReadResult readMidiEvents(const void *data, size_t size, std::vector<Event> *events)
{
    juce::MemoryInputStream stream(data, size, false);
    juce::MidiFile midi;
    // No note-off matching: it costs time quadratic in the notes of a track, and the organ
    // treats a second note on of a held key as the key still held.
    if (!midi.readFrom(stream, false)) return MidiReadResult::NOT_MIDI;
    const int division = midi.getTimeFormat();
    // Ticks per quarter note, or (negative) SMPTE frames per second and ticks per frame.
    const int ticks = division > 0 ? division : (division & 0xff);
    const int frames = division < 0 ? -(division >> 8) : 1;
    if (ticks == 0 || frames <= 0) return MidiReadResult::ZERO_DIVISION;

    // Every message in tick order, the tempo changes apart; stable, so earlier tracks first.
    std::vector<TimedMessage> messages, tempos;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const juce::MidiMessageSequence::MidiEventHolder *holder : *midi.getTrack(t)) {
            const juce::MidiMessage &m = holder->message;
            const TimedMessage timed{std::max(0.0, m.getTimeStamp()), &m};
            if (m.isTempoMetaEvent()) tempos.push_back(timed);
            if (m.getChannel() >= 1) messages.push_back(timed);
        }
    std::stable_sort(messages.begin(), messages.end(), isEarlier);
    std::stable_sort(tempos.begin(), tempos.end(), isEarlier);

    // One walk along the tempo map: a change at an event's own tick applies from that tick on.
    const double ticks_per_second_smpte = (double)frames * (double)ticks;
    double seconds_per_tick = division > 0 ? 0.5 / ticks : 1.0 / ticks_per_second_smpte;
    double segment_tick = 0.0, segment_s = 0.0;
    size_t next_tempo = 0;
    for (const TimedMessage &timed : messages) {
        if (division > 0)
            for (; next_tempo < tempos.size() && tempos[next_tempo].tick < timed.tick; ++next_tempo) {
                segment_s += (tempos[next_tempo].tick - segment_tick) * seconds_per_tick;
                segment_tick = tempos[next_tempo].tick;
                seconds_per_tick = tempos[next_tempo].message->getTempoSecondsPerQuarterNote() / ticks;
            }
        const double time_s = segment_s + (timed.tick - segment_tick) * seconds_per_tick;
        const juce::MidiMessage &m = *timed.message;
        const int channel = m.getChannel() - 1;
        Event event{time_s, NOTE_ON, channel, 0, 0};
        if (m.isNoteOn())
            event = {time_s, NOTE_ON, channel, m.getNoteNumber(), m.getVelocity()};
        else if (m.isNoteOff())
            event = {time_s, NOTE_OFF, channel, m.getNoteNumber(), 0};
        else if (m.isController())
            event = {time_s, CONTROL_CHANGE, channel, m.getControllerNumber(), m.getControllerValue()};
        else if (m.isProgramChange())
            event = {time_s, PROGRAM_CHANGE, channel, m.getProgramChangeNumber(), 0};
        else
            continue;
        // A status byte where a data byte belongs (a file cut or corrupted mid-message)
        // reads back as a value over 127: such a message means nothing, it is dropped.
        if ((event.data1 | event.data2) & ~0x7F) continue;
        events->push_back(event);
    }
    return MidiReadResult::OK;
}

double lastEventSeconds(const std::vector<Event> &events)
{
    double last = 0.0;
    for (const Event &e : events) {
        if (!std::isfinite(e.time_s)) return HUGE_VAL;
        last = std::max(last, e.time_s);
    }
    return last;
}

bool renderLengthWithin(const std::vector<Event> &events, double tail_s, double max_s, double *length_s)
{
    *length_s = lastEventSeconds(events) + tail_s;
    return std::isfinite(*length_s) && *length_s <= max_s;
}

std::string describeLength(double seconds)
{
    char text[128];
    if (!std::isfinite(seconds) || seconds >= 1e12) return "an unbounded length";
    const long long whole = (long long)std::llround(seconds);
    snprintf(text, sizeof text, "%.1f s (%lld h %02lld min %02lld s)", seconds, whole / 3600, whole / 60 % 60,
             whole % 60);
    return text;
}

} // namespace velmora_render
