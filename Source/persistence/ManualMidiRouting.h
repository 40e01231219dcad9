// Which MIDI notes play a manual: one record per manual, Upper, Lower, Pedal in that order.
#pragma once

#include <juce_core/juce_core.h>

struct ManualMidiRouting
{
    static constexpr int numManuals = 3;

    int midiChannel = 1;      // 1..16
    int octaveTranspose = 0;  // octaves added to the incoming note
    juce::String midiDevice;  // empty = any device, else a part of the device name, any case
    int noteMin = 36;         // accepted range, after transposition
    int noteMax = 97;

    // The record of a manual (0 Upper, 1 Lower, 2 Pedal) before the player changes it.
    static ManualMidiRouting defaultFor(int manual)
    {
        ManualMidiRouting routing;
        routing.midiChannel = juce::jlimit(0, numManuals - 1, manual) + 1;
        if (manual == 2)
        {
            routing.noteMin = 24;
            routing.noteMax = 49;
        }
        return routing;
    }
};
