// Start-up checks, the crash counter and safe mode: run before the engine and the main window
// exist, they may stop the start, recommend an audio set-up and offer safe mode after a failed run.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "SafeModeSettings.h"

#include <cstdint>
#include <functional>
#include <vector>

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
