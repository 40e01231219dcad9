// Linux side of the crash handler: sigaction on an alternate stack, a fixed-format record
// written with open/write, backtrace_symbols_fd, then the default action and a re-raise so
// that the process still dies of its own signal.
#include "crash_record.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace velmora_crash {
namespace {

// The position here is also the index into previousActions, so install and uninstall must walk
// this array in the same order.
constexpr int HANDLED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int SIGNAL_COUNT = sizeof(HANDLED_SIGNALS) / sizeof(HANDLED_SIGNALS[0]);
constexpr size_t PATH_CAPACITY = 4096;
constexpr size_t ALTERNATE_STACK_BYTES = 128 * 1024;
// parseRecord compares the whole first line with this text, so changing it makes records already
// on disk unreadable.
constexpr const char *RECORD_HEADER = "VELMORA CRASH RECORD 1";
// A second crashing thread waits this long for the first to finish before dying itself.
constexpr int OTHER_THREAD_WAIT_STEPS = 200;
// 200 steps of 50 ms come to about ten seconds.
constexpr long OTHER_THREAD_WAIT_STEP_NS = 50L * 1000 * 1000;

// Prepared on the message thread at install time; only read by the handler.
char recordPath[PATH_CAPACITY];
// Looked up by install, so the handler only has to read it; 4096 stands when sysconf gives no
// answer.
long pageBytes = 4096;
struct sigaction previousActions[SIGNAL_COUNT];
bool installed = false;
std::atomic<const char *> currentDetails{""};
// Every text handed to setDetails stays alive: a crash may be reading an older one.
std::deque<std::string> detailTexts;
// Kernel id of the thread that crashed first, 0 while there is none. It is never reset, since the
// process ends once it is set.
std::atomic<long> crashingThread{0};

// Fixed buffer formatting with no allocation and no locale.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}
    ~RecordWriter() { flush(); }

    void text(const char *s)
    {
        while (*s) put(*s++);
    }
    void decimal(int64_t value)
    {
        char digits[24];
        int n = 0;
        // Negating as unsigned keeps the lowest int64_t defined: its magnitude, 2^63, has no
        // positive int64_t.
        uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
        do {
            // Digits come out lowest first, so 305 is stored as 5, 0, 3 and then emitted
            // backwards. The do loop makes zero give one digit.
            digits[n++] = (char)('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) put('-');
        while (n > 0) put(digits[--n]);
    }
    void hex(uint64_t value)
    {
        text("0x");
        // Always sixteen digits, leading zeros included: 255 becomes 0x00000000000000ff.
        // parseUnsigned recognises the prefix when reading it back.
        for (int shift = 60; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xF]);
    }
    void line(const char *key, int64_t value)
    {
        text(key);
        put(' ');
        decimal(value);
        put('\n');
    }
    void hexLine(const char *key, uint64_t value)
    {
        text(key);
        put(' ');
        hex(value);
        put('\n');
    }
    void flush()
    {
        size_t done = 0;
        // write may take only part of the bytes, so the loop goes on from done. An interrupted
        // call is repeated; after any other failure the rest is dropped, because a crashing
        // process has nowhere to report it.
        while (done < used_) {
            ssize_t n = write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += (size_t)n;
        }
        used_ = 0;
    }

private:
    void put(char c)
    {
        // Emptying a full buffer first keeps used_ below the buffer size at the store.
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
    }

    int fd_;
    char buffer_[512];
    size_t used_ = 0;
};

// Resident set of this process from /proc/self/statm (second field, in pages); -1 when unread.
int64_t residentBytes()
{
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    // For "2500 600 ..." the scan skips 2500 and its space, reads 600, and with 4096-byte pages
    // returns 2457600.
    const char *p = text;
    while (*p && *p != ' ') ++p;
    if (*p != ' ') return -1;
    ++p;
    int64_t pages = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
        pages = pages * 10 + (*p++ - '0');
        any = true;
    }
    return any ? pages * pageBytes : -1;
}

// Writes the header, "key value" lines, the details, "trace", the frames and "end", in the order
// parseRecord expects. If the file cannot be opened there is no record, but onFatalSignal still
// goes on to end the process.
void writeRecord(int signal, const siginfo_t *info, const void *context)
{
    int fd = open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    {
        RecordWriter out(fd);
        out.text(RECORD_HEADER);
        out.text("\n");
        out.line("signal", signal);
        out.line("code", info ? info->si_code : 0);
        out.hexLine("fault", info ? (uint64_t)(uintptr_t)info->si_addr : 0);
#if defined(__x86_64__)
        const auto *uc = static_cast<const ucontext_t *>(context);
        out.hexLine("ip", uc ? (uint64_t)uc->uc_mcontext.gregs[REG_RIP] : 0);
        out.hexLine("sp", uc ? (uint64_t)uc->uc_mcontext.gregs[REG_RSP] : 0);
#elif defined(__aarch64__)
        const auto *uc = static_cast<const ucontext_t *>(context);
        out.hexLine("ip", uc ? (uint64_t)uc->uc_mcontext.pc : 0);
        out.hexLine("sp", uc ? (uint64_t)uc->uc_mcontext.sp : 0);
#else
        (void)context;
#endif
        out.line("pid", (int64_t)getpid());
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        out.line("time_ms", (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000);
        out.line("resident_bytes", residentBytes());
        // The details go out as they are, so non-empty text must end in a newline; otherwise
        // "trace" joins its last line and parseRecord misses the marker.
        out.text(currentDetails.load(std::memory_order_acquire));
        out.text("trace\n");
    }
    void *frames[MAX_TRACE_FRAMES];
    const int count = backtrace(frames, MAX_TRACE_FRAMES);
    // This writes straight to the descriptor, without the heap allocation backtrace_symbols needs.
    // The writer above must already be destroyed, or its buffered lines would land after the
    // frames.
    backtrace_symbols_fd(frames, count, fd);
    {
        // Written last, so its absence tells parseRecord that the handler was cut short.
        RecordWriter out(fd);
        out.text("end\n");
    }
    close(fd);
}

void dieOf(int signal)
{
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // The default action has to be in place before raise, or the signal would enter onFatalSignal
    // again. The actions in previousActions are not called.
    sigaction(signal, &fallback, nullptr);
    // Delivered when the handler returns (the signal is blocked inside it); a hardware fault
    // would also come back by re-running the faulting instruction.
    raise(signal);
}

void onFatalSignal(int signal, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    const long self = syscall(SYS_gettid);
    long expected = 0;
    // Only one thread can change 0 to its own id. On failure expected receives the id already
    // stored, which tells a second thread from the same thread coming back.
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing the record and will end the process.
            struct timespec step = {0, OTHER_THREAD_WAIT_STEP_NS};
            for (int i = 0; i < OTHER_THREAD_WAIT_STEPS; ++i) nanosleep(&step, nullptr);
        }
        // A fault inside the handler itself, or the first thread never finished.
        dieOf(signal);
        return;
    }
    writeRecord(signal, info, context);
    dieOf(signal);
    errno = savedErrno;
}

bool giveThreadAlternateStack()
{
    // A large enough stack already in place is kept, so repeated calls on a thread do not allocate
    // again.
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
        && current.ss_size >= ALTERNATE_STACK_BYTES)
        return true;
    // Kept for the thread's whole life: the kernel may switch to it at any moment.
    void *memory = malloc(ALTERNATE_STACK_BYTES);
    if (!memory) return false;
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = memory;
    stack.ss_size = ALTERNATE_STACK_BYTES;
    if (sigaltstack(&stack, nullptr) != 0) {
        free(memory);
        return false;
    }
    return true;
}

} // namespace

bool install(const std::string &path)
{
    // The longest path accepted is 4095 bytes, leaving room for the terminating NUL that the copy
    // below includes.
    if (path.empty() || path.size() >= PATH_CAPACITY) return false;
    // Without this, a second install would save onFatalSignal itself as the previous action, and
    // uninstall could no longer bring back the original one.
    if (installed) uninstall();
    memcpy(recordPath, path.c_str(), path.size() + 1);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) pageBytes = page;
    // The first backtrace loads the unwinder, which allocates: never let that happen in a crash.
    void *warmUp[2];
    // Path, page size and unwinder are all ready before the first sigaction below, because a crash
    // may arrive as soon as a handler is in place.
    backtrace(warmUp, 2);
    giveThreadAlternateStack();

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Holds back all five signals on the crashing thread while the handler runs. Other threads are
    // not covered by this mask; crashingThread deals with them.
    for (int signal : HANDLED_SIGNALS) sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        // If the third call fails, i is 2 and the loop below restores entries 1 and 0, so a failed
        // install leaves no handler behind.
        if (sigaction(HANDLED_SIGNALS[i], &action, &previousActions[i]) != 0) {
            while (--i >= 0) sigaction(HANDLED_SIGNALS[i], &previousActions[i], nullptr);
            return false;
        }
    }
    installed = true;
    return true;
}

void uninstall()
{
    // A repeated call must not put old saved actions over ones set since.
    if (!installed) return;
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(HANDLED_SIGNALS[i], &previousActions[i], nullptr);
    installed = false;
}

bool isInstalled() { return installed; }

bool prepareThread() { return giveThreadAlternateStack(); }

void setDetails(const std::string &lines)
{
    // A deque's push_back leaves existing strings where they are, so pointers from c_str stay
    // valid even for short texts stored inside the string object. The deque has no lock: calls
    // must not overlap.
    detailTexts.push_back(lines);
    // Published only once the text is complete; the release pairs with the acquire load in
    // writeRecord.
    currentDetails.store(detailTexts.back().c_str(), std::memory_order_release);
}

namespace {

bool parseUnsigned(const std::string &text, uint64_t &out)
{
    if (text.empty()) return false;
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a final 5
        // gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (value > (UINT64_MAX - (uint64_t)digit) / (uint64_t)base) return false;
        value = value * (uint64_t)base + (uint64_t)digit;
    }
    out = value;
    return true;
}

bool parseSigned(const std::string &text, int64_t &out)
{
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!parseUnsigned(negative ? text.substr(1) : text, magnitude)) return false;
    // Limits both signs to INT64_MAX, so the negation cannot overflow; the lowest int64_t is
    // therefore refused.
    if (magnitude > (uint64_t)INT64_MAX) return false;
    out = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    return true;
}

// Details and trace lines past these counts are dropped, and longer lines are cut; none of this
// makes parseRecord refuse the record.
constexpr size_t MAX_DETAILS = 64;
constexpr size_t MAX_TRACE_LINES = 256;
constexpr size_t MAX_LINE_BYTES = 1024;

} // namespace

std::optional<Record> parseRecord(const std::string &input)
{
    const std::string text = input.substr(0, MAX_RECORD_BYTES);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A record copied through a tool that added CR LF line ends still reads.
        size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r') --length;
        lines.push_back(text.substr(start, std::min(length, MAX_LINE_BYTES)));
        start = end + 1;
    }
    if (lines.empty() || lines[0] != RECORD_HEADER) return std::nullopt;

    Record record;
    bool hasSignal = false;
    size_t i = 1;
    for (; i < lines.size() && lines[i] != "trace"; ++i) {
        const std::string &line = lines[i];
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        int64_t number = 0;
        uint64_t address = 0;
        // A known key whose value fails its check falls through to the details: "signal 200" is
        // kept there, and without another valid signal line the record is refused. A later line
        // replaces an earlier one, so text given to setDetails should not use these keys.
        if (key == "signal" && parseSigned(value, number) && number > 0 && number < 128) {
            record.signal = (int)number;
            hasSignal = true;
        } else if (key == "code" && parseSigned(value, number) && number >= INT32_MIN && number <= INT32_MAX) {
            record.code = (int)number;
        } else if (key == "fault" && parseUnsigned(value, address)) {
            record.faultAddress = address;
        } else if (key == "ip" && parseUnsigned(value, address)) {
            record.instructionAddress = address;
        } else if (key == "sp" && parseUnsigned(value, address)) {
            record.stackPointer = address;
        } else if (key == "pid" && parseSigned(value, number) && number >= 0) {
            record.processId = number;
        } else if (key == "time_ms" && parseSigned(value, number) && number >= 0) {
            record.timeMs = number;
        } else if (key == "resident_bytes" && parseSigned(value, number) && number >= -1) {
            record.residentBytes = number;
        } else if (!key.empty() && record.details.size() < MAX_DETAILS) {
            record.details.emplace_back(key, value);
        }
    }
    if (!hasSignal) return std::nullopt;
    // Steps over the "trace" line. When there was none, i is already at the end and the loop does
    // not run.
    for (++i; i < lines.size(); ++i) {
        if (lines[i] == "end") {
            record.complete = true;
            break;
        }
        // Lines beyond the limit are skipped rather than ending the loop, so "end" is still found
        // after them.
        if (record.trace.size() < MAX_TRACE_LINES) record.trace.push_back(lines[i]);
    }
    return record;
}

} // namespace velmora_crash
