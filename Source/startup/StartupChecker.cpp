/*
 * Examines the machine, the audio outputs and the MDI inputs before the program proper starts, and
 * gathers the findings in one Result. System access and dialogs go through a replaceable
 * Environment, while safe-mode state is shared through SafeModeSettings. The caller brackets a
 * start with markStartupInProgress() before the checks and markStartupComplete() once it has
 * succeeded; a marker that is still there next time counts as a failed run. Recovery from failed
 * runs is handled first, then critical errors, then warnings. Message boxes only get queued by the
 * default environment, so their answers arrive after the checks have returned.
 */
#include "StartupChecker.h"

#include "i18n/Texts.h"

#include "CrashHandler.h"
#include "persistence/TextDecoding.h"
#include "system_probe.h"
#include "velmora_engine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace
{
const Texts::Section text { "startup" };
constexpr juce::uint64 MB = 1048576;
constexpr juce::uint64 GB = 1073741824;
// One byte below 2 GB, so exactly 2147483648 bytes pass the "greater than" test. The disk limit
// below works the same way: 209715200 bytes, or 200 MB, are enough.
constexpr juce::uint64 MIN_MEMORY_BYTES = 2147483647;  // passes above this
constexpr juce::uint64 MIN_DISK_BYTES = 209715199;     // passes above this
constexpr int MIN_SCREEN_WIDTH = 1280;
constexpr int MIN_SCREEN_HEIGHT = 720;
// With one or two failed runs in a row safe mode is offered; from the third on it is switched on
// without asking.
constexpr int FORCED_SAFE_MODE_COUNT = 3;
constexpr int MAX_AUDIO_OUTPUTS = 256;

juce::String bulletList(const juce::StringArray& lines)
{
    juce::String text;
    // The bullet is not ASCII, so it has to go through fromUTF8(); JUCE does not take a plain char
    // literal as UTF-8.
    for (const auto& line : lines)
        text << juce::String::fromUTF8("\xe2\x80\xa2 ") << line << "\n";
    return text;
}

// Rounds down, so a value just under a limit never reads as if it had reached it: 2147483647 bytes
// give "2047", one more gives "2048".
juce::String toMB(juce::uint64 bytes) { return juce::String((juce::int64)(bytes / MB)); }

} // namespace

// ---------------------------------------------------------------------------------------------
// StartupChecker

StartupChecker::Environment StartupChecker::defaultEnvironment()
{
    Environment env;
    env.gatherSystemInfo = [] { return StartupChecker::gatherSystemInfo(); };
    env.listAudioOutputs = [] {
        // The buffer has room for exactly the number of entries passed to the call below; the two
        // must stay equal.
        std::vector<velmora_audio_device_info_t> devices(MAX_AUDIO_OUTPUTS);
        const int count = velmora_audio_enumerate_devices(devices.data(), MAX_AUDIO_OUTPUTS);
        std::vector<AudioOutput> outputs;
        // The count is capped at the buffer size before it is used as an index. A zero or negative
        // count gives an empty list, which recommendAudio() turns into the missing-device warning.
        for (int i = 0; i < juce::jmin(count, MAX_AUDIO_OUTPUTS); ++i)
            outputs.push_back({ TextDecoding::fromCString(devices[(size_t)i].name),
                                TextDecoding::fromCString(devices[(size_t)i].host_api_name),
                                devices[(size_t)i].max_output_channels });
        return outputs;
    };
    env.listMidiInputs = [] {
        juce::StringArray names;
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            names.add(device.name);
        return names;
    };
    // The options and the callback are captured by value because the caller's objects are gone by
    // the time the queued lambda runs.
    env.showMessageBox = [](const juce::MessageBoxOptions& options, std::function<void(int)> callback) {
        // Shown once the start-up has returned to the message loop, so that the box comes
        // after the main window and stays in front of it.
        juce::MessageManager::callAsync([options, callback] { juce::AlertWindow::showAsync(options, callback); });
    };
    env.quitApplication = [] { juce::JUCEApplicationBase::quit(); };
    return env;
}

StartupChecker::Environment& StartupChecker::environment()
{
    // Built on first use and handed out by mutable reference, so a test can swap single functions
    // before running the checks. The exit button's callback asks for it again when pressed and
    // therefore uses whatever is set at that moment.
    static Environment env = defaultEnvironment();
    return env;
}

StartupChecker::SystemInfo StartupChecker::gatherSystemInfo()
{
    // The settings folder is passed as the path to probe; getFolder() has tried to create it by
    // then.
    const auto facts = velmora_system::probe(SafeModeSettings::getFolder().getFullPathName().toStdString());
    SystemInfo info;
    info.osName = TextDecoding::fromBytes(facts.osName.data(), facts.osName.size());
    info.kernelRelease = TextDecoding::fromCString(facts.kernelRelease.c_str());
    info.machine = TextDecoding::fromCString(facts.machine.c_str());
    info.is64Bit = facts.is64Bit;
    info.processorCount = facts.processorCount;
    info.processorMhz = facts.processorMhz;
    info.totalMemoryBytes = facts.totalMemoryBytes;
    info.availableMemoryBytes = facts.availableMemoryBytes;
    info.freeDiskBytes = facts.freeDiskBytes;
    // Desktop needs the message manager. Without one, or without a primary display, the size stays
    // 0x0, and the screen check then fails as a warning and does not stop the start.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        {
            // Physical pixels, as the size check is about what the screen can show.
            info.screenWidth = juce::roundToInt(display->totalArea.getWidth() * display->scale);
            info.screenHeight = juce::roundToInt(display->totalArea.getHeight() * display->scale);
            // 96 dpi counts as a scale of 1, so 144 dpi gives 1.5. When the dpi is unknown the
            // display's own scale is used.
            info.displayScale = display->dpi > 0.0 ? display->dpi / 96.0 : display->scale;
        }
    return info;
}

std::vector<StartupChecker::CheckItem> StartupChecker::runSystemChecks(const SystemInfo& info)
{
    // The items are filled by position: name, requirement, passed, critical, detail, hint, link.
    // The fourth value decides whether a failure ends the start or only adds a warning, so a new
    // field in CheckItem must not shift it.
    std::vector<CheckItem> checks;

    // Information only: no release of the operating system blocks a start.
    CheckItem os { text("os"), text("osRequirement"), true, false, {}, {}, {} };
    os.detail = info.osName + " (" + text("kernel") + " " + info.kernelRelease + ")";
    checks.push_back(os);

    // The runtime-library and library-probe checks have no counterpart here: the program
    // links what it needs and would not have started without it.

    CheckItem memory { text("memory"), text("memoryRequirement"), false, false, {}, {}, {} };
    // Total memory decides, not available memory, so other running programs cannot make this check
    // fail.
    memory.passed = info.totalMemoryBytes > MIN_MEMORY_BYTES;
    if (memory.passed)
        memory.detail = text("memoryDetail")
                            .replace("{total}", toMB(info.totalMemoryBytes))
                            .replace("{available}", toMB(info.availableMemoryBytes));
    else
    {
        memory.detail = text("memoryTooLittle").replace("{total}", toMB(info.totalMemoryBytes));
        memory.fixHint = text("memoryHint");
    }
    checks.push_back(memory);

    CheckItem disk { text("disk"), text("diskRequirement"), false, false, {}, {}, {} };
    disk.passed = info.freeDiskBytes > MIN_DISK_BYTES;
    // Enough space is shown in GB with one decimal, too little in whole MB: 1610612736 bytes read
    // "1.5", while a failing 104857600 read "100" and would have shrunk to "0.1".
    if (disk.passed)
        disk.detail = text("diskDetail").replace("{free}", juce::String((double)info.freeDiskBytes / (double)GB, 1));
    else
    {
        disk.detail = text("diskTooLittle").replace("{free}", toMB(info.freeDiskBytes));
        disk.fixHint = text("diskHint");
    }
    checks.push_back(disk);

    // The only critical item: a system that is not 64-bit ends up in criticalErrors and stops the
    // start.
    CheckItem arch { text("architecture"), text("architectureRequirement"), info.is64Bit, true, {}, {}, {} };
    if (arch.passed)
        arch.detail = text("architecture64");
    else
    {
        arch.detail = text("architecture32");
        arch.fixHint = text("architectureHint");
    }
    checks.push_back(arch);

    CheckItem screen { text("display"), text("displayRequirement"), false, false, {}, {}, {} };
    // Both sides must fit on their own, so a portrait screen of 1080x1920 fails on its width
    // although it has pixels enough.
    screen.passed = info.screenWidth >= MIN_SCREEN_WIDTH && info.screenHeight >= MIN_SCREEN_HEIGHT;
    screen.detail = juce::String(info.screenWidth) + "x" + juce::String(info.screenHeight);
    if (!screen.passed)
        screen.fixHint = text("displayHint");
    checks.push_back(screen);

    return checks;
}

void StartupChecker::recommendAudio(Result& result, const std::vector<AudioOutput>& outputs)
{
    // Returns a pointer into outputs, or null when nothing fits. The names are copied into the
    // result below, so the pointer is not needed once this method returns.
    const auto firstOf = [&](const juce::String& family) -> const AudioOutput* {
        const AudioOutput* first = nullptr;
        for (const auto& output : outputs)
        {
            // Input-only devices are passed over. The host name is matched by part and without
            // regard to case, so "JACK Audio Connection Kit" counts as JACK.
            if (output.outputChannels <= 0 || !output.hostApi.containsIgnoreCase(family))
                continue;
            // ALSA's "default" follows the desktop's choice of device: the better guess.
            if (output.name.equalsIgnoreCase("default"))
                return &output;
            // Remembered but not returned yet, since an entry called "default" may still follow.
            // For "hw:0", "default" the second wins; without a "default" it is the first.
            if (first == nullptr)
                first = &output;
        }
        return first;
    };

    // JACK when a server runs (PortAudio lists its ports only then), else ALSA.
    if (const auto* jack = firstOf("JACK"))
    {
        result.recommendedDriverType = driverJack;
        result.recommendedDevice = jack->name;
        result.recommendedSampleRate = 48000.0;
        result.recommendedBufferSize = 256;
        return;
    }
    // Driver, rate and buffer are set before the search, so the result holds a complete ALSA
    // set-up even when no device is found.
    result.recommendedDriverType = driverAlsa;
    result.recommendedSampleRate = 48000.0;
    result.recommendedBufferSize = 512;
    if (const auto* alsa = firstOf("ALSA"))
    {
        result.recommendedDevice = alsa->name;
        return;
    }
    result.recommendedDevice = {};
    // Also the signal to runStartupChecks(), which tests this text for being non-empty and adds it
    // to the warnings.
    result.audioWarning = text("noAudioDevice");
}

std::vector<StartupChecker::MidiInputNote> StartupChecker::describeMidiInputs(const juce::StringArray& names)
{
    // One note for each name, in the same order, so the list is empty exactly when there are no
    // inputs. The two flags are independent: "Virtual Bluetooth" sets both.
    std::vector<MidiInputNote> notes;
    for (const auto& name : names)
        notes.push_back({ name,
                          name.containsIgnoreCase("Bluetooth") || name.containsIgnoreCase("BLE")
                              || name.containsIgnoreCase("Wireless"),
                          name.containsIgnoreCase("Virtual") || name.containsIgnoreCase("loopMIDI")
                              || name.containsIgnoreCase("LoopBe") });
    return notes;
}

StartupChecker::Result StartupChecker::runStartupChecks(bool showDialogs)
{
    auto& env = environment();
    Result result;

    for (const auto& check : runSystemChecks(env.gatherSystemInfo()))
    {
        if (check.passed)
            continue;
        // The detail text already names the measured value, so this line can go into a dialog as
        // it stands.
        const auto line = check.name + ": " + check.detail;
        if (check.critical)
            result.criticalErrors.add(line);
        else
        {
            result.warnings.add(line);
            result.hasWarnings = true;
        }
    }

    // Fills the recommendation in any case; only a missing device adds to the warnings.
    recommendAudio(result, env.listAudioOutputs());
    if (result.audioWarning.isNotEmpty())
    {
        result.warnings.add(text("audio") + " " + result.audioWarning);
        result.hasWarnings = true;
    }

    // The existence of the ALSA sequencer's device node stands for all three abilities; the device
    // is not opened.
    result.midiCapabilities.sequencerAvailable = juce::File("/dev/snd/seq").exists();
    result.midiCapabilities.virtualPortsAvailable = result.midiCapabilities.sequencerAvailable;
    result.midiCapabilities.hotplugAvailable = result.midiCapabilities.sequencerAvailable;

    const auto midiInputs = describeMidiInputs(env.listMidiInputs());
    if (midiInputs.empty())
    {
        result.warnings.add(text("noMidi"));
        result.hasWarnings = true;
    }

    auto& safeMode = SafeModeSettings::instance();
    // The flag is raised by noteFailedRun() and cleared by markStartupComplete(). The checks
    // therefore have to run between markStartupInProgress() and markStartupComplete(), or a failed
    // run goes unnoticed here.
    result.crashRecoveryNeeded = safeMode.crashRecoveryNeeded;

    if (result.crashRecoveryNeeded)
    {
        handleCrashRecovery(result, showDialogs);
        if (result.shouldExit)
            return result;
    }
    if (!result.criticalErrors.isEmpty())
    {
        // Sets shouldExit with or without dialogs, so critical errors always return here and the
        // warnings box is not shown on top of the exit box.
        handleCriticalErrors(result, showDialogs);
        if (result.shouldExit)
            return result;
    }
    if (result.hasWarnings && showDialogs)
        handleWarnings(result, showDialogs);
    // Covers safe mode saved by an earlier run, where no recovery took place in this one.
    if (safeMode.active)
        result.safeModeActive = true;
    return result;
}

void StartupChecker::handleCrashRecovery(Result& result, bool showDialogs)
{
    auto& safeMode = SafeModeSettings::instance();
    result.crashRecoveryNeeded = true;
    // A crash of the previous run is told first, in the same box as the offer.
    auto crashNotice = CrashHandler::instance().takeCrashNotice();
    // The blank line separates the notice from the text that follows. An empty notice stays empty,
    // which the message below uses to choose its opening words.
    if (crashNotice.isNotEmpty())
        crashNotice << "\n\n";

    // The current failure is already counted: the first and second failed runs come through here
    // with 1 and 2, the third goes on to the forced path.
    if (safeMode.crashCount < FORCED_SAFE_MODE_COUNT)
    {
        if (!showDialogs || safeMode.crashCount <= 0)
            return;
        // Safe for this run while the user decides; only the answer is saved.
        safeMode.active = true;
        // The caller gets this answer before the user has pressed a button. Choosing normal mode
        // later clears the shared flag and saves that, but does not change this Result.
        result.safeModeActive = true;
        environment().showMessageBox(
            juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::WarningIcon)
                .withTitle(text("recoveryTitle"))
                .withMessage((crashNotice.isNotEmpty() ? crashNotice : text("notStarted") + "\n\n")
                             + text("recoveryText"))
                .withButton(text("safeModeButton"))
                .withButton(text("normalButton")),
            [](int button) {
                // The first button gives 1. Any other value means normal mode, so only a clear yes
                // saves safe mode and resets the options.
                if (button == 1)
                    SafeModeSettings::instance().enableSafeMode();
                else
                    SafeModeSettings::instance().disableSafeMode();
            });
        return;
    }

    // Saved before the box appears, so safe mode holds for the next start even if this run dies
    // before the user sees the message. The box only informs, hence the empty callback.
    safeMode.enableSafeMode();
    result.safeModeActive = true;
    if (showDialogs)
        environment().showMessageBox(
            juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::WarningIcon)
                .withTitle(text("safeModeTitle"))
                .withMessage(crashNotice + text("safeModeText"))
                .withButton(Texts::get("messages", "okButton")),
            [](int) {});
}

void StartupChecker::handleCriticalErrors(Result& result, bool showDialogs)
{
    // Set before either way of quitting, because the quit itself happens later, through the
    // message loop or the box's callback. The caller must look at this flag and build nothing
    // further.
    result.shouldExit = true;
    auto& env = environment();
    if (!showDialogs)
    {
        env.quitApplication();
        return;
    }
    // The runtime-download offer of the original has nothing to download here: "Exit" only.
    // The application quits from the box's callback, so the box is seen before it goes.
    env.showMessageBox(juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(text("cannotStartTitle"))
                           .withMessage(text("cannotStartText") + "\n\n" + bulletList(result.criticalErrors))
                           .withButton(text("exitButton")),
                       [](int) { environment().quitApplication(); });
}

void StartupChecker::handleWarnings(Result& result, bool showDialogs)
{
    // The preference file is read only when a dialog could be shown. The warnings stay in the
    // result even when the box is suppressed.
    if (!showDialogs || isCompatNoticeSuppressed())
        return;
    environment().showMessageBox(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::InfoIcon)
                                     .withTitle(text("notesTitle"))
                                     .withMessage(text("notesText") + "\n\n" + bulletList(result.warnings) + "\n"
                                                  + text("notesEnd"))
                                     .withButton(text("continueButton"))
                                     .withButton(text("hideButton")),
                                 [](int button) {
                                     // The second of two buttons gives 0, and here that is the one
                                     // that hides the notes for good. Swapping the buttons would
                                     // turn "continue" into "never show again".
                                     if (button == 0)
                                         setCompatNoticeSuppressed(true);
                                 });
}

void StartupChecker::markStartupInProgress()
{
    auto& safeMode = SafeModeSettings::instance();
    const auto marker = SafeModeSettings::getStartupMarkerFile();
    // Read before writing: a marker still here means the last start never completed.
    if (marker.exists())
        safeMode.noteFailedRun();
    // Only the existence of the file is tested above; the time in it does not affect the count.
    marker.replaceWithText(juce::Time::getCurrentTime().toString(true, true, true, false));
}

void StartupChecker::markStartupComplete()
{
    auto& safeMode = SafeModeSettings::instance();
    // From here on a crash leaves no marker, so it can count as a failed run only through a crash
    // record.
    SafeModeSettings::getStartupMarkerFile().deleteFile();
    // One completed start ends the series, so the forced safe mode needs three failures without a
    // success in between. The test spares a file write in the usual case of 0. The active flag is
    // left alone: safe mode lasts until it is switched off.
    if (safeMode.crashCount > 0)
    {
        safeMode.crashCount = 0;
        SafeModeSettings::getCrashCountFile().replaceWithText("0");
    }
    safeMode.crashRecoveryNeeded = false;
}

// The counter keeps its value: after two failed runs and an orderly quit it is still 2, and the
// next failed run reaches the forced limit.
void StartupChecker::markOrderlyQuit() { SafeModeSettings::getStartupMarkerFile().deleteFile(); }

bool StartupChecker::isCompatNoticeSuppressed()
{
    // Read from the file on each call, so a choice just saved by setCompatNoticeSuppressed()
    // counts at once.
    return SafeModeSettings::readCompatPrefs();
}

void StartupChecker::setCompatNoticeSuppressed(bool suppressed)
{
    juce::XmlElement xml("CompatPrefs");
    // Showing the notes again is stored as 0 and the file stays. The name must match the one
    // parseCompatPrefs() looks for; the root tag is not checked there.
    xml.setAttribute("dontShowAgain", suppressed ? 1 : 0);
    xml.writeTo(SafeModeSettings::getCompatPrefsFile());
}
