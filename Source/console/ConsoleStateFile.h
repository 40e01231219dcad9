// The console as it was left, kept between runs: every control and the organ settings, in
// Velmora/console_state.xml under the user's application-data folder.
#pragma once

#include <optional>

#include "ConsoleState.h"

namespace ConsoleStateFile
{
struct Saved
{
    ControlBatch controls; // only those the file names, clamped to their ranges
    std::optional<ConsoleState::RotorSettings> rotor;
    std::optional<AmpSettings> amp;
    std::optional<ExpressionLink> link;
};

juce::File defaultFile();

juce::String toText(const ConsoleState& state);
// Null unless the text is a console state document; unknown names are skipped, numbers that
// are not finite are skipped, the rest is clamped to its limits.
std::optional<Saved> parse(const juce::String& text);

// Whole or nothing; true once the file holds the state.
bool save(const ConsoleState& state, const juce::File& file);
// Null when the file is missing, too large or not a console state.
std::optional<Saved> load(const juce::File& file);
// Everything the record holds, as one change from Origin::restore.
void apply(ConsoleState& state, const Saved& saved);
} // namespace ConsoleStateFile
