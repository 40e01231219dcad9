/*
 * Chooses the folder for a WAV take and builds the file name from the start time; it only works
 * out paths and creates nothing on disk.
 */
#include "RecordingFiles.h"

namespace RecordingFiles
{
namespace
{
constexpr int MAX_COUNTER = 10000;
}

juce::File defaultFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Velmora Recordings");
}

juce::File folderFor(const juce::String& settingsFolder)
{
    // A blank or relative setting falls back to the default, since juce::File expects an absolute
    // path.
    if (settingsFolder.trim().isNotEmpty() && juce::File::isAbsolutePath(settingsFolder))
        return juce::File(settingsFolder);
    return defaultFolder();
}

juce::File uniqueFile(const juce::File& folder, juce::Time startTime)
{
    const juce::String stem = "Velmora_" + startTime.formatted("%Y-%m-%d_%H-%M-%S");
    juce::File file = folder.getChildFile(stem + ".wav");
    for (int counter = 2; file.exists() && counter < MAX_COUNTER; ++counter)
        file = folder.getChildFile(stem + " (" + juce::String(counter) + ").wav");
    return file;
}
} // namespace RecordingFiles
