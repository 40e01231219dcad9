// The application window hosting the console, and the small splash shown while the
// engine starts.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelmoraAudioEngine;
class VelmoraUIComponent;

class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow(const juce::String& name, VelmoraAudioEngine& engine);

    void closeButtonPressed() override;

    VelmoraUIComponent* getConsole() const;

private:
    VelmoraAudioEngine& audioEngine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};

class LoadingSplashWindow : public juce::DocumentWindow
{
public:
    LoadingSplashWindow();
    ~LoadingSplashWindow() override;

private:
    juce::Label label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoadingSplashWindow)
};
