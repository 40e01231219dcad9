// The advanced rotary dialog in the console's window over a real engine: it opens from the
// menu in either language, a dragged speed reaches the rotary speaker about four times a
// second and exactly at the end, Cancel puts everything back, presets save and load through
// the dialog's questions, and the last one comes back two seconds after the next start.
#include <gtest/gtest.h>

#include "console_window.h"
#include "peer_mouse.h"
#include "dialogs/AdvancedSettingsDialog.h"
#include "dialogs/ConsoleDialogs.h"
#include "whirl.h"

using namespace velmora_test;
using namespace Rotary;

namespace
{
class RotaryDialogTest : public ConsoleWindowTest
{
protected:
    // The console as a French player left it.
    juce::String consoleLanguage() const override { return "fr"; }
    ConsoleDialogs& dialogs() { return console->getDialogs(); }
    AdvancedSettingsDialog& open()
    {
        EXPECT_TRUE(console->getMenus().perform(ConsoleMenus::leslieSettings));
        EXPECT_NE(dialogs().getLeslieDialog(), nullptr);
        return *dialogs().getLeslieDialog();
    }
    double engineRpm(int which)
    {
        double rpm[4] = {};
        whirl_get_speeds(velmora_engine_get_modules(facade.getEngineHandle())->whirl, rpm);
        return rpm[which];
    }
};
} // namespace

TEST_F(RotaryDialogTest, OpensFromTheMenuOnceInEitherLanguage)
{
    auto& dialog = open();
    EXPECT_TRUE(console->getMenus().perform(ConsoleMenus::leslieSettings));
    EXPECT_EQ(dialogs().getLeslieDialog(), &dialog); // brought to front, not a second one
    EXPECT_EQ(dialog.getButton(AdvancedSettingsDialog::loadPresetButton).getButtonText(), juce::String::fromUTF8("Charger un preset"));
    EXPECT_TRUE(dialog.getCaption(hornRadius).getText().endsWith("*"));
    EXPECT_FALSE(dialog.getCaption(hornRpmFast).getText().endsWith("*"));
    EXPECT_TRUE(saveSnapshot(dialog, "velmora_rotary_dialog_fr.png"));
    dialog.getButton(AdvancedSettingsDialog::cancelButton).triggerClick();
    ASSERT_TRUE(waitFor([this] { return dialogs().getLeslieDialog() == nullptr; }));

    ASSERT_TRUE(console->setLanguage("en"));
    EXPECT_EQ(console->getExpressionKnob().getCaption(), "Expression");
    EXPECT_EQ(console->getKeyclickKnob().getCaption(), "Keyclick");
    auto& english = open();
    EXPECT_EQ(english.getButton(AdvancedSettingsDialog::loadPresetButton).getButtonText(), "Load Preset");
    EXPECT_EQ(english.getCaption(hornRpmFast).getText(), "Horn RPM Fast:");
    EXPECT_TRUE(saveSnapshot(english, "velmora_rotary_dialog_en.png"));
    console->setLanguage("fr");
    EXPECT_EQ(console->getKeyclickKnob().getCaption(), "Clic");
}

TEST_F(RotaryDialogTest, ADraggedSpeedArrivesAboutFourTimesASecondAndExactlyAtTheEnd)
{
    auto& dialog = open();
    int deliveries = 0;
    struct Counter : ConsoleState::Listener
    {
        int& n;
        explicit Counter(int& c) : n(c) {}
        void consoleStateChanged(const ConsoleState::Change& c) override { n += (c.settings & ConsoleState::rotorSetting) != 0; }
    } counter(deliveries);
    console->getState().addListener(&counter);
    auto& slider = dialog.getSlider(hornRpmFast);
    const auto start = juce::Time::getMillisecondCounter();
    double value = 430.0;
    while (juce::Time::getMillisecondCounter() - start < 1000)
    {
        value += 0.7;
        slider.setValue(value, juce::sendNotificationSync);
        pump(10);
    }
    // Exact as the parameters keep it (at float precision, like the preset files).
    const double last = (double) (float) slider.getValue();
    ASSERT_TRUE(waitFor([&] { return facade.getHornFastRpm() == last; }, 1000));
    console->getState().removeListener(&counter);
    // About four a second (a hundred moves); a stalled machine may show fewer, never more.
    EXPECT_GE(deliveries, 2);
    EXPECT_LE(deliveries, 6);
    EXPECT_TRUE(waitFor([&] { return std::abs(engineRpm(1) - last) < 1e-9; }));
    EXPECT_EQ(dialogs().getRotaryParameters().get(hornRpmFast), last);
}

TEST_F(RotaryDialogTest, CancelPutsBackWhatWasThereAndSaveKeepsWhatIsShown)
{
    auto& dialog = open();
    const auto before = dialogs().getRotaryParameters().getAll();
    dialog.getSlider(hornRpmSlow).setValue(80.0, juce::sendNotificationSync);
    dialog.getSlider(hornFilterAGain).setValue(-10.0, juce::sendNotificationSync);
    dialog.getSlider(hornRadius).setValue(30.0, juce::sendNotificationSync);
    ASSERT_TRUE(waitFor([this] { return facade.getHornSlowRpm() == 80.0; }));
    EXPECT_EQ(dialogs().getRotaryParameters().get(hornRadius), before[hornRadius]); // waits for Save
    dialog.getButton(AdvancedSettingsDialog::cancelButton).triggerClick();
    ASSERT_TRUE(waitFor([this] { return dialogs().getLeslieDialog() == nullptr; }));
    EXPECT_EQ(dialogs().getRotaryParameters().getAll(), before);
    EXPECT_NEAR(facade.getHornSlowRpm(), before[hornRpmSlow], 1e-4);
    ASSERT_TRUE(facade.getRotaryVoicing().has_value());
    EXPECT_NEAR(facade.getRotaryVoicing()->horn_filter_a.gain_db, before[hornFilterAGain], 1e-4);

    auto& again = open();
    again.getButton(AdvancedSettingsDialog::resetButton).triggerClick();
    ASSERT_TRUE(runPosted());
    EXPECT_EQ(again.getSlider(hornRpmSlow).getValue(), row(hornRpmSlow).defaultValue);
    again.getSlider(hornRadius).setValue(30.0, juce::sendNotificationSync);
    again.getButton(AdvancedSettingsDialog::saveButton).triggerClick();
    ASSERT_TRUE(waitFor([this] { return dialogs().getLeslieDialog() == nullptr; }));
    EXPECT_EQ(dialogs().getRotaryParameters().get(hornRadius), 30.0);
    EXPECT_EQ(facade.getRotaryVoicing()->horn_radius_cm, 30.0); // for the next engine
}

TEST_F(RotaryDialogTest, PresetsSaveWithTheirExtensionAskBeforeReplacingAndLoad)
{
    auto& dialog = open();
    juce::File offered = home.folder().getChildFile("cabinet.txt");
    juce::StringArray asked, shown;
    bool answer = true;
    dialog.seams.chooseFile = [&](const DialogSeams::FileRequest&, std::function<void(juce::File)> done) { done(offered); };
    dialog.seams.ask = [&](const juce::String& title, const juce::String&, const juce::String&, const juce::String&,
                           std::function<void(bool)> done) {
        asked.add(title);
        done(answer);
    };
    dialog.seams.showMessage = [&](juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
        shown.add(title + "|" + text);
    };
    dialog.getSlider(drumRpmFast).setValue(500.0, juce::sendNotificationSync);
    dialog.savePreset();
    const juce::File saved = home.folder().getChildFile("cabinet.les");
    ASSERT_TRUE(saved.existsAsFile());
    EXPECT_FALSE(offered.exists());
    EXPECT_EQ(asked, juce::StringArray { "Nom du preset" });
    EXPECT_EQ(LeslieSettings::getLastPresetPath(), saved.getFullPathName());

    // The same name again: asked first, and "Cancel" keeps the file as it was.
    const auto written = saved.loadFileAsString();
    dialog.getSlider(drumRpmFast).setValue(300.0, juce::sendNotificationSync);
    answer = false;
    asked.clear();
    dialog.savePreset();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(saved.loadFileAsString(), written);

    // Loading moves the sliders; a broken file says why.
    offered = saved;
    dialog.loadPreset();
    EXPECT_EQ(dialog.getSlider(drumRpmFast).getValue(), 500.0);
    ASSERT_TRUE(waitFor([this] { return facade.getDrumFastRpm() == 500.0; }, 1000));
    offered = home.folder().getChildFile("broken.les");
    ASSERT_TRUE(offered.replaceWithText("{ not json"));
    dialog.loadPreset();
    EXPECT_TRUE(shown[shown.size() - 1].endsWith("Failed to load preset from file: " + offered.getFullPathName()));
}

// The next start: the last preset arrives two seconds after the console is made, speeds
// included, with no message.
class RotaryLastPresetTest : public RotaryDialogTest
{
protected:
    void SetUp() override
    {
        LesliePreset preset;
        preset.set(hornRpmSlow, 55.0);
        preset.set(hornFilterBFrequency, 900.0);
        const auto file = home.folder().getChildFile("last.les");
        ASSERT_TRUE(preset.saveToFile(file));
        ASSERT_TRUE(LeslieSettings::setLastPresetPath(file));
        RotaryDialogTest::SetUp();
    }
};

TEST_F(RotaryLastPresetTest, TheLastPresetComesBackAfterAStart)
{
    ASSERT_TRUE(waitFor([this] { return std::abs(engineRpm(0) - 55.0) < 1e-9; }, ConsoleDialogs::lastPresetDelayMs + 3000));
    EXPECT_EQ(console->getState().getRotor().hornSlowRpm, 55.0);
    ASSERT_TRUE(facade.getRotaryVoicing().has_value());
    EXPECT_EQ(facade.getRotaryVoicing()->horn_filter_b.hz, 900.0);
}
