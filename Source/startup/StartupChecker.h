// Start-up checks, the crash counter and safe mode: run before the engine and the main window
// exist, they may stop the start, recommend an audio set-up and offer safe mode after a failed run.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

// The persistent safe-mode state and the crash counter; one per process.
class SafeModeSettings
{
public:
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

private:
    SafeModeSettings();
    void setOptionsToSafeValues();

    bool failureNotedThisRun = false;
};

class StartupChecker
{
public:
    // Linux meanings of the recommended driver family.
    enum DriverType : int32_t { driverJack = 0, driverAlsa = 1 };

    struct MidiCapabilities
    {
        bool sequencerAvailable = false;  // the ALSA sequencer, through which MIDI inputs arrive
        bool virtualPortsAvailable = false;
        bool supportsSysEx = true;
        bool supportsRunningStatus = true;
        int maxInputDevices = 16;
        int maxOutputDevices = 16;
        bool hotplugAvailable = false;
    };

    struct Result
    {
        bool shouldExit = false;
        bool safeModeActive = false;
        bool crashRecoveryNeeded = false;
        bool hasWarnings = false;
        juce::String audioWarning;
        juce::StringArray warnings;
        juce::StringArray criticalErrors;
        int32_t recommendedDriverType = driverAlsa;
        juce::String recommendedDevice;
        double recommendedSampleRate = 48000.0;
        int32_t recommendedBufferSize = 512;
        MidiCapabilities midiCapabilities;
    };

    struct CheckItem
    {
        juce::String name, requirement;
        bool passed = false;
        bool critical = false;
        juce::String detail, fixHint, fixUrl;
    };

    struct SystemInfo
    {
        juce::String osName, kernelRelease, machine;
        bool is64Bit = true;
        int processorCount = 0;
        int processorMhz = 0;
        uint64_t totalMemoryBytes = 0;
        uint64_t availableMemoryBytes = 0;
        uint64_t freeDiskBytes = 0;
        int screenWidth = 0, screenHeight = 0;
        double displayScale = 1.0;
    };

    struct AudioOutput
    {
        juce::String name, hostApi;
        int outputChannels = 0;
    };

    struct MidiInputNote
    {
        juce::String name;
        bool wireless = false;
        bool virtualPort = false;
    };

    // What the checks look at and how they talk to the user, replaceable by tests. Message
    // boxes take the framework's options and call back with its button result (first of two
    // buttons 1, second 0).
    struct Environment
    {
        std::function<SystemInfo()> gatherSystemInfo;
        std::function<std::vector<AudioOutput>()> listAudioOutputs;
        std::function<juce::StringArray()> listMidiInputs;
        std::function<void(const juce::MessageBoxOptions&, std::function<void(int)>)> showMessageBox;
        std::function<void()> quitApplication;
    };
    static Environment& environment();
    static Environment defaultEnvironment();

    static Result runStartupChecks(bool showDialogs);

    static void markStartupInProgress();  // reads a leftover marker before writing its own
    static void markStartupComplete();
    // Removes the marker only: an orderly quit is no failed start, but no good one either.
    static void markOrderlyQuit();

    static bool isCompatNoticeSuppressed();
    static void setCompatNoticeSuppressed(bool suppressed);
    static bool parseCompatPrefs(const juce::String& text);

    // The pieces of the checks, public for the tests.
    static std::vector<CheckItem> runSystemChecks(const SystemInfo& info);
    static void recommendAudio(Result& result, const std::vector<AudioOutput>& outputs);
    static std::vector<MidiInputNote> describeMidiInputs(const juce::StringArray& names);
    static SystemInfo gatherSystemInfo();

private:
    static void handleCrashRecovery(Result& result, bool showDialogs);
    static void handleCriticalErrors(Result& result, bool showDialogs);
    static void handleWarnings(Result& result, bool showDialogs);
};
