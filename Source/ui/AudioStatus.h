// What the console says about its sound, at the right of the menu strip: a lit recording lamp
// with the take's elapsed time while a WAV take runs, and a line while the audio device is gone.
// It also says once, in a message box, why audio could not start. Its timer runs only while a
// take runs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "keyboards/UserMessages.h"

class LanguageManager;
class VelmoraAudioEngine;

class AudioStatus : public juce::Component, private juce::Timer
{
public:
    // Takes the facade's device and recording observers until it goes.
    AudioStatus(VelmoraAudioEngine& engine, const LanguageManager& language, ShowMessageFunction& showMessage);
    ~AudioStatus() override;

    void paint(juce::Graphics& g) override;

    // What shows, for tests: the line about the device, and whether the lamp is lit.
    juce::String getDeviceLine() const { return deviceLine; }
    bool isRecordingLit() const { return recording; }
    juce::String getElapsedText() const;

    // The failure box, if audio is not running now; once until audio runs again.
    void reportFailureIfSilent();
    // Message thread: the lost device plays again (the console looks for its MIDI inputs then).
    std::function<void()> onAudioBack;

private:
    void timerCallback() override;
    juce::String text(const char* id, const char* fallback) const;
    juce::String deviceName(const juce::String& device) const;
    void setDeviceLine(const juce::String& line);

    VelmoraAudioEngine& engine;
    const LanguageManager& language;
    ShowMessageFunction& showMessage;
    juce::String deviceLine;
    bool recording = false;
    bool failureShown = false;
    int shownSeconds = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE(AudioStatus)
};
