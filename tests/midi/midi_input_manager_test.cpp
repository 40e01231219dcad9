// MIDI inputs against the real facade and engine: routing to the manuals (read back from the
// engine's event ring), controller inversion, scans over a scripted device list, channel
// detection, and, where the machine has a sequencer, a virtual port end to end.
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

#include "VelmoraAudioEngine.h"
#include "engine_scenario.h"
#include "velmora_engine_internal.h"

namespace
{
using Routing = std::array<ManualMidiRouting, ManualMidiRouting::numManuals>;

// Builds the word the engine's ring should hold for a key press. The manual number, counted from
// 0, takes the place of the MIDI channel, and the default velocity matches the one the routing
// rows send.
uint32_t on(int manual, int note, int velocity = 100) { return velmora_event_encode(0x90, manual, note, velocity); }
// Releases are expected with velocity 0 however they came about: a note-off, a note-on of velocity
// 0, an unplugged device or a closed manager.
uint32_t off(int manual, int note) { return velmora_event_encode(0x80, manual, note, 0); }

// The index in the table is the manual number that the events carry: 0 for the upper manual, 1 for
// the lower, 2 for the pedals.
Routing defaultRouting()
{
    return { ManualMidiRouting::defaultFor(0), ManualMidiRouting::defaultFor(1), ManualMidiRouting::defaultFor(2) };
}

// Runs the message loop until the condition holds or a generous time has passed.
template <typename Condition>
bool pumpUntil(Condition condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before the loop runs, so one that already holds returns at once. A
    // condition that is never true turns the call into a fixed wait during which callbacks still
    // run.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // Timers and asynchronous callbacks are delivered by this loop on the test's own thread;
        // merely sleeping here would keep them from ever running.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

// One engine (created, not started, so its event ring keeps what it is given) for the suite.
class MidiInputManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        velmora_test::keepSoundServersAway();
        gui = new juce::ScopedJuceInitialiser_GUI();
        facade = new VelmoraAudioEngine();
        ASSERT_TRUE(facade->initialize(48000, 256, "", "", false, 0));
    }

    static void TearDownTestSuite()
    {
        // Taken down in the reverse order of creation, so that JUCE is still up while the facade
        // is destroyed.
        delete facade;
        delete gui;
    }

    // A fresh manager on a fresh learn manager with the default bindings.
    struct Rig
    {
        Rig()
        {
            learn.resetToDefaults();
            manager = std::make_unique<MidiInputManager>(learn, *facade);
            // The manager reads the table through this pointer instead of copying it: tests edit
            // routing afterwards and expect the next message to follow the edit.
            manager->setManualRouting(routing.data());
            learn.onMappedValue = [this](const MidiLearnManager::MidiMapping& m, float v) {
                // Learn hands over values scaled to 0..1. Multiplying by 127 and rounding gives
                // back the 7-bit number, so controller value 100 is recorded as 100 and program 5
                // as 5.
                mapped.push_back({ m.ElementId, juce::roundToInt(v * 127.0f) });
            };
        }

        void send(const char* device, const juce::MidiMessage& message)
        {
            // The name serves as the identifier too, so two names count as two devices. Tests that
            // need two devices of the same name call handleMessageFromDevice themselves.
            manager->handleMessageFromDevice(device, device, message);
        }

        void changeRouting(const std::function<void(Routing&)>& change)
        {
            // The manager reads this same table in place, so it is edited only under the manager's
            // routing lock.
            const juce::ScopedLock scoped(manager->getRoutingLock());
            change(routing);
        }

        // The order of these members matters: manager is destroyed before the routing table it
        // points into and the learn manager it was built on.
        MidiLearnManager learn;
        Routing routing = defaultRouting();
        std::unique_ptr<MidiInputManager> manager;
        std::vector<std::pair<juce::String, int>> mapped;
    };

    // The ring is shared by the suite and is not drained, so events of earlier tests are still in
    // it. Counting starts at its present end.
    void SetUp() override { seen = pendingEvents(); }

    static size_t pendingEvents()
    {
        return velmora_engine_read_counters(facade->getEngineHandle()).pending_events;
    }

    // Events the engine was given since the last call.
    std::vector<uint32_t> newEvents()
    {
        std::vector<uint32_t> words;
        const size_t pending = pendingEvents();
        // Peeking leaves the words in place, so seen works as a read position: with seen at 3 and
        // 5 events pending, words 3 and 4 are returned and seen becomes 5. This relies on the
        // engine not running, since taking events out would shift the indices.
        for (size_t i = seen; i < pending; ++i)
        {
            uint32_t word = 0;
            // A failed peek leaves its word out, so the list comes out short and the caller's
            // comparison fails.
            if (velmora_engine_peek_event(facade->getEngineHandle(), i, &word))
                words.push_back(word);
        }
        seen = pending;
        return words;
    }

    static juce::ScopedJuceInitialiser_GUI* gui;
    static VelmoraAudioEngine* facade;
    size_t seen = 0;
};

juce::ScopedJuceInitialiser_GUI* MidiInputManagerTest::gui = nullptr;
VelmoraAudioEngine* MidiInputManagerTest::facade = nullptr;

TEST_F(MidiInputManagerTest, NotesPlayTheManualsAsRouted)
{
    using Rows = std::function<void(Rig&)>;
    const auto noteOn = [](int channel, int note, int velocity = 100) {
        return juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity);
    };
    struct Row
    {
        const char* name;
        Rows play;
        std::vector<uint32_t> expected;
    };
    const Row rows[] = {
        { "channel 2 plays the lower manual", [&](Rig& r) { r.send("Keys", noteOn(2, 60)); }, { on(1, 60) } },
        { "pedal range after transposition",
          [&](Rig& r) {
              // Note 49 is the highest the pedals take by default: 50 is dropped and 49 passes
              // unshifted.
              r.send("Keys", noteOn(3, 50));
              r.send("Keys", noteOn(3, 49));
          },
          { on(2, 49) } },
        { "split on one channel",
          [&](Rig& r) {
              // Both manuals now listen to channel 1 and their ranges meet between 60 and 61. Both
              // bounds are inclusive, so each of the two notes sounds on exactly one manual. The
              // empty device name accepts any device.
              r.changeRouting([](Routing& t) {
                  t[0].noteMax = 60;
                  t[1] = { 1, 0, {}, 61, 97 };
              });
              r.send("Keys", noteOn(1, 60));
              r.send("Keys", noteOn(1, 61));
          },
          { on(0, 60), on(1, 61) } },
        { "overlapping ranges layer",
          [&](Rig& r) {
              // With both manuals on channel 1 and note 64 in both ranges, one message yields two
              // events, in manual order.
              r.changeRouting([](Routing& t) { t[1].midiChannel = 1; });
              r.send("Keys", noteOn(1, 64));
          },
          { on(0, 64), on(1, 64) } },
        { "octave down, range checked after it",
          [&](Rig& r) {
              // The range is compared with the shifted note: 36 becomes 24 and is dropped, while
              // 60 becomes 48 and sounds.
              r.changeRouting([](Routing& t) { t[0].octaveTranspose = -1; });
              r.send("Keys", noteOn(1, 36));
              r.send("Keys", noteOn(1, 60));
          },
          { on(0, 48) } },
        { "device by part of its name, any case",
          [&](Rig& r) {
              r.changeRouting([](Routing& t) { t[0].midiDevice = "keystation"; });
              r.send("USB KeyStation 61", noteOn(1, 60));
              r.send("Other Synth", noteOn(1, 62));
          },
          { on(0, 60) } },
        { "velocity 0 releases",
          [&](Rig& r) {
              r.send("Keys", noteOn(1, 60));
              r.send("Keys", noteOn(1, 60, 0));
          },
          { on(0, 60), off(0, 60) } },
        { "a held key is released as pressed after the routing changed",
          [&](Rig& r) {
              r.send("Keys", noteOn(1, 60));
              // Under the new routing the note-off would match neither the channel nor the note,
              // and the key would hang. The release therefore has to follow what was recorded at
              // the press: manual 0, note 60.
              r.changeRouting([](Routing& t) {
                  t[0].midiChannel = 5;
                  t[0].octaveTranspose = 1;
              });
              r.send("Keys", juce::MidiMessage::noteOff(1, 60));
              r.send("Keys", juce::MidiMessage::noteOff(1, 60)); // already released
          },
          { on(0, 60), off(0, 60) } },
        { "no table: channels 1 to 3, notes as they come",
          [&](Rig& r) {
              // Without a table, channel n plays manual n - 1 with no range or transposition: 90
              // reaches the pedals although their default range ends at 49, and channel 4 has no
              // manual to play.
              r.manager->setManualRouting(nullptr);
              r.send("Keys", noteOn(3, 90));
              r.send("Keys", noteOn(4, 60));
          },
          { on(2, 90) } },
        { "clock, start, stop and active sensing are dropped",
          [&](Rig& r) {
              int seenByObserver = 0;
              r.manager->onMidiMessage = [&seenByObserver](const juce::MidiMessage&) { ++seenByObserver; };
              for (auto status : { 0xF8, 0xFA, 0xFC, 0xFE })
                  r.send("Keys", juce::MidiMessage(status));
              // The observer refers to a local counter, so it is removed before that counter goes
              // out of scope.
              r.manager->onMidiMessage = nullptr;
              EXPECT_EQ(seenByObserver, 0);
          },
          {} },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh rig for each row keeps routing edits from reaching the next one, and newEvents()
        // returns only what was added since the previous row.
        Rig rig;
        row.play(rig);
        EXPECT_EQ(newEvents(), row.expected);
    }
}

TEST_F(MidiInputManagerTest, ProgramChangesAndControllersReachMidiLearn)
{
    Rig rig;
    std::vector<std::pair<int, int>> presets;
    // The callback counts channels from 0 while juce::MidiMessage counts from 1, so a program
    // change on channel 1 arrives here as 0.
    rig.manager->onProgramChangeForPresets = [&presets](int channel0, int program) {
        presets.push_back({ channel0, program });
    };
    rig.learn.setMapping("percOnOff", MidiLearnManager::programChangeMessage, 0, 5);
    rig.learn.setMapping("percVol", MidiLearnManager::programChangeMessage, 2, 5);
    rig.learn.setMapping("expression", MidiLearnManager::controllerMessage, 0, 7);

    // Middle C lies in the upper range, not in the pedal's: only the first reaches learn.
    rig.send("Keys", juce::MidiMessage::programChange(1, 5));
    rig.send("Keys", juce::MidiMessage::programChange(3, 5));
    // Presets hear of both program changes; the note range limits only what reaches learn.
    EXPECT_EQ(presets, (std::vector<std::pair<int, int>> { { 0, 5 }, { 2, 5 } }));

    struct Row
    {
        bool flag, mappingInverted;
        int expected;
    };
    for (const Row row : { Row { false, false, 100 }, Row { true, false, 27 }, Row { false, true, 27 } })
    {
        // Either switch on its own mirrors the controller value within 0..127, so 100 becomes 127
        // - 100 = 27.
        rig.manager->setInvertControllers(row.flag);
        rig.learn.setInverted("expression", row.mappingInverted);
        rig.send("Keys", juce::MidiMessage::controllerEvent(1, 7, 100));
    }
    using Mapped = std::vector<std::pair<juce::String, int>>;
    EXPECT_EQ(rig.mapped, (Mapped { { "percOnOff", 5 }, { "expression", 100 }, { "expression", 27 }, { "expression", 27 } }));
    EXPECT_TRUE(newEvents().empty()); // controllers never go to the engine directly
}

juce::MidiDeviceInfo device(const char* name, const char* identifier) { return { name, identifier }; }

// A device the scripted list hands out: counts how it is opened and closed.
struct ScriptedDevices
{
    struct Device : MidiInputManager::OpenedDevice
    {
        Device(ScriptedDevices& owner, juce::String id) : owner(owner), identifier(std::move(id)) {}
        // The manager closes a port by destroying its handle, so the destructor is where a closing
        // can be recorded.
        ~Device() override { owner.closed.add(identifier); }
        ScriptedDevices& owner;
        juce::String identifier;
    };

    void install(MidiInputManager& manager)
    {
        manager.listDevices = [this] { return available; };
        manager.openInput = [this](const juce::MidiDeviceInfo& info) -> std::unique_ptr<MidiInputManager::OpenedDevice> {
            // Recorded before the refusal below, so failed openings count as attempts too.
            attempts.add(info.identifier);
            if (info.name == "Broken")
                return nullptr;
            return std::make_unique<Device>(*this, info.identifier);
        };
        manager.scheduleAfterDelay = [this](int delayMs, std::function<void()> job) {
            delays.push_back(delayMs);
            // The delay is noted but the job still runs on a real timer, so a test must pump the
            // message loop before a scan opens anything.
            juce::Timer::callAfterDelay(delayMs, std::move(job));
        };
    }

    juce::Array<juce::MidiDeviceInfo> available;
    juce::StringArray attempts, closed;
    std::vector<int> delays;
};

TEST_F(MidiInputManagerTest, ScansOpenDevicesOneAfterAnotherAndReleaseWhatAnUnpluggedOneHeld)
{
    Rig rig;
    ScriptedDevices devices;
    devices.install(*rig.manager);
    juce::StringArray connected;
    rig.manager->onDeviceConnected = [&connected](const juce::String& name) { connected.add(name); };

    // Two identical keyboards, a loopback port and a device that refuses to open.
    devices.available = { device("Midi Through Port-0", "14:0"), device("Keys", "20:0"), device("Broken", "21:0"), device("Keys", "22:0") };
    rig.manager->detectAndOpenAllMidiDevices();
    // Three attempts for four devices: the loopback port is passed over without being tried.
    ASSERT_TRUE(pumpUntil([&] { return devices.attempts.size() == 3; }));
    EXPECT_EQ(devices.attempts, juce::StringArray({ "20:0", "21:0", "22:0" }));
    EXPECT_EQ(rig.manager->getOpenDeviceIdentifiers(), juce::StringArray({ "20:0", "22:0" }));
    EXPECT_EQ(connected, juce::StringArray({ "Keys", "Keys" }));
    // The first opening waits 50 ms and each further one 150 ms more.
    EXPECT_EQ(devices.delays, (std::vector<int> { 50, 200, 350 })); // one port at a time

    // An unchanged list does nothing, even on the refresh button.
    rig.manager->detectAndOpenAllMidiDevices();
    // Longer than the 350 ms of the last opening above, so an opening scheduled by mistake would
    // have shown up by now.
    pumpUntil([] { return false; }, 400);
    EXPECT_EQ(devices.attempts.size(), 3);

    // The first keyboard holds a key on each of two manuals, then is unplugged.
    rig.changeRouting([](Routing& t) { t[1].midiChannel = 1; });
    rig.manager->handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::noteOn(1, 60, (juce::uint8) 90));
    rig.manager->handleMessageFromDevice("22:0", "Keys", juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90));
    EXPECT_EQ(newEvents(), (std::vector<uint32_t> { on(0, 60, 90), on(1, 60, 90), on(0, 64, 90), on(1, 64, 90) }));
    devices.available.remove(1);
    rig.manager->detectAndOpenAllMidiDevices();
    ASSERT_TRUE(pumpUntil([&] { return devices.closed.contains("20:0"); }));
    // Held keys are tracked by identifier, not name: the other keyboard, also called "Keys", keeps
    // its note 64 on both manuals.
    EXPECT_EQ(newEvents(), (std::vector<uint32_t> { off(0, 60), off(1, 60) }));
    EXPECT_EQ(rig.manager->getOpenDeviceIdentifiers(), juce::StringArray({ "22:0" }));

    // Plugged in again: opened and reported again; the broken one is tried again too.
    devices.available.add(device("Keys", "20:0"));
    rig.manager->detectAndOpenAllMidiDevices();
    ASSERT_TRUE(pumpUntil([&] { return rig.manager->getOpenDeviceIdentifiers().contains("20:0"); }));
    EXPECT_EQ(connected.size(), 3);
    // The broken device is tried again in each scan of a changed list, and the open 22:0 is left
    // alone. The returning keyboard was added at the end of the list, so it comes last.
    EXPECT_EQ(devices.attempts, juce::StringArray({ "20:0", "21:0", "22:0", "21:0", "21:0", "20:0" }));

    // Closing the manager releases the second keyboard's key.
    rig.manager.reset();
    EXPECT_EQ(newEvents(), (std::vector<uint32_t> { off(0, 64), off(1, 64) }));
}

TEST_F(MidiInputManagerTest, HandChosenDevicesAreFoundByNameAndKeptWithoutAutoDetect)
{
    Rig rig;
    ScriptedDevices devices;
    devices.install(*rig.manager);
    devices.available = { device("Pedals", "24:0"), device("Keys", "20:0"), device("Midi Through Port-0", "14:0") };

    rig.manager->setAutoDetect(false);
    rig.manager->openDevicesByName({ "Keys" });
    EXPECT_EQ(rig.manager->getOpenDeviceIdentifiers(), juce::StringArray({ "20:0" }));
    // Index 2 is the loopback port and 7 lies past the end of the list, so it is ignored. A new
    // choice replaces the old one, which closes the keys.
    rig.manager->openDevicesByIndex({ 2, 7 }); // the loopback only when chosen by hand
    EXPECT_EQ(rig.manager->getOpenDeviceNames(), juce::StringArray({ "Midi Through Port-0" }));
    rig.manager->openDevicesByName({ "Keys" });

    // A rescan in manual mode leaves the pedals closed and brings the chosen keys back.
    devices.available.remove(1);
    rig.manager->detectAndOpenAllMidiDevices();
    ASSERT_TRUE(pumpUntil([&] { return rig.manager->getOpenDeviceIdentifiers().isEmpty(); }));
    // The keyboard returns under another identifier, so it can only be recognised by its name.
    devices.available.add(device("Keys", "20:1"));
    rig.manager->detectAndOpenAllMidiDevices();
    ASSERT_TRUE(pumpUntil([&] { return !rig.manager->getOpenDeviceIdentifiers().isEmpty(); }));
    // Waits past the usual opening delays, so that pedals opened by mistake would be caught by the
    // check below.
    pumpUntil([] { return false; }, 400);
    EXPECT_EQ(rig.manager->getOpenDeviceIdentifiers(), juce::StringArray({ "20:1" }));

    // Back to automatic: everything but the loopback opens, on the same list.
    rig.manager->setAutoDetect(true);
    ASSERT_TRUE(pumpUntil([&] { return rig.manager->getOpenDeviceIdentifiers().size() == 2; }));
    EXPECT_FALSE(rig.manager->getOpenDeviceIdentifiers().contains("14:0"));
}

TEST_F(MidiInputManagerTest, ChannelDetectionReportsOnceAndTimesOut)
{
    Rig rig;
    std::atomic<int> detected { 0 }, timeouts { 0 };
    int detectedChannel = 0;
    rig.manager->onChannelDetected = [&](const juce::String&, int channel) {
        ++detected;
        detectedChannel = channel;
    };
    rig.manager->onChannelDetectTimeout = [&] { ++timeouts; };
    std::vector<std::pair<int, std::function<void()>>> timeoutJobs;
    // Jobs are kept instead of scheduled, so the test can fire timeouts late, twice or after the
    // manager is gone without waiting 15 seconds.
    rig.manager->scheduleAfterDelay = [&](int delayMs, std::function<void()> job) {
        timeoutJobs.push_back({ delayMs, std::move(job) });
    };

    // Two keyboards race for one arming.
    rig.manager->armChannelDetect();
    std::atomic<bool> go { false };
    std::vector<std::thread> keyboards;
    for (int channel : { 4, 9 })
        keyboards.emplace_back([&, channel] {
            // Both threads spin until released together, so that their first notes compete for the
            // single arming.
            while (!go.load()) {}
            for (int i = 0; i < 50; ++i)
                rig.manager->handleMessageFromDevice("k" + juce::String(channel), "Keys",
                                                      juce::MidiMessage::noteOn(channel, 40 + i, (juce::uint8) 80));
        });
    go.store(true);
    for (auto& keyboard : keyboards)
        keyboard.join();
    ASSERT_TRUE(pumpUntil([&] { return detected.load() > 0; }));
    // Leaves time for a second report to arrive. Either channel may win the race, but only one may
    // be reported.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(detected.load(), 1);
    EXPECT_TRUE(detectedChannel == 4 || detectedChannel == 9);

    // Armed again; the first arming's timeout, coming late, must not end the second one.
    rig.manager->armChannelDetect();
    // One job per arming: the detection did not withdraw the first job, so the job itself has to
    // notice that its arming is over.
    ASSERT_EQ(timeoutJobs.size(), 2u);
    EXPECT_EQ(timeoutJobs[1].first, 15000);
    timeoutJobs[0].second();
    EXPECT_EQ(timeouts.load(), 0);
    timeoutJobs[1].second();
    // The first call ended the arming, so the repeated one must not report a second timeout.
    timeoutJobs[1].second();
    EXPECT_EQ(timeouts.load(), 1);

    // A job that fires after the manager is gone does nothing.
    rig.manager->armChannelDetect();
    rig.manager.reset();
    timeoutJobs.back().second();
    EXPECT_EQ(timeouts.load(), 1);
}

TEST_F(MidiInputManagerTest, VirtualSequencerPortPlaysTheUpperManual)
{
    // Machines without an accessible sequencer skip the test instead of failing it.
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer this user can open";
    auto keyboard = juce::MidiOutput::createNewDevice("Velmora Test Keyboard");
    ASSERT_NE(keyboard, nullptr);

    Rig rig;
    rig.manager->detectAndOpenAllMidiDevices();
    ASSERT_TRUE(pumpUntil([&] { return rig.manager->getOpenDeviceNames().contains("Velmora Test Keyboard"); }));
    keyboard->sendMessageNow(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100));
    std::vector<uint32_t> events;
    // Each newEvents() call moves the read position on, so the words are gathered across polls;
    // otherwise those found in one poll would be lost to the check below.
    ASSERT_TRUE(pumpUntil([&] {
        for (uint32_t word : newEvents())
            events.push_back(word);
        return !events.empty();
    }));
    EXPECT_EQ(events.front(), on(0, 62));
}

} // namespace
