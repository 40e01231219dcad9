// Fatal-signal handler and the raw crash record it leaves behind. The handler runs in the
// crashing context, so it only formats numbers into a fixed buffer and writes them with
// async-signal-safe calls; everything readable is built from the record at the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora_crash {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack
// for the calling thread; the record goes to recordPath. Message thread; false when the path
// does not fit or the handlers could not be installed.
bool install(const std::string &recordPath);
// Puts the previous actions back; the alternate stack stays for a late crash.
void uninstall();
bool isInstalled();
// Gives a thread its own alternate stack, so that an overflow of its stack is recorded too.
// Call on the thread itself.
bool prepareThread();
// Lines "key value" copied into every record. The text is kept until the next call; a crash
// in the middle of a call sees either the old or the new text, never a mix.
void setDetails(const std::string &lines);

// The most a record reader takes from a file.
constexpr size_t MAX_RECORD_BYTES = 256 * 1024;
constexpr int MAX_TRACE_FRAMES = 64;

struct Record {
    int signal = 0;
    int code = 0;
    uint64_t faultAddress = 0;        // from the signal information
    uint64_t instructionAddress = 0;  // from the signal context
    uint64_t stackPointer = 0;
    int64_t processId = 0;
    int64_t timeMs = 0;               // milliseconds since the epoch
    int64_t residentBytes = -1;       // -1 when the process's memory could not be read
    std::vector<std::pair<std::string, std::string>> details;
    std::vector<std::string> trace;   // one frame a line
    bool complete = false;            // the handler got as far as the end line
};

// Reads a raw record; nothing when the text is not one. Bounded in size and line count.
std::optional<Record> parseRecord(const std::string &text);

} // namespace velmora_crash
