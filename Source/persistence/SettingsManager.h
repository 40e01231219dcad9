// Application-wide settings (audio device, MIDI inputs, expression range, tuning and
// crosstalk, recording and metronome) kept in one XML file in the user's data folder.
#pragma once

#include <juce_core/juce_core.h>

#include "velmora_engine.h"

struct AppSettings
{
    int sampleRate = 48000;
    int bufferSize = 512;
    juce::String outputDevice;
    int deviceId = -1;
    juce::String audioAPI = "WASAPI";
    bool exclusiveMode = false;
    int targetLatency = 10;
    juce::Array<int> midiInputIds;
    juce::StringArray midiInputNames;
    bool enableConsoleLogs = false;
    bool autoDetectMidi = true;
    int expressionMin = 0;
    int expressionMax = 127;
    // The console opens as it was left (its state is saved as it settles and at quitting).
    bool restoreConsoleState = true;
    double tuningHz = VELMORA_DEFAULT_TUNING_HZ;
    double compartmentCrosstalk = VELMORA_DEFAULT_CROSSTALK;
    double transformerCrosstalk = 0.0;
    double terminalStripCrosstalk = VELMORA_DEFAULT_CROSSTALK;
    double wiringCrosstalk = VELMORA_DEFAULT_CROSSTALK;
    bool autoStartRecording = false;
    juce::String recordingsFolder;
    bool metronomeEnabled = false;
    float metronomeBpm = 100.0f;
    int metronomeBeatsPerBar = 4;
    float metronomeVolume = 0.5f;

    // The audio format every load and save insists on.
    bool isValid() const;
};

// Stateless: every call goes to the file. Message thread only.
class SettingsManager
{
public:
    SettingsManager() = default;

    bool settingsFileExists() const;
    AppSettings loadSettings() const;
    bool saveSettings(const AppSettings& settings) const;

    // The settings a document holds, each missing or unreadable value at its default; the
    // defaults whole when the document is not a settings record or its audio format is bad.
    static AppSettings parseSettings(const juce::String& xmlText);

    // Larger files are not read; the defaults apply.
    static constexpr juce::int64 maxSettingsFileBytes = 1024 * 1024;

    // <user application data>/VelmoraV2Dirty/settings.xml
    static juce::File getSettingsFile();
};
