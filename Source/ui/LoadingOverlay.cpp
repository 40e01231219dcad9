/*
 * Covers its parent with a dark layer and animates a ring on it from one timer. show() clears the
 * previous run's texts and bar, raises the layer and starts the timer; each tick turns the arc and
 * repaints. setStatus() may follow any number of times, and hide() ends both the timer and the
 * display. paint() reads only the members these calls set.
 */
#include "LoadingOverlay.h"

namespace
{
constexpr int SPINNER_INTERVAL_MS = 30;
constexpr float SPINNER_STEP = 0.15f;
constexpr float FULL_TURN = 6.2831855f;
constexpr float SPINNER_ARC = 2.3561945f; // three quarters of pi
} // namespace

LoadingOverlay::LoadingOverlay()
{
    setVisible(false);
    setOpaque(false);
    // Clicks stop here so the console underneath cannot be used while the overlay shows.
    setInterceptsMouseClicks(true, true);
}

LoadingOverlay::~LoadingOverlay()
{
    stopTimer();
}

void LoadingOverlay::show(const juce::String& newTitle)
{
    title = newTitle;
    status.clear();
    progress = 0.0f;
    // Hides the bar until the first setStatus(), which must therefore come after show().
    showProgress = false;
    setVisible(true);
    toFront(false);
    startTimer(SPINNER_INTERVAL_MS);
}

void LoadingOverlay::setStatus(const juce::String& newStatus, float newProgress)
{
    // The progress is a fraction from 0 to 1: 0.3 fills 60 of the bar's 200 pixels.
    status = newStatus;
    progress = newProgress;
    showProgress = true;
    repaint();
}

void LoadingOverlay::hide()
{
    stopTimer();
    setVisible(false);
}

void LoadingOverlay::timerCallback()
{
    spinnerAngle += SPINNER_STEP;
    // Taking off one turn instead of restarting at zero avoids a jump; a turn lasts about 42
    // ticks, or 1.3 seconds.
    if (spinnerAngle > FULL_TURN)
        spinnerAngle -= FULL_TURN;
    repaint();
}

void LoadingOverlay::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const float cx = (float) bounds.getCentreX();
    const float cy = (float) bounds.getCentreY();

    g.fillAll(juce::Colour(0xcc000000));

    const juce::Rectangle<float> ring(cx - 30.0f, cy - 90.0f, 60.0f, 60.0f);
    g.setColour(juce::Colour(0xff3a3a3a));
    g.drawEllipse(ring, 4.0f);

    juce::Path arc;
    arc.addArc(ring.getX(), ring.getY(), ring.getWidth(), ring.getHeight(), spinnerAngle,
               spinnerAngle + SPINNER_ARC, true);
    g.setColour(juce::Colour(0xff00aaff));
    g.strokePath(arc, juce::PathStrokeType(4.0f));

    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(18.0f, juce::Font::bold));
    g.drawText(title, juce::Rectangle<float>((float) bounds.getX(), cy, (float) bounds.getWidth(), 30.0f),
               juce::Justification::centred);

    if (status.isNotEmpty())
    {
        g.setColour(juce::Colour(0xffaaaaaa));
        g.setFont(juce::Font(14.0f));
        g.drawText(status,
                   juce::Rectangle<float>((float) bounds.getX(), cy + 35.0f, (float) bounds.getWidth(), 25.0f),
                   juce::Justification::centred);
    }

    if (showProgress)
    {
        g.setColour(juce::Colour(0xff3a3a3a));
        g.fillRoundedRectangle(cx - 100.0f, cy + 70.0f, 200.0f, 6.0f, 3.0f);
        g.setColour(juce::Colour(0xff00aaff));
        g.fillRoundedRectangle(cx - 100.0f, cy + 70.0f, progress * 200.0f, 6.0f, 3.0f);
    }
}
