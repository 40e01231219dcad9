// The console's keyboards, preset keys and files in a real window over a real engine on the
// JACK dummy server: presets saved and recalled from the keys, MIDI notes lighting keys and
// sounding once, routing kept across a restart, snapshots and bank files through their
// dialogs (answered by the tests), and a screenshot of the whole console.
#include "console_window.h"

#include "ManualConfig.h"
#include "UserFiles.h"
#include "keyboards/ConsoleKeyboards.h"
#include "midi/MidiInputManager.h"

namespace
{
using velmora_test::waitFor;

struct Message
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

class ConsolePresetsTest : public velmora_test::ConsoleWindowTest
{
protected:
    void consoleOpened() override
    {
        keyboards().showMessage = [this](juce::MessageBoxIconType icon, const juce::String& t, const juce::String& x) {
            messages.push_back({ icon, t, x });
        };
        keyboards().chooseFile = [this](const ConsoleKeyboards::FileRequest& request, std::function<void(juce::File)> done) {
            requests.push_back(request);
            done(nextChoice);
        };
        keyboards().askToReplace = [this](const juce::File& file, std::function<void(bool)> done) {
            replaceQuestions.add(file);
            done(replaceAnswer);
        };
        keyboards().askToReplacePresets = [this](const juce::String& bank, int held, std::function<void(bool)> done) {
            presetQuestions.add(bank + ": " + juce::String(held));
            done(replacePresetsAnswer);
        };
    }

    ConsoleKeyboards& keyboards() { return console->getKeyboards(); }

    std::vector<Message> messages;
    std::vector<ConsoleKeyboards::FileRequest> requests;
    juce::Array<juce::File> replaceQuestions;
    juce::File nextChoice;
    bool replaceAnswer = false;
    juce::StringArray presetQuestions;
    bool replacePresetsAnswer = true;
};
} // namespace

TEST_F(ConsolePresetsTest, PresetsSaveAndRecallFromTheKeys)
{
    PresetKeyboard& upper = keyboards().getUpperPresetKeyboard();
    for (int i = 0; i < 9; ++i)
        console->getUpperDrawbar(i).setValue(i < 3 ? 0 : 8, juce::sendNotificationSync);
    console->getVibratoTypeKnob().setValue(5, juce::sendNotificationSync); // V3

    click(keyboards().getSaveButton(), { 10, 10 });
    EXPECT_TRUE(upper.isSaveArmed());
    EXPECT_TRUE(keyboards().getLowerPresetKeyboard().isSaveArmed());
    click(upper, { 46, 20 }); // D#: preset 3
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Preset Saved");
    EXPECT_EQ(messages[0].text, "Drawbar settings saved to Preset 3 (Bank A)");
    EXPECT_FALSE(upper.isSaveArmed());
    EXPECT_FALSE(keyboards().getLowerPresetKeyboard().isSaveArmed());
    EXPECT_FALSE(keyboards().getSaveButton().getToggleState());
    EXPECT_TRUE(upper.getBanks().getBankFile(0).loadFileAsString().contains("\"drawbars\": \"000 8888 88\""));

    // Another registration, then the key brings the saved one back to widgets and engine.
    for (int i = 0; i < 9; ++i)
        console->getUpperDrawbar(i).setValue(4, juce::sendNotificationSync);
    console->getVibratoTypeKnob().setValue(0, juce::sendNotificationSync);
    ASSERT_TRUE(waitFor([&] { return functionValue("upper.drawbar16") == 63; }));
    click(upper, { 46, 20 });
    EXPECT_EQ(console->getUpperDrawbar(0).getValue(), 0.0);
    EXPECT_EQ(console->getUpperDrawbar(5).getValue(), 8.0);
    EXPECT_EQ(console->getVibratoTypeKnob().getValue(), 5.0);
    EXPECT_EQ(facade.getVibratoType(), 5);
    // The engine's drawbar controller takes a setting 0 (pulled out) as value 0.
    EXPECT_TRUE(waitFor([&] { return functionValue("upper.drawbar16") == 0 && functionValue("upper.drawbar1") == 127; }));

    // An empty key acts as cancel: every upper drawbar pushed in.
    upper.getBanks().storePreset(0, 1, PresetData());
    click(upper, { 23, 20 }); // C#: preset 1, emptied
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(console->getUpperDrawbar(i).getValue(), 8.0) << i;
}

TEST_F(ConsolePresetsTest, MidiNotesLightTheKeysAndSoundOnce)
{
    auto& inputs = console->getMidiInputManager();
    // A chord from a MIDI keyboard on channel 1: the upper manual.
    for (int note : { 60, 64, 67 })
        inputs.handleMessageFromDevice("dev", "Keys", juce::MidiMessage::noteOn(1, note, (juce::uint8) 100));
    ASSERT_TRUE(waitFor([&] { return console->getKeyState(0).isNoteOnForChannels(0xffff, 67); }));
    for (int note : { 60, 64, 67 })
        EXPECT_TRUE(console->getKeyState(0).isNoteOnForChannels(0xffff, note)) << note;
    EXPECT_EQ(takeNotes(), (juce::Array<int> { 60, 64, 67 }));
    for (int note : { 60, 64, 67 })
        inputs.handleMessageFromDevice("dev", "Keys", juce::MidiMessage::noteOff(1, note));
    ASSERT_TRUE(waitFor([&] { return !console->getKeyState(0).isNoteOnForChannels(0xffff, 60); }));

    // The MIDI player's path (keys pressed for it) plays through the note handler, once.
    console->updateKeyboardFromMidi(2, 30, 100);
    EXPECT_EQ(takeNotes(), (juce::Array<int> { 2 * 128 + 30 }));
    EXPECT_TRUE(keyboards().getPedalKeyboard().isPressed(30 - PedalBarKeyboard::lowestNote));
    console->updateKeyboardFromMidi(2, 30, 0);

    // A mouse click on the lower manual's first key.
    click(keyboards().getLowerKeyboard(), { 5, 100 });
    EXPECT_EQ(takeNotes(), (juce::Array<int> { 128 + 36 }));

    // A note in the preset range on channel 1 presses upper preset key 6.
    PresetData p;
    p.name = "Preset 6";
    p.drawbars = { 8, 8, 0, 8, 8, 8, 8, 8, 8 };
    keyboards().getUpperPresetKeyboard().getBanks().storePreset(0, 6, p);
    inputs.handleMessageFromDevice("dev", "Keys", juce::MidiMessage::noteOn(1, 30, (juce::uint8) 100));
    EXPECT_TRUE(waitFor([&] { return keyboards().getUpperPresetKeyboard().getSelectedKey() == 6; }));
    EXPECT_EQ(console->getUpperDrawbar(2).getValue(), 0.0);
}

TEST_F(ConsolePresetsTest, RoutingSurvivesARestart)
{
    keyboards().getLowerKeyboard().handleContextMenuResult(204); // Octave +2
    keyboards().getPedalKeyboard().handleContextMenuResult(105); // Channel 5
    EXPECT_EQ(ManualConfig::load()[1].octaveTranspose, 2);
    EXPECT_EQ(console->getMidiInputManager().routeToManuals(2, "Keys", 48),
              (juce::Array<MidiInputManager::RoutedNote> { MidiInputManager::RoutedNote { 1, 72 } }));

    window.reset();
    openWindow();
    EXPECT_EQ(console->getMidiInputManager().routeToManuals(2, "Keys", 48),
              (juce::Array<MidiInputManager::RoutedNote> { MidiInputManager::RoutedNote { 1, 72 } }));
    EXPECT_EQ(console->getMidiInputManager().routeToManuals(5, "Keys", 30),
              (juce::Array<MidiInputManager::RoutedNote> { MidiInputManager::RoutedNote { 2, 30 } }));
}

TEST_F(ConsolePresetsTest, SnapshotsThroughTheirDialogs)
{
    console->getUpperDrawbar(1).setValue(2, juce::sendNotificationSync);
    console->getPercOnButton().setToggleState(true, juce::sendNotificationSync);
    console->getVibratoTypeKnob().setValue(3, juce::sendNotificationSync);
    console->getLeslieSwitch().onPositionChanged(2);
    console->getLeslieSwitch().position = LeslieSwitch3Way::FAST;

    // A name without extension is saved with ".dmd".
    nextChoice = home.folder().getChildFile("Evening");
    console->showSaveConfigDialog();
    const juce::File saved = home.folder().getChildFile("Evening.dmd");
    ASSERT_TRUE(saved.existsAsFile());
    EXPECT_EQ(requests.back().title, "Save Velmora Configuration");
    EXPECT_EQ(messages.back().title, "Configuration Saved");

    // Saving over an existing file asks first; "no" leaves it untouched. A chosen ".xml"
    // name is settled to ".dmd" before the question, so that is the file asked about.
    const juce::String before = saved.loadFileAsString();
    console->getUpperDrawbar(1).setValue(7, juce::sendNotificationSync);
    nextChoice = home.folder().getChildFile("Evening.xml");
    replaceAnswer = false;
    console->showSaveConfigDialog();
    EXPECT_EQ(replaceQuestions, juce::Array<juce::File> { saved });
    EXPECT_EQ(saved.loadFileAsString(), before);
    EXPECT_FALSE(home.folder().getChildFile("Evening.xml").exists());

    // Loading brings the saved state back; the engine hears the vibrato position itself.
    console->getPercOnButton().setToggleState(false, juce::sendNotificationSync);
    console->getVibratoTypeKnob().setValue(0, juce::sendNotificationSync);
    nextChoice = saved;
    console->showLoadConfigDialog();
    EXPECT_EQ(messages.back().title, "Configuration Loaded");
    EXPECT_EQ(console->getUpperDrawbar(1).getValue(), 2.0);
    EXPECT_TRUE(console->getPercOnButton().getToggleState());
    EXPECT_TRUE(facade.getPercussionEnabled());
    EXPECT_EQ(console->getVibratoTypeKnob().getValue(), 3.0);
    EXPECT_EQ(facade.getVibratoType(), 3);
    EXPECT_EQ(facade.getRotarySpeed(), 2);

    // A partial snapshot changes only its sections; a broken one changes nothing.
    const juce::File partial = home.folder().getChildFile("partial.dmd");
    ASSERT_TRUE(partial.replaceWithText("<VelmoraConfiguration><Leslie position=\"1\"/><Vibrato type=\"5\"/></VelmoraConfiguration>"));
    EXPECT_TRUE(console->loadConfiguration(partial));
    EXPECT_EQ(facade.getRotarySpeed(), 0); // 1 in the file is stop
    EXPECT_EQ(facade.getVibratoType(), 5);
    EXPECT_EQ(console->getUpperDrawbar(1).getValue(), 2.0);
    const juce::File broken = home.folder().getChildFile("broken.dmd");
    ASSERT_TRUE(broken.replaceWithText("<VelmoraConfiguration><UpperDrawbars>"));
    nextChoice = broken;
    console->showLoadConfigDialog();
    EXPECT_EQ(messages.back().title, "Load Failed");
    EXPECT_EQ(messages.back().icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(facade.getVibratoType(), 5);
}

TEST_F(ConsolePresetsTest, BanksExportImportAndCreate)
{
    PresetData p;
    p.name = "Gospel";
    p.drawbars = { 8, 0, 0, 0, 8, 8, 8, 8, 8 };
    keyboards().getUpperPresetKeyboard().getBanks().storePreset(1, 2, p);
    keyboards().getBankSelector().setSelectedId(2, juce::sendNotificationSync); // Bank B

    nextChoice = home.folder().getChildFile("mine.json");
    keyboards().getBankSelector().setSelectedId(ConsoleKeyboards::exportBankId, juce::sendNotificationSync);
    EXPECT_EQ(keyboards().getBankSelector().getSelectedId(), 2);
    const juce::File exported = home.folder().getChildFile("mine.pres");
    ASSERT_TRUE(exported.existsAsFile());
    EXPECT_EQ(messages.back().title, "Export Successful");
    EXPECT_EQ(requests.back().start.getFileName(), "Bank_B.pres");

    // Import into bank A, which holds the factory presets: asked first, naming the bank and how
    // many presets it holds; "no" leaves them.
    keyboards().getBankSelector().setSelectedId(1, juce::sendNotificationSync);
    nextChoice = exported;
    replacePresetsAnswer = false;
    const size_t before = messages.size();
    const PresetData factoryFirst = keyboards().getUpperPresetKeyboard().getBanks().getPreset(0, 1);
    keyboards().getBankSelector().setSelectedId(ConsoleKeyboards::importBankId, juce::sendNotificationSync);
    EXPECT_EQ(presetQuestions, juce::StringArray { "Bank A: 18" });
    EXPECT_EQ(messages.size(), before);
    EXPECT_TRUE(keyboards().getUpperPresetKeyboard().getBanks().getPreset(0, 1) == factoryFirst);
    replacePresetsAnswer = true;
    keyboards().getBankSelector().setSelectedId(ConsoleKeyboards::importBankId, juce::sendNotificationSync);
    EXPECT_EQ(presetQuestions.size(), 2);
    EXPECT_EQ(messages.back().title, "Import Successful");
    EXPECT_EQ(messages.back().text, "The bank 'Bank_B' was imported into Bank A.\n18 presets imported.");
    EXPECT_EQ(keyboards().getUpperPresetKeyboard().getBanks().getPreset(0, 2), p);

    struct Case
    {
        const char* name;
        juce::String content;
        const char* text; // start of the error text
    };
    const Case cases[] = {
        { "too large", juce::String::repeatedString(" ", (int) UserFiles::maxFileBytes + 10), "The file is too large" },
        { "not an object", "[1, 2, 3]", "The file is not a valid preset file." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = home.folder().getChildFile("bad.pres");
        ASSERT_TRUE(file.replaceWithText(c.content));
        keyboards().importBankFrom(file);
        EXPECT_EQ(messages.back().title, "Import Error");
        EXPECT_TRUE(messages.back().text.startsWith(c.text)) << messages.back().text;
    }

    // A custom bank: created, selected, and importing into it says it is not possible.
    keyboards().askBankName = [](std::function<void(juce::String)> done) { done("  Jazz "); };
    keyboards().showNewBankDialog();
    EXPECT_EQ(messages.back().title, "Bank Created");
    EXPECT_EQ(keyboards().getBankSelector().getItemText(2), "Jazz");
    keyboards().getBankSelector().setSelectedId(3, juce::sendNotificationSync);
    keyboards().importBankFrom(exported);
    EXPECT_EQ(messages.back().title, "Import Error");
    EXPECT_TRUE(messages.back().text.startsWith("A custom bank holds no presets"));

    // A failed write of the import reports the error and leaves the keys as they were.
    keyboards().getBankSelector().setSelectedId(2, juce::sendNotificationSync);
    const juce::File bankB = keyboards().getLowerPresetKeyboard().getBanks().getBankFile(1);
    bankB.deleteFile();
    ASSERT_TRUE(bankB.getChildFile("blocker").create().wasOk());
    const PresetData lowerBefore = keyboards().getLowerPresetKeyboard().getBanks().getPreset(1, 1);
    keyboards().importBankFrom(exported);
    EXPECT_EQ(messages.back().title, "Import Error");
    EXPECT_EQ(messages.back().icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(keyboards().getLowerPresetKeyboard().getBanks().getPreset(1, 1), lowerBefore);
}

TEST_F(ConsolePresetsTest, Screenshot)
{
    PresetData p;
    p.name = "Preset 2";
    keyboards().getUpperPresetKeyboard().getBanks().storePreset(0, 2, p);
    keyboards().getLowerPresetKeyboard().getBanks().storePreset(0, 4, p);
    click(keyboards().getUpperPresetKeyboard(), { 35, 100 }); // D: preset 2
    keyboards().setSaveMode(true);
    keyboards().getLowerPresetKeyboard().setSaveArmed(false);
    console->updateKeyboardFromMidi(0, 60, 100, true);
    console->updateKeyboardFromMidi(1, 48, 100, true);
    console->updateKeyboardFromMidi(2, 31, 100, true);
    const auto image = console->createComponentSnapshot(console->getLocalBounds(), true, 1.0f);
    const auto file = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts/console_keyboards.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

// Page A's registration, a preset key, then A# again: the page comes back (it used to stay on
// the preset, and B then stored the preset's drawbars into page A).
TEST_F(ConsolePresetsTest, DrawbarPagesKeepThePlayersRegistration)
{
    PresetKeyboard& upper = keyboards().getUpperPresetKeyboard();
    PresetData preset;
    preset.name = "Preset 2";
    preset.drawbars = { 8, 8, 8, 8, 8, 8, 8, 8, 0 };
    upper.getBanks().storePreset(0, 2, preset);
    const std::array<int, 9> pageA { 0, 0, 8, 8, 8, 8, 8, 8, 8 };
    for (int i = 0; i < 9; ++i)
        console->getUpperDrawbar(i).setValue(pageA[(size_t) i], juce::sendNotificationSync);
    const auto upperDrawbars = [&] {
        std::array<int, 9> d {};
        for (int i = 0; i < 9; ++i)
            d[(size_t) i] = juce::roundToInt(console->getUpperDrawbar(i).getValue());
        return d;
    };
    const std::array<int, 9> allIn { 8, 8, 8, 8, 8, 8, 8, 8, 8 };

    const juce::Point<int> presetTwo { 35, 100 }, pageAKey { 139, 20 }, pageBKey { 150, 100 };
    click(upper, presetTwo);
    EXPECT_EQ(upperDrawbars(), preset.drawbars);
    click(upper, pageAKey);
    EXPECT_EQ(upperDrawbars(), pageA);
    EXPECT_EQ(facade.getDrawbarLevel(0, 0), 0.0f); // heard as shown
    click(upper, pageBKey);
    EXPECT_EQ(upperDrawbars(), allIn); // page B was never set
    click(upper, pageAKey);
    EXPECT_EQ(upperDrawbars(), pageA); // not the preset's
    EXPECT_EQ(upper.getCurrentPage(), 0);
}

// A new install: preset key 1 of the upper manual recalls a registration that sounds.
TEST_F(ConsolePresetsTest, OnANewInstallTheFirstPresetKeySounds)
{
    PresetKeyboard& upper = keyboards().getUpperPresetKeyboard();
    EXPECT_EQ(upper.getBanks().getPreset(0, 1).name, "Jazz Trio");
    click(upper, { 23, 20 }); // C#: preset 1
    EXPECT_EQ(console->getUpperDrawbar(0).getValue(), 0.0); // 16' pulled out
    EXPECT_TRUE(console->getPercOnButton().getToggleState());
    EXPECT_EQ(facade.getDrawbarLevel(0, 0), 0.0f);
    EXPECT_TRUE(waitFor([&] { return functionValue("upper.drawbar16") == 0 && functionValue("upper.drawbar8") == 0; }));
}
