// The MIDI monitor: a window listing every message the open inputs deliver, one line each with
// time, device, channel and a readable decoding. Its owner is the Audio/MIDI settings dialog.
#pragma once

#include "i18n/Texts.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "MidiMonitorText.h"

class MidiInputManager;

class MidiMonitorComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int defaultWidth = 560, defaultHeight = 420;
    // Between two ticks at most this many messages wait; a flood loses the rest.
    static constexpr int maxPending = 1024;
    // Past this many lines the view starts again empty.
    static constexpr int maxLines = 2000;
    static constexpr int tickMs = 50;

    explicit MidiMonitorComponent(MidiInputManager& manager);
    // Leaves the input manager before anything the observer touches goes.
    ~MidiMonitorComponent() override;

    // The clock of the lines; tests fix it.
    std::function<juce::String()> currentTime = [] { return juce::Time::getCurrentTime().formatted("%H:%M:%S"); };

    juce::ComboBox& getDeviceFilter() { return deviceFilter; }
    juce::TextButton& getPauseButton() { return pauseButton; }
    juce::TextButton& getClearButton() { return clearButton; }
    juce::TextEditor& getView() { return view; }
    juce::Label& getStatus() { return status; }
    int getLineCount() const { return lineCount; }
    // Takes what waits now, as the timer does.
    void takePending() { timerCallback(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    struct Entry
    {
        juce::String deviceName;
        juce::MidiMessage message;
    };

    void timerCallback() override;
    void clear();
    void retranslate();

    MidiInputManager& inputManager;
    juce::Label deviceLabel;
    juce::ComboBox deviceFilter;
    juce::TextButton pauseButton, clearButton;
    juce::TextEditor view;
    juce::Label status;
    // Filled on MIDI threads, emptied by the timer; under pendingLock.
    std::vector<Entry> pending;
    juce::CriticalSection pendingLock;
    int lineCount = 0;
    Texts::Follower languageFollower { [this] { retranslate(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MidiMonitorComponent)
};

// The monitor's window. Its close button only asks the owner, which deletes it.
class MidiMonitorDialog : public juce::DocumentWindow
{
public:
    explicit MidiMonitorDialog(MidiInputManager& manager);

    MidiMonitorComponent& getMonitor() { return *monitor; }
    std::function<void()> onCloseRequested;
    void closeButtonPressed() override;

private:
    MidiMonitorComponent* monitor; // owned as the window's content
};
