// The plugin's window: a line saying why the organ is silent when it is, above a compact organ
// panel of the console's own widgets, each one bound to its host parameter.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginControls.h"
#include "ui/ConsoleLookAndFeel.h"

#include <array>
#include <memory>

class VelmoraPlugin;

class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int width = 900, height = 420;

    explicit PluginEditor(VelmoraPlugin& plugin);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String getShownStatus() const { return status.isVisible() ? status.getText() : juce::String(); }
    // The widget of a control, null for the controls that are not host parameters.
    juce::Component* widgetFor(int number) const { return widgets[(size_t) number].get(); }

private:
    void timerCallback() override;
    void createWidget(const PluginControls::Info& info);

    VelmoraPlugin& plugin;
    ConsoleLookAndFeel lookAndFeel;
    juce::Label title;
    juce::Label status;
    std::array<std::unique_ptr<juce::Component>, PluginControls::count> widgets;
    // Over the drawbars' upper part, as the console's cabinet is: only their openings show.
    std::unique_ptr<juce::Component> drawbarRail;
    std::array<std::unique_ptr<juce::ParameterAttachment>, PluginControls::count> attachments;
};
