// manual_config.json: the three manuals' MIDI routing, kept across restarts. Message thread.
#pragma once

#include <array>

#include "ManualMidiRouting.h"

namespace ManualConfig
{
using RoutingTable = std::array<ManualMidiRouting, ManualMidiRouting::numManuals>;

// The octave menu's range.
constexpr int minOctaveTranspose = -2, maxOctaveTranspose = 2;

// <user application data>/VelmoraDirty/manual_config.json
juce::File getDefaultFile();

RoutingTable defaults();
// Channel 1..16, transpose within the menu's range, notes 0..127 in order, device name bounded.
ManualMidiRouting sanitised(ManualMidiRouting routing);

// Missing or malformed: the defaults; a missing manual or member: that default; every value
// sanitised.
RoutingTable parse(const juce::String& text);
juce::String toText(const RoutingTable& table);

RoutingTable load(const juce::File& file = getDefaultFile());
bool save(const RoutingTable& table, const juce::File& file = getDefaultFile());
} // namespace ManualConfig
