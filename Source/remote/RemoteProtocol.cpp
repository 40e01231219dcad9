/*
 * Turns the bytes of a remote connection into messages and builds the answers as JSON lines.
 * LineReader cuts the stream into trimmed lines; parseLine lets isShallow check a line before the
 * JSON parser sees it, and returns a Message or nothing. For the way back, the line builders fill
 * an object whose type comes first, and toLine writes it as text. The one state kept between calls
 * is the unfinished line in LineReader.
 */
#include "RemoteProtocol.h"

#include <arpa/inet.h>

#include <cmath>
#include <limits>

namespace velmora::RemoteProtocol
{
namespace
{
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trimmed(const char* begin, const char* end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return std::string(begin, end);
}

// One byte per character: the protocol's own text is ASCII, and anything else only has to be
// read without harm.
juce::String fromBytes(const std::string& line)
{
    std::u32string text;
    text.reserve(line.size());
    // The step through unsigned char matters where char is signed: byte 0xE9 becomes U+00E9
    // instead of a huge value from sign extension.
    for (const char c : line)
        text.push_back((char32_t) (unsigned char) c);
    // Reads up to the first zero character, so a NUL in the line would cut the text; parseLine
    // refuses such lines beforehand.
    return juce::String(juce::CharPointer_UTF32((const juce::juce_wchar*) text.c_str()));
}

// A member as a number: missing reads as 0, text as its number; nothing when not finite.
std::optional<double> numberOf(const juce::var& object, const char* name)
{
    // The object must hold a DynamicObject; parseLine makes sure of that before it calls.
    const juce::var& v = object.getDynamicObject()->getProperty(name);
    // Stays 0 for null, an array or an object as well.
    double d = 0.0;
    if (v.isString())
        d = v.toString().getDoubleValue();
    else if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        d = (double) v;
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// Whole numbers are cut toward zero (as the protocol's ints are read) and held inside int.
int toInt(double d)
{
    // The limits come before the cast because converting a double outside int's range is
    // undefined. 3e9 gives 2147483647, and -2.7 gives -2.
    constexpr double lo = (double) std::numeric_limits<int>::min();
    constexpr double hi = (double) std::numeric_limits<int>::max();
    return (int) std::trunc(juce::jlimit(lo, hi, d));
}

juce::String textOf(const juce::var& object, const char* name)
{
    const juce::var& v = object.getDynamicObject()->getProperty(name);
    return v.isString() ? v.toString() : juce::String();
}

struct TypeName
{
    const char* name;
    MessageType type;
};
// parseLine refuses a line whose type has no row here, so a new message type needs one.
constexpr TypeName TYPES[] = {
    { "connect", MessageType::connect },       { "heartbeat", MessageType::heartbeat },
    { "request_state", MessageType::requestState }, { "drawbar", MessageType::drawbar },
    { "percussion", MessageType::percussion }, { "vibrato", MessageType::vibrato },
    { "leslie", MessageType::leslie },         { "volume", MessageType::volume },
    { "effect", MessageType::effect },         { "preset", MessageType::preset },
};

// An object whose members keep the order they are set in, `type` first.
juce::DynamicObject::Ptr typed(const char* type)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty("type", type);
    return object;
}
} // namespace

bool LineReader::append(const char* data, size_t size, const std::function<void(const std::string&)>& onLine)
{
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] != '\n')
            continue;
        // Checked before copying, so pending stays within maxLineBytes however large the chunk is.
        // A false stops midway: earlier lines of this chunk have been handed on, and the rest of
        // it is not kept.
        if (pending.size() + (i - start) > maxLineBytes)
            return false;
        pending.append(data + start, i - start);
        // Trimming also takes off the '\r' of a CRLF line end. The line is a copy, so pending can
        // be emptied before the handler runs.
        const std::string line = trimmed(pending.data(), pending.data() + pending.size());
        pending.clear();
        start = i + 1;
        if (!line.empty())
            onLine(line);
    }
    if (pending.size() + (size - start) > maxLineBytes)
        return false;
    // The tail waits for its line end: "ab" and then "c\n" hand on "abc".
    pending.append(data + start, size - start);
    return true;
}

bool isShallow(const std::string& line)
{
    // A single pass without recursion, made ahead of a parser that recurses into nested values and
    // could run out of stack on deep ones.
    int depth = 0, digits = 0;
    bool inString = false, escaped = false;
    for (const char c : line)
    {
        if (inString)
        {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string. Brackets and digits inside strings are not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        // Any other character restarts the run: 123.456 counts as two runs of three digits.
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > maxDigitRun)
            return false;
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxNesting)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

std::optional<Message> parseLine(const std::string& line)
{
    if (line.find('\0') != std::string::npos || !isShallow(line))
        return std::nullopt;
    juce::var parsed;
    // Valid JSON that is not an object, such as an array or a bare number, is refused here too.
    if (juce::JSON::parse(fromBytes(line), parsed).failed() || parsed.getDynamicObject() == nullptr)
        return std::nullopt;
    const juce::var& typeValue = parsed.getDynamicObject()->getProperty("type");
    if (!typeValue.isString())
        return std::nullopt;
    const juce::String typeName = typeValue.toString();

    Message m;
    bool known = false;
    for (const auto& t : TYPES)
        if (typeName == t.name)
        {
            m.type = t.type;
            known = true;
        }
    if (!known)
        return std::nullopt;

    // Every number the message may carry, refused whole when one is not finite.
    const auto number = [&](const char* name, double& out) {
        const auto n = numberOf(parsed, name);
        if (n)
            out = *n;
        return n.has_value();
    };
    double clientPort = 0, manual = 0, index = 0, value = 0;
    if (!number("clientPort", clientPort) || !number("manual", manual) || !number("index", index)
        || !number("value", value))
        return std::nullopt;
    // From here on numbers are held inside int but not inside the range of any control, and text
    // members that are missing or not strings arrive empty.
    m.clientPort = toInt(clientPort);
    m.manual = toInt(manual);
    m.index = toInt(index);
    // The value is kept both ways: 0.75 gives intValue 0 and value 0.75.
    m.intValue = toInt(value);
    m.value = value;
    m.secret = textOf(parsed, "secret");
    m.param = textOf(parsed, "param");
    m.effect = textOf(parsed, "effect");
    m.action = textOf(parsed, "action");
    return m;
}

// The true keeps the object on one line, since a line break inside would split the message for a
// reader that cuts at '\n'; 15 is the limit of decimal places. No line end is added.
juce::String toLine(const juce::var& object) { return juce::JSON::toString(object, true, 15); }

juce::String connectedLine()
{
    auto o = typed("connected");
    o->setProperty("version", "1.0");
    return toLine(o.get());
}

juce::String errorLine()
{
    auto o = typed("error");
    o->setProperty("message", "Invalid secret");
    return toLine(o.get());
}

// The temporary pointer lives until the whole expression ends, and the juce::var made from it
// holds its own reference.
juce::String heartbeatAckLine() { return toLine(typed("heartbeat_ack").get()); }

juce::String drawbarStateLine(int manual, const std::array<int, 9>& values)
{
    auto o = typed("state_drawbars");
    o->setProperty("manual", manual);
    juce::Array<juce::var> list;
    for (const int v : values)
        list.add(v);
    o->setProperty("values", list);
    return toLine(o.get());
}

juce::String percussionStateLine(bool on, int volume, int decay, int harmonic)
{
    auto o = typed("state_percussion");
    o->setProperty("on", on);
    o->setProperty("volume", volume);
    o->setProperty("decay", decay);
    o->setProperty("harmonic", harmonic);
    return toLine(o.get());
}

juce::String vibratoStateLine(bool upper, bool lower, int vibratoType)
{
    auto o = typed("state_vibrato");
    o->setProperty("upper", upper);
    o->setProperty("lower", lower);
    o->setProperty("vibratoType", vibratoType);
    return toLine(o.get());
}

juce::String leslieStateLine(bool enable, int speed, bool brake)
{
    auto o = typed("state_leslie");
    o->setProperty("enable", enable);
    o->setProperty("speed", speed);
    o->setProperty("brake", brake);
    return toLine(o.get());
}

juce::String volumesStateLine(double master, double expression, double swell)
{
    auto o = typed("state_volumes");
    o->setProperty("master", master);
    o->setProperty("expression", expression);
    o->setProperty("swell", swell);
    return toLine(o.get());
}

juce::String effectsStateLine(bool reverbEnable, double reverbMix, bool odEnable, double odAmount)
{
    auto o = typed("state_effects");
    o->setProperty("reverbEnable", reverbEnable);
    o->setProperty("reverbMix", reverbMix);
    o->setProperty("odEnable", odEnable);
    o->setProperty("odAmount", odAmount);
    return toLine(o.get());
}

juce::String presetStateLine(int bank, int upper, int lower)
{
    auto o = typed("state_preset");
    o->setProperty("bank", bank);
    o->setProperty("upper", upper);
    o->setProperty("lower", lower);
    return toLine(o.get());
}

// Unlike parseLine it does not consult TYPES, so names used in answers, such as heartbeat_ack,
// come back as well.
juce::String typeOf(const juce::String& line)
{
    const std::string bytes = line.toStdString();
    if (!isShallow(bytes))
        return {};
    juce::var parsed;
    if (juce::JSON::parse(line, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return {};
    const juce::var& type = parsed.getDynamicObject()->getProperty("type");
    return type.isString() ? type.toString() : juce::String();
}

bool isLocalPeer(std::uint32_t addressNetworkOrder)
{
    // In host order the first octet is the highest byte, which is how the network constants below
    // are written.
    const std::uint32_t a = ntohl(addressNetworkOrder);
    const auto within = [a](std::uint32_t network, int bits) {
        const std::uint32_t mask = bits == 0 ? 0u : ~0u << (32 - bits);
        return (a & mask) == network;
    };
    return within(0x7f000000u, 8)     // 127/8
           || within(0x0a000000u, 8)  // 10/8
           || within(0xac100000u, 12) // 172.16/12
           || within(0xc0a80000u, 16) // 192.168/16
           || within(0xa9fe0000u, 16); // 169.254/16
}
} // namespace velmora::RemoteProtocol
