// The console's MIDI side: it creates the learn and input managers, routes through its own
// table, installs the saved mappings (or the defaults) and closes everything in order.
#include "VelmoraUIComponent.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VelmoraAudioEngine.h"
#include "engine_scenario.h"
#include "velmora_engine_internal.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "temporary_home.h"

namespace
{
// Builds the real console component over an engine facade and feeds its MIDI input manager the way
// a device would. The first test starts the console on three states of the mappings file and
// checks the resulting table, the file set aside and the routing. The second plays notes from
// another thread and reads the words waiting in the engine, then learns a controller, destroys the
// console and builds a new one to see the mapping return. In both, a console is destroyed before
// the message loop runs on.
TEST(VelmoraUIComponentMidiTest, ConsoleCreatesTheManagersAndLoadsTheMappings)
{
    // Declared first so that it is destroyed last, after everything here that uses JUCE's message
    // thread.
    const juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::TemporaryHome home("console_midi_home");
    VelmoraAudioEngine facade; // no engine: notes go nowhere, routing still answers
    const juce::File mappings = MidiLearnManager::getDefaultMappingsFile();

    struct Case
    {
        const char* name;
        const char* fileText; // null: no file
        int expectedMappings;
        bool keptAside;
    };
    // A saved file replaces the defaults and does not add to them: one mapping gives 1, not 33. An
    // unreadable file gives the 32 defaults, and its content is kept under another name.
    const Case cases[] = {
        { "no file: the defaults, nothing written", nullptr, 32, false },
        { "saved file", "<MidiMappings><Mapping ElementId=\"reverb\" MidiChannel=\"4\" MidiNumber=\"16\"/></MidiMappings>", 1, false },
        { "unreadable file", "<MidiMappings", 32, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the whole folder, including a ".bad" file an earlier case may have left.
        mappings.getParentDirectory().deleteRecursively();
        if (c.fileText != nullptr)
        {
            ASSERT_TRUE(mappings.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE(mappings.replaceWithText(c.fileText));
        }
        auto console = std::make_unique<VelmoraUIComponent>(facade);
        EXPECT_EQ(console->getMidiLearnManager().getAllMappings().size(), c.expectedMappings);
        EXPECT_EQ(mappings.getSiblingFile("midi_mappings.xml.bad").existsAsFile(), c.keptAside);
        // Without a file this must be false, which proves that installing the defaults writes
        // nothing. After an unreadable file it is false as well, since that file was moved aside.
        EXPECT_EQ(mappings.existsAsFile(), c.fileText != nullptr && !c.keptAside);
        EXPECT_TRUE(console->getMidiInputManager().isAutoDetect());
        // MIDI channels count from 1 and routed ones from 0: channel 2 becomes 1, and note 60
        // stays as it is.
        EXPECT_EQ(console->getMidiInputManager().routeToManuals(2, "Keys", 60),
                  (juce::Array<MidiInputManager::RoutedNote> { MidiInputManager::RoutedNote { 1, 60 } }));
        console.reset();
        // Gives callbacks posted by the console time to run after its end; one that still relied
        // on it would fail here.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // posted work finds it gone
    }
}

// What a keyboard plugged into the running console does: its keys reach the engine's ring on
// the manuals' channels, and a controller learned from its thread is there after a restart.
TEST(VelmoraUIComponentMidiTest, KeysPlayTheEngineAndALearnedControllerSurvivesARestart)
{
    velmora_test::keepSoundServersAway();
    const juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::TemporaryHome home("console_midi_play_home");
    VelmoraAudioEngine facade; // created, not started: its ring keeps what it is given
    ASSERT_TRUE(facade.initialize(48000, 256, "", "", false, 0));
    const auto pending = [&facade] { return velmora_engine_read_counters(facade.getEngineHandle()).pending_events; };
    // Events may already be waiting after initialize, so reading starts behind them.
    const size_t first = pending();

    auto console = std::make_unique<VelmoraUIComponent>(facade);
    auto& input = console->getMidiInputManager();
    std::thread keyboard([&input] {
        input.handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
        input.handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::noteOn(2, 48, (juce::uint8) 90));
        input.handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::noteOn(3, 36, (juce::uint8) 80));
        input.handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::noteOff(1, 60));
    });
    // Joined before the ring is read, so that all four messages are in and the count stands still.
    keyboard.join();
    std::vector<uint32_t> events;
    for (size_t i = first; i < pending(); ++i)
    {
        uint32_t word = 0;
        if (velmora_engine_peek_event(facade.getEngineHandle(), i, &word))
            events.push_back(word);
    }
    // Channels 1, 2 and 3 arrive as 0, 1 and 2, in the order played. The note-off is a 0x80 word
    // with velocity 0.
    EXPECT_EQ(events, (std::vector<uint32_t> { velmora_event_encode(0x90, 0, 60, 100), velmora_event_encode(0x90, 1, 48, 90),
                                               velmora_event_encode(0x90, 2, 36, 80), velmora_event_encode(0x80, 0, 60, 0) }));

    auto& learn = console->getMidiLearnManager();
    // Learning is armed before the controller moves; the next controller message is then bound to
    // "reverb".
    learn.startLearning("reverb");
    std::thread controller([&input] {
        input.handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::controllerEvent(5, 16, 99));
    });
    controller.join();
    // The message was sent on channel 5, which the mapping stores as 4; the controller number 16
    // is kept unchanged.
    const MidiLearnManager::MidiMapping expected { "reverb", 4, MidiLearnManager::controllerMessage, 16, false };
    ASSERT_TRUE(learn.getMapping("reverb").has_value());
    EXPECT_TRUE(*learn.getMapping("reverb") == expected);
    // A copy, because the console that owns the manager is destroyed on the next line.
    const auto before = learn.getAllMappings();
    console.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    // The first console is gone, so the learned mapping can only come from what was saved.
    console = std::make_unique<VelmoraUIComponent>(facade);
    EXPECT_TRUE(console->getMidiLearnManager().getAllMappings() == before);
    // Starts outside the range of mapped values, so a callback that is not called can't pass for a
    // result.
    float reverb = -1.0f;
    // The callback holds a reference to the local variable; the console is reset further down,
    // before that variable goes out of scope.
    console->getMidiLearnManager().onMappedValue = [&reverb](const MidiLearnManager::MidiMapping& m, float v) {
        if (m.ElementId == "reverb")
            reverb = v;
    };
    console->getMidiInputManager().handleMessageFromDevice("20:0", "Keys", juce::MidiMessage::controllerEvent(5, 16, 127));
    // The full controller value 127 maps to 1.0. It is checked with no message loop in between, so
    // the callback has to run within the call above.
    EXPECT_FLOAT_EQ(reverb, 1.0f);
    console.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}
} // namespace
