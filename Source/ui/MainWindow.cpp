/*
 * Builds the two top-level windows, both of fixed size. The main window takes its size from the
 * console it hosts and passes its close button on as a request to quit; the splash is a single
 * centred label.
 */
#include "MainWindow.h"

#include "i18n/Texts.h"

#include "VelmoraUIComponent.h"

namespace
{
const juce::Colour SPLASH_BACKGROUND(0xff1a1a2e);
constexpr int SPLASH_WIDTH = 380;
constexpr int SPLASH_HEIGHT = 110;
} // namespace

MainWindow::MainWindow(const juce::String& name, VelmoraAudioEngine& engine)
    : DocumentWindow(name,
                     juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                         juce::ResizableWindow::backgroundColourId),
                     DocumentWindow::allButtons),
      audioEngine(engine)
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    // The window deletes the console, and true makes it adopt the console's size, so the console's
    // constructor must have set one before the centring below.
    setContentOwned(new VelmoraUIComponent(audioEngine), true);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

VelmoraUIComponent* MainWindow::getConsole() const
{
    return dynamic_cast<VelmoraUIComponent*>(getContentComponent());
}

LoadingSplashWindow::LoadingSplashWindow() : DocumentWindow("Velmora", SPLASH_BACKGROUND, 0)
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);

    label.setText(Texts::get("splash", "starting"), juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(juce::Font(15.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setColour(juce::Label::backgroundColourId, SPLASH_BACKGROUND);
    label.setSize(SPLASH_WIDTH, SPLASH_HEIGHT);
    // The label is a member, so the window must not own and delete it.
    setContentNonOwned(&label, true);

    centreWithSize(SPLASH_WIDTH, SPLASH_HEIGHT);
    setVisible(true);
    toFront(true);
}

LoadingSplashWindow::~LoadingSplashWindow()
{
    clearContentComponent();
}
