// The Audio/MIDI settings dialog over the console and a real engine on the JACK dummy server:
// what it offers, an Apply of the MIDI inputs alone, a refused rate, a restart that fails, a
// new buffer size that keeps the console's state, and closing it with its monitor open.
#include "console_window.h"

#include "ConsoleLookAndFeel.h"
#include "dialogs/AudioMidiSettings.h"
#include "dialogs/MidiMonitor.h"
#include "midi/MidiInputManager.h"
#include "peer_mouse.h"

namespace
{
using velmora_test::peerClick;
using velmora_test::runPosted;
using velmora_test::waitFor;

struct Message
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

class AudioMidiSettingsTest : public velmora_test::ConsoleWindowTest
{
protected:
    void consoleOpened() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        console->showMessage = [this](juce::MessageBoxIconType icon, const juce::String& t, const juce::String& x) {
            messages.push_back({ icon, t, x });
        };
    }

    void TearDown() override
    {
        ConsoleWindowTest::TearDown();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    AudioMidiSettingsComponent& openDialog()
    {
        EXPECT_TRUE(console->getMenus().perform(ConsoleMenus::audioMidi));
        auto* window = console->getAudioMidiWindow();
        EXPECT_NE(window, nullptr);
        return window->getSettings();
    }

    bool dialogClosed()
    {
        return waitFor([this] { return console->getAudioMidiWindow() == nullptr; });
    }

    // A value no engine ever gives a controller function: it stays only in the engine it was
    // written into, so it tells whether the engine is still the same one.
    void markEngine() { *functionSlot("reverb.mix") = -12345; }
    bool isMarkedEngine() { return functionValue("reverb.mix") == -12345; }

    AppSettings savedSettings() { return SettingsManager().loadSettings(); }

    ConsoleLookAndFeel look;
    std::vector<Message> messages;
};

TEST_F(AudioMidiSettingsTest, OffersJackTheRunningDeviceAndTheJackMidiPort)
{
    auto& dialog = openDialog();
    EXPECT_TRUE(dialog.getTypeBox().getText().containsIgnoreCase("JACK"));
    EXPECT_EQ(dialog.getDeviceBox().getText(), facade.getOutputDeviceName());
    EXPECT_EQ(dialog.getSampleRateBox().getText(), "48000 Hz");
    EXPECT_EQ(dialog.getBufferSizeBox().getText(), "256 samples");
    EXPECT_FALSE(dialog.getExclusiveToggle().isEnabled());
    EXPECT_TRUE(dialog.getInfoLabel().getText().contains("WASAPI"));
    juce::StringArray rows;
    for (const auto& device : dialog.getMidiListModel().devices)
        rows.add(device.name);
    EXPECT_TRUE(rows.contains(MidiInputManager::jackInputName)) << rows.joinIntoString(", ");

    // Asked again, the menu brings the same window forward.
    EXPECT_TRUE(console->getMenus().perform(ConsoleMenus::audioMidi));
    EXPECT_EQ(&console->getAudioMidiWindow()->getSettings(), &dialog);
    ASSERT_TRUE(runPosted());
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getAudioMidiWindow(), "audio_midi_settings.png"));
}

TEST_F(AudioMidiSettingsTest, AnApplyOfTheMidiInputsAloneRestartsNothing)
{
    auto& dialog = openDialog();
    const auto& devices = dialog.getMidiListModel().devices;
    int jackRow = -1;
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].name == MidiInputManager::jackInputName)
            jackRow = i;
    ASSERT_GE(jackRow, 0);
    auto& list = dialog.getMidiList();
    ASSERT_TRUE(runPosted());
    peerClick(list, list.getRowPosition(jackRow, true).getCentre());
    ASSERT_EQ(dialog.getMidiListModel().checked, (std::set<int> { jackRow }));
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getAudioMidiWindow(), "audio_midi_settings_checked.png"));

    markEngine();
    peerClick(dialog.getApplyButton());
    ASSERT_TRUE(dialogClosed());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(isMarkedEngine());
    EXPECT_FALSE(console->getLoadingOverlay().isVisible());

    const auto saved = savedSettings();
    EXPECT_FALSE(saved.autoDetectMidi);
    EXPECT_EQ(saved.midiInputNames, juce::StringArray(MidiInputManager::jackInputName));
    EXPECT_EQ(saved.bufferSize, 256);
    EXPECT_FALSE(console->getMidiInputManager().isAutoDetect());
    EXPECT_EQ(console->getMidiInputManager().getOpenDeviceNames(), juce::StringArray(MidiInputManager::jackInputName));

    // The next time, the saved input is found by its name and shows checked.
    auto& again = openDialog();
    EXPECT_EQ(again.getMidiListModel().checked, (std::set<int> { jackRow }));
}

TEST_F(AudioMidiSettingsTest, SavedInputsAreFoundByNameWhereverTheyAreNow)
{
    // The keyboard saved at place 0 came back at place 1, behind another one.
    console->getMidiInputManager().listDevices = [] {
        juce::Array<juce::MidiDeviceInfo> devices;
        for (const char* name : { "Keys A", "Keys B", "Pads" })
            devices.add(juce::MidiDeviceInfo(name, juce::String("id:") + name));
        return devices;
    };
    struct Case
    {
        juce::Array<int> ids;
        juce::StringArray names;
        std::set<int> checked;
    };
    const Case cases[] = {
        { { 0 }, { "Keys B" }, { 1 } },
        { { 0, 2 }, { "Keys B", "" }, { 1, 2 } }, // saved without a name: its place
        { { 1 }, { "Gone" }, {} },                // not there any more: nothing checked
    };
    for (const auto& c : cases)
    {
        AppSettings saved;
        saved.midiInputIds = c.ids;
        saved.midiInputNames = c.names;
        saved.autoDetectMidi = false;
        ASSERT_TRUE(SettingsManager().saveSettings(saved));
        auto& dialog = openDialog();
        EXPECT_EQ(dialog.getMidiListModel().checked, c.checked) << c.names.joinIntoString(",");
        peerClick(dialog.getCancelButton());
        ASSERT_TRUE(dialogClosed());
    }
}

TEST_F(AudioMidiSettingsTest, ARefusedRateChangesNothing)
{
    auto& dialog = openDialog();
    dialog.getSampleRateBox().setSelectedId(4); // 96000 Hz: the server runs at 48000
    markEngine();
    peerClick(dialog.getApplyButton());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Unsupported format");
    EXPECT_EQ(messages[0].text, "The device \"" + facade.getOutputDeviceName()
                                    + "\" does not support 96000 Hz.\n\nTry 44100 or 48000 Hz, or select another "
                                      "device/API.");
    EXPECT_TRUE(isMarkedEngine());
    EXPECT_FALSE(SettingsManager::getSettingsFile().exists());
    EXPECT_NE(console->getAudioMidiWindow(), nullptr);
}

TEST_F(AudioMidiSettingsTest, AFailedRestartKeepsThePreviousSettingsAndARunningEngine)
{
    AppSettings working;
    working.sampleRate = 48000;
    working.bufferSize = 256;
    working.outputDevice = facade.getOutputDeviceName();
    working.audioAPI = facade.getDeviceType();
    ASSERT_TRUE(SettingsManager().saveSettings(working));

    auto& dialog = openDialog();
    int attempts = 0;
    // The first restart asks the engine for a rate it refuses, as a device that fails to open would.
    dialog.restartEngine = [this, &attempts](const AudioChoice& c) {
        return facade.reinitialize(attempts++ == 0 ? 22050 : c.sampleRate, c.bufferSize, c.deviceName, c.deviceType,
                                   c.exclusive, c.latencyMs);
    };
    dialog.getBufferSizeBox().setSelectedId(5); // 1024 samples
    peerClick(dialog.getApplyButton());

    EXPECT_EQ(attempts, 2);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].text, "Unable to apply audio settings.\nTry selecting a different device.");
    EXPECT_TRUE(facade.isRunning());
    EXPECT_EQ(facade.getBufferSize(), 256);
    EXPECT_EQ(savedSettings().bufferSize, 256);
    EXPECT_EQ(savedSettings().outputDevice, working.outputDevice);
    // The dialog stays, with the choice to try again.
    ASSERT_NE(console->getAudioMidiWindow(), nullptr);
    EXPECT_EQ(dialog.getBufferSizeBox().getText(), "1024 samples");
    EXPECT_EQ(dialog.getApplyButton().getButtonText(), "Apply");
    EXPECT_TRUE(dialog.getApplyButton().isEnabled());
}

TEST_F(AudioMidiSettingsTest, ANewBufferSizeKeepsTheConsoleStateInTheNewEngine)
{
    console->getState().set(*Controls::drawbarId(0, 2), 2, Origin::mouse);
    console->getState().set(ControlId::percOnOff, 1, Origin::mouse);
    const int drawbar = (int) (2.0f / 8.0f * 127.0f);
    ASSERT_TRUE(waitFor([&] { return functionValue("upper.drawbar8") == drawbar; }));

    auto& dialog = openDialog();
    dialog.getBufferSizeBox().setSelectedId(4); // 512 samples
    markEngine();
    peerClick(dialog.getApplyButton());
    ASSERT_TRUE(dialogClosed());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(isMarkedEngine());
    EXPECT_TRUE(facade.isRunning());
    EXPECT_EQ(facade.getBufferSize(), 512);
    EXPECT_EQ(savedSettings().bufferSize, 512);
    EXPECT_EQ(savedSettings().outputDevice, facade.getOutputDeviceName());
    // The new engine plays what the console shows, and the overlay says why the sound paused.
    EXPECT_TRUE(waitFor([&] { return functionValue("upper.drawbar8") == drawbar; }));
    EXPECT_TRUE(waitFor([&] { return functionValue("percussion.enable") == 127; }));
    EXPECT_TRUE(console->getLoadingOverlay().isVisible());
    EXPECT_EQ(console->getUpperDrawbar(2).getValue(), 2.0);
}

TEST_F(AudioMidiSettingsTest, ClosingTheDialogWithItsMonitorOpenLeavesNothingBehind)
{
    auto& dialog = openDialog();
    peerClick(dialog.getMonitorButton());
    ASSERT_NE(dialog.getMonitorWindow(), nullptr);
    auto& inputs = console->getMidiInputManager();
    EXPECT_TRUE(inputs.onMonitorMessage.isSet());
    inputs.handleMessageFromDevice("test", "Test keys", juce::MidiMessage::noteOn(2, 64, (juce::uint8) 90));
    auto* monitor = dynamic_cast<MidiMonitorDialog*>(dialog.getMonitorWindow());
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(waitFor([&] { return monitor->getMonitor().getLineCount() == 1; }));
    EXPECT_TRUE(monitor->getMonitor().getView().getText().contains("Test keys            | Ch  2 | Note On   64 (E4)"));
    EXPECT_TRUE(velmora_test::saveSnapshot(*monitor, "audio_midi_monitor.png"));

    peerClick(dialog.getCancelButton());
    ASSERT_TRUE(dialogClosed());
    EXPECT_FALSE(inputs.onMonitorMessage.isSet());
    // Under AddressSanitizer a monitor left observing would be called here after it was freed.
    inputs.handleMessageFromDevice("test", "Test keys", juce::MidiMessage::noteOn(2, 65, (juce::uint8) 90));
    ASSERT_TRUE(runPosted());
    EXPECT_FALSE(SettingsManager::getSettingsFile().exists()); // Cancel saves nothing
}
} // namespace
