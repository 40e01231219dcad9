// The phone remote over loopback, with a raw socket client: pairing, framing, what the remote
// messages do to the console's state, the state it answers and pushes, timeouts, and abuse
// that must cost bounded time and leave the server ready for the next phone.
#include "AppVersion.h"
#include "ConsoleRemote.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <random>
#include <thread>

#include "message_loop.h"
#include "remote_client.h"

namespace
{
using velmora_test::RawClient;
using velmora_test::typeOfLine;
using velmora_test::waitFor;

constexpr const char* SECRET = "K7Q2ZP9M";
const std::string CONNECT = std::string(R"({"type":"connect","secret":")") + SECRET + R"(","clientPort":5000})";
// Sanitizer builds run several times slower; the abuse table's time bounds grow with them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr juce::uint32 SLOWDOWN = 4;
#else
// An ordinary build keeps the bounds as written; with a factor of 4 a bound of 1000 ms becomes
// 4000 ms.
constexpr juce::uint32 SLOWDOWN = 1;
#endif
// The order is part of what is checked: pair() compares line by line, and other tests pick lines
// by position. The three drawbar lines are manuals 0, 1 and 2, so percussion is at index 3 and the
// preset line at index 8.
const std::vector<std::string> FULL_STATE = { "state_drawbars", "state_drawbars", "state_drawbars",
                                              "state_percussion", "state_vibrato", "state_leslie",
                                              "state_volumes", "state_effects", "state_preset" };

// Counts the entries of the process's descriptor directory. The total also holds "." and ".." and
// the descriptor opendir itself uses, so only the difference between two calls means anything. It
// is 0 if the directory cannot be opened.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

// Each test gets a real server on a loopback port, a console state behind an inbox, and recorders
// in place of the console's preset and bank actions. Phone messages travel from the socket to the
// inbox to the state, so a test has to wait for their effect rather than read it straight after
// sending.
class ConsoleRemoteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As the console does: the inbox's values go into the state with their origin.
        inbox->onDelivery = [this](const std::vector<ControlInbox::Item>& items) {
            // Only control items are applied. The origin is passed on with the value, because it
            // lets the remote tell the phone's own changes from those it must push.
            for (const auto& item : items)
                if (item.kind == ControlInbox::Kind::control)
                    state.set((ControlId) item.index, item.value, item.origin);
        };
        // The actions write to plain members the tests can read. currentBank reads the member at
        // every call, so a test can change the bank simply by assigning to it.
        ConsoleRemote::Actions actions;
        actions.pressPresetKey = [this](int manual, int number) { presses.push_back({ manual, number }); };
        actions.selectBank = [this](int id) { bank = id; };
        actions.currentBank = [this] { return bank; };
        remote = std::make_unique<ConsoleRemote>(state, inbox, actions);
        startServer();
    }

    // The remote goes first, while the state and inbox it was built with still exist. The inbox is
    // shared and its callback captures the fixture, so the callback is cleared before the fixture
    // goes.
    void TearDown() override
    {
        remote.reset();
        inbox->onDelivery = nullptr;
    }

    // SetUp calls this with the default timeouts, and a test may call it again with shorter ones.
    // That is why it stops the server first and sets the timeouts and the secret before starting
    // it.
    void startServer(std::uint32_t pairingTimeoutMs = 5000, std::uint32_t idleTimeoutMs = 10000)
    {
        server().stop();
        server().pairingTimeoutMs = pairingTimeoutMs;
        server().idleTimeoutMs = idleTimeoutMs;
        server().setSecret(SECRET, false);
        // Port 0 lets the system choose a free port, so test runs do not collide; the real number
        // is read back below. A failed assertion here leaves only this function, not the test that
        // called it.
        ASSERT_TRUE(server().start(0, "127.0.0.1"));
        port = server().getPort();
    }

    velmora::TCPController& server() { return remote->getServer(); }

    // Connects, pairs and reads the reply: "connected" and the full state.
    ::testing::AssertionResult pair(RawClient& client, int receiveBuffer = 0)
    {
        // The buffer size is handed on to the client; the test with the client that never reads
        // passes 4096 to have little room for unread output.
        if (!client.connectTo(port, receiveBuffer) || !client.sendLine(CONNECT))
            return ::testing::AssertionFailure() << "could not connect";
        const auto first = client.nextLine();
        if (!first || typeOfLine(*first) != "connected")
            return ::testing::AssertionFailure() << "first line: " << first.value_or("(none)");
        // Reading all nine lines matters as much as checking them: afterwards the next line a test
        // reads is one caused by the test itself.
        for (const auto& type : FULL_STATE)
        {
            const auto line = client.nextLine();
            if (!line || typeOfLine(*line) != type)
                return ::testing::AssertionFailure() << "expected " << type << ", got " << line.value_or("(none)");
        }
        // The client can have the whole reply before the lamp has changed, so the lamp is polled
        // instead of being read once.
        return waitFor([this] { return remote->getIndicator().isConnected(); })
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "the lamp stayed red";
    }

    // Every line the server had sent before it answered a heartbeat sent now.
    std::vector<std::string> linesBeforeAck(RawClient& client)
    {
        std::vector<std::string> lines;
        // A failed send gives back one entry, so callers that expect an empty list fail instead of
        // passing by accident.
        if (!client.sendLine(R"({"type":"heartbeat"})"))
            return { "(send failed)" };
        // The limit of 100 lines ends the loop even if the server keeps sending and never answers
        // the heartbeat.
        for (int i = 0; i < 100; ++i)
        {
            const auto line = client.nextLine();
            if (!line || typeOfLine(*line) == "heartbeat_ack")
                return lines;
            lines.push_back(*line);
        }
        return lines;
    }

    // Members are destroyed in reverse order, so JUCE stays initialised until the remote, the
    // inbox and the state are gone. Keep this one first.
    juce::ScopedJuceInitialiser_GUI gui;
    ConsoleState state;
    std::shared_ptr<ControlInbox> inbox = ControlInbox::create();
    std::unique_ptr<ConsoleRemote> remote;
    int port = 0;
    // Manual and key number of each preset press, in the order the remote asked for them.
    std::vector<std::pair<int, int>> presses;
    int bank = 1;
};

// A right secret must give the reply and an open connection; each refused one must give a single
// error line, not before the refusal delay, and then the end of the connection.
TEST_F(ConsoleRemoteTest, PairingAnswersConnectedAndTheStateOrAnErrorAndTheEnd)
{
    struct Case
    {
        const char* name;
        const char* serverSecret;
        std::string connect;
        bool pairs;
    };
    const Case cases[] = {
        { "right secret", SECRET, CONNECT, true },
        { "wrong secret", SECRET, R"({"type":"connect","secret":"K7Q2ZP9N"})", false },
        { "empty secret", SECRET, R"({"type":"connect","secret":""})", false },
        { "missing secret", SECRET, R"({"type":"connect"})", false },
        { "no secret set yet", "", R"({"type":"connect","secret":""})", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The secret is set again for every row, since the last row changes it and a row must not
        // depend on its neighbours.
        server().setSecret(c.serverSecret, false);
        RawClient client;
        if (c.pairs)
        {
            ASSERT_TRUE(pair(client));
            EXPECT_EQ(remote->getIndicator().getInfo(), "127.0.0.1:5000");
            EXPECT_TRUE(linesBeforeAck(client).empty()); // still open, nothing more
            client.close();
            // The lamp has to be red again before the next row, otherwise a later wait for green
            // could be met by this phone.
            EXPECT_TRUE(waitFor([this] { return !remote->getIndicator().isConnected(); }));
            continue;
        }
        ASSERT_TRUE(client.connectTo(port));
        // The clock starts before the secret is sent, so the measured time includes the server's
        // whole delay. The 20 ms taken off below allow for coarse timers.
        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_TRUE(client.sendLine(c.connect));
        const auto line = client.nextLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, R"({"type": "error", "message": "Invalid secret"})");
        EXPECT_GE(juce::Time::getMillisecondCounter() - start, velmora::TCPController::refusalDelayMs - 20);
        EXPECT_TRUE(client.waitForEnd());
        // Once the error has been read and the connection has ended, no further line may turn up,
        // such as a part of the state.
        EXPECT_FALSE(client.nextLine(100).has_value());
    }
}

// Values are set before the phone connects, one or more for most message types, and then looked
// for in the text of the reply. Controls left alone show their starting values.
TEST_F(ConsoleRemoteTest, TheStateRepliedIsTheConsoleState)
{
    state.set(ControlId::upperDrawbar0, 0, Origin::mouse);
    state.set(*Controls::drawbarId(2, 2), 3, Origin::mouse);
    state.set(ControlId::percOnOff, 1, Origin::mouse);
    state.set(ControlId::vibratoType, 4, Origin::mouse);
    state.set(ControlId::leslie, 2, Origin::mouse);
    state.set(ControlId::reverb, 127, Origin::mouse);
    bank = 2;
    RawClient client;
    ASSERT_TRUE(pair(client));
    // pair() has checked only the types of the first state and used those lines up, so a second
    // state is requested to compare its contents.
    ASSERT_TRUE(client.sendLine(R"({"type":"request_state"})"));
    std::vector<std::string> lines;
    for (size_t i = 0; i < FULL_STATE.size(); ++i)
        lines.push_back(client.nextLine().value_or(""));
    // Index 0 of manual 0 was set to 0 and the other eight drawbars still have their starting
    // value of 8.
    EXPECT_EQ(lines[0], R"({"type": "state_drawbars", "manual": 0, "values": [0, 8, 8, 8, 8, 8, 8, 8, 8]})");
    // Manual 2 is sent with nine values like the others, although it has fewer drawbars: its index
    // 5 is refused in the range test below. The 3 set at index 2 stands in third place.
    EXPECT_EQ(lines[2], R"({"type": "state_drawbars", "manual": 2, "values": [8, 8, 3, 0, 0, 0, 0, 0, 0]})");
    EXPECT_EQ(lines[3], R"({"type": "state_percussion", "on": true, "volume": 0, "decay": 0, "harmonic": 0})");
    EXPECT_EQ(lines[4], R"({"type": "state_vibrato", "upper": false, "lower": false, "vibratoType": 4})");
    // One control feeds both fields: the leslie value 2 gives enable true and speed 2.
    EXPECT_EQ(lines[5], R"({"type": "state_leslie", "enable": true, "speed": 2, "brake": false})");
    // The reverb control runs to 127 and the phone sees a fraction, so 127 / 127 is sent as 1.0,
    // and a value above 0 as enabled.
    EXPECT_EQ(lines[7], R"({"type": "state_effects", "reverbEnable": true, "reverbMix": 1.0, "odEnable": false, "odAmount": 0.0})");
    // The bank does not come from the state but from the currentBank action, which returns the 2
    // assigned above.
    EXPECT_EQ(lines[8], R"({"type": "state_preset", "bank": 2, "upper": 1, "lower": 1})");
}

// Messages are lines, however TCP cuts them up. All rows share one paired connection, so a row
// that upset the line reader or closed the socket would also break the rows after it.
TEST_F(ConsoleRemoteTest, FramingOverTheWire)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> chunks;
        ControlId control;
        double expected;
    };
    // In the first row three sends form one message, which must wait for its newline. In the
    // second one send holds two messages; the row checks the later one, and the drawbar set to 5
    // by the earlier one is checked after the loop. Garbage lines come before a good message to
    // show that reading goes on.
    const Case cases[] = {
        { "split over three segments", { R"({"type":"drawbar","man)", R"(ual":0,"index":3,)", "\"value\":2}\n" },
          *Controls::drawbarId(0, 3), 2 },
        { "two in one segment", { "{\"type\":\"drawbar\",\"manual\":1,\"index\":0,\"value\":5}\n{\"type\":\"vibrato\",\"param\":\"upper\",\"value\":1}\n" },
          ControlId::vibUpper, 1 },
        { "blank lines", { "\n\n   \r\n{\"type\":\"percussion\",\"param\":\"on\",\"value\":1}\n\n" }, ControlId::percOnOff, 1 },
        { "garbage lines", { "}{\n\x01\x02\xff\xfe\nnull\n[]\n{\"type\":\"leslie\",\"param\":\"speed\",\"value\":1}\n" },
          ControlId::leslie, 1 },
    };
    RawClient client;
    ASSERT_TRUE(pair(client));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& chunk : c.chunks)
            ASSERT_TRUE(client.send(chunk));
        EXPECT_TRUE(linesBeforeAck(client).empty()); // open, nothing echoed
        // The heartbeat's answer shows that the lines were read, but the value still has to pass
        // through the inbox, so it is waited for.
        EXPECT_TRUE(waitFor([&] { return state.get(c.control) == c.expected; }));
    }
    // Checked again at the end: the drawbar from the first row must have kept its value through
    // the blank and garbage lines.
    EXPECT_EQ(state.get(*Controls::drawbarId(0, 3)), 2);
    EXPECT_EQ(state.get(*Controls::drawbarId(1, 0)), 5);
}

// Numbers beyond a control's range are brought to its nearest end, while messages naming something
// unknown change nothing at all. The rows run in order on one connection, and several move the
// same control in turn.
TEST_F(ConsoleRemoteTest, RemoteMessagesMoveTheConsoleWithinEachControlsRange)
{
    struct Case
    {
        const char* line;
        ControlId control;
        double expected;
    };
    // Fractions are scaled by 127 and cut down, not rounded: 0.5 gives 63.5 and so 63, 0.25 gives
    // 31.75 and so 31. Values outside the range are clamped: 1.5 becomes 127, -2 becomes 0,
    // vibrato type 9 becomes 5. Master, expression and swell all move the same expression control,
    // which is why their expected values differ from row to row.
    const Case cases[] = {
        { R"({"type":"drawbar","manual":0,"index":3,"value":8})", *Controls::drawbarId(0, 3), 8 },
        { R"({"type":"drawbar","manual":0,"index":3,"value":0})", *Controls::drawbarId(0, 3), 0 },
        { R"({"type":"drawbar","manual":2,"index":1,"value":99})", *Controls::drawbarId(2, 1), 8 },
        { R"({"type":"percussion","param":"decay","value":3})", ControlId::percDecay, 1 },
        { R"({"type":"percussion","param":"harmonic","value":1})", ControlId::percHarm, 1 },
        { R"({"type":"vibrato","param":"type","value":9})", ControlId::vibratoType, 5 },
        { R"({"type":"vibrato","param":"lower","value":1})", ControlId::vibLower, 1 },
        { R"({"type":"leslie","param":"speed","value":7})", ControlId::leslie, 2 },
        { R"({"type":"leslie","param":"speed","value":0})", ControlId::leslie, 0 },
        { R"({"type":"volume","param":"master","value":1.5})", ControlId::expression, 127 },
        { R"({"type":"volume","param":"expression","value":0.5})", ControlId::expression, 63 },
        { R"({"type":"volume","param":"swell","value":-2})", ControlId::expression, 0 },
        { R"({"type":"effect","effect":"reverb","param":"mix","value":0.25})", ControlId::reverb, 31 },
    };
    // Ignored: indices a manual lacks, unknown parameters, refused numbers.
    const char* ignored[] = {
        R"({"type":"drawbar","manual":2,"index":5,"value":1})",
        R"({"type":"drawbar","manual":3,"index":0,"value":1})",
        R"({"type":"drawbar","manual":0,"index":-1,"value":1})",
        R"({"type":"percussion","param":"loud","value":1})",
        R"({"type":"effect","effect":"overdrive","param":"amount","value":1})",
        R"({"type":"effect","effect":"reverb","param":"enable","value":0})",
        R"({"type":"volume","param":"master","value":1e400})",
    };
    RawClient client;
    ASSERT_TRUE(pair(client));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(client.sendLine(c.line));
        EXPECT_TRUE(waitFor([&] { return state.get(c.control) == c.expected; })) << state.get(c.control);
    }
    // A copy of every control as the rows above left it, so that the ignored messages are compared
    // with that and not with the starting values.
    ConsoleState before;
    for (const auto& row : Controls::rows())
        before.set(row.id, state.get(row.id), Origin::restore);
    for (const char* line : ignored)
        ASSERT_TRUE(client.sendLine(line));
    // A last message: once it shows, everything before it has been through the inbox.
    ASSERT_TRUE(client.sendLine(R"({"type":"drawbar","manual":1,"index":8,"value":1})"));
    // This drawbar serves as the marker because no row above uses it. It is left out of the
    // comparison below, being the one control that is meant to differ.
    ASSERT_TRUE(waitFor([&] { return state.get(*Controls::drawbarId(1, 8)) == 1; }));
    for (const auto& row : Controls::rows())
        if (row.id != *Controls::drawbarId(1, 8))
            EXPECT_EQ(state.get(row.id), before.get(row.id)) << row.key;
}

// Valid and invalid messages are mixed in one stream, and the record of presses shows which got
// through.
TEST_F(ConsoleRemoteTest, PresetKeysAndBanksAreTakenOnlyInTheirRanges)
{
    RawClient client;
    ASSERT_TRUE(pair(client));
    for (const char* line : {
             R"({"type":"preset","action":"load","manual":0,"index":1})",
             R"({"type":"preset","action":"load","manual":5,"index":9})",
             R"({"type":"preset","action":"load","manual":0,"index":0})",
             R"({"type":"preset","action":"load","manual":0,"index":10})",
             R"({"type":"preset","action":"save","manual":0,"index":2})",
             R"({"type":"preset","action":"bank","index":4})",
             R"({"type":"preset","action":"bank","index":5})",
         })
        ASSERT_TRUE(client.sendLine(line));
    // Bank 4 differs from the starting bank, so one state line may arrive before the heartbeat's
    // answer; a second would be something unexpected.
    ASSERT_TRUE(linesBeforeAck(client).size() < 2); // the bank change may be pushed
    // Runs what the remote has posted to the message thread, so that presses and bank are complete
    // before they are compared.
    ASSERT_TRUE(velmora_test::runPosted());
    // Key numbers 1 and 9 are accepted and 0 and 10 dropped, as is the "save" action. The manual
    // is handed on as sent, here 5.
    EXPECT_EQ(presses, (std::vector<std::pair<int, int>> { { 0, 1 }, { 5, 9 } }));
    // Bank 5 was sent after bank 4 and must not have replaced it.
    EXPECT_EQ(bank, 4);
}

TEST_F(ConsoleRemoteTest, NothingActsBeforePairing)
{
    // A fresh state holds the starting values, which the fixture's state must still equal after
    // the unpaired messages.
    const ConsoleState untouched;
    RawClient client;
    ASSERT_TRUE(client.connectTo(port));
    for (const char* line : {
             R"({"type":"drawbar","manual":0,"index":0,"value":0})",
             R"({"type":"percussion","param":"on","value":1})",
             R"({"type":"volume","param":"expression","value":1})",
             R"({"type":"preset","action":"load","manual":0,"index":1})",
             R"({"type":"preset","action":"bank","index":2})",
             R"({"type":"request_state"})",
         })
        ASSERT_TRUE(client.sendLine(line));
    EXPECT_TRUE(linesBeforeAck(client).empty()); // a heartbeat is answered, nothing else
    ASSERT_TRUE(velmora_test::runPosted());
    // Empties the inbox at once, so a message wrongly let in would show in the state now and not
    // after the test has passed.
    inbox->deliverNow();
    for (const auto& row : Controls::rows())
        EXPECT_EQ(state.get(row.id), untouched.get(row.id)) << row.key;
    EXPECT_TRUE(presses.empty());
    EXPECT_EQ(bank, 1);
    EXPECT_FALSE(remote->getIndicator().isConnected());
    // The ignored messages must not have spoiled the connection: the same socket can still pair.
    ASSERT_TRUE(client.sendLine(CONNECT));
    EXPECT_EQ(typeOfLine(client.nextLine().value_or("")), "connected");
}

// The origin of a change decides whether it is pushed. The mouse, a preset and MIDI learn stand
// for changes made elsewhere, and the phone's own drawbar for one that must stay silent.
TEST_F(ConsoleRemoteTest, ChangesFromElsewhereArePushedCoalescedAndNeverEchoed)
{
    RawClient client;
    ASSERT_TRUE(pair(client));

    state.set(ControlId::upperDrawbar0, 2, Origin::mouse);
    EXPECT_EQ(client.nextLine().value_or(""),
              R"({"type": "state_drawbars", "manual": 0, "values": [2, 8, 8, 8, 8, 8, 8, 8, 8]})");

    // The phone's own change is not sent back; the next push is the mouse's percussion.
    ASSERT_TRUE(client.sendLine(R"({"type":"drawbar","manual":1,"index":0,"value":0})"));
    // The phone's change must be in the state before the percussion is changed; then an echo would
    // arrive first, as state_drawbars, and the next check would catch it.
    ASSERT_TRUE(waitFor([&] { return state.get(ControlId::lowerDrawbar0) == 0; }));
    state.set(ControlId::percOnOff, 1, Origin::preset);
    EXPECT_EQ(typeOfLine(client.nextLine().value_or("")), "state_percussion");

    // A sweep: every change reaches the phone, as at most one push per interval.
    const auto start = juce::Time::getMillisecondCounter();
    // 128 changes with 2 ms of message loop after each take about a quarter of a second or more,
    // so the sweep can spread over several pushes.
    for (int i = 0; i <= 127; ++i)
    {
        state.set(ControlId::reverb, i, Origin::midiLearn);
        velmora_test::pump(2); // spreads the sweep over time
    }
    std::vector<std::string> pushes;
    // Only the last value, 127, is sent as 1.0. Reading up to that line proves that the final
    // value arrives even when values between were merged away.
    while (true)
    {
        const auto line = client.nextLine();
        ASSERT_TRUE(line.has_value());
        pushes.push_back(*line);
        if (line->find("\"reverbMix\": 1.0,") != std::string::npos)
            break;
    }
    const auto elapsed = juce::Time::getMillisecondCounter() - start;
    // Pushes at least one interval apart number at most elapsed / interval + 1 in that time; the
    // bound allows one more.
    EXPECT_LE(pushes.size(), elapsed / ConsoleRemote::pushIntervalMs + 2) << elapsed << " ms";
    for (const auto& push : pushes)
        EXPECT_EQ(typeOfLine(push), "state_effects");

    // The bank selector's choice is pushed too.
    bank = 3;
    EXPECT_EQ(client.nextLine().value_or(""), R"({"type": "state_preset", "bank": 3, "upper": 1, "lower": 1})");
}

TEST_F(ConsoleRemoteTest, SilentClientsAreDroppedAndTheLampTurnsRed)
{
    // Short times keep the test quick: 300 ms to pair and 600 ms of silence once paired.
    startServer(300, 600);
    RawClient unpaired;
    ASSERT_TRUE(unpaired.connectTo(port));
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(unpaired.waitForEnd());
    // The server may have begun counting a little before this clock was started, so 50 ms of the
    // 300 are allowed for.
    EXPECT_GE(juce::Time::getMillisecondCounter() - start, 250u);

    RawClient paired;
    ASSERT_TRUE(pair(paired));
    // Heartbeats keep it: three of them span longer than the idle time.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(linesBeforeAck(paired).empty());
        velmora_test::pump(250); // the phone's pace between heartbeats
    }
    EXPECT_TRUE(remote->getIndicator().isConnected());
    // From here the phone sends nothing, and the idle time must end the connection.
    EXPECT_TRUE(paired.waitForEnd());
    EXPECT_TRUE(waitFor([this] { return !remote->getIndicator().isConnected(); }));
}

TEST_F(ConsoleRemoteTest, ANewCodeDropsThePairedPhoneAndOnlyTheNewSecretPairs)
{
    RawClient client;
    ASSERT_TRUE(pair(client));
    // The other calls pass false; with true the paired phone is cut off as the secret changes,
    // which the next line checks.
    server().setSecret("NEWCODE1", true);
    EXPECT_TRUE(client.waitForEnd());
    RawClient old;
    ASSERT_TRUE(old.connectTo(port) && old.sendLine(CONNECT));
    EXPECT_EQ(typeOfLine(old.nextLine().value_or("")), "error");
    RawClient fresh;
    ASSERT_TRUE(fresh.connectTo(port) && fresh.sendLine(R"({"type":"connect","secret":"NEWCODE1"})"));
    EXPECT_EQ(typeOfLine(fresh.nextLine().value_or("")), "connected");
}

// Each row misuses the server in one way, then a normal phone must pair and leave. The time limit
// covers both, so a server that recovers too slowly fails as well as one that stops answering.
TEST_F(ConsoleRemoteTest, AbuseCostsBoundedTimeAndTheNextPhoneStillPairs)
{
    RawClient first;
    ASSERT_TRUE(pair(first));
    first.close();
    // The table starts with no client connected, after one ordinary pairing has been through the
    // server.
    ASSERT_TRUE(waitFor([this] { return !server().isClientConnected(); }));

    struct Case
    {
        const char* name;
        std::function<void()> abuse;
        juce::uint32 boundMs;
    };
    // The fixed seed sends the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(19);
    RawClient lingering; // the slow client stays connected while the good one pairs
    const Case cases[] = {
        { "garbage bytes",
          [&] {
              RawClient c;
              ASSERT_TRUE(c.connectTo(port));
              std::string bytes(64 * 1024, '\0');
              for (auto& b : bytes)
                  b = (char) (random() & 0xff);
              c.send(bytes); // may be cut off by an over-long line
          },
          5000 },
        { "10 MiB without a newline",
          [&] {
              RawClient c;
              ASSERT_TRUE(c.connectTo(port));
              const std::string block(64 * 1024, 'x');
              size_t sent = 0;
              // 10 MiB would be 160 blocks. The loop stops as soon as a block cannot be sent,
              // which must happen before the total is reached.
              while (sent < 10u * 1024 * 1024 && c.send(block, 2000))
                  sent += block.size();
              EXPECT_LT(sent, 10u * 1024 * 1024); // cut off long before
              EXPECT_TRUE(c.waitForEnd());
          },
          8000 },
        { "deep nesting",
          [&] {
              RawClient c;
              ASSERT_TRUE(c.connectTo(port));
              // The first line is balanced JSON, 2000 arrays deep, and the second leaves 1500
              // braces open. Neither may overrun the parser's stack or end the connection.
              ASSERT_TRUE(c.sendLine(std::string(2000, '[') + std::string(2000, ']')));
              ASSERT_TRUE(c.sendLine(R"({"type":"heartbeat","x":)" + std::string(1500, '{') + "}"));
              EXPECT_TRUE(linesBeforeAck(c).empty()); // refused lines, open connection
          },
          3000 },
        { "a slow client before a good one",
          [&] {
              // Half a message and no newline. The client is declared outside the table so that it
              // stays open while this row's good phone pairs.
              ASSERT_TRUE(lingering.connectTo(port));
              ASSERT_TRUE(lingering.send(R"({"type":"conn)"));
          },
          1000 },
        { "a paired client that never reads while asking for the state",
          [&] {
              RawClient c;
              ASSERT_TRUE(pair(c, 4096));
              const std::string request = std::string(R"({"type":"request_state"})") + "\n";
              // Each request is answered once the last has gone; the output waits unread.
              bool open = true;
              // Replies pile up until the server closes the connection or a send gets stuck for 3
              // seconds; either ends the loop. Getting through all 20000 requests would mean that
              // neither happened, and fails below.
              for (int i = 0; i < 20000 && open; ++i)
              {
                  open = c.send(request, 3000);
                  if (i % 16 == 0)
                      velmora_test::pump(1); // the replies are made on the message thread
              }
              EXPECT_FALSE(open);
          },
          20000 },
        { "200 connect and close cycles",
          [&] {
              // Taken inside the row, so descriptors still held by earlier rows, such as the
              // lingering client, are in both counts.
              const int before = openDescriptors();
              for (int i = 0; i < 200; ++i)
              {
                  RawClient c;
                  ASSERT_TRUE(c.connectTo(port));
              }
              // The server notices closed clients a little later, so the count is given 5 seconds
              // to come back down. It may end lower if an older connection is released meanwhile.
              EXPECT_TRUE(waitFor([&] { return openDescriptors() <= before; }, 5000))
                  << before << " then " << openDescriptors();
          },
          20000 }, // on a loaded machine a few connects wait a second for their retry
        { "a reset during a state push",
          [&] {
              for (int i = 0; i < 5; ++i)
              {
                  RawClient c;
                  ASSERT_TRUE(c.connectTo(port));
                  // Pairing and the request go out in one send, so replies are likely to be under
                  // way when the connection is reset.
                  ASSERT_TRUE(c.sendLine(CONNECT + "\n" + R"({"type":"request_state"})"));
                  ASSERT_TRUE(waitFor([this] { return server().isClientConnected(); }));
                  // The value runs from 10 to 14, a different one in each round, so every round
                  // has a real change to push.
                  state.set(ControlId::reverb, 10 + i, Origin::mouse);
                  c.reset();
                  ASSERT_TRUE(waitFor([this] { return !server().isClientConnected(); }));
              }
          },
          8000 },
        { "a burst of wrong secrets",
          [&] {
              // GUESS100 to GUESS107, eight refusals one after another. Each waits out the refusal
              // delay, and together with the good pairing they must fit in the bound.
              for (int i = 0; i < 8; ++i)
              {
                  RawClient c;
                  ASSERT_TRUE(c.connectTo(port));
                  ASSERT_TRUE(c.sendLine(R"({"type":"connect","secret":"GUESS)" + std::to_string(100 + i) + "\"}"));
                  EXPECT_EQ(typeOfLine(c.nextLine().value_or("")), "error");
                  EXPECT_TRUE(c.waitForEnd());
              }
          },
          8000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto start = juce::Time::getMillisecondCounter();
        // A failed assertion inside the lambda leaves only the lambda, so the good phone is still
        // tried and the failure carries the row's name.
        c.abuse();
        RawClient good;
        ASSERT_TRUE(pair(good));
        good.close();
        // The server must be free again before the next row, whose own phone would otherwise meet
        // this one.
        ASSERT_TRUE(waitFor([this] { return !server().isClientConnected(); }));
        EXPECT_LT(juce::Time::getMillisecondCounter() - start, c.boundMs * SLOWDOWN);
    }
}
} // namespace

#ifdef VELMORA_REMOTE_PATH
namespace
{
// The exit code stays -1 if the shell could not be started, which matches none of the expected
// codes.
struct ToolRun
{
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs a shell command line with velmora-remote while the message loop answers for the organ.
ToolRun runTool(const std::string& commandLine)
{
    // The runner thread and this function share ownership of the result and the flag, so neither
    // depends on the other's stack.
    auto run = std::make_shared<ToolRun>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Waiting for the tool blocks, and the server's replies need the message loop. The waiting is
    // therefore done on a thread of its own while waitFor keeps the loop running here.
    std::thread runner([run, done, commandLine] {
        juce::ChildProcess child;
        if (child.start(juce::StringArray { "/bin/sh", "-c", commandLine }, juce::ChildProcess::wantStdOut))
        {
            // Reads until the tool closes its output, before waiting for the exit, so a full pipe
            // cannot hold the tool up. Only standard output is collected.
            const juce::String output = child.readAllProcessOutput();
            child.waitForProcessToFinish(10000);
            run->exitCode = (int) child.getExitCode();
            for (const auto& line : juce::StringArray::fromLines(output.trimEnd()))
                run->lines.push_back(line.toStdString());
        }
        *done = true;
    });
    waitFor([done] { return done->load(); }, 20000);
    // The join makes the runner's writes to the result complete before it is copied.
    runner.join();
    return *run;
}

std::vector<std::string> typesOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> types;
    for (const auto& line : lines)
        types.push_back(typeOfLine(line));
    return types;
}
} // namespace

TEST_F(ConsoleRemoteTest, TheCommandLineClientPairsMovesTheConsoleAndPrintsTheState)
{
    const std::string tool = VELMORA_REMOTE_PATH;
    const std::string pairing = "127.0.0.1:" + std::to_string(port) + ":";
    // A successful run prints 1 + 2 * 9 = 19 lines: "connected", the state sent on pairing, and
    // the state after the message.
    std::vector<std::string> twoStates { "connected" };
    for (int i = 0; i < 2; ++i)
        twoStates.insert(twoStates.end(), FULL_STATE.begin(), FULL_STATE.end());
    struct Case
    {
        const char* name;
        std::string command;
        int exitCode;
        std::vector<std::string> types;
        ControlId control;
        double expected;
    };
    // Exit code 0 is success, 1 a refused secret and 2 unusable arguments, where nothing is
    // printed on standard output. The rows depend on their order: the second sets the leslie to 2,
    // and the failing ones after it must leave it there.
    const Case cases[] = {
        { "--send", tool + " --send '{\"type\":\"drawbar\",\"manual\":0,\"index\":3,\"value\":2}' " + pairing + SECRET,
          0, twoStates, *Controls::drawbarId(0, 3), 2 },
        { "standard input",
          "printf '%s\\n' '{\"type\":\"leslie\",\"param\":\"speed\",\"value\":2}' | " + tool + " " + pairing + SECRET, 0,
          twoStates, ControlId::leslie, 2 },
        { "wrong secret", tool + " --send '{\"type\":\"request_state\"}' " + pairing + "WRONG123 < /dev/null", 1,
          { "error" }, ControlId::leslie, 2 },
        { "not a pairing text", tool + " 127.0.0.1:" + SECRET, 2, {}, ControlId::leslie, 2 },
        { "bad --send", tool + " --send '' " + pairing + SECRET, 2, {}, ControlId::leslie, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.command);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(typesOf(run.lines), c.types);
        EXPECT_EQ(state.get(c.control), c.expected);
        // The tool has exited, but the server may not have seen it yet; the next run should find
        // no client connected.
        ASSERT_TRUE(waitFor([this] { return !server().isClientConnected(); }));
    }
    // The state printed after the message shows it.
    const ToolRun last = runTool(tool + " --send '{\"type\":\"drawbar\",\"manual\":0,\"index\":0,\"value\":5}' " + pairing + SECRET);
    ASSERT_EQ(last.lines.size(), twoStates.size());
    // Index 10 follows "connected" and the nine lines of the first state, so it begins the second.
    // The 5 was just sent, and the 2 at index 3 remains from the table's first row.
    EXPECT_EQ(last.lines[10], R"({"type": "state_drawbars", "manual": 0, "values": [5, 8, 8, 2, 8, 8, 8, 8, 8]})");

    const ToolRun version = runTool(tool + " --version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.lines, std::vector<std::string> { std::string("velmora-remote ") + AppVersion::text() });
}
#endif
