// The built application under a virtual display: start-up log, the console window, a single
// instance, and an orderly shutdown when the window is closed.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "AppVersion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "jack_capture.h"
#include "jack_server.h"
#include "x_display.h"

extern char** environ;

namespace
{
constexpr int GENEROUS_WAIT_MS = 60000;
const char* const WINDOW_TITLE = "VelmoraV3";

bool waitFor(const std::function<bool()>& condition, int timeoutMs = GENEROUS_WAIT_MS)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The application with HOME pointed at its own folder, output captured in files.
class Launch
{
public:
    // withoutDisplay: started as from a remote shell, DISPLAY unset.
    Launch(const juce::File& home, const juce::String& name, bool withoutDisplay = false)
        : out(home.getChildFile(name + ".out")), err(home.getChildFile(name + ".err"))
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0 && !(withoutDisplay && std::strncmp(*e, "DISPLAY=", 8) == 0))
                env.emplace_back(*e);
        env.push_back("HOME=" + home.getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = { const_cast<char*>(VELMORA_APP_PATH), nullptr };
        if (posix_spawn(&pid, VELMORA_APP_PATH, &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Launch()
    {
        if (pid > 0 && !exited)
        {
            syscall(SYS_kill, pid, 9); // SIGKILL: a hung application must not outlive the test
            waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    bool hasExited()
    {
        if (!exited && pid > 0)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                exited = true;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return exited;
    }

    int getExitCode() const { return exitCode; }

    // Where every thread of a hung application stands, for the failure message.
    std::string backtrace() const
    {
        if (pid <= 0 || exited)
            return {};
        const std::string command = "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' 2>&1";
        std::string text;
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                text.append(buffer, n);
            pclose(pipe);
        }
        return text;
    }
    juce::String getOutput() const { return out.loadFileAsString(); }
    juce::String getErrors() const { return err.loadFileAsString(); }

private:
    juce::File out, err;
    pid_t pid = -1;
    bool exited = false;
    int exitCode = -1;
};

using velmora_test::FoundWindow;
using velmora_test::XDisplayConnection;

// Painted and still: the screen is not blank and has not changed for a few polls in a row, so
// a window still being mapped or painted (the start-up may open another box) is waited for.
bool waitForSettledScreen(XDisplayConnection& display)
{
    constexpr int STILL_POLLS = 5;
    std::string previous;
    int still = 0;
    return waitFor([&] {
        std::string now = display.picture(display.root()).bytes;
        const bool blank = now.find_first_not_of(now.empty() ? '\0' : now[0]) == std::string::npos;
        still = !blank && now == previous ? still + 1 : 0;
        previous = std::move(now);
        return still >= STILL_POLLS;
    });
}

// The start-up overlay veils the whole console in near black until it goes (a message box on
// top may hide its spinner): the keys in the window's lowest quarter show bright only then.
bool waitForTheConsoleUnveiled(XDisplayConnection& display, Window window)
{
    return waitFor([&] {
        const auto p = display.picture(window);
        size_t bright = 0, all = 0;
        for (int y = p.height * 3 / 4; y < p.height && !p.bytes.empty(); ++y)
            for (int x = 0; x + 4 <= p.stride; x += 4, ++all)
            {
                const auto* pixel = reinterpret_cast<const unsigned char*>(p.bytes.data()) + (size_t) y * p.stride + x;
                bright += std::max({ pixel[0], pixel[1], pixel[2] }) > 180 ? 1 : 0;
            }
        return all > 0 && bright * 10 > all;
    });
}

juce::File startupLog(const juce::File& home)
{
    return home.getChildFile(".config/Velmora/logs/startup_timing.txt");
}

// The lines written by the application itself (the engine adds its own "[C]" lines).
juce::StringArray applicationSteps(const juce::String& log)
{
    juce::StringArray steps;
    for (const auto& line : juce::StringArray::fromLines(log))
        if (line.startsWith("+") && !line.contains("[C]"))
            steps.add(line.fromFirstOccurrenceOf(" ms  ", false, false));
    return steps;
}
// The stream stops before the console goes; the engine is destroyed last.
void expectShutdownInOrder(const juce::String& output)
{
    const int destroyed = output.indexOf("Destroying audio engine...");
    EXPECT_GE(destroyed, 0) << output;
    EXPECT_TRUE(output.contains("Audio engine destroyed"));
    if (output.contains("Audio engine started"))
    {
        const int stopped = output.indexOf("Audio engine stopped");
        EXPECT_GE(stopped, 0);
        EXPECT_LT(stopped, destroyed);
    }
}

} // namespace

// Each test's launches have a HOME of their own, so each is its own user's only Velmora; the
// windows on the shared display still must not mix, so the tests run one at a time.
TEST(ApplicationTest, StartsShowsTheConsoleAndShutsDownInOrder)
{
    XDisplayConnection display;
    ASSERT_TRUE(display.isOpen()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(display.findWindows(WINDOW_TITLE).empty()) << "another instance is already running";

    struct Case
    {
        const char* name;
        const char* settingsXml; // null: first run, no settings file
        juce::StringArray steps;
    };
    const Case cases[] = {
        { "first run", nullptr,
          { "initialise() start", "splash shown", "crash reporter + safe mode init done",
            "StartupChecker::runStartupChecks() done", "managers created", "audioEngine initialize+start with defaults done",
            "mainWindow created (VelmoraUIComponent ctor inclus)", "splash closed - initialise() end" } },
        { "saved settings",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmoraSettings>\n"
          "  <Audio sampleRate=\"44100\" bufferSize=\"512\" outputDevice=\"No such device\" audioAPI=\"ALSA\"/>\n"
          "</VelmoraSettings>\n",
          { "initialise() start", "splash shown", "crash reporter + safe mode init done",
            "StartupChecker::runStartupChecks() done", "managers created", "settings loaded from disk",
            "setAdvancedSynthSettingsQuiet() done", "audioEngine->initialize() done", "audioEngine->start() done",
            "mainWindow created (VelmoraUIComponent ctor inclus)", "splash closed - initialise() end" } },
    };

    const juce::File artefacts = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    artefacts.createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File home = juce::File::createTempFile("velmora_home");
        ASSERT_TRUE(home.createDirectory().wasOk());
        if (c.settingsXml != nullptr)
        {
            const juce::File settings = home.getChildFile(".config/VelmoraV2Dirty/settings.xml");
            ASSERT_TRUE(settings.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE(settings.replaceWithText(c.settingsXml));
        }

        Launch app(home, "first");
        ASSERT_TRUE(app.started());

        std::vector<FoundWindow> windows;
        // The window carries its title from its creation, before the console inside sizes it.
        ASSERT_TRUE(waitFor([&] {
            windows = display.findWindows(WINDOW_TITLE);
            return (windows.size() == 1 && windows[0].width == 1200) || app.hasExited();
        }));
        ASSERT_FALSE(app.hasExited()) << app.getErrors();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].width, 1200);
        EXPECT_EQ(windows[0].height, 690);

        const juce::File log = startupLog(home);
        ASSERT_TRUE(waitFor([&] { return log.loadFileAsString().contains("splash closed - initialise() end"); }));
        const juce::String text = log.loadFileAsString();
        EXPECT_TRUE(text.startsWith("=== Velmora startup timing (")) << text;
        EXPECT_TRUE(text.upToFirstOccurrenceOf("\n", true, false).endsWith(") ===\r\n")) << text;
        for (const auto& line : juce::StringArray::fromTokens(text, "\n", ""))
        {
            // The engine's own lines end in LF.
            const bool isApplicationLine = line.isNotEmpty() && !line.contains("[C]");
            EXPECT_TRUE(!isApplicationLine || line.endsWith("\r")) << "not ended by CR LF: " << line;
        }
        EXPECT_EQ(applicationSteps(text), c.steps) << text;

        if (c.settingsXml == nullptr)
        {
            // Once the start-up overlay has gone, a picture of the console.
            EXPECT_TRUE(waitForTheConsoleUnveiled(display, windows[0].id));
            const juce::File shot = artefacts.getChildFile("velmora_console.png");
            const juce::String command = "import -window root \"" + shot.getFullPathName() + "\"";
            EXPECT_EQ(std::system(command.toRawUTF8()), 0);

            Launch second(home, "second");
            ASSERT_TRUE(second.started());
            ASSERT_TRUE(waitFor([&] { return second.hasExited(); }));
            EXPECT_EQ(second.getExitCode(), 0);
            EXPECT_FALSE(app.hasExited());
            EXPECT_EQ(display.findWindows(WINDOW_TITLE).size(), 1u);
            EXPECT_EQ(log.loadFileAsString(), text) << "the second launch ran no start-up";
            const juce::File raiseRequest = home.getChildFile(".config/Velmora/.raise_request");
            EXPECT_TRUE(waitFor([&] { return !raiseRequest.exists(); }))
                << "the running instance did not answer the second launch";
        }

        display.requestClose(windows[0].id);
        ASSERT_TRUE(waitFor([&] { return app.hasExited(); }))
            << "closing the window did not quit\n" << app.getOutput() << app.backtrace();
        EXPECT_EQ(app.getExitCode(), 0) << app.getErrors();
        EXPECT_TRUE(display.findWindows(WINDOW_TITLE).empty());

        expectShutdownInOrder(app.getOutput());
        if (!::testing::Test::HasFailure())
            home.deleteRecursively();
    }
}

// A crash of the running application leaves a record; the next start turns it into reports,
// tells the user where the report is and offers safe mode.
TEST(ApplicationTest, ACrashLeavesReportsAndTheNextStartOffersSafeMode)
{
    XDisplayConnection display;
    ASSERT_TRUE(display.isOpen()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(display.findWindows(WINDOW_TITLE).empty()) << "another instance is already running";
    const juce::File home = juce::File::createTempFile("velmora_home");
    ASSERT_TRUE(home.createDirectory().wasOk());
    const juce::File logs = home.getChildFile(".config/Velmora/logs");
    {
        Launch app(home, "crashing");
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(waitFor([&] {
            return startupLog(home).loadFileAsString().contains("splash closed - initialise() end") || app.hasExited();
        }));
        // The audio details are handed over before the last start-up line.
        syscall(SYS_kill, app.getPid(), SIGSEGV);
        ASSERT_TRUE(waitFor([&] { return app.hasExited(); }));
        EXPECT_EQ(app.getExitCode(), 128 + SIGSEGV) << "did not die of its own signal";
    }
    const auto records = logs.findChildFiles(juce::File::findFiles, false, "crash_record_*.raw");
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].loadFileAsString().contains("\naudio_device Default\n"));

    Launch next(home, "next");
    ASSERT_TRUE(next.started());
    std::vector<FoundWindow> boxes;
    ASSERT_TRUE(waitFor([&] {
        boxes = display.findWindows("VelmoraV2 - Recovery");
        return !boxes.empty() || next.hasExited();
    })) << "no recovery box";
    const auto reports = logs.findChildFiles(juce::File::findFiles, false, "crash_*.txt");
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].loadFileAsString().contains("Audio Device: Default (JUCE Audio)"));
    const auto xml = juce::parseXML(logs.getChildFile("last_crash.xml"));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("velmoraVersion"), AppVersion::text());
    EXPECT_FALSE(records[0].exists());
    EXPECT_EQ(home.getChildFile(".config/Velmora/.crash_count").loadFileAsString().trim(), "1");

    EXPECT_TRUE(waitForSettledScreen(display));
    const juce::File shot =
        juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts").getChildFile("velmora_recovery_box.png");
    shot.getParentDirectory().createDirectory();
    const juce::String command = "import -window root \"" + shot.getFullPathName() + "\"";
    EXPECT_EQ(std::system(command.toRawUTF8()), 0);

    for (const auto& window : display.findWindows(WINDOW_TITLE))
        display.requestClose(window.id);
    waitFor([&] { return next.hasExited(); }, 10000);
    if (!::testing::Test::HasFailure())
        home.deleteRecursively();
}

// Another user of the same machine (here: another HOME) starts a Velmora of their own.
TEST(ApplicationTest, TwoUsersEachRunTheirOwnVelmora)
{
    XDisplayConnection display;
    ASSERT_TRUE(display.isOpen()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(display.findWindows(WINDOW_TITLE).empty()) << "another instance is already running";
    std::vector<juce::File> homes;
    std::vector<std::unique_ptr<Launch>> apps;
    for (const char* user : { "first_user", "second_user" })
    {
        homes.push_back(juce::File::createTempFile("velmora_home"));
        ASSERT_TRUE(homes.back().createDirectory().wasOk());
        apps.push_back(std::make_unique<Launch>(homes.back(), user));
        ASSERT_TRUE(apps.back()->started());
    }
    const auto anyExited = [&] { return apps[0]->hasExited() || apps[1]->hasExited(); };
    std::vector<FoundWindow> windows;
    ASSERT_TRUE(waitFor([&] {
        windows = display.findWindows(WINDOW_TITLE);
        return windows.size() == 2 || anyExited();
    }));
    ASSERT_FALSE(anyExited()) << apps[0]->getErrors() << apps[1]->getErrors();
    ASSERT_EQ(windows.size(), 2u);
    for (const auto& home : homes)
        EXPECT_TRUE(waitFor([&] { return startupLog(home).loadFileAsString().contains("splash closed - initialise() end"); }));

    for (const auto& window : windows)
        display.requestClose(window.id);
    for (auto& app : apps)
    {
        ASSERT_TRUE(waitFor([&] { return app->hasExited(); })) << app->backtrace();
        EXPECT_EQ(app->getExitCode(), 0) << app->getErrors();
    }
    if (!::testing::Test::HasFailure())
        for (const auto& home : homes)
            home.deleteRecursively();
}

// A logout or `kill` quits the way the window's close does: audio stopped before the console
// goes, the manual routing and the console's state written, the start-in-progress marker gone.
TEST(ApplicationTest, SigtermQuitsInOrder)
{
    XDisplayConnection display;
    ASSERT_TRUE(display.isOpen()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(display.findWindows(WINDOW_TITLE).empty()) << "another instance is already running";
    const juce::File home = juce::File::createTempFile("velmora_home");
    ASSERT_TRUE(home.createDirectory().wasOk());
    Launch app(home, "terminated");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitFor([&] {
        return startupLog(home).loadFileAsString().contains("splash closed - initialise() end") || app.hasExited();
    }));
    const juce::File marker = home.getChildFile(".config/Velmora/.startup_in_progress");
    EXPECT_TRUE(marker.existsAsFile()); // the start is not complete yet: five seconds
    syscall(SYS_kill, app.getPid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return app.hasExited(); })) << app.backtrace();
    EXPECT_EQ(app.getExitCode(), 0) << app.getErrors();
    EXPECT_FALSE(marker.exists());
    EXPECT_TRUE(home.getChildFile(".config/VelmoraDirty/manual_config.json").existsAsFile());
    expectShutdownInOrder(app.getOutput());
    if (!::testing::Test::HasFailure())
        home.deleteRecursively();
}

// Over a remote shell there is no display: the program says so and what to do, and ends with 1.
TEST(ApplicationTest, WithoutADisplayItSaysSoAndExits)
{
    const juce::File home = juce::File::createTempFile("velmora_home");
    ASSERT_TRUE(home.createDirectory().wasOk());
    Launch app(home, "headless", true);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitFor([&] { return app.hasExited(); }));
    EXPECT_EQ(app.getExitCode(), 1);
    EXPECT_TRUE(app.getErrors().contains("Velmora needs a graphical display: the DISPLAY environment variable is not set."))
        << app.getErrors();
    EXPECT_TRUE(app.getErrors().contains("xvfb-run"));
    EXPECT_FALSE(home.getChildFile(".config").exists()); // nothing started, nothing written
    home.deleteRecursively();
}

namespace
{
// The organ's JACK outputs under a name of this test's own, heard for the frames asked for
// from the moment they exist.
std::unique_ptr<velmora_test::JackCapture> listenFromTheStart(const std::string& prefix, size_t frames)
{
    auto capture = std::make_unique<velmora_test::JackCapture>(frames);
    const bool connected = waitFor([&] { return capture->connectFrom(prefix); });
    if (!connected)
    {
        ADD_FAILURE() << "no JACK outputs named " << prefix << "*";
        return nullptr;
    }
    capture->arm();
    if (!waitFor([&] { return capture->frames() >= frames; }))
    {
        ADD_FAILURE() << "heard " << capture->frames() << " frames of " << frames;
        return nullptr;
    }
    capture->disarm();
    return capture;
}

juce::String jackClientOfThisTest(const char* what)
{
    return "velmora-" + juce::String(what) + "-" + juce::String(getpid());
}
} // namespace

// The console reopens with drawbars pulled and the automatic WAV start armed: its first seconds
// play nothing on the JACK output and start no take.
TEST(ApplicationTest, ALaunchIsSilentAndStartsNoTake)
{
    XDisplayConnection display;
    ASSERT_TRUE(display.isOpen()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(display.findWindows(WINDOW_TITLE).empty()) << "another instance is already running";
    const juce::File home = juce::File::createTempFile("velmora_home");
    ASSERT_TRUE(home.createDirectory().wasOk());
    const juce::File takes = home.getChildFile("takes");
    const juce::File settings = home.getChildFile(".config/VelmoraV2Dirty/settings.xml");
    ASSERT_TRUE(settings.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(settings.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmoraSettings>\n"
                                         "  <Record autoStartRecording=\"1\" recordingsFolder=\""
                                         + takes.getFullPathName() + "\"/>\n</VelmoraSettings>\n"));
    const juce::File state = home.getChildFile(".config/Velmora/console_state.xml");
    ASSERT_TRUE(state.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(state.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmoraConsoleState version=\"1\">\n"
                                      "  <Controls upperDrawbar0=\"0\" upperDrawbar1=\"0\" upperDrawbar2=\"0\" "
                                      "lowerDrawbar2=\"0\"/>\n</VelmoraConsoleState>\n"));
    // A server of this test's own: what it hears is only this launch.
    velmora_test::JackServer server(48000, "-silent");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    const juce::String sharedServer = juce::SystemStats::getEnvironmentVariable("JACK_DEFAULT_SERVER", {});
    setenv("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
    const juce::String client = jackClientOfThisTest("silent-launch");
    setenv("VELMORA_JACK_CLIENT_NAME", client.toRawUTF8(), 1);

    Launch app(home, "silent");
    ASSERT_TRUE(app.started());
    const auto heard = listenFromTheStart((client + " Audio:").toStdString(), 48000 * 4);
    unsetenv("VELMORA_JACK_CLIENT_NAME");
    setenv("JACK_DEFAULT_SERVER", sharedServer.toRawUTF8(), 1);
    ASSERT_NE(heard, nullptr) << "the organ's JACK outputs were not heard\n" << app.getOutput();
    float peak = 0.0f;
    for (const auto* channel : { &heard->left(), &heard->right() })
        for (float sample : *channel)
            peak = std::max(peak, std::abs(sample));
    EXPECT_LT(peak, 1.0e-4f) << "a note sounded at the launch";
    EXPECT_FALSE(takes.exists()) << "a take started by itself";

    std::vector<FoundWindow> windows;
    ASSERT_TRUE(waitFor([&] {
        windows = display.findWindows(WINDOW_TITLE);
        return !windows.empty() || app.hasExited();
    }));
    ASSERT_FALSE(windows.empty());
    display.requestClose(windows[0].id);
    ASSERT_TRUE(waitFor([&] { return app.hasExited(); })) << app.backtrace();
    EXPECT_EQ(app.getExitCode(), 0) << app.getErrors();
    EXPECT_EQ(home.findChildFiles(juce::File::findFiles, true, "*.wav").size(), 0);
    if (!::testing::Test::HasFailure())
        home.deleteRecursively();
}

// The JACK server goes away under the running console and comes back: the organ's ports come
// back by themselves, and quitting ends with status 0 with the server there or not.
TEST(ApplicationTest, TheJackServerStoppedAndRestartedUnderARunningConsole)
{
    XDisplayConnection display;
    ASSERT_TRUE(display.isOpen()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(display.findWindows(WINDOW_TITLE).empty()) << "another instance is already running";
    const juce::String sharedServer = juce::SystemStats::getEnvironmentVariable("JACK_DEFAULT_SERVER", {});
    for (const bool quitWithServer : { true, false })
    {
        SCOPED_TRACE(quitWithServer ? "quit with the server back" : "quit with the server gone");
        velmora_test::JackServer server(48000, quitWithServer ? "-back" : "-gone");
        ASSERT_TRUE(server.start()) << "jackd did not start";
        const juce::String client = jackClientOfThisTest("server-restart");
        const juce::String output = client + " Audio:out_left";
        setenv("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
        setenv("VELMORA_JACK_CLIENT_NAME", client.toRawUTF8(), 1);
        const juce::File home = juce::File::createTempFile("velmora_home");
        ASSERT_TRUE(home.createDirectory().wasOk());
        Launch app(home, "restart");
        // The test's own environment goes back to the shared server at once.
        setenv("JACK_DEFAULT_SERVER", sharedServer.toRawUTF8(), 1);
        unsetenv("VELMORA_JACK_CLIENT_NAME");
        ASSERT_TRUE(app.started());

        std::vector<FoundWindow> windows;
        ASSERT_TRUE(waitFor([&] {
            windows = display.findWindows(WINDOW_TITLE);
            return (!windows.empty() && server.hasPort(output)) || app.hasExited();
        })) << app.getOutput();
        ASSERT_FALSE(app.hasExited()) << app.getErrors();

        server.stop();
        ASSERT_TRUE(server.start());
        EXPECT_TRUE(waitFor([&] { return server.hasPort(output) || app.hasExited(); }, 20000))
            << "the organ did not come back on the new server";
        EXPECT_FALSE(app.hasExited()) << app.getErrors();
        if (!quitWithServer)
            server.stop();

        display.requestClose(windows[0].id);
        ASSERT_TRUE(waitFor([&] { return app.hasExited(); })) << app.backtrace();
        EXPECT_EQ(app.getExitCode(), 0) << app.getErrors();
        if (!::testing::Test::HasFailure())
            home.deleteRecursively();
    }
}
