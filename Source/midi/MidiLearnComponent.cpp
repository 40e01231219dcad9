/*
 * Draws a see-through layer while a control waits to be learned, and gives the user two ways out,
 * a button and the Escape key. showLearning makes it visible and starts the timer that swaps the
 * border colour; hideLearning ends both. The two ways out meet in cancel(), which only tells the
 * owner: the layer stays up until hideLearning is called.
 */
#include "MidiLearnComponent.h"

#include "i18n/Texts.h"

namespace
{
const juce::Colour VEIL = juce::Colours::black.withAlpha(0.7f);
const juce::Colour ACCENT(0xff00aaff);
const juce::Colour ARMED(0xffff8000);
constexpr float BORDER_THICKNESS = 3.0f;
constexpr int LINE_HEIGHT = 34;
constexpr int BUTTON_WIDTH = 140, BUTTON_HEIGHT = 32;
const Texts::Section text { "learn_overlay" };
} // namespace

MidiLearnComponent::MidiLearnComponent()
{
    setVisible(false);
    setOpaque(false);
    setWantsKeyboardFocus(true);
    // The veil itself lets clicks through; its cancel button takes them.
    setInterceptsMouseClicks(false, true);
    cancelButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff404040));
    cancelButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible(cancelButton);
    retranslate();
}

void MidiLearnComponent::retranslate()
{
    cancelButton.setButtonText(text("cancel"));
    repaint();
}

MidiLearnComponent::~MidiLearnComponent()
{
    stopTimer();
}

void MidiLearnComponent::showLearning(const juce::String& name)
{
    displayName = name;
    // Each showing begins with the armed colour, whatever phase the last one ended in.
    blinkOn = true;
    setVisible(true);
    toFront(false);
    // Escape reaches keyPressed only with the focus, and a component that is not on screen cannot
    // take it.
    if (isShowing())
        grabKeyboardFocus();
    startTimer(blinkIntervalMs);
    repaint();
}

void MidiLearnComponent::hideLearning()
{
    stopTimer();
    setVisible(false);
}

juce::Colour MidiLearnComponent::getBorderColour() const
{
    return blinkOn ? ARMED : ACCENT;
}

void MidiLearnComponent::timerCallback()
{
    blinkOn = !blinkOn;
    repaint();
}

void MidiLearnComponent::cancel()
{
    if (onCancel)
        onCancel();
}

bool MidiLearnComponent::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey && isVisible())
    {
        cancel();
        return true;
    }
    // Other keys are left unhandled, so they can go on to the parent.
    return false;
}

void MidiLearnComponent::resized()
{
    const auto centre = getLocalBounds().getCentre();
    cancelButton.setBounds(centre.x - BUTTON_WIDTH / 2, centre.y + LINE_HEIGHT * 2, BUTTON_WIDTH, BUTTON_HEIGHT);
}

void MidiLearnComponent::paint(juce::Graphics& g)
{
    g.fillAll(VEIL);
    g.setColour(getBorderColour());
    g.drawRect(getLocalBounds().toFloat(), BORDER_THICKNESS);

    // Three rows of 34, moved up by one row. In a height of 600 they span 215 to 317, and the
    // button, placed two rows below the centre, starts at 368.
    auto lines = getLocalBounds().withSizeKeepingCentre(getWidth(), LINE_HEIGHT * 3).translated(0, -LINE_HEIGHT);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(26.0f, juce::Font::bold));
    g.drawText(text("learning") + " " + displayName, lines.removeFromTop(LINE_HEIGHT), juce::Justification::centred);
    g.setFont(juce::Font(18.0f));
    g.setColour(ACCENT.brighter(0.4f));
    g.drawText(text("move"), lines.removeFromTop(LINE_HEIGHT), juce::Justification::centred);
    g.setColour(juce::Colours::lightgrey);
    g.setFont(juce::Font(15.0f));
    g.drawText(text("abort"), lines.removeFromTop(LINE_HEIGHT), juce::Justification::centred);
}
