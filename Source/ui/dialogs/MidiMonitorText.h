// The MIDI monitor's lines: one message's raw bytes as the monitor shows them.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace MidiMonitorText
{
// "C4" for note 60, "C-1" for 0, "G9" for 127.
juce::String noteName(int note);
// The decoding of one message's raw bytes (any bytes at all; at most the first eight are
// shown of a message it does not know).
juce::String describe(const uint8_t* data, size_t size);
// One whole line without its line end: time " | " [device " | "] channel " | " decoding.
juce::String line(const juce::String& time, const juce::String& deviceName, const uint8_t* data, size_t size);
} // namespace MidiMonitorText
