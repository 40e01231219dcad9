// velmora-remote: the phone remote's protocol from a terminal. Connects to the organ with the
// pairing text of its QR code, pairs, prints every line the organ sends, and sends messages
// given on the command line or typed on standard input.
#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "persistence/TextDecoding.h"
#include "remote/RemoteProtocol.h"

namespace
{
using namespace velmora;

// USAGE prints these numbers for the user, so the two change together.
constexpr int EXIT_USAGE = 2, EXIT_FAILED = 1;
constexpr int HEARTBEAT_INTERVAL_MS = 3000; // well inside the organ's 10 s idle time
constexpr int DEFAULT_TIMEOUT_S = 5, MAX_TIMEOUT_S = 3600;
constexpr size_t MAX_SECRET_LENGTH = 64;

const char* const USAGE = R"(velmora-remote [options] ADDRESS:PORT:SECRET
  Pairs with Velmora using the text of its QR code (shown under the code in the
  pairing dialog), prints every line Velmora sends, and sends JSON messages, one
  per line, from standard input. Without --watch it ends after the state that
  follows the last message sent (or standard input's end).
  --send JSON        send this message after pairing (repeatable; standard input
                     is then not read)
  --watch            keep printing until Velmora closes the connection or the
                     program is interrupted
  --timeout SECONDS  wait at most this long to connect, pair or hear the state
                     (default 5)
  --help, --version
Exit status: 0 done, 1 connection or pairing failed, 2 bad arguments.
)";

// Filled by parseArguments(). An empty messages list is what makes main() read standard input
// instead.
struct Options
{
    juce::String address, secret;
    int port = 0;
    std::vector<std::string> messages;
    bool watch = false;
    int timeoutSeconds = DEFAULT_TIMEOUT_S;
};

// Returns the status it was given, so a caller can report and leave in one statement.
int fail(int status, const juce::String& text)
{
    std::fprintf(stderr, "velmora-remote: %s\n", text.toRawUTF8());
    return status;
}

// Splits at the last two colons: in ADDRESS:5000:Ab1 they stand at 7 and 12, giving "ADDRESS",
// "5000" and "Ab1", of which the address is then refused as not IPv4. The address and secret are
// stored before they are checked, so o is meaningful only after a true result.
bool parsePairingText(const juce::String& text, Options& o)
{
    const int last = text.lastIndexOfChar(':');
    const int middle = last > 0 ? text.substring(0, last).lastIndexOfChar(':') : -1;
    // Covers fewer than two colons (-1) and an empty address (0).
    if (middle <= 0)
        return false;
    o.address = text.substring(0, middle);
    const juce::String port = text.substring(middle + 1, last);
    o.secret = text.substring(last + 1);
    in_addr ignored {};
    // At most five digits keep the number well within an int, and an empty port reads as 0 and
    // fails the lower bound. Letters and digits alone in the secret matter beyond form: main()
    // puts it into a JSON string without escaping.
    return port.containsOnly("0123456789") && port.length() <= 5 && port.getIntValue() >= 1
           && port.getIntValue() <= 65535 && (o.port = port.getIntValue()) > 0
           && ::inet_pton(AF_INET, o.address.toRawUTF8(), &ignored) == 1 && o.secret.isNotEmpty()
           && (size_t) o.secret.length() <= MAX_SECRET_LENGTH
           && o.secret.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

// 0 when the arguments are good; the exit status otherwise (help prints and ends with 0).
int parseArguments(int argc, char** argv, Options& o, bool& helped)
{
    juce::String pairing;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a = TextDecoding::fromCString(argv[i]);
        // An option that needs a value but stands last matches none of the branches for it and
        // ends in the "unknown option or missing value" error.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h")
        {
            std::fputs(USAGE, stdout);
            helped = true;
            return 0;
        }
        if (a == "--version")
        {
            std::printf("velmora-remote %s\n", VELMORA_VERSION);
            helped = true;
            return 0;
        }
        if (a == "--watch")
            o.watch = true;
        else if (a == "--send" && hasValue)
        {
            // The protocol is one message per line, so a line break inside the text would reach
            // the organ as two messages; trim() only removes those at the ends.
            const juce::String message = TextDecoding::fromCString(argv[++i]).trim();
            if (message.isEmpty() || message.containsAnyOf("\r\n") || (size_t) message.getNumBytesAsUTF8() > RemoteProtocol::maxLineBytes)
                return fail(EXIT_USAGE, "--send takes one JSON message on one line, at most 4096 bytes");
            o.messages.push_back(message.toStdString());
        }
        else if (a == "--timeout" && hasValue)
        {
            const juce::String value = TextDecoding::fromCString(argv[++i]);
            // getIntValue() reads "12x" as 12, so the digits are checked separately. An empty
            // value passes the digit check but reads as 0 and fails the lower bound.
            o.timeoutSeconds = value.getIntValue();
            if (!value.containsOnly("0123456789") || value.length() > 4 || o.timeoutSeconds < 1
                || o.timeoutSeconds > MAX_TIMEOUT_S)
                return fail(EXIT_USAGE, "--timeout takes whole seconds from 1 to 3600");
        }
        else if (a.startsWith("-"))
            return fail(EXIT_USAGE, "unknown option or missing value: " + a + " (see --help)");
        else if (pairing.isNotEmpty())
            return fail(EXIT_USAGE, "one pairing text only (see --help)");
        else
            pairing = a;
    }
    if (pairing.isEmpty())
        return fail(EXIT_USAGE, "the pairing text ADDRESS:PORT:SECRET is missing (see --help)");
    if (!parsePairingText(pairing, o))
        return fail(EXIT_USAGE, "not a pairing text (IPv4-ADDRESS:PORT:SECRET): " + pairing);
    return 0;
}

// Owns one blocking socket and the unfinished line between reads. open() comes first; main() then
// calls read() only when poll() has reported the socket, so that it does not block.
class Connection
{
public:
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool open(const Options& o)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // The cast loses nothing, as parsePairingText() has limited the port to 1..65535 and has
        // already accepted the address.
        address.sin_port = htons((std::uint16_t) o.port);
        ::inet_pton(AF_INET, o.address.toRawUTF8(), &address.sin_addr);
        return fd >= 0 && ::connect(fd, (const sockaddr*) &address, sizeof address) == 0;
    }

    bool sendLine(const std::string& line)
    {
        const std::string bytes = line + "\n";
        size_t done = 0;
        while (done < bytes.size())
        {
            // One send() may take only part of the bytes, so the loop goes on from done.
            // MSG_NOSIGNAL turns a connection closed by the other side into a false result, where
            // SIGPIPE would end the program.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }

    // Reads what is there into lines; false at the end of the connection.
    bool read(const std::function<void(const std::string&)>& onLine)
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An interrupted call has read nothing, but the connection still stands, so this must not
        // count as its end.
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        // Velmora's lines are short; a longer one means this is not Velmora.
        return reader.append(buffer, (size_t) n, onLine);
    }

    int handle() const { return fd; }

private:
    int fd = -1;
    RemoteProtocol::LineReader reader;
};

// This 32-bit millisecond counter wraps after about 49 days, so times are compared by their
// difference, not directly.
std::uint32_t now() { return juce::Time::getMillisecondCounter(); }
} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool helped = false;
    if (const int status = parseArguments(argc, argv, o, helped); status != 0 || helped)
        return status;

    Connection c;
    if (!c.open(o))
        return fail(EXIT_FAILED, "cannot connect to " + o.address + ":" + juce::String(o.port) + ": "
                                     + juce::String(std::strerror(errno)));
    // The raw string ends with the quote that opens the secret, and the last piece closes it.
    c.sendLine(R"({"type":"connect","secret":")" + o.secret.toStdString() + "\"}");

    const bool fromStdin = o.messages.empty();
    bool paired = false, refused = false, stdinOpen = fromStdin;
    bool initialState = false; // the state sent on pairing has arrived
    // Separate from the connection's own reader, so that half a typed line and half a received one
    // never mix.
    RemoteProtocol::LineReader stdinReader;
    bool sentAll = false;   // every message given is out, and the state asked for
    bool stateDone = false; // the state that follows has arrived
    const std::uint32_t timeoutMs = (std::uint32_t) o.timeoutSeconds * 1000u;
    std::uint32_t deadline = now() + timeoutMs, lastSent = now();

    // With --send this runs once the first state is in. With standard input it runs at the end of
    // input, when messages is empty and only the state request goes out. Restarting the deadline
    // gives the answer the full timeout.
    const auto sendAll = [&] {
        for (const auto& m : o.messages)
            c.sendLine(m);
        // The state after the messages tells that they have been taken.
        c.sendLine(R"({"type":"request_state"})");
        sentAll = true;
        stateDone = false;
        deadline = now() + timeoutMs;
        lastSent = now();
    };
    // Only prints and sets flags; the loop below acts on them. With --send, the first state_preset
    // sets initialState, the loop then calls sendAll(), and the next state_preset sets stateDone.
    // Standard input can end before the first state arrives, which is why initialState is tested
    // ahead of sentAll.
    const auto onLine = [&](const std::string& line) {
        std::fprintf(stdout, "%s\n", line.c_str());
        // Lines appear at once even when the output goes to a pipe, where stdout would otherwise
        // hold them back.
        std::fflush(stdout);
        const juce::String type = RemoteProtocol::typeOf(TextDecoding::fromBytes(line.data(), line.size()));
        if (type == "connected")
            paired = true;
        else if (type == "error")
            refused = true;
        else if (type == "state_preset")
        {
            // The last line of a full state: first the one pairing brings, then the one asked for.
            if (!initialState)
                initialState = true;
            else if (sentAll)
                stateDone = true;
        }
    };

    for (;;)
    {
        if (initialState && !sentAll && !fromStdin)
            sendAll();
        if (!o.watch && stateDone)
            return 0;
        // The deadline counts only while an answer is due: pairing, the first state, or the state
        // after the last message. Someone typing slowly on standard input is not timed out, nor is
        // --watch once the first state is in.
        const bool waiting = !paired || !initialState || (!o.watch && sentAll);
        if (waiting && (std::int32_t) (now() - deadline) >= 0)
            return fail(EXIT_FAILED, paired ? "no state came back in time" : "no answer to pairing in time");

        pollfd fds[2] = { { c.handle(), POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
        // Standard input is left alone until the organ has accepted the secret, so early input
        // waits and is not sent unpaired.
        const nfds_t count = paired && stdinOpen ? 2 : 1;
        // The 200 ms limit brings the loop round to the deadline and the heartbeat even when
        // nothing arrives. After an interruption revents is still 0, so neither descriptor is
        // read.
        if (::poll(fds, count, 200) < 0 && errno != EINTR)
            return fail(EXIT_FAILED, "poll failed");
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            if (!c.read(onLine))
            {
                // The error line came in before the close, so the flag can tell a refusal from a
                // lost connection. It is tested before --watch, which would otherwise end with 0.
                if (refused)
                    return fail(EXIT_FAILED, "Velmora refused the secret");
                if (o.watch && paired)
                    return 0;
                return fail(EXIT_FAILED, "Velmora closed the connection");
            }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP)))
        {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
            {
                // An ended input stays ready for ever; without this poll() would return at once
                // each time and the loop would spin.
                stdinOpen = false;
                if (!o.watch)
                    sendAll();
            }
            else if (!stdinReader.append(buffer, (size_t) n, [&](const std::string& line) {
                         c.sendLine(line);
                         lastSent = now();
                     }))
                return fail(EXIT_USAGE, "a line on standard input is longer than 4096 bytes");
        }
        // Heartbeats keep a quiet connection open.
        if (paired && now() - lastSent >= (std::uint32_t) HEARTBEAT_INTERVAL_MS)
        {
            // Any message restarts the 3 s, so heartbeats go out only in silence.
            c.sendLine(R"({"type":"heartbeat"})");
            lastSent = now();
        }
    }
}
