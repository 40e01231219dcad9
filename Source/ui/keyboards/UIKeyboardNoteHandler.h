// Plays what is pressed on an on-screen keyboard's key state: mouse, MIDI and playback all
// press keys there, so everything that lights a key also sounds it, once.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>

class VelmoraAudioEngine;

class UIKeyboardNoteHandler : public juce::MidiKeyboardState::Listener
{
public:
    // A repeat of the same note on the same manual this soon after is a bounce, not a note.
    static constexpr juce::int64 bounceGuardMs = 9;
    // Keys pressed on this channel only light: the note already sounds (a MIDI input played
    // it), and playing it here would sound it twice.
    static constexpr int displayOnlyChannel = 16;

    UIKeyboardNoteHandler(VelmoraAudioEngine& facade, int manual);

    // The recorder's input: notes on MIDI channel manual + 1. Empty: nothing recorded.
    std::function<void(const juce::MidiMessage&)> record;
    // Milliseconds now; tests replace it.
    std::function<juce::int64()> now;

    void handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;

private:
    VelmoraAudioEngine& facade;
    int manual;
    // Per note, so that a chord arriving in one burst keeps every note.
    std::array<juce::int64, 128> lastNoteOnMs;
};
