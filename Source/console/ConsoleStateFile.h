// The console as it was left, kept between runs: every control and the organ settings, in
// Velmora/console_state.xml under the user's application-data folder.
#pragma once

#include <optional>

#include "ConsoleState.h"

namespace ConsoleStateFile
{
juce::File defaultFile();

juce::String toText(const ConsoleState& state);
// Only what the record holds.
juce::String toText(const StateRecord& record);
// Null unless the text is a console state document. Only what it names, clamped to its
// limits; unknown names and numbers that are not finite are skipped.
std::optional<StateRecord> parse(const juce::String& text);

// Whole or nothing; true once the file holds the state.
bool save(const ConsoleState& state, const juce::File& file);
// Null when the file is missing, too large or not a console state.
std::optional<StateRecord> load(const juce::File& file);
} // namespace ConsoleStateFile
