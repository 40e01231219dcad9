// Forked children crash on purpose, one kind each: the child must die of its own signal within
// the deadline and leave a raw record from which the next start builds readable reports.
#include <gtest/gtest.h>

#include "crash_record.h"
#include "startup/CrashHandler.h"
#include "startup/StartupChecker.h"
#include "pinned_language.h"
#include "temporary_home.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Exported marker functions: the report's trace must name the one that crashed.
extern "C" {
__attribute__((noinline, visibility("default"))) void velmora_marker_null_write()
{
    *static_cast<volatile int*>(nullptr) = 1;
}

__attribute__((noinline, visibility("default"))) void velmora_marker_trap() { __builtin_trap(); }

__attribute__((noinline, visibility("default"))) int velmora_marker_divide(volatile int divisor)
{
    volatile int dividend = 7;
    return dividend / divisor;
}

__attribute__((noinline, visibility("default"))) int velmora_marker_recurse(int depth)
{
    if (depth < 0) // never: keeps the compiler from calling the recursion infinite
        return 0;
    volatile char frame[256];
    frame[depth % 256] = (char)depth;
    // Used after the call, so that it is not turned into a loop.
    return velmora_marker_recurse(depth + 1) + frame[depth % 7];
}

// Called through a pointer the compiler cannot see through, so that the call is not the
// function's last instruction and the return address still lies inside it.
void (*volatile abortFunction)() = std::abort;
volatile int afterAbort = 0;
__attribute__((noinline, visibility("default"))) void velmora_marker_abort()
{
    abortFunction();
    afterAbort = 1;
}

__attribute__((noinline, visibility("default"))) void velmora_marker_thread_crash()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *static_cast<volatile int*>(nullptr) = 2;
}
}

namespace
{
constexpr int DEADLINE_MS = 30000;  // a bound against a hang, not a timing check

void crashWhileAnotherThreadAllocates()
{
    std::atomic<bool> keepGoing { true };
    std::thread allocator([&] {
        while (keepGoing.load())
        {
            std::vector<void*> blocks;
            for (int i = 0; i < 64; ++i)
                blocks.push_back(std::malloc((size_t)(16 + i * 32)));
            for (auto* block : blocks)
                std::free(block);
        }
    });
    std::thread crasher(velmora_marker_thread_crash);
    crasher.join();
    keepGoing = false;
    allocator.join();
}

struct Kind
{
    const char* name;
    std::function<void()> crash;
    int signal;
    const char* exceptionType;
    const char* marker;
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> table = {
        { "null write", velmora_marker_null_write, SIGSEGV, "Access Violation", "velmora_marker_null_write" },
        { "trap", velmora_marker_trap, SIGILL, "Illegal Instruction", "velmora_marker_trap" },
        { "integer division by zero", [] { velmora_marker_divide(0); }, SIGFPE, "Division by Zero",
          "velmora_marker_divide" },
        { "unbounded recursion", [] { velmora_marker_recurse(0); }, SIGSEGV, "Stack Overflow",
          "velmora_marker_recurse" },
        { "abort", velmora_marker_abort, SIGABRT, "Abort", "velmora_marker_abort" },
        { "crash on one thread while another allocates", crashWhileAnotherThreadAllocates, SIGSEGV,
          "Access Violation", "velmora_marker_thread_crash" },
    };
    return table;
}

// The child's wait status, or -1 when it had to be killed at the deadline.
int waitOrKill(pid_t childPid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (waitpid(childPid, &status, WNOHANG) == childPid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(childPid, SIGKILL);
    waitpid(childPid, &status, 0);
    return -1;
}

// Runs the kind in a child with the handler installed; the child's wait status, or -1 on a hang.
int crashInChild(const Kind& kind, pid_t& childPid)
{
    childPid = fork();
    if (childPid == 0)
    {
        const rlimit noCore { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        auto& handler = CrashHandler::instance();
        handler.install();
        handler.setAppVersion("9.8.7");
        handler.setAudioInfo("Default", "JUCE Audio", 256, 48000.0);
        handler.setMidiDevices({ "Test Keys" });
        kind.crash();
        _exit(0);  // not reached when the crash works
    }
    return waitOrKill(childPid);
}
} // namespace

// First in this file, so that even when the whole file runs in one process the child builds
// the handler, which reads the last report, afresh.
TEST(CrashHandlerTest, UnreadableLastReportIsIgnoredWithoutHanging)
{
    velmora_test::TemporaryHome home;
    CrashReport report;
    report.exceptionType = "Access Violation";
    const auto text = CrashHandler::createReportXml(report)->toString();
    ASSERT_TRUE(text.contains("</CrashReport>"));
    const auto file = CrashHandler::getLastCrashFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    // The report as written, then with an instruction JUCE's reader would loop on for ever.
    for (const auto& [content, seen] : { std::pair { text, 1 },
                                         std::pair { text.replace("</CrashReport>", "<?x a?>x</CrashReport>"), 0 } })
    {
        ASSERT_TRUE(file.replaceWithText(content));
        const pid_t child = fork();
        if (child == 0)
            _exit(CrashHandler::instance().hasPreviousCrash() ? 1 : 0);
        const int status = waitOrKill(child);
        ASSERT_NE(status, -1) << "reading the last report hung";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), seen);
    }
}

TEST(CrashHandlerTest, EachKindOfCrashLeavesReportsForTheNextStart)
{
    const velmora_test::PinnedLanguage english;
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        velmora_test::TemporaryHome home;
        pid_t child = 0;
        const int status = crashInChild(kind, child);
        ASSERT_NE(status, -1) << "the crashing child hung";
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited normally with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), kind.signal);

        const auto record = CrashHandler::getLogsFolder().getChildFile("crash_record_" + juce::String(child) + ".raw");
        ASSERT_TRUE(record.existsAsFile());
        const auto parsed = velmora_crash::parseRecord(record.loadFileAsString().toStdString());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(parsed->complete);

        // The next start.
        SafeModeSettings::instance().reload();
        CrashHandler::instance().processCrashRecords();
        EXPECT_FALSE(record.exists());
        EXPECT_EQ(SafeModeSettings::instance().crashCount, 1);
        EXPECT_TRUE(SafeModeSettings::instance().crashRecoveryNeeded);

        const auto xml = juce::parseXML(CrashHandler::getLastCrashFile());
        ASSERT_NE(xml, nullptr);
        const auto report = CrashHandler::readReportXml(*xml);
        EXPECT_EQ(report.exceptionType, kind.exceptionType);
        EXPECT_TRUE(report.exceptionMessage.startsWith("At address: 0x"));
        EXPECT_TRUE(report.stackTrace.contains(kind.marker)) << report.stackTrace;
        EXPECT_EQ(report.appVersion, "9.8.7");
        EXPECT_EQ(report.audioDevice, "Default");
        EXPECT_EQ(report.bufferSize, 256);
        EXPECT_EQ(report.midiDevices, juce::StringArray({ "Test Keys" }));
        EXPECT_GT(report.memoryUsage, 0);
        EXPECT_LT(std::abs(report.timestamp.toMilliseconds() - juce::Time::currentTimeMillis()), 60000);

        const auto texts = CrashHandler::getLogsFolder().findChildFiles(juce::File::findFiles, false, "crash_*.txt");
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(texts[0].getFileName(), CrashHandler::reportFileName(report));
        EXPECT_TRUE(texts[0].getFileName().endsWith("_" + juce::String(child) + ".txt"));
        const auto text = texts[0].loadFileAsString();
        EXPECT_TRUE(text.startsWith("=== VELMORA CRASH REPORT ===\r\n\r\nTime: "));
        EXPECT_TRUE(text.contains("Exception: " + juce::String(kind.exceptionType) + "\r\n"));
        EXPECT_TRUE(text.contains("Active MIDI Devices:\r\n  - Test Keys\r\n"));
        EXPECT_TRUE(text.contains(kind.marker));

        const auto emergency = juce::parseXML(CrashHandler::getEmergencyStateFile());
        ASSERT_NE(emergency, nullptr);
        EXPECT_EQ(emergency->getStringAttribute("timestamp"), report.timestamp.toISO8601(true));

        const auto notice = CrashHandler::instance().takeCrashNotice();
        EXPECT_TRUE(notice.contains("A crash report has been saved:\n" + texts[0].getFullPathName())) << notice;
        EXPECT_TRUE(CrashHandler::instance().takeCrashNotice().isEmpty());
    }
}

TEST(CrashHandlerTest, ReportNamesAndPoorRecords)
{
    velmora_test::TemporaryHome home;
    const velmora_test::PinnedLanguage english;
    CrashReport first, second;
    first.timestamp = second.timestamp = juce::Time(1700000000123);
    first.processId = 41;
    second.processId = 42;
    EXPECT_NE(CrashHandler::reportFileName(first), CrashHandler::reportFileName(second));
    second.processId = 41;
    second.timestamp = juce::Time(1700000000456);
    EXPECT_NE(CrashHandler::reportFileName(first), CrashHandler::reportFileName(second));

    // With no MIDI names, the heading stands alone.
    EXPECT_TRUE(CrashHandler::createTextReport(first).contains("Active MIDI Devices:\n\nMemory Usage: 0 MB"));

    struct Case
    {
        int signal, code;
        juce::uint64 fault, sp;
        const char* name;
    };
    for (const auto& c : { Case { SIGFPE, FPE_FLTDIV, 0, 0, "Division by Zero" },
                           Case { SIGFPE, FPE_FLTOVF, 0, 0, "Floating-Point Error" },
                           Case { SIGSEGV, 1, 0x7ffd0000fff8, 0x7ffd00010000, "Stack Overflow" },
                           Case { SIGBUS, 1, 0x10, 0x7ffd00010000, "Bus Error" },
                           Case { 31, 0, 0, 0, "Signal 31" } })
        EXPECT_EQ(CrashHandler::exceptionTypeName(c.signal, c.code, c.fault, c.sp), c.name);

    // A record cut short and one that is not a record: the user is told what is true.
    const auto logs = CrashHandler::getLogsFolder();
    logs.createDirectory();
    logs.getChildFile("crash_record_1.raw").replaceWithText("VELMORA CRASH RECORD 1\nsignal 11\npid 1\ntrace\n");
    SafeModeSettings::instance().reload();
    CrashHandler::instance().processCrashRecords();
    auto notice = CrashHandler::instance().takeCrashNotice();
    EXPECT_TRUE(notice.contains("A crash report has been saved")) << notice;
    EXPECT_TRUE(juce::parseXML(CrashHandler::getLastCrashFile())->getChildByName("StackTrace")->getAllSubText()
                    .contains("did not finish"));

    logs.getChildFile("crash_record_2.raw").replaceWithText("garbage");
    SafeModeSettings::instance().reload();
    CrashHandler::instance().processCrashRecords();
    notice = CrashHandler::instance().takeCrashNotice();
    EXPECT_TRUE(notice.contains("No crash report could be saved.")) << notice;
    EXPECT_FALSE(logs.getChildFile("crash_record_2.raw").exists());
    EXPECT_EQ(SafeModeSettings::instance().crashCount, 2);
}
