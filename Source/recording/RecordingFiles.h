// Where WAV recordings go and what they are called. A name is never reused: a second take
// in the same second gets a counter instead of replacing the first.
#pragma once

#include <juce_core/juce_core.h>

namespace RecordingFiles
{
// "Velmora Recordings" in the user's documents folder (XDG).
juce::File defaultFolder();
// The folder the settings name, or the default when they name none.
juce::File folderFor(const juce::String& settingsFolder);
// "Velmora_<local time>.wav" in the folder, with " (2)", " (3)"... when that file exists.
juce::File uniqueFile(const juce::File& folder, juce::Time startTime);
} // namespace RecordingFiles
