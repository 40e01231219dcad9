#include "VelmoraApplication.h"

#include <cstdio>
#include <optional>

#include <juce_audio_devices/juce_audio_devices.h>

#include "AlsaErrorLog.h"
#include "ConsoleOutputGate.h"
#include "startup/CrashHandler.h"
#include "MainWindow.h"
#include "SettingsManager.h"
#include "StartupLog.h"
#include "VelmoraAudioEngine.h"
#include "AudioStart.h"
#include "instance_lock.h"
#include "quit_signal.h"
#include "platform/ui/window_events.h"

namespace
{
constexpr int RAISE_REQUEST_POLL_MS = 300;
constexpr int STARTUP_COMPLETE_DELAY_MS = 5000;
} // namespace

VelmoraApplication::VelmoraApplication()
{
    // Line by line, so that the diagnostics written so far survive a crash or a kill.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    routeAlsaErrorsToDebugLog();
}

VelmoraApplication::~VelmoraApplication() = default;

juce::File VelmoraApplication::getRaiseRequestFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile(".raise_request");
}

juce::File VelmoraApplication::getInstanceLockFile()
{
    return getRaiseRequestFile().getSiblingFile(".instance_lock");
}

bool VelmoraApplication::moreThanOneInstanceAllowed()
{
    // The framework's lock is one for the whole machine; ours, one per user, is taken first
    // thing in initialise.
    return true;
}

void VelmoraApplication::timerCallback()
{
    if (QuitSignal::take())
    {
        systemRequestedQuit(); // the Quit path: audio stopped, files saved, crash handler removed
        return;
    }
    const juce::File request = getRaiseRequestFile();
    if (request.exists())
    {
        request.deleteFile();
        anotherInstanceStarted({});
    }
    WindowEvents::handleWaiting();
}

void VelmoraApplication::initialise(const juce::String&)
{
    const juce::File lock = getInstanceLockFile();
    lock.getParentDirectory().createDirectory();
    if (InstanceLock::acquire(lock.getFullPathName().toRawUTF8()) == InstanceLock::Outcome::heldElsewhere)
    {
        // The user's Velmora runs already: it polls for this request and comes to the front.
        getRaiseRequestFile().create();
        quit();
        return;
    }
    // Without a lock to take (a read-only folder) Velmora starts all the same.
    isTheInstance = true;
    getRaiseRequestFile().deleteFile(); // a stale one from before this start

    beginStartupLog();
    logStartupStep("initialise() start");
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

    // Painted at once: the steps that follow keep the message loop busy.
    splashWindow = std::make_unique<LoadingSplashWindow>();
    splashWindow->repaint();
    if (auto* peer = splashWindow->getPeer())
        peer->performAnyPendingRepaintsNow();
    logStartupStep("splash shown");

    QuitSignal::install();
    auto& crashHandler = CrashHandler::instance();
    crashHandler.install();
    crashHandler.setAppVersion(getApplicationVersion());
    StartupChecker::markStartupInProgress();
    logStartupStep("crash reporter + safe mode init done");

    startupResult = StartupChecker::runStartupChecks(true);
    logStartupStep("StartupChecker::runStartupChecks() done");
    if (startupResult.shouldExit)
    {
        // The checker quits from its "Cannot Start" box, once the user has seen it.
        splashWindow.reset();
        return;
    }

    ConsoleOutputGate::setEnabled(false);

    settingsManager = std::make_unique<SettingsManager>();
    audioEngine = std::make_unique<VelmoraAudioEngine>();
    logStartupStep("managers created");

    juce::String reportedDevice = "Default";
    std::optional<AppSettings> saved;
    if (settingsManager->settingsFileExists())
    {
        saved = settingsManager->loadSettings();
        reportedDevice = saved->outputDevice;
        logStartupStep("settings loaded from disk");
        audioEngine->setAdvancedSynthSettingsQuiet(saved->tuningHz, saved->compartmentCrosstalk,
                                                   saved->transformerCrosstalk, saved->terminalStripCrosstalk,
                                                   saved->wiringCrosstalk);
        logStartupStep("setAdvancedSynthSettingsQuiet() done");
    }
    // Safe mode opens the default device at its safe buffer size and rate, whatever was saved.
    const AudioStart audio = AudioStart::choose(saved ? &*saved : nullptr, SafeModeSettings::instance());
    if (audio.fitsTheDevice)
    {
        // Safe mode and a first start play whatever the device runs at rather than nothing.
        audioEngine->startFitting(audio.sampleRate, audio.bufferSize, audio.device, audio.deviceType, audio.exclusive,
                                  audio.latencyMs);
        if (!audioEngine->isRunning())
            logStartupStep("audioEngine->initialize() FAILED");
        else
            logStartupStep(saved ? "audioEngine started in safe mode" : "audioEngine initialize+start with defaults done");
    }
    else if (audioEngine->initialize(audio.sampleRate, audio.bufferSize, audio.device, audio.deviceType,
                                     audio.exclusive, audio.latencyMs))
    {
        audioEngine->start();
        logStartupStep(saved ? "audioEngine->initialize() done" : "audioEngine initialize+start with defaults done");
        if (saved)
            logStartupStep("audioEngine->start() done");
    }
    else if (saved)
    {
        logStartupStep("audioEngine->initialize() FAILED");
    }

    mainWindow = std::make_unique<MainWindow>(getApplicationName(), *audioEngine);
    logStartupStep("mainWindow created (VelmoraUIComponent ctor inclus)");

    // Before the last start-up line, so that a crash from then on reports the audio device.
    crashHandler.setAudioInfo(reportedDevice, "JUCE Audio", audioEngine->getBufferSize(),
                              audioEngine->getSampleRate());
    juce::StringArray midiInputs;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        midiInputs.add(device.name);
    crashHandler.setMidiDevices(midiInputs);

    splashWindow.reset();
    logStartupStep("splash closed - initialise() end");
    juce::Timer::callAfterDelay(STARTUP_COMPLETE_DELAY_MS, [] { StartupChecker::markStartupComplete(); });

    startTimer(RAISE_REQUEST_POLL_MS);
}

void VelmoraApplication::shutdown()
{
    if (!isTheInstance)
        return;
    CrashHandler::instance().uninstall();
    // An orderly end is no failed start, even when it comes before the start was marked complete.
    StartupChecker::markOrderlyQuit();
    stopTimer();
    // The console is destroyed only after the engine has stopped.
    if (audioEngine != nullptr && audioEngine->isRunning())
        audioEngine->stop();
    mainWindow.reset();
    splashWindow.reset();
    audioEngine.reset();
    settingsManager.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void VelmoraApplication::anotherInstanceStarted(const juce::String&)
{
    if (mainWindow != nullptr)
    {
        mainWindow->setVisible(true);
        mainWindow->toFront(true);
    }
    else if (splashWindow != nullptr)
    {
        splashWindow->toFront(true);
    }
}
