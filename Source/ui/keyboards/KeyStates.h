// The key states of the three on-screen keyboards: whatever lights a key presses it here.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

struct KeyStates
{
    juce::MidiKeyboardState upper, lower, pedal;

    // 0 upper, 1 lower, anything else the pedals.
    juce::MidiKeyboardState& of(int manual) { return manual == 0 ? upper : (manual == 1 ? lower : pedal); }
};
