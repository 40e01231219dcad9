// The console's MIDI side: it creates the learn and input managers, routes through its own
// table, installs the saved mappings (or the defaults) and closes everything in order.
#include "VelmoraUIComponent.h"

#include <gtest/gtest.h>

#include "VelmoraAudioEngine.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "temporary_home.h"

namespace
{
TEST(VelmoraUIComponentMidiTest, ConsoleCreatesTheManagersAndLoadsTheMappings)
{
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
    const Case cases[] = {
        { "no file: the defaults, nothing written", nullptr, 32, false },
        { "saved file", "<MidiMappings><Mapping ElementId=\"reverb\" MidiChannel=\"4\" MidiNumber=\"16\"/></MidiMappings>", 1, false },
        { "unreadable file", "<MidiMappings", 32, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        mappings.getParentDirectory().deleteRecursively();
        if (c.fileText != nullptr)
        {
            ASSERT_TRUE(mappings.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE(mappings.replaceWithText(c.fileText));
        }
        auto console = std::make_unique<VelmoraUIComponent>(facade);
        EXPECT_EQ(console->getMidiLearnManager().getAllMappings().size(), c.expectedMappings);
        EXPECT_EQ(mappings.getSiblingFile("midi_mappings.xml.bad").existsAsFile(), c.keptAside);
        EXPECT_EQ(mappings.existsAsFile(), c.fileText != nullptr && !c.keptAside);
        EXPECT_TRUE(console->getMidiInputManager().isAutoDetect());
        EXPECT_EQ(console->getMidiInputManager().routeToManuals(2, "Keys", 60),
                  (juce::Array<MidiInputManager::RoutedNote> { MidiInputManager::RoutedNote { 1, 60 } }));
        console.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // posted work finds it gone
    }
}
} // namespace
