// MIDI learn: the default bindings and the console values they give, learning from a MIDI
// thread, a learned message moving between elements, and the mappings file.
#include "console/ControlTable.h"
#include "midi/MidiLearnManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "message_loop.h"
#include "temporary_home.h"

// Readable failures: a mapping prints as its fields.
void PrintTo(const MidiLearnManager::MidiMapping& m, std::ostream* os)
{
    *os << "{" << m.ElementId << ", " << m.MidiChannel << ", " << m.MessageType << ", " << m.MidiNumber << ", "
        << m.Inverted << "}";
}

namespace
{
using Mapping = MidiLearnManager::MidiMapping;

// One call of onMappedValue, cut down to the element's id and the value it was given; the rest of
// the mapping is dropped.
struct MappedValue
{
    juce::String element;
    float value;
};

// A manager with the defaults whose observers record what they are handed.
class MidiLearnManagerTest : public ::testing::Test
{
protected:
    // Every test starts with observers in place but no file attached. A test that wants saves
    // calls attachFile itself, so it can put a file there first.
    void SetUp() override
    {
        juce::MessageManager::getInstance(); // this thread is the message thread
        file = MidiLearnManager::getDefaultMappingsFile();
        // The tests write, replace and spoil this file, so it has to lie in the temporary home. A
        // fatal failure here keeps the test body from running at all.
        ASSERT_TRUE(file.isAChildOf(home.folder()));

        // The vectors have no lock. A test that sends from another thread joins that thread before
        // it reads them.
        manager.onMappedValue = [this](const Mapping& m, float v) { values.push_back({ m.ElementId, v }); };
        manager.onMappingLearned = [this](const Mapping& m) { learned.push_back(m); };
        manager.onUnmappedNote = [this](int channel, int note, int velocity) {
            unmapped.push_back({ channel, note, velocity });
        };
    }

    // The list as a fresh manager reads it back from the file.
    juce::Array<Mapping> reloaded() const
    {
        // Uses loadFromXml because attachFile falls back to the defaults when the file is missing
        // or unreadable, which could pass for a good save. Here a missing file fails the
        // expectation.
        MidiLearnManager other;
        EXPECT_TRUE(other.loadFromXml(file));
        return other.getAllMappings();
    }

    // Declared before the manager, so it is destroyed after it: a manager that ends with a save
    // still waiting writes its file, and the folder must still be there.
    velmora_test::TemporaryHome home { "midi_learn_home" };
    juce::File file;
    MidiLearnManager manager;
    std::vector<MappedValue> values;
    std::vector<Mapping> learned;
    std::vector<std::vector<int>> unmapped;
};

// Sends each controller message through the manager and then through the control table, so a row
// checks both the binding and the conversion to the console's own number.
TEST_F(MidiLearnManagerTest, DefaultBindingsGiveTheConsoleValues)
{
    manager.attachFile(file); // no file yet: the defaults, nothing written
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(manager.getAllMappings().size(), 32);
    // An element without a default binding comes back as a mapping with an empty id, not as an
    // error.
    EXPECT_EQ(manager.getDefaultMapping("expressionCurve").ElementId, "");
    // The fields are element, channel, message type, number and inverted. A mapping counts
    // channels from 0 while JUCE's messages count from 1, so JUCE's channel 5 is stored as 4. Type
    // 0 is a controller, type 1 a note-on.
    EXPECT_EQ(manager.getDefaultMapping("reverb"), (Mapping { "reverb", 0, 0, 91, false }));

    // The channel is JUCE's, from 1; expected is the whole number the console uses for that
    // control.
    struct Row
    {
        int channel, controller, value;
        const char* element;
        int expected;
    };
    // The numbers do not follow the controller's travel: its lowest range gives 1, the middle one
    // 0 and the top one 2.
    constexpr int SLOW = 1, STOP = 0, FAST = 2;
    // Several rows sit on both sides of an edge: 42 is the last slow value and 43 the first stop,
    // 85 the last stop and 86 the first fast, while 63 and 64 part off from on. For vibratoType,
    // 50 gives 1, although 50 / 127 * 5 is 1.97 and would round to 2.
    const Row rows[] = {
        { 1, 73, 127, "upperDrawbar3", 8 },
        { 2, 73, 127, "lowerDrawbar3", 8 },
        { 1, 70, 0, "upperDrawbar0", 0 },
        { 3, 72, 64, "pedalDrawbar2", 4 },
        { 1, 1, 0, "leslie", SLOW },
        { 1, 1, 42, "leslie", SLOW },
        { 1, 1, 43, "leslie", STOP },
        { 1, 1, 85, "leslie", STOP },
        { 1, 1, 86, "leslie", FAST },
        { 1, 1, 127, "leslie", FAST },
        { 1, 80, 63, "percOnOff", 0 },
        { 1, 80, 64, "percOnOff", 1 },
        { 1, 83, 127, "percHarm", 1 },
        { 1, 31, 127, "vibLower", 1 },
        { 1, 92, 127, "vibratoType", 5 },
        { 1, 92, 50, "vibratoType", 1 },
        { 1, 91, 13, "reverb", 13 },
        { 1, 11, 100, "expression", 100 },
        { 1, 20, 64, "keyclick", 64 },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(juce::String(row.element) + " value " + juce::String(row.value));
        // Emptied for each row, so the size check below counts the values of this one message.
        values.clear();
        manager.handleMidiMessage(juce::MidiMessage::controllerEvent(row.channel, row.controller, row.value));
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].element, row.element);
        // The console value the control table reads the bound value as.
        const auto* control = Controls::find(row.element);
        // A null control is dereferenced on the next line, so this has to end the test instead of
        // only noting a failure.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(Controls::fromLearnedValue(*control, values[0].value), row.expected);
    }

    // Drops the last row's value; otherwise the check for emptiness would fail whatever these two
    // messages did.
    values.clear();
    manager.handleMidiMessage(juce::MidiMessage::controllerEvent(4, 73, 127)); // nobody's
    manager.handleMidiMessage(juce::MidiMessage::pitchWheel(1, 9000));
    EXPECT_TRUE(values.empty());
}

// Learns on a second thread while this one, the message thread, stays out of its loop. That makes
// the moment between the learn and its save visible.
TEST_F(MidiLearnManagerTest, LearnsFromAMidiThreadAndTheLearnSurvivesARestart)
{
    manager.attachFile(file);
    manager.startLearning("reverb");
    std::thread midi([this] {
        manager.handleMidiMessage(juce::MidiMessage::pitchWheel(5, 100)); // not bindable: still learning
        EXPECT_TRUE(manager.isLearning());
        manager.handleMidiMessage(juce::MidiMessage::controllerEvent(5, 16, 99));
    });
    // After the join the message is fully handled, but nothing has been dispatched here yet, so
    // the file must still be missing.
    midi.join();
    // The save waits for the message thread.
    EXPECT_FALSE(file.existsAsFile());
    // Runs the message loop briefly, which lets the posted save happen.
    velmora_test::pump(20);

    const Mapping expected { "reverb", 4, 0, 16, false };
    // Exactly one: the pitch wheel message before it did not count as a learn.
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0], expected);
    EXPECT_FALSE(manager.isLearning());
    EXPECT_EQ(manager.getMapping("reverb"), expected);
    EXPECT_EQ(reloaded(), manager.getAllMappings());

    // The old controller no longer moves the reverb; the new one does.
    manager.handleMidiMessage(juce::MidiMessage::controllerEvent(1, 91, 100));
    // Nothing has cleared the values in this test, so this also shows that the message that was
    // learned, with its value 99, did not move the reverb itself.
    EXPECT_TRUE(values.empty());
    manager.handleMidiMessage(juce::MidiMessage::controllerEvent(5, 16, 127));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].element, "reverb");

    // A second manager on the same file plays the next start: attachFile reads the list that the
    // first one saved.
    MidiLearnManager afterRestart;
    afterRestart.attachFile(file);
    EXPECT_EQ(afterRestart.getAllMappings(), manager.getAllMappings());
}

// Ends a manager between a learn on another thread and the dispatch of its save, then lets the
// leftover message run.
TEST_F(MidiLearnManagerTest, ALearnStillWaitingForItsSaveIsWrittenByTheManagersEnd)
{
    auto early = std::make_unique<MidiLearnManager>();
    early->attachFile(file);
    early->startLearning("reverb");
    std::thread([&early] { early->handleMidiMessage(juce::MidiMessage::controllerEvent(5, 16, 99)); }).join();
    // Taken while the manager still exists, to compare with the file it leaves behind.
    const auto expected = early->getAllMappings();
    EXPECT_FALSE(file.existsAsFile());
    // No message loop runs between this and the read below, so the destructor itself must have
    // written the file.
    early.reset();
    EXPECT_EQ(reloaded(), expected);
    // The save it had posted finds it gone and does nothing.
    ASSERT_TRUE(file.replaceWithText("kept"));
    velmora_test::pump(20);
    EXPECT_EQ(file.loadFileAsString(), "kept");
}

// A message drives one element at a time: learning it for a second element removes the first one's
// mapping.
TEST_F(MidiLearnManagerTest, LearnedMessageIsTakenFromTheElementThatHadIt)
{
    manager.attachFile(file);
    manager.startLearning("reverb");
    manager.handleMidiMessage(juce::MidiMessage::controllerEvent(1, 73, 20)); // the Upper 4' controller
    EXPECT_FALSE(manager.getMapping("upperDrawbar3").has_value());
    manager.handleMidiMessage(juce::MidiMessage::controllerEvent(1, 73, 127));
    // One value from two messages: the first was used up by the learn, only the second moved the
    // reverb.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].element, "reverb");

    // A key learned as note-on: its velocity drives the element, its release stays a note.
    manager.startLearning("percOnOff");
    manager.handleMidiMessage(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90));
    EXPECT_EQ(manager.getMapping("percOnOff"), (Mapping { "percOnOff", 0, 1, 64, false }));
    values.clear();
    manager.handleMidiMessage(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 127));
    manager.handleMidiMessage(juce::MidiMessage::noteOff(1, 64));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_FLOAT_EQ(values[0].value, 1.0f);
    // The release is reported with channel 0, note 64 and velocity 0. Being the only entry, it
    // also shows that neither note-on reached the observer for unmapped notes.
    ASSERT_EQ(unmapped.size(), 1u);
    EXPECT_EQ(unmapped[0], (std::vector<int> { 0, 64, 0 }));

    // Read without running the loop: a learn made on the message thread is already in the file
    // when handleMidiMessage returns.
    EXPECT_EQ(reloaded(), manager.getAllMappings());
}

TEST_F(MidiLearnManagerTest, EveryEditReachesTheFileAtOnce)
{
    manager.attachFile(file);
    // The edits build on each other in this order. Clearing checks that an empty list is saved
    // too, and the reset then has to bring the defaults back from nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        { "setMapping", [this] { manager.setMapping("expressionCurve", 0, 9, 21); } },
        { "setInverted", [this] { manager.setInverted("expression", true); } },
        { "removeMapping", [this] { manager.removeMapping("leslie"); } },
        { "clearAllMappings", [this] { manager.clearAllMappings(); } },
        { "resetToDefaults", [this] { manager.resetToDefaults(); } },
    };
    for (const auto& [name, edit] : edits)
    {
        SCOPED_TRACE(name);
        edit();
        EXPECT_EQ(reloaded(), manager.getAllMappings());
    }
}

TEST_F(MidiLearnManagerTest, UnreadableFileGivesTheDefaultsAndIsKeptAside)
{
    // Cut off inside a tag, so it cannot be parsed as XML.
    const juce::String garbage = "<MidiMappings><Mapping ElementId=\"reverb\"";
    // Nothing has been saved yet, so the folder may not exist and the text could not be written.
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText(garbage));

    manager.attachFile(file);
    EXPECT_EQ(manager.getAllMappings(), MidiLearnManager::getDefaultMappings());
    const juce::File aside = file.getSiblingFile("midi_mappings.xml.bad");
    EXPECT_EQ(aside.loadFileAsString(), garbage);
    // The bad file is moved, not copied, which leaves the name free for the next save.
    EXPECT_FALSE(file.exists());

    manager.setInverted("reverb", true); // the next save writes a fresh file beside it
    EXPECT_EQ(reloaded(), manager.getAllMappings());
    EXPECT_EQ(aside.loadFileAsString(), garbage);

    // Spoilt again at the next start: the first one set aside stays as it was.
    ASSERT_TRUE(file.replaceWithText("not a mappings file"));
    MidiLearnManager afterRestart;
    afterRestart.attachFile(file);
    EXPECT_EQ(afterRestart.getAllMappings(), MidiLearnManager::getDefaultMappings());
    EXPECT_EQ(aside.loadFileAsString(), garbage);
    // With the first name taken, the second bad file gets a number, so neither overwrites the
    // other.
    EXPECT_EQ(file.getSiblingFile("midi_mappings.xml.2.bad").loadFileAsString(), "not a mappings file");
}

// Calls the static parser directly, so it needs no fixture, file or message loop.
TEST(MidiLearnManagerReaderTest, ReadsWhatItCanAndSkipsWhatItMust)
{
    struct Row
    {
        const char* name;
        const char* text;
        int count;         // -1: not a mappings document
        Mapping first;
    };
    // Missing attributes count as 0 or false, and the name of a child element does not matter, as
    // the entry called Other shows. Channel 16 and number 128 lie just past the ranges 0 to 15 and
    // 0 to 127; such an entry is dropped and the rest are kept.
    const Row rows[] = {
        { "no Inverted attribute", "<MidiMappings><Mapping ElementId=\"reverb\" MidiChannel=\"4\" MessageType=\"0\" MidiNumber=\"16\"/></MidiMappings>",
          1, { "reverb", 4, 0, 16, false } },
        { "later duplicate wins", "<MidiMappings><Mapping ElementId=\"leslie\" MidiNumber=\"1\"/><Other ElementId=\"leslie\" MidiNumber=\"4\" Inverted=\"true\"/></MidiMappings>",
          1, { "leslie", 0, 0, 4, true } },
        { "out-of-range entries skipped", "<MidiMappings><Mapping ElementId=\"a\" MidiChannel=\"16\"/><Mapping ElementId=\"b\" MessageType=\"7\"/><Mapping ElementId=\"c\" MidiNumber=\"128\"/><Mapping ElementId=\"d\" MidiNumber=\"127\"/></MidiMappings>",
          1, { "d", 0, 0, 127, false } },
        { "empty document", "", -1, {} },
        { "cut inside the root tag", "<MidiMappings", -1, {} },
        { "cut before the closing tag", "<MidiMappings><Mapping ElementId=\"reverb\"/>", -1, {} },
        { "empty list", "<MidiMappings/>", 0, {} },
        { "declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MidiMappings/>", 0, {} },
        { "instruction among the elements", "<MidiMappings>\r\n  <M T=0\" M<?x a?>\r\nn</MidiMappings>", -1, {} },
        { "bytes that are not UTF-8", "<MidiMappings><Mapping ElementId=\"reverb\" Note=\"\xff\xff\xff\xff.\"/></MidiMappings>", -1, {} },
        { "deep nesting refused", "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>",
          -1, {} },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto parsed = MidiLearnManager::parseMappings(juce::String::fromUTF8(row.text, (int) std::strlen(row.text)));
        // A count of 0 is a readable document with no entries, which differs from -1, where the
        // parser returns no list at all.
        ASSERT_EQ(parsed.has_value(), row.count >= 0);
        if (!parsed)
            continue;
        ASSERT_EQ(parsed->size(), row.count);
        // For an empty array getFirst gives a default mapping, which is what the rows with a count
        // of 0 hold.
        EXPECT_EQ(parsed->getFirst(), row.first);
    }
}

} // namespace
