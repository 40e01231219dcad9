// Settings file: round trip, fallbacks, whole-record validation and the written layout.
#include "SettingsManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Exercises the settings file on a real disk. The fixture points HOME at a new empty folder and
// only then asks for the settings path, so a test starts with no file, and it puts HOME back
// afterwards. Tests go one of two ways: they save a record and inspect what was written, or they
// write XML by hand and compare what loads with an expected record. The free helpers supply a
// valid record with awkward values, a comparison field by field, and a file text in which only the
// audio format varies.
class SettingsManagerTest : public ::testing::Test
{
protected:
    // The order matters: HOME is remembered before it is replaced, and the path is asked for
    // after. A failed assertion here makes gtest skip the test body, so a test can't go on to
    // write into the user's own settings.
    void SetUp() override
    {
        // The user's data folder lives under HOME: point it at an empty folder per test.
        previousHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        // createTempFile only picks a name that is not in use; the folder exists once
        // createDirectory has run.
        home = juce::File::createTempFile("settings_home");
        ASSERT_TRUE(home.createDirectory().wasOk());
        // The last argument lets setenv replace a HOME that is already set; with 0 the old value
        // would stay.
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        file = SettingsManager::getSettingsFile();
        // Stops the test if the path did not follow HOME, as it would if it were cached or built
        // from something else.
        ASSERT_TRUE(file.isAChildOf(home));
    }

    void TearDown() override
    {
        // HOME is put back before the folder goes, so that it does not name a deleted folder in
        // between.
        setenv("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // The folder has to be made first, because nothing in SetUp creates it and the text can't be
    // written without it. An assertion that fails here leaves this helper only; the calling test
    // carries on.
    void writeFile(const juce::String& text)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText(text));
    }

    juce::String previousHome;
    juce::File home;
    juce::File file;
    SettingsManager manager;
};

// A record that must pass validation, since several tests expect it to save. Its values are picked
// to break a careless writer or reader: 300 frames is no power of two, the crosstalk values are
// small fractions, and the folder name holds a space.
AppSettings customSettings()
{
    AppSettings s;
    s.sampleRate = 44100;
    s.bufferSize = 300;
    // Quotes, angle brackets and the ampersand must be escaped in an attribute, or the written
    // file would not parse.
    s.outputDevice = "Carte \"son\" <USB> & co";
    s.deviceId = 7;
    s.audioAPI = "JACK Audio Connection Kit";
    s.exclusiveMode = true;
    s.targetLatency = 25;
    // Ids and names pair by position. The 0 is a real id and the order is descending, so a writer
    // that took 0 for "none" or sorted the list would fail the round trip.
    s.midiInputIds = { 3, 0 };
    s.midiInputNames = { "Clavier haut", "Pedalier" };
    s.enableConsoleLogs = true;
    s.autoDetectMidi = false;
    s.expressionMin = 12;
    s.expressionMax = 100;
    s.tuningHz = 442.5;
    s.compartmentCrosstalk = 0.001;
    s.transformerCrosstalk = 0.0003;
    s.terminalStripCrosstalk = 0.5;
    s.wiringCrosstalk = 1.25;
    s.autoStartRecording = true;
    s.recordingsFolder = "/tmp/mes enregistrements";
    s.metronomeEnabled = true;
    s.metronomeBpm = 132.5f;
    s.metronomeBeatsPerBar = 7;
    s.metronomeVolume = 0.25f;
    return s;
}

// Uses EXPECT rather than ASSERT, so that one run names all the fields that differ. A field added
// to AppSettings has to be added here too, or the round trip test will not notice its loss.
void expectSameSettings(const AppSettings& a, const AppSettings& b)
{
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.bufferSize, b.bufferSize);
    EXPECT_EQ(a.outputDevice, b.outputDevice);
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.audioAPI, b.audioAPI);
    EXPECT_EQ(a.exclusiveMode, b.exclusiveMode);
    EXPECT_EQ(a.targetLatency, b.targetLatency);
    EXPECT_EQ(a.midiInputIds, b.midiInputIds);
    EXPECT_EQ(a.midiInputNames, b.midiInputNames);
    EXPECT_EQ(a.enableConsoleLogs, b.enableConsoleLogs);
    EXPECT_EQ(a.autoDetectMidi, b.autoDetectMidi);
    EXPECT_EQ(a.expressionMin, b.expressionMin);
    EXPECT_EQ(a.expressionMax, b.expressionMax);
    // The doubles have been through decimal text, so they are compared within a few units in the
    // last place instead of bit for bit.
    EXPECT_DOUBLE_EQ(a.tuningHz, b.tuningHz);
    EXPECT_DOUBLE_EQ(a.compartmentCrosstalk, b.compartmentCrosstalk);
    EXPECT_DOUBLE_EQ(a.transformerCrosstalk, b.transformerCrosstalk);
    EXPECT_DOUBLE_EQ(a.terminalStripCrosstalk, b.terminalStripCrosstalk);
    EXPECT_DOUBLE_EQ(a.wiringCrosstalk, b.wiringCrosstalk);
    EXPECT_EQ(a.autoStartRecording, b.autoStartRecording);
    EXPECT_EQ(a.recordingsFolder, b.recordingsFolder);
    EXPECT_EQ(a.metronomeEnabled, b.metronomeEnabled);
    EXPECT_FLOAT_EQ(a.metronomeBpm, b.metronomeBpm);
    EXPECT_EQ(a.metronomeBeatsPerBar, b.metronomeBeatsPerBar);
    EXPECT_FLOAT_EQ(a.metronomeVolume, b.metronomeVolume);
}

// A file with the given audio format and every other group away from its default.
juce::String fileWithFormat(int sampleRate, int bufferSize)
{
    // The other groups hold values of their own on purpose. If a loader refused only the Audio
    // element and kept the rest, the tuning would come back as 435 and the comparison with the
    // defaults would fail.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<VelmoraSettings EnableConsoleLogs=\"1\" AutoDetectMidi=\"0\" ExpressionMin=\"5\" ExpressionMax=\"90\">\n"
           "  <Audio sampleRate=\"" + juce::String(sampleRate) + "\" bufferSize=\"" + juce::String(bufferSize)
        + "\" outputDevice=\"X\" deviceId=\"2\" audioAPI=\"ALSA\" exclusiveMode=\"1\" targetLatency=\"30\"/>\n"
          "  <Synth tuningHz=\"435\"/>\n"
          "  <Record metronomeEnabled=\"1\" metronomeBpm=\"150\" metronomeBeatsPerBar=\"3\"/>\n"
          "  <MIDI><Input id=\"4\" name=\"Keys\"/></MIDI>\n"
          "</VelmoraSettings>\n";
}
} // namespace

// The first check relies on the empty HOME of this test: the file must be absent before the save
// and present after it, which shows that the save and the existence test agree on the path.
TEST_F(SettingsManagerTest, SavedRecordLoadsBackUnchanged)
{
    EXPECT_FALSE(manager.settingsFileExists());
    const AppSettings saved = customSettings();
    ASSERT_TRUE(manager.saveSettings(saved));
    EXPECT_TRUE(manager.settingsFileExists());
    expectSameSettings(manager.loadSettings(), saved);
}

// Pins the text itself, not just its meaning. Renaming, adding or reordering an attribute still
// passes the round trip test but fails here.
TEST_F(SettingsManagerTest, WrittenFileHasItsLayout)
{
    ASSERT_TRUE(manager.saveSettings(customSettings()));
    const juce::String text = file.loadFileAsString();

    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // The length lost by removing a character is the number of times it occurs. "a\r\nb\r\n" has 6
    // characters and 4 without CR, so 2 CRs, and likewise 2 LFs; a bare LF anywhere would make the
    // counts differ.
    EXPECT_EQ(text.length() - text.removeCharacters("\r").length(),
              text.length() - text.removeCharacters("\n").length())
        << "every line ends in CR LF";

    // Element and attribute order as written; booleans as 0 and 1.
    const auto root = juce::parseXML(text);
    // Fatal, because the table below dereferences root while it is being built.
    ASSERT_NE(root, nullptr);
    struct Element
    {
        // Borrowed from root, which owns the whole tree and outlives the table.
        const juce::XmlElement* element;
        const char* tag;
        juce::StringArray attributes;
    };
    // Children are fetched by index, so the order of the groups is checked along with their names.
    // getChildElement gives null past the last child, which the loop catches before it uses the
    // pointer.
    const Element expected[] = {
        { root.get(), "VelmoraSettings",
          { "EnableConsoleLogs", "AutoDetectMidi", "ExpressionMin", "ExpressionMax", "RestoreConsoleState" } },
        { root->getChildElement(0), "Audio",
          { "sampleRate", "bufferSize", "outputDevice", "deviceId", "audioAPI", "exclusiveMode", "targetLatency" } },
        { root->getChildElement(1), "Synth",
          { "tuningHz", "compartmentCrosstalk", "transformerCrosstalk", "terminalStripCrosstalk", "wiringCrosstalk" } },
        { root->getChildElement(2), "Record",
          { "autoStartRecording", "recordingsFolder", "metronomeEnabled", "metronomeBpm", "metronomeBeatsPerBar",
            "metronomeVolume" } },
        { root->getChildElement(3), "MIDI", {} },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.tag);
        ASSERT_NE(e.element, nullptr);
        EXPECT_EQ(e.element->getTagName(), e.tag);
        juce::StringArray names;
        for (int i = 0; i < e.element->getNumAttributes(); ++i)
            names.add(e.element->getAttributeName(i));
        // Both the order and the number of names count in this comparison, so an extra attribute
        // fails just as a missing one does.
        EXPECT_EQ(names, e.attributes);
    }
    // The loop looks at the first four children only; this excludes a fifth.
    EXPECT_EQ(root->getNumChildElements(), 4);
    EXPECT_EQ(root->getStringAttribute("AutoDetectMidi"), "0");
    EXPECT_EQ(root->getChildByName("Audio")->getStringAttribute("exclusiveMode"), "1");
    EXPECT_EQ(root->getChildByName("Record")->getStringAttribute("autoStartRecording"), "1");

    // The inputs must be written in the order of the arrays: id 3 first, and "Pedalier", the
    // second name, on the second element.
    const auto* midi = root->getChildByName("MIDI");
    ASSERT_EQ(midi->getNumChildElements(), 2);
    EXPECT_EQ(midi->getChildElement(0)->getStringAttribute("id"), "3");
    EXPECT_EQ(midi->getChildElement(1)->getStringAttribute("name"), "Pedalier");
}

// One fault is enough to drop the whole record: nothing that could still be read from such a file
// may reach the caller.
TEST_F(SettingsManagerTest, UnusableFilesLoadAsDefaults)
{
    struct Case
    {
        const char* name;
        juce::String content; // empty: no file at all
    };
    // The format cases have a single bad number each. 96000 comes with an allowed 256 frames,
    // while 63 and 2049 come with an allowed 44100 Hz and lie one step outside 64 to 2048. In the
    // last case the device name alone is 1 MiB, so the markup around it takes the file over.
    const Case cases[] = {
        { "no file", {} },
        { "not well-formed", "<VelmoraSettings><Audio sampleRate=\"44100\"" },
        { "wrong root", "<OtherSettings><Audio sampleRate=\"44100\" bufferSize=\"128\"/></OtherSettings>" },
        { "96000 Hz", fileWithFormat(96000, 256) },
        { "buffer 63", fileWithFormat(44100, 63) },
        { "buffer 2049", fileWithFormat(44100, 2049) },
        // JUCE's XML reader would loop for ever on the first and expand the second's entities.
        { "instruction inside an element",
          "<VelmoraSettings><?x?>b<Audio sampleRate=\"44100\" bufferSize=\"128\"/></VelmoraSettings>" },
        { "document type",
          "<!DOCTYPE VelmoraSettings [<!ENTITY e \"x\">]><VelmoraSettings><Audio sampleRate=\"44100\" "
          "bufferSize=\"128\" outputDevice=\"&e;\"/></VelmoraSettings>" },
        { "over 1 MiB",
          "<VelmoraSettings><Audio sampleRate=\"44100\" bufferSize=\"128\" outputDevice=\""
              + juce::String::repeatedString("x", 1024 * 1024) + "\"/></VelmoraSettings>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left; without it "no file" would depend on its place in
        // the table.
        file.deleteFile();
        if (c.content.isNotEmpty())
            writeFile(c.content);
        expectSameSettings(manager.loadSettings(), AppSettings());
    }
}

// 64 and 2048 are the ends of the range and both belong to it; 300 shows that sizes between them
// need not be powers of two.
TEST_F(SettingsManagerTest, BufferSizesInsideTheRangeLoadAndSave)
{
    for (int bufferSize : { 64, 300, 2048 })
    {
        SCOPED_TRACE(bufferSize);
        writeFile(fileWithFormat(44100, bufferSize));
        const AppSettings loaded = manager.loadSettings();
        EXPECT_EQ(loaded.bufferSize, bufferSize);
        // A value from Audio and one from Record show that the file was really read and did not
        // fall back to defaults.
        EXPECT_EQ(loaded.audioAPI, "ALSA");
        EXPECT_EQ(loaded.metronomeBeatsPerBar, 3);
        // Loading and saving must agree on the range, or a record could be read that can't be
        // stored again.
        EXPECT_TRUE(manager.saveSettings(loaded));
    }
}

TEST_F(SettingsManagerTest, InvalidRecordIsRefusedWithoutTouchingTheFile)
{
    writeFile(fileWithFormat(48000, 512));
    // The bytes are compared, not a reloaded record, so a file that was truncated or partly
    // rewritten shows up even where it would still load.
    const juce::MemoryBlock before = [this] {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        return block;
    }();

    struct Case
    {
        int sampleRate, bufferSize;
    };
    // Each pair breaks one rule: the first two have a rate that is not accepted with a good buffer
    // size, the others a good rate with a size below 64 or above 2048.
    for (const Case c : { Case { 88200, 256 }, Case { 96000, 256 }, Case { 48000, 32 }, Case { 48000, 4096 },
                          Case { 44100, 63 }, Case { 44100, 2049 } })
    {
        SCOPED_TRACE(juce::String(c.sampleRate) + " Hz, " + juce::String(c.bufferSize) + " frames");
        // Starts again from a record known to save, so the refusal can only come from the two
        // numbers set next.
        AppSettings s = customSettings();
        s.sampleRate = c.sampleRate;
        s.bufferSize = c.bufferSize;
        EXPECT_FALSE(manager.saveSettings(s));
        juce::MemoryBlock after;
        file.loadFileAsData(after);
        EXPECT_EQ(after, before);
    }
}

TEST_F(SettingsManagerTest, InputWithoutNameIsWrittenAndBadInputsAreDropped)
{
    AppSettings s;
    // Three ids but two names: the third input has none. It is still written, without a name
    // attribute, and loads with an empty name, so that both lists have the same length again.
    s.midiInputIds = { 5, 6, 9 };
    s.midiInputNames = { "a", "b" };
    ASSERT_TRUE(manager.saveSettings(s));
    const juce::String text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("<Input id=\"9\"/>")) << text;
    EXPECT_EQ(manager.loadSettings().midiInputNames, juce::StringArray({ "a", "b", "" }));

    // Of the four children only the last survives: the first has a negative id, the second no id,
    // and the third is not an Input. A dropped input takes its name with it, otherwise id 2 would
    // be paired with "gone".
    writeFile("<VelmoraSettings><MIDI>"
              "<Input id=\"-1\" name=\"gone\"/><Input name=\"no id\"/><Other id=\"3\"/><Input id=\"2\" name=\"kept\"/>"
              "</MIDI></VelmoraSettings>");
    const AppSettings loaded = manager.loadSettings();
    EXPECT_EQ(loaded.midiInputIds, juce::Array<int>({ 2 }));
    EXPECT_EQ(loaded.midiInputNames, juce::StringArray({ "kept" }));
}

// An absent group is no fault, unlike a bad format: the record is kept and only what the file
// names is changed. Unknown attributes and elements are passed over, and "true" is read as a
// boolean although the writer uses 1.
TEST_F(SettingsManagerTest, MissingChildrenKeepTheirDefaults)
{
    writeFile("<VelmoraSettings EnableConsoleLogs=\"true\" ExpressionMax=\"99\" Unknown=\"1\"><Extra/></VelmoraSettings>");
    AppSettings expected;
    expected.enableConsoleLogs = true;
    expected.expressionMax = 99;
    expectSameSettings(manager.loadSettings(), expected);
}

TEST_F(SettingsManagerTest, SaveCreatesTheMissingFolder)
{
    // Makes sure the folder is really absent, so that the save below has to create it.
    ASSERT_FALSE(file.getParentDirectory().exists());
    EXPECT_TRUE(manager.saveSettings(AppSettings()));
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getParentDirectory().getFileName(), "VelmoraV2Dirty");
}
