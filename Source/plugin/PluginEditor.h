// The plugin's window: a line saying why the organ is silent when it is, above the host-style
// list of every parameter.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/ConsoleLookAndFeel.h"

class VelmoraPlugin;

class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor(VelmoraPlugin& plugin);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String getShownStatus() const { return status.getText(); }

private:
    void timerCallback() override;

    VelmoraPlugin& plugin;
    ConsoleLookAndFeel lookAndFeel;
    juce::Label title;
    juce::Label status;
    juce::GenericAudioProcessorEditor parameters;
};
