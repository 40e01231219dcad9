// Translucent layer with a spinner, a title, a status line and a progress bar that the
// console lays over itself (and so blocks) while start-up or a re-configuration completes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoadingOverlay : public juce::Component, private juce::Timer
{
public:
    LoadingOverlay();
    ~LoadingOverlay() override;

    void show(const juce::String& newTitle);
    void setStatus(const juce::String& newStatus, float newProgress);
    void hide();

    juce::String getTitle() const { return title; }
    juce::String getStatus() const { return status; }
    float getProgress() const { return progress; }

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::String title = "Loading...";
    juce::String status;
    float progress = 0.0f;
    float spinnerAngle = 0.0f;
    bool showProgress = false;
};
