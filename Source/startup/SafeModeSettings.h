// The persistent safe-mode state, the crash counter and the start-in-progress marker files.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The persistent safe-mode state and the crash counter; one per process.
class SafeModeSettings
{
public:
    // The process's state, read from the files on first use. Other instances hold initial
    // values and touch no file until asked.
    static SafeModeSettings& instance();

    // Back to the initial values, then .crash_count and safemode_settings.xml as found.
    void reload();
    void enableSafeMode();   // every option to its safe value, saved
    void disableSafeMode();  // saved too: the user's choice must outlive this run
    bool saveSafeModeSettings() const;

    // Counts a run that did not end well (leftover marker or crash record): once per start.
    void noteFailedRun();

    static juce::File getFolder();                 // ~/.config/Velmora, created when missing
    static juce::File getSettingsFile();
    static juce::File getCrashCountFile();
    static juce::File getStartupMarkerFile();
    static juce::File getCompatPrefsFile();

    // Readers of the files, also used by the fuzz target.
    void readSettingsXml(const juce::String& text);
    static int parseCrashCount(const juce::String& text);  // anything but a count reads as 0
    static std::unique_ptr<juce::XmlElement> createSettingsXml(const SafeModeSettings& settings);

    bool active = false;
    bool crashRecoveryNeeded = false;
    int crashCount = 0;
    bool disableASIO = true;
    bool useDefaultAudio = true;
    int bufferSize = 2048;
    double sampleRate = 44100.0;
    bool disableMidiAutoDetect = true;
    bool disableAllMidi = false;
    bool disableNetworking = true;
    bool disableAnimations = true;
    bool disableTransparency = true;
    bool simplifiedUI = false;
    bool reducedPolyphony = true;

    // Compatibility notes silenced ("dontShowAgain" of compat_prefs.xml, whatever the root).
    static bool parseCompatPrefs(const juce::String& text);
    static bool readCompatPrefs();

private:
    void setOptionsToSafeValues();

    bool failureNotedThisRun = false;
};

// Reading the small files of the start-up without trusting them.
namespace velmora_startup_files
{
// A file's text; empty when it is missing or larger than limit.
juce::String readTextFile(const juce::File& file, juce::int64 limit);
} // namespace velmora_startup_files
