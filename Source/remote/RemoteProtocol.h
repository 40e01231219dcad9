// The phone remote's wire format: newline-delimited JSON objects both ways. The framing of a
// connection's incoming bytes, the reading of one line into a message, and the lines the
// server sends. No sockets and no threads here, so the server, the command-line client and
// the fuzzer share one reading of outside input.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace velmora::RemoteProtocol
{
constexpr int defaultPort = 9000;
// A line longer than this closes the connection: no message of the protocol comes near it.
constexpr size_t maxLineBytes = 4096;
// Client messages are flat objects; the deepest server message holds one array. Anything
// deeper is refused before the (recursive) parser sees it.
constexpr int maxNesting = 2;
// Longer digit runs are refused before parsing: the parser's integer reading would overflow.
constexpr int maxDigitRun = 18;

// Splits one connection's incoming bytes into lines; each byte is one character.
class LineReader
{
public:
    // Hands every complete line, trimmed of white space and not empty, to onLine; false when a
    // line (complete or still waiting) is longer than maxLineBytes, and the connection must end.
    bool append(const char* data, size_t size, const std::function<void(const std::string&)>& onLine);
    void clear() { pending.clear(); }
    size_t waiting() const { return pending.size(); }

private:
    std::string pending; // text after the last newline
};

enum class MessageType
{
    connect,
    heartbeat,
    requestState,
    drawbar,
    percussion,
    vibrato,
    leslie,
    volume,
    effect,
    preset,
};

// One client message; members the message lacks keep these defaults.
struct Message
{
    MessageType type = MessageType::heartbeat;
    juce::String secret, param, effect, action;
    int clientPort = 0, manual = 0, index = 0, intValue = 0;
    double value = 0.0;
};

// True when the text holds no brackets nested deeper than maxNesting and no digit run longer
// than maxDigitRun outside strings.
bool isShallow(const std::string& line);
// The message a line holds, or nothing for a line to ignore: not JSON, too deep, not an
// object, a missing or unknown type, or a number that is infinite or not a number.
std::optional<Message> parseLine(const std::string& line);

// Server to client, each one line without its newline; `type` is always the first member.
juce::String toLine(const juce::var& object);
juce::String connectedLine();
juce::String errorLine();
juce::String heartbeatAckLine();
juce::String drawbarStateLine(int manual, const std::array<int, 9>& values);
juce::String percussionStateLine(bool on, int volume, int decay, int harmonic);
juce::String vibratoStateLine(bool upper, bool lower, int vibratoType);
juce::String leslieStateLine(bool enable, int speed, bool brake);
juce::String volumesStateLine(double master, double expression, double swell);
juce::String effectsStateLine(bool reverbEnable, double reverbMix, bool odEnable, double odAmount);
juce::String presetStateLine(int bank, int upper, int lower);

// The type member of a line, or empty when the line is not an object with one (the client).
juce::String typeOf(const juce::String& line);

// Peers the server talks to: loopback, private (10/8, 172.16/12, 192.168/16) and link-local
// (169.254/16) IPv4 addresses, in network byte order.
bool isLocalPeer(std::uint32_t addressNetworkOrder);
} // namespace velmora::RemoteProtocol
