// The remote's reading of outside input without sockets: framing, the message reader, the
// peers it accepts, the secret's comparison and making, and the address the dialog shows.
#include "remote/PairingDialog.h"
#include "remote/RemoteProtocol.h"
#include "remote/TCPController.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <set>

namespace
{
using namespace velmora;
using RemoteProtocol::MessageType;

TEST(RemoteProtocolTest, FramingCutsLinesWhereverTheBytesSplitAndBoundsThem)
{
    // Exactly the limit, so the two cases built on it pin the bound: a line of maxLineBytes
    // passes, its newline not counted, and one byte more is refused.
    const std::string big(RemoteProtocol::maxLineBytes, 'x');
    struct Case
    {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        // False when any append refuses its bytes; a refused case also expects no line delivered.
        bool fits;
    };
    // Blank lines are dropped and white space around a line, the carriage return included, is cut:
    // the fourth case sends three lines and delivers only "x". Bytes after the last newline stay
    // unreported, as "b" does in "a\nb".
    const Case cases[] = {
        { "one line", { "{\"type\":\"heartbeat\"}\n" }, { "{\"type\":\"heartbeat\"}" }, true },
        { "split over three", { "{\"ty", "pe\":\"heart", "beat\"}\n" }, { "{\"type\":\"heartbeat\"}" }, true },
        { "two merged", { "a\nb\n" }, { "a", "b" }, true },
        { "blank and white space", { "\n   \n\t x \r\n" }, { "x" }, true },
        { "tail waits", { "a\nb" }, { "a" }, true },
        { "longest line", { big, "\n" }, { big }, true },
        { "one byte too long", { big, "y\n" }, {}, false },
        { "too long without a newline", { big + "y" }, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The reader keeps an unfinished line from one append to the next, so each case needs a
        // fresh one or a tail would run into the next case.
        RemoteProtocol::LineReader reader;
        std::vector<std::string> lines;
        bool fits = true;
        // The && stops feeding after the first refusal: later chunks of a refused connection are
        // not offered to the reader.
        for (const auto& chunk : c.chunks)
            fits = fits && reader.append(chunk.data(), chunk.size(), [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(fits, c.fits);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(RemoteProtocolTest, LinesReadAsMessagesWithDefaultsAndBadOnesAreRefused)
{
    struct Case
    {
        const char* line;
        // No value means the line must be refused; the fields after it are then not compared.
        std::optional<MessageType> type;
        // A number that the line leaves out is expected as 0, as in the bare drawbar row.
        int manual, index, intValue;
        double value;
        const char* text; // secret, param or action, whichever the type has
    };
    // intValue is value made to fit an int: 1.5 gives 1, and -3e9, below the range of int, gives
    // INT_MIN instead of wrapping. A number that is infinite or an integer of 24 digits refuses
    // the whole line. The last row leaves its text null, which juce::String turns into an empty
    // string.
    const Case cases[] = {
        { R"({"type":"connect","secret":"ABCD1234","clientPort":5000})", MessageType::connect, 0, 0, 0, 0, "ABCD1234" },
        { R"({"type":"connect"})", MessageType::connect, 0, 0, 0, 0, "" },
        { R"({"type":"drawbar","manual":1,"index":3,"value":7})", MessageType::drawbar, 1, 3, 7, 7, "" },
        { R"({"type":"drawbar"})", MessageType::drawbar, 0, 0, 0, 0, "" },
        { R"({"type":"volume","param":"master","value":1.5})", MessageType::volume, 0, 0, 1, 1.5, "master" },
        { R"({"type":"leslie","param":"speed","value":-3e9})", MessageType::leslie, 0, 0, INT_MIN, -3e9, "speed" },
        { R"({"type":"preset","action":"load","manual":0,"index":4})", MessageType::preset, 0, 4, 0, 0, "load" },
        { R"({"type":"request_state"})", MessageType::requestState, 0, 0, 0, 0, "" },
        { R"({"type":"Heartbeat"})", std::nullopt },        // types are matched exactly
        { R"({"type":"reboot"})", std::nullopt },
        { R"({"kind":"heartbeat"})", std::nullopt },
        { R"({"type":7})", std::nullopt },
        { R"(["type","heartbeat"])", std::nullopt },
        { "not json", std::nullopt },
        { R"({"type":"volume","param":"master","value":1e999})", std::nullopt }, // infinite
        { R"({"type":"volume","param":"master","value":"nan"})", std::nullopt },
        { R"({"type":"drawbar","value":123456789012345678901234})", std::nullopt },
        { R"({"type":"heartbeat","a":[[1]]})", std::nullopt },                   // deeper than needed
        { R"({"type":"heartbeat","a":[1],"b":"[[[[{{{{"})", MessageType::heartbeat }, // brackets in text
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const auto m = RemoteProtocol::parseLine(c.line);
        // ASSERT and not EXPECT, because the checks below dereference both optionals and may run
        // only when the two agree.
        ASSERT_EQ(m.has_value(), c.type.has_value());
        if (!m)
            continue;
        EXPECT_EQ(m->type, *c.type);
        EXPECT_EQ(m->manual, c.manual);
        EXPECT_EQ(m->index, c.index);
        EXPECT_EQ(m->intValue, c.intValue);
        EXPECT_EQ(m->value, c.value);
        // A type fills at most one of the three, so joining them lets one column serve all types
        // and fails on stray text in another field.
        EXPECT_EQ(m->secret + m->param + m->action, juce::String(c.text));
    }
    // The brackets balance, so depth is the only ground for refusal. A parser that recursed once
    // per bracket could exhaust the stack on 100000 levels.
    const std::string deep = "{\"type\":\"heartbeat\",\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(RemoteProtocol::parseLine(deep).has_value());
}

TEST(RemoteProtocolTest, ServerLinesAreOneObjectWithTheTypeFirst)
{
    // Whole strings are compared, so key order and the spaces after colons and commas are fixed
    // too.
    EXPECT_EQ(RemoteProtocol::connectedLine(), R"({"type": "connected", "version": "1.0"})");
    EXPECT_EQ(RemoteProtocol::errorLine(), R"({"type": "error", "message": "Invalid secret"})");
    EXPECT_EQ(RemoteProtocol::heartbeatAckLine(), R"({"type": "heartbeat_ack"})");
    // Three values go in and nine come out: the missing drawbars are sent as 0.
    EXPECT_EQ(RemoteProtocol::drawbarStateLine(2, { 1, 2, 3 }),
              R"({"type": "state_drawbars", "manual": 2, "values": [1, 2, 3, 0, 0, 0, 0, 0, 0]})");
    EXPECT_EQ(RemoteProtocol::leslieStateLine(true, 2, false),
              R"({"type": "state_leslie", "enable": true, "speed": 2, "brake": false})");
    // Just the type is read back here, which leaves the way decimals are printed open.
    EXPECT_EQ(RemoteProtocol::typeOf(RemoteProtocol::volumesStateLine(1.0, 0.5, 1.0)), "state_volumes");
}

TEST(RemoteProtocolTest, OnlyLoopbackPrivateAndLinkLocalPeersAreAccepted)
{
    const std::pair<const char*, bool> cases[] = {
        { "127.0.0.1", true },    { "127.8.9.10", true },   { "10.1.2.3", true },      { "172.16.0.1", true },
        { "172.31.255.255", true }, { "172.32.0.1", false }, { "172.15.0.1", false },  { "192.168.1.20", true },
        { "192.169.0.1", false }, { "169.254.3.4", true },  { "8.8.8.8", false },      { "0.0.0.0", false },
        { "255.255.255.255", false },
    };
    for (const auto& [text, accepted] : cases)
    {
        SCOPED_TRACE(text);
        in_addr address {};
        // inet_pton stores the address in network byte order, so isLocalPeer must take s_addr as a
        // socket call delivers it, without ntohl.
        ASSERT_EQ(inet_pton(AF_INET, text, &address), 1);
        EXPECT_EQ(RemoteProtocol::isLocalPeer(address.s_addr), accepted);
    }
}

TEST(RemoteProtocolTest, SecretsMatchOnlyWhenEqualAndNeverWhenNoneIsSet)
{
    struct Case
    {
        const char* expected;
        const char* given;
        bool match;
    };
    // The near misses differ in the last character, in case, or in length by one either way. "AB"
    // against "ABAB" catches a comparison that wraps round the shorter text, and two empty strings
    // must not match, or an unset secret would let a peer in.
    const Case cases[] = {
        { "ABCD1234", "ABCD1234", true }, { "ABCD1234", "ABCD1235", false }, { "ABCD1234", "abcd1234", false },
        { "ABCD1234", "ABCD123", false }, { "ABCD1234", "ABCD12345", false }, { "ABCD1234", "", false },
        { "", "", false },                { "", "ABCD1234", false },          { "AB", "ABAB", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.expected) + " / " + c.given);
        EXPECT_EQ(secretsMatch(c.expected, c.given), c.match);
    }
}

TEST(RemoteProtocolTest, SecretsAreEightCharactersOfTheAlphabetAndDiffer)
{
    std::set<juce::String> seen;
    std::set<juce::juce_wchar> characters;
    for (int i = 0; i < 200; ++i)
    {
        const juce::String secret = PairingCode::generateSecret();
        // Length is checked apart from the alphabet because containsOnly is also true of an empty
        // string.
        ASSERT_EQ(secret.length(), PairingCode::secretLength);
        EXPECT_TRUE(secret.containsOnly(PairingCode::secretAlphabet)) << secret;
        seen.insert(secret);
        for (auto c : secret)
            characters.insert(c);
    }
    // With 36 characters in 8 places there are about 2.8 million million secrets, so a repeat
    // among 200 even draws is practically impossible and points to a poor random source.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_GT(characters.size(), 30u); // 1600 draws reach nearly all 36
}

TEST(RemoteProtocolTest, TheAddressShownIsTheFirstHomeNetworkElseAnotherPrivateOne)
{
    struct Case
    {
        const char* name;
        juce::StringArray addresses;
        const char* shown;
    };
    // Order counts only within a rank: any 192.168 address beats the others, and without one the
    // first address from 10 or 172.16-31 is taken. Loopback is accepted as a peer but never shown
    // here, and with no candidate the result is empty.
    const Case cases[] = {
        { "192.168 wins over an earlier 10", { "10.0.0.5", "192.168.0.7" }, "192.168.0.7" },
        { "first 192.168", { "127.0.0.1", "192.168.1.2", "192.168.1.3" }, "192.168.1.2" },
        { "172.16-31 only", { "172.15.0.2", "172.20.0.3" }, "172.20.0.3" },
        { "first private kept", { "10.1.1.1", "172.16.0.9" }, "10.1.1.1" },
        { "loopback and IPv6 only", { "127.0.0.1", "::1", "fe80::1" }, "" },
        { "public only", { "8.8.8.8", "172.32.0.1" }, "" },
        { "nothing", {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PairingCode::findLocalAddress(c.addresses), juce::String(c.shown));
    }
    // The text is address, port and secret joined by colons, in that order.
    EXPECT_EQ(PairingCode::pairingText("192.168.1.20", 9000, "ABCD1234"), "192.168.1.20:9000:ABCD1234");
}
} // namespace
