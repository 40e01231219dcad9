// The veil the console lays over itself while a MIDI learn waits for a control: the name
// of the element being learned, a blinking frame and a way to cancel.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "i18n/Texts.h"

class MidiLearnComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int blinkIntervalMs = 500;

    MidiLearnComponent();
    ~MidiLearnComponent() override;

    // Called when the cancel button is clicked or Escape pressed while the veil shows.
    std::function<void()> onCancel;

    void showLearning(const juce::String& displayName);
    void hideLearning();

    juce::String getDisplayName() const { return displayName; }
    juce::Colour getBorderColour() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    void timerCallback() override;
    void cancel();
    void retranslate();

    juce::String displayName;
    bool blinkOn = true;
    juce::TextButton cancelButton;
    Texts::Follower languageFollower { [this] { retranslate(); } };
};
