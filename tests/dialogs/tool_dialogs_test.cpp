// The amp and cabinet window (live) and the tuning and crosstalk window (Apply restarts the
// engine, which gets the console's whole state, and saves), from the menus of the console.
#include <gtest/gtest.h>

#include "SettingsManager.h"
#include "console_window.h"
#include "peer_mouse.h"
#include "dialogs/ConsoleDialogs.h"
#include "dialogs/ToolDialogs.h"
#include "whirl.h"

using namespace velmora_test;

namespace
{
class ToolDialogsTest : public ConsoleWindowTest
{
protected:
    // The console as a French player left it.
    juce::String consoleLanguage() const override { return "fr"; }
    ConsoleDialogs& dialogs() { return console->getDialogs(); }
};
} // namespace

TEST_F(ToolDialogsTest, TheAmpWindowActsAtOnceAndGreysOutWhileOff)
{
    ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::ampCabinet));
    auto* amp = ConsoleDialogs::contentOf<AmpSimComponent>(dialogs().getAmpWindow());
    ASSERT_NE(amp, nullptr);
    EXPECT_EQ(dynamic_cast<juce::DocumentWindow*>(dialogs().getAmpWindow())->getName(), "Ampli guitare et baffle");
    EXPECT_FALSE(amp->getSlider(AmpSimComponent::gain).isEnabled());
    EXPECT_FALSE(amp->getCabinetBox().isEnabled());

    amp->getSlider(AmpSimComponent::gain).setValue(7.3); // remembered while greyed out
    amp->getEnableToggle().setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(amp->getSlider(AmpSimComponent::gain).isEnabled());
    EXPECT_TRUE(facade.getAmpEnabled());
    EXPECT_FLOAT_EQ(facade.getAmpGain(), 7.3f);
    EXPECT_EQ(amp->getValueLabel(AmpSimComponent::gain).getText(), "7.3");
    amp->getCabinetBox().setSelectedId(5, juce::sendNotificationSync); // Hiwatt 4x12 Custom
    EXPECT_EQ(facade.getAmpCabinet(), 4);
    EXPECT_EQ(console->getState().getAmp().cabinet, 4);
    EXPECT_TRUE(saveSnapshot(*amp, "velmora_amp_dialog.png"));
    amp->getCloseButton().triggerClick();
    EXPECT_TRUE(waitFor([this] { return dialogs().getAmpWindow() == nullptr; }));
}

TEST_F(ToolDialogsTest, TuningApplyRestartsTheEngineWithTheWholeConsoleAndSaves)
{
    juce::StringArray shown;
    dialogs().seams.showMessage = [&](juce::MessageBoxIconType, const juce::String& title, const juce::String&) {
        shown.add(title);
    };
    // What the console holds beyond the defaults, which the new engine must play too.
    auto& state = console->getState();
    AmpSettings amp = state.getAmp();
    amp.enabled = true;
    amp.cabinet = 2;
    state.setAmp(amp, Origin::dialog);
    RotorSettings rotor = state.getRotor();
    rotor.hornSlowRpm = 61.0;
    state.setRotor(rotor, Origin::dialog);
    state.set(ControlId::upperDrawbar0, 2, Origin::mouse);

    ASSERT_TRUE(console->setLanguage("en"));
    ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::tuning));
    auto* tuning = ConsoleDialogs::contentOf<TuningCrosstalkComponent>(dialogs().getTuningWindow());
    ASSERT_NE(tuning, nullptr);
    EXPECT_EQ(tuning->getValueLabel(TuningCrosstalkComponent::compartment).getText(), "0.25 %");
    tuning->getSlider(TuningCrosstalkComponent::tuning).setValue(442.0, juce::sendNotificationSync);
    EXPECT_EQ(tuning->getValueLabel(TuningCrosstalkComponent::tuning).getText(), "442.0 Hz");
    EXPECT_EQ(tuning->getApplyButton().getButtonText(), "Apply (restart audio)*");
    EXPECT_EQ(facade.getTuning(), 440.0);
    EXPECT_TRUE(saveSnapshot(*tuning, "velmora_tuning_dialog.png"));

    const int generation = facade.getEngineGeneration();
    tuning->applyChanges();
    EXPECT_EQ(facade.getEngineGeneration(), generation + 1);
    ASSERT_TRUE(facade.isRunning());
    EXPECT_EQ(facade.getTuning(), 442.0);
    EXPECT_EQ(shown, juce::StringArray { "Applied" });
    EXPECT_FALSE(tuning->isDirty());
    const AppSettings saved = SettingsManager().loadSettings();
    EXPECT_EQ(saved.tuningHz, 442.0);
    EXPECT_DOUBLE_EQ(saved.compartmentCrosstalk, 0.0025118815); // untouched values stay exact

    double rpm[4] = {};
    whirl_get_speeds(velmora_engine_get_modules(facade.getEngineHandle())->whirl, rpm);
    EXPECT_EQ(rpm[0], 61.0);
    EXPECT_TRUE(facade.getAmpEnabled());
    EXPECT_EQ(facade.getAmpCabinet(), 2);
    // The drawbar reached the new engine's controller mapping (the setting 2 sent as 31).
    EXPECT_TRUE(waitFor([this] { return functionValue("upper.drawbar16") == 31; }));
}
