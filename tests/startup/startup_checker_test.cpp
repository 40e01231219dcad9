// Start-up checks over an injected system record, simulated starts in a temporary HOME, and
// the "Cannot Start" box on a real display.
#include <gtest/gtest.h>

#include "startup/CrashHandler.h"
#include "startup/StartupChecker.h"
#include "pinned_language.h"
#include "temporary_home.h"
#include "test_display.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace
{
using Info = StartupChecker::SystemInfo;

// A baseline machine that raises no warning and no blocking error. Tests copy it and change a
// field or two, so whatever the checks then report comes from that change alone. Keep its values
// well above the limits, or unrelated cases start to fail.
Info comfortableMachine()
{
    Info info;
    info.osName = "Test Linux";
    info.kernelRelease = "6.1.0";
    info.machine = "x86_64";
    info.is64Bit = true;
    // The ull suffix makes the shift 64-bit: 8 shifted left by 30 is 8589934592, which would
    // overflow a 32-bit int.
    info.totalMemoryBytes = 8ull << 30;
    info.availableMemoryBytes = 4ull << 30;
    info.freeDiskBytes = 50ull << 30;
    info.screenWidth = 1920;
    info.screenHeight = 1080;
    return info;
}

// One message box as the code under test asked for it. The answer callback is kept rather than
// run, so a test plays the user later by calling it with a button's number. With two buttons the
// first is 1 and the second is 0.
struct Box
{
    juce::String title, message;
    juce::StringArray buttons;
    std::function<void(int)> answer;
};

// The checks' surroundings replaced for one test: a fixed machine, one MIDI input, an ALSA
// output, message boxes collected instead of shown, and the texts in English.
class Surroundings
{
public:
    // The environment is shared by the whole process, so this object changes it for everyone while
    // it lives. The machine is copied into the lambda: later changes to the caller's variable have
    // no effect, and a test that wants another machine must replace gatherSystemInfo. Single
    // entries may be overridden after construction, not before, as they would be overwritten here.
    explicit Surroundings(Info machine = comfortableMachine())
    {
        auto& env = StartupChecker::environment();
        env.gatherSystemInfo = [machine] { return machine; };
        env.listAudioOutputs = [] { return std::vector<StartupChecker::AudioOutput> { { "default", "ALSA", 2 } }; };
        env.listMidiInputs = [] { return juce::StringArray { "Test Keys" }; };
        // This lambda and the quit one hold a pointer to this object, so it must stay where it was
        // built while they are installed. The checks get control back at once with the question
        // still open.
        env.showMessageBox = [this](const juce::MessageBoxOptions& options, std::function<void(int)> callback) {
            Box box { options.getTitle(), options.getMessage(), {}, std::move(callback) };
            for (int i = 0; i < options.getNumButtons(); ++i)
                box.buttons.add(options.getButtonText(i));
            boxes.push_back(box);
        };
        env.quitApplication = [this] { ++quits; };
    }
    // Puts back every entry, including those a test replaced itself, so no lambda pointing at a
    // dead object stays behind for the next test.
    ~Surroundings() { StartupChecker::environment() = StartupChecker::defaultEnvironment(); }

    // Matches the whole title and returns the first hit, or null. The pointer leads into the boxes
    // vector, so another recorded box or the next simulateStart makes it dangle.
    const Box* find(const juce::String& title) const
    {
        for (const auto& box : boxes)
            if (box.title == title)
                return &box;
        return nullptr;
    }

    std::vector<Box> boxes;
    int quits = 0;
    velmora_test::PinnedLanguage language;
};

// A new process as far as the start-up bookkeeping can tell.
StartupChecker::Result simulateStart(Surroundings& surroundings)
{
    // Only the boxes are forgotten between starts. The quit count goes on, and so do the files in
    // the temporary home, which carry the history from one start to the next.
    surroundings.boxes.clear();
    // The settings object outlives a simulated start, unlike in a real new process. Reading the
    // files again replaces what the previous start left in memory, so only what was saved counts.
    SafeModeSettings::instance().reload();
    StartupChecker::markStartupInProgress();
    return StartupChecker::runStartupChecks(true);
}
} // namespace

// Each limit is tried at its exact value, which must pass, and one step below, which must warn.
// That pins the comparison itself: a limit turned from "less than" into "less than or equal" fails
// here.
TEST(StartupCheckerTest, ThresholdsOfMemoryDiskScreenAndArchitecture)
{
    velmora_test::TemporaryHome home;
    const velmora_test::PinnedLanguage english;
    // Drops whatever an earlier test left in the shared settings object, now that the home is a
    // fresh one.
    SafeModeSettings::instance().reload();
    struct Case
    {
        const char* name;
        std::function<void(Info&)> change;
        juce::String warning;   // expected among the warnings, empty for none from the checks
        juce::String critical;  // expected blocking error, empty for none
    };
    // Megabytes here are 1048576 bytes and the quotient is cut, not rounded. 2147483648 bytes give
    // 2048 MB and pass; one byte less gives 2047. Likewise 209715200 bytes are exactly 200 MB, and
    // 209715199 show as 199.
    const std::vector<Case> cases = {
        { "comfortable", [](Info&) {}, {}, {} },
        { "2 GB exactly", [](Info& i) { i.totalMemoryBytes = 2147483648ull; }, {}, {} },
        { "one byte under 2 GB", [](Info& i) { i.totalMemoryBytes = 2147483647ull; },
          "System Memory: 2047 MB total RAM (need 2048 MB minimum)", {} },
        { "200 MB of disk exactly", [](Info& i) { i.freeDiskBytes = 209715200ull; }, {}, {} },
        { "one byte under 200 MB", [](Info& i) { i.freeDiskBytes = 209715199ull; },
          "Disk Space: 199 MB available (need 200 MB minimum)", {} },
        { "1280 x 720", [](Info& i) { i.screenWidth = 1280; i.screenHeight = 720; }, {}, {} },
        { "1280 x 719", [](Info& i) { i.screenWidth = 1280; i.screenHeight = 719; }, "Display Resolution: 1280x719", {} },
        { "1279 x 720", [](Info& i) { i.screenWidth = 1279; i.screenHeight = 720; }, "Display Resolution: 1279x720", {} },
        { "no screen", [](Info& i) { i.screenWidth = 0; i.screenHeight = 0; }, "Display Resolution: 0x0", {} },
        { "32-bit", [](Info& i) { i.is64Bit = false; }, {}, "System Architecture: 32-bit Linux detected" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto machine = comfortableMachine();
        c.change(machine);
        // Built after the change, because the constructor takes its own copy of the machine. Being
        // local to the loop, it restores the environment before the next case.
        Surroundings surroundings(machine);
        const auto result = StartupChecker::runStartupChecks(false);
        // The count is exact, so a change may not set off a second warning. The 32-bit case
        // expects none: its text goes to the critical errors instead.
        EXPECT_EQ(result.warnings.size(), c.warning.isEmpty() ? 0 : 1) << result.warnings.joinIntoString(" | ");
        if (c.warning.isNotEmpty())
        {
            EXPECT_TRUE(result.warnings.contains(c.warning)) << result.warnings.joinIntoString(" | ");
        }
        EXPECT_EQ(result.hasWarnings, c.warning.isNotEmpty());
        EXPECT_EQ(result.shouldExit, c.critical.isNotEmpty());
        EXPECT_EQ(result.criticalErrors.joinIntoString(""), c.critical);
        // Without dialogs a blocking error quits at once.
        EXPECT_EQ(surroundings.quits, c.critical.isNotEmpty() ? 1 : 0);
        EXPECT_TRUE(surroundings.boxes.empty());
    }
    // The operating system is named but never blocks.
    const auto checks = StartupChecker::runSystemChecks(comfortableMachine());
    // Relies on the operating system being the first check in the list.
    EXPECT_EQ(checks.front().detail, "Test Linux (kernel 6.1.0)");
    EXPECT_TRUE(checks.front().passed);
}

// First the recommendation alone, on lists passed in directly, then a whole run with no devices at
// all, to see that the notes reach the warnings.
TEST(StartupCheckerTest, AudioRecommendationAndMidiNotes)
{
    using Out = StartupChecker::AudioOutput;
    struct Case
    {
        const char* name;
        std::vector<Out> outputs;
        int type;
        juce::String device;
        bool warns;
    };
    // Position in the list does not decide: JACK wins although an ALSA device comes first, and
    // "default" wins over the earlier "hw:0". An entry with 0 output channels counts for nothing,
    // so "inputs only" ends like the empty list, with the ALSA type, no device and a warning.
    const std::vector<Case> cases = {
        { "JACK running", { { "hw:0", "ALSA", 2 }, { "system", "JACK Audio Connection Kit", 2 } },
          StartupChecker::driverJack, "system", false },
        { "ALSA only, default preferred", { { "hw:0", "ALSA", 2 }, { "default", "ALSA", 2 } },
          StartupChecker::driverAlsa, "default", false },
        { "inputs only", { { "mic", "ALSA", 0 } }, StartupChecker::driverAlsa, "", true },
        { "nothing", {}, StartupChecker::driverAlsa, "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartupChecker::Result result;
        StartupChecker::recommendAudio(result, c.outputs);
        EXPECT_EQ(result.recommendedDriverType, c.type);
        EXPECT_EQ(result.recommendedDevice, c.device);
        EXPECT_EQ(result.audioWarning.isNotEmpty(), c.warns);
    }

    velmora_test::TemporaryHome home;
    SafeModeSettings::instance().reload();
    Surroundings surroundings;
    // These two must come after the Surroundings object, whose constructor fills the same entries.
    StartupChecker::environment().listMidiInputs = [] { return juce::StringArray(); };
    StartupChecker::environment().listAudioOutputs = [] { return std::vector<Out>(); };
    const auto result = StartupChecker::runStartupChecks(false);
    EXPECT_TRUE(result.warnings.contains("No MIDI input devices detected. On-screen keyboards available."));
    // The audio warning is expected first. Indexing a juce::StringArray out of range yields an
    // empty string, so a missing warning fails the check instead of crashing.
    EXPECT_TRUE(result.warnings[0].startsWith("Audio: "));

    // The notes come back in the order of the names, which is what the indices below depend on. An
    // ordinary USB name sets neither flag.
    const auto notes = StartupChecker::describeMidiInputs({ "BLE-MIDI Keys", "loopMIDI Port", "USB Organ" });
    EXPECT_TRUE(notes[0].wireless);
    EXPECT_TRUE(notes[1].virtualPort);
    EXPECT_FALSE(notes[2].wireless || notes[2].virtualPort);
}

// One story told over several starts, each building on the files the one before left, so the steps
// cannot be reordered. The counter goes 0, 1, 2, 3 over the first four starts, then back to 0
// after a completed one.
TEST(StartupCheckerTest, FailedStartsRaiseTheCounterAndOfferSafeModeUntilACleanStart)
{
    velmora_test::TemporaryHome home;
    Surroundings surroundings;
    const auto countFile = SafeModeSettings::getCrashCountFile();
    const auto marker = SafeModeSettings::getStartupMarkerFile();

    // First start: nothing to recover; it never completes, so its marker stays.
    auto result = simulateStart(surroundings);
    EXPECT_FALSE(result.crashRecoveryNeeded);
    EXPECT_EQ(surroundings.find("VelmoraV2 - Recovery"), nullptr);
    EXPECT_TRUE(marker.existsAsFile());

    // Second and third starts find the leftover marker: the counter rises and safe mode is offered.
    struct Answer
    {
        int expectedCount;
        int button;  // 1 "Safe Mode", 0 "Normal"
        const char* savedActive;
    };
    for (const auto& answer : { Answer { 1, 0, "0" }, Answer { 2, 1, "1" } })
    {
        SCOPED_TRACE(answer.expectedCount);
        result = simulateStart(surroundings);
        EXPECT_TRUE(result.crashRecoveryNeeded);
        EXPECT_EQ(SafeModeSettings::instance().crashCount, answer.expectedCount);
        EXPECT_EQ(countFile.loadFileAsString().trim(), juce::String(answer.expectedCount));
        const auto* box = surroundings.find("VelmoraV2 - Recovery");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->buttons, juce::StringArray({ "Safe Mode", "Normal" }));
        // Safe mode is reported as active while the question is still open, even in the round that
        // will be answered "Normal".
        EXPECT_TRUE(result.safeModeActive);
        // Nothing is saved before the user answers; then the answer is.
        SafeModeSettings::getSettingsFile().deleteFile();
        // Must run before the next simulateStart, which clears the boxes and with them this
        // callback. As the settings file was deleted just above, a file that parses afterwards can
        // only come from the answer.
        box->answer(answer.button);
        const auto saved = juce::parseXML(SafeModeSettings::getSettingsFile());
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->getStringAttribute("active"), answer.savedActive);
    }

    // Fourth start, third failure: safe mode without asking.
    result = simulateStart(surroundings);
    EXPECT_EQ(SafeModeSettings::instance().crashCount, 3);
    EXPECT_NE(surroundings.find("VelmoraV2 - Safe Mode"), nullptr);
    EXPECT_TRUE(result.safeModeActive);
    EXPECT_FALSE(result.shouldExit);

    // This one completes: marker and counter are reset, and the next start offers nothing.
    StartupChecker::markStartupComplete();
    // The marker file goes away altogether, while the counter file stays and holds 0.
    EXPECT_FALSE(marker.exists());
    EXPECT_EQ(countFile.loadFileAsString().trim(), "0");
    result = simulateStart(surroundings);
    EXPECT_FALSE(result.crashRecoveryNeeded);
    EXPECT_EQ(SafeModeSettings::instance().crashCount, 0);
    EXPECT_EQ(surroundings.find("VelmoraV2 - Recovery"), nullptr);
    EXPECT_EQ(surroundings.find("VelmoraV2 - Safe Mode"), nullptr);
    // The forced safe mode was saved and stays until the user leaves it.
    EXPECT_TRUE(result.safeModeActive);

    // An orderly quit before completion is not counted as a failed start.
    StartupChecker::markOrderlyQuit();
    // The start before this one never completed, so without the orderly quit its marker would make
    // this start count 1.
    simulateStart(surroundings);
    EXPECT_EQ(SafeModeSettings::instance().crashCount, 0);
}

TEST(StartupCheckerTest, CompatibilityNotesCanBeSilencedForGood)
{
    velmora_test::TemporaryHome home;
    Surroundings surroundings;
    // On the comfortable machine this missing input is what gives the notes something to say.
    StartupChecker::environment().listMidiInputs = [] { return juce::StringArray(); };
    simulateStart(surroundings);
    const auto* notes = surroundings.find("VelmoraV2 - Compatibility Notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->message.contains("No MIDI input devices detected."));
    EXPECT_EQ(notes->buttons, juce::StringArray({ "Continue", "Don't show again" }));
    // 0 is the second button, "Don't show again".
    notes->answer(0);
    EXPECT_TRUE(StartupChecker::isCompatNoticeSuppressed());

    // A new warning does not bring them back.
    auto smallScreen = comfortableMachine();
    smallScreen.screenHeight = 600;
    StartupChecker::environment().gatherSystemInfo = [smallScreen] { return smallScreen; };
    const auto result = simulateStart(surroundings);
    // Silencing hides the box only: the 600-pixel height still yields a warning in the result.
    EXPECT_TRUE(result.hasWarnings);
    EXPECT_EQ(surroundings.find("VelmoraV2 - Compatibility Notes"), nullptr);
}

TEST(StartupCheckerTest, SafeModeFilesReadBackAndToleratePoorInput)
{
    velmora_test::TemporaryHome home;
    auto& settings = SafeModeSettings::instance();
    settings.reload();
    settings.enableSafeMode();
    // Reading back from disk proves that enabling safe mode also saved it, not just set it in
    // memory.
    settings.reload();
    EXPECT_TRUE(settings.active);
    EXPECT_EQ(settings.bufferSize, 2048);

    struct Case
    {
        const char* text;
        bool active;
        int bufferSize;
    };
    // A wrong root element or unreadable text gives the defaults, inactive with 2048. Under the
    // right root each attribute stands alone: a buffer size of -5 falls back to 2048 while active
    // is kept, and 512 is kept although active is missing.
    for (const auto& c : { Case { "<Other active=\"1\"/>", false, 2048 }, Case { "not xml", false, 2048 },
                           Case { "<SafeModeSettings active=\"1\" bufferSize=\"-5\"/>", true, 2048 },
                           Case { "<SafeModeSettings bufferSize=\"512\"/>", false, 512 },
                           // The framework's reader would loop for ever on this one.
                           Case { "<SafeModeSettings active=\"1\"><?x?>text</SafeModeSettings>", false, 2048 } })
    {
        SCOPED_TRACE(c.text);
        SafeModeSettings::getSettingsFile().replaceWithText(c.text);
        settings.reload();
        EXPECT_EQ(settings.active, c.active);
        EXPECT_EQ(settings.bufferSize, c.bufferSize);
    }
    // Surrounding white space is allowed, so " 7\r\n" gives 7. Negative numbers, letters and
    // 99999999999, which does not fit a 32-bit int, all count as 0.
    for (const auto& [text, count] : std::vector<std::pair<const char*, int>> {
             { "2", 2 }, { " 7\r\n", 7 }, { "-3", 0 }, { "x", 0 }, { "99999999999", 0 }, { "", 0 } })
        EXPECT_EQ(SafeModeSettings::parseCrashCount(text), count) << text;
    // Not UTF-8: read as text with the stray bytes replaced, so no reader walks past its end.
    SafeModeSettings::getCrashCountFile().replaceWithData("4\xfa", 2);
    settings.reload();
    // The replaced byte makes the text something other than a number, so the result is 0 and not
    // the leading 4. The plain "4" below shows that the digit alone is read.
    EXPECT_EQ(settings.crashCount, 0);
    SafeModeSettings::getCrashCountFile().replaceWithText("4");
    settings.reload();
    EXPECT_EQ(settings.crashCount, 4);
    // Unlike the safe mode settings, the root element's name does not matter here, only the
    // attribute.
    EXPECT_TRUE(SafeModeSettings::parseCompatPrefs("<Anything dontShowAgain=\"1\"/>"));
    EXPECT_FALSE(SafeModeSettings::parseCompatPrefs("<CompatPrefs/>"));
}

TEST(StartupCheckerTest, CannotStartBoxIsShownBeforeTheApplicationQuits)
{
    velmora_test::TemporaryHome home;
    velmora_test::ignoreXErrors();
    // Sets up JUCE's message manager, and must outlive every window and dispatch loop below.
    juce::ScopedJuceInitialiser_GUI gui;
    SafeModeSettings::instance().reload();
    auto machine = comfortableMachine();
    machine.is64Bit = false;
    int quits = 0;
    auto& env = StartupChecker::environment();
    // Assigned before the overrides, since it replaces every entry. Only the message box stays
    // real; quitting is merely counted, so the test program keeps running.
    env = StartupChecker::defaultEnvironment();  // the real message box
    env.gatherSystemInfo = [machine] { return machine; };
    env.listAudioOutputs = [] { return std::vector<StartupChecker::AudioOutput> { { "default", "ALSA", 2 } }; };
    env.listMidiInputs = [] { return juce::StringArray { "Test Keys" }; };
    env.quitApplication = [&quits] { ++quits; };

    const auto result = StartupChecker::runStartupChecks(true);
    EXPECT_TRUE(result.shouldExit);
    juce::AlertWindow* box = nullptr;
    for (int wait = 0; wait < 200 && (box == nullptr || !box->isShowing()); ++wait)  // 10 s at most
    {
        // The box opens asynchronously, so messages have to be dispatched for it to appear. The
        // desktop's top-level windows are then searched for an alert.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
                box = alert;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isShowing());
    EXPECT_EQ(box->getName(), "VelmoraV2 - Cannot Start");
    EXPECT_EQ(quits, 0) << "quit before the user saw the box";

    // The picture is saved for people to look at; nothing compares it.
    const auto picture = box->createComponentSnapshot(box->getLocalBounds());
    const auto png = juce::File(VELMORA_BINARY_DIR).getChildFile("artefacts/startup_cannot_start.png");
    png.getParentDirectory().createDirectory();
    // juce::FileOutputStream writes on at the end of an existing file, so an old picture has to go
    // first.
    png.deleteFile();
    {
        // The inner block closes the stream, and so flushes it, before the test goes on.
        juce::FileOutputStream out(png);
        juce::PNGImageFormat().writeImageToStream(picture, out);
    }

    // A real click on "Exit", through the window's peer.
    juce::Button* exitButton = nullptr;
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == "Exit")
            exitButton = button;
    ASSERT_NE(exitButton, nullptr);
    auto* peer = box->getPeer();
    ASSERT_NE(peer, nullptr);
    // The peer expects positions relative to its window, so the button's centre is converted from
    // the button's coordinates to the box's.
    const auto centre = box->getLocalPoint(exitButton, exitButton->getLocalBounds().getCentre()).toFloat();
    const auto now = juce::Time::currentTimeMillis();
    // Three events make one click: the pointer arrives with no button down, the left button goes
    // down 10 ms later, and it is released at 60 ms. JUCE buttons fire on the release by default.
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, centre, {}, 0.0f, 0.0f, now);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, centre,
                           juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, now + 10);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, centre, {}, 0.0f, 0.0f, now + 60);
    for (int i = 0; i < 200 && quits == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(quits, 1);
    // The quit lambda refers to the local counter, so it must not stay installed after the test
    // returns.
    env = StartupChecker::defaultEnvironment();
}
