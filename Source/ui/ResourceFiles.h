// Files that ship beside the program: the resources folder next to the executable in the build
// folder, or share/velmora/resources under the install prefix.
#pragma once

#include <juce_core/juce_core.h>

namespace ResourceFiles
{
// The first existing place of a file of the resources folder; the place next to the executable
// when none exists (for the message that says it is missing).
inline juce::File find(const juce::String& relativePath)
{
    const juce::File programFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    const juce::File beside = programFolder.getChildFile("resources").getChildFile(relativePath);
    const juce::File installed =
        programFolder.getParentDirectory().getChildFile("share/velmora/resources").getChildFile(relativePath);
    return !beside.exists() && installed.exists() ? installed : beside;
}
} // namespace ResourceFiles
