#include "PluginEditor.h"

#include "VelmoraPlugin.h"

namespace
{
constexpr int WIDTH = 520, HEIGHT = 640, MARGIN = 12, TITLE_HEIGHT = 32, STATUS_HEIGHT = 54;
constexpr int STATUS_POLL_MS = 250;
const juce::Colour CONSOLE { 0xff2a2a2a };
const juce::Colour ARMED { 0xffff8000 };
} // namespace

PluginEditor::PluginEditor(VelmoraPlugin& p) : juce::AudioProcessorEditor(p), plugin(p), parameters(p)
{
    setLookAndFeel(&lookAndFeel);
    title.setText("Velmora", juce::dontSendNotification);
    title.setFont(juce::Font(22.0f, juce::Font::bold));
    title.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(title);
    status.setColour(juce::Label::textColourId, ARMED);
    status.setJustificationType(juce::Justification::topLeft);
    addChildComponent(status);
    addAndMakeVisible(parameters);
    timerCallback();
    setSize(WIDTH, HEIGHT);
    startTimer(STATUS_POLL_MS);
}

PluginEditor::~PluginEditor()
{
    stopTimer();
    setLookAndFeel(nullptr);
}

void PluginEditor::timerCallback()
{
    const juce::String text = plugin.getStatusText();
    if (text == status.getText() && status.isVisible() == text.isNotEmpty())
        return;
    status.setText(text, juce::dontSendNotification);
    status.setVisible(text.isNotEmpty());
    resized();
}

void PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(CONSOLE);
    // A warm rule under the title, as on the console's panels.
    auto rule = getLocalBounds().reduced(MARGIN, 0).withY(MARGIN + TITLE_HEIGHT).withHeight(2).toFloat();
    g.setGradientFill(juce::ColourGradient(ARMED, rule.getX(), 0, ARMED.withAlpha(0.0f), rule.getRight(), 0, false));
    g.fillRect(rule);
}

void PluginEditor::resized()
{
    auto area = getLocalBounds().reduced(MARGIN);
    title.setBounds(area.removeFromTop(TITLE_HEIGHT));
    area.removeFromTop(MARGIN / 2);
    if (status.isVisible())
        status.setBounds(area.removeFromTop(STATUS_HEIGHT));
    parameters.setBounds(area);
}
