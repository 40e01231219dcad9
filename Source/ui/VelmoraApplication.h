// The application object: start-up sequence, single instance and ordered shutdown.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "AppVersion.h"
#include "ConsoleLookAndFeel.h"
#include "startup/StartupChecker.h"

class SettingsManager;
class VelmoraAudioEngine;
class MainWindow;
class LoadingSplashWindow;

class VelmoraApplication : public juce::JUCEApplication, private juce::Timer
{
public:
    VelmoraApplication();
    ~VelmoraApplication() override;

    const juce::String getApplicationName() override { return "VelmoraV3"; }
    const juce::String getApplicationVersion() override { return AppVersion::text(); }
    bool moreThanOneInstanceAllowed() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception*, const juce::String&, int) override {}

    // Left by a refused second launch; the running instance answers it as a new instance start.
    static juce::File getRaiseRequestFile();
    // Held by the user's running instance, beside the raise request.
    static juce::File getInstanceLockFile();

private:
    void timerCallback() override;

    // Message boxes and windows outside the console take its look.
    ConsoleLookAndFeel lookAndFeel;
    std::unique_ptr<SettingsManager> settingsManager;
    std::unique_ptr<VelmoraAudioEngine> audioEngine;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<LoadingSplashWindow> splashWindow;
    StartupChecker::Result startupResult;
    // False in a launch refused because the user's Velmora already runs: it leaves everything alone.
    bool isTheInstance = false;
};
