// The MIDI take: records what is played (notes as the manuals play them, console controls as
// control changes) with their times, plays it back at 0.25x to 4x, and saves and loads it as a
// Standard MIDI File. Any thread; one lock guards the take and is never held for file work.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bitset>
#include <functional>
#include <vector>

class MidiRecorder
{
public:
    struct RecordedEvent
    {
        juce::MidiMessage message;
        double time; // seconds since the recording started
    };

    // What a file load found wrong, for the message the player reads.
    struct LoadResult
    {
        bool ok = false;
        juce::String error;
    };

    static constexpr float minTempo = 0.25f;
    static constexpr float maxTempo = 4.0f;
    // Saved files: 960 ticks per quarter note at 120 quarter notes per minute.
    static constexpr int ticksPerQuarterNote = 960;
    static constexpr double ticksPerSecond = ticksPerQuarterNote * 2.0;
    // Limits on outside input and on a take held in memory.
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr size_t maxEvents = 500000;

    MidiRecorder();
    MidiRecorder(const MidiRecorder&) = delete;
    MidiRecorder& operator=(const MidiRecorder&) = delete;

    // Seconds on a steady clock; tests set their own.
    void setClock(std::function<double()> secondsNow);

    void startRecording();
    // Keys still held get their note-off at the stop, so the take never leaves a note hanging.
    void stopRecording();
    void recordEvent(const juce::MidiMessage& message);

    void startPlayback();
    // True when a playback was running (the caller then silences the organ).
    bool stopPlayback();
    void clear();
    void setTempo(float factor);
    float getTempo() const;

    bool isRecording() const;
    bool isPlaying() const;
    int getNumEvents() const;
    // Time of the last event, seconds.
    double getDuration() const;
    std::vector<RecordedEvent> getEvents() const;

    // The playback step: the messages now due, in order. reachedEnd is set when this step
    // played the last event; the playback then stops and the caller releases every key.
    std::vector<juce::MidiMessage> collectDueEvents(bool* reachedEnd = nullptr);

    // Hands due messages on: notes (velocity 0 for a release) and control changes, with the
    // manual 0..15 their channel stands for. Other messages are skipped, as are kinds with no
    // function set.
    using PlayedNote = std::function<void(int manual, int note, int velocity)>;
    using PlayedControl = std::function<void(int manual, int controller, int value)>;
    static void dispatch(const std::vector<juce::MidiMessage>& messages, const PlayedNote& onNote,
                         const PlayedControl& onControl);

    // Format 1, one track, a tempo of 120 at tick 0 and 960 ticks per quarter note, written
    // to a temporary file first. False with an empty take or when writing failed.
    bool saveToFile(const juce::File& file) const;
    // Every track merged, timed by the file's tempo map; unterminated notes get their release
    // at the end. A failed load leaves the take as it was.
    LoadResult loadFromFile(const juce::File& file);
    // The same from bytes in memory (the fuzz target's entry).
    static LoadResult parse(const void* data, size_t size, std::vector<RecordedEvent>& events);
    static juce::MemoryBlock toMidiFileData(const std::vector<RecordedEvent>& events);

private:
    double now() const { return clock(); }
    void closeHeldNotes(double time);
    void track(const juce::MidiMessage& message);

    mutable juce::CriticalSection lock;
    std::function<double()> clock;
    std::vector<RecordedEvent> events;
    bool recording = false;
    bool playing = false;
    double recordStartTime = 0.0;
    double playStartTime = 0.0;
    size_t playIndex = 0;
    float tempo = 1.0f;
    // Keys down in the take being recorded, per channel 1..16.
    std::array<std::bitset<128>, 16> held;
};
