// The expression range and expression-to-EQ dialogs: their validation as a table, the range
// saved to the settings file and shown in the other dialog's subtitle, the link into the
// console state, and a picture of each.
#include <gtest/gtest.h>

#include "SettingsManager.h"
#include "VelmoraAudioEngine.h"
#include "dialogs/ConsoleDialogs.h"
#include "dialogs/ExpressionDialogs.h"
#include "message_loop.h"
#include "peer_mouse.h"
#include "pinned_language.h"
#include "temporary_home.h"
#include "test_display.h"

using namespace velmora_test;

namespace
{
// Sets the sliders and toggles of the two expression dialogs and reads back their labels, buttons
// and saved results, with the texts pinned to French. Two tests build a dialog directly and check
// its validation row by row; the third opens, saves and cancels real windows through
// ConsoleDialogs. Slider changes are notified synchronously and can be checked at once, while
// button clicks are posted, so the message loop has to run before their outcome shows. The third
// test is one sequence: the range it saves first decides what its later steps expect.
struct ExpressionDialogsTest : ::testing::Test
{
    void SetUp() override { ignoreXErrors(); }
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home { "expression_home" };
    // The dialogs as a French player reads them.
    PinnedLanguage pinned { "fr" };
    // Refers to the manager that pinned hands out, so pinned has to be declared above it: members
    // are initialised in declaration order.
    LanguageManager& language = pinned.get();
};
} // namespace

TEST_F(ExpressionDialogsTest, TheRangeIsValidWhileMinimumIsAtMostMaximum)
{
    struct Case
    {
        int minimum, maximum;
        bool valid;
    };
    // Equal ends (60, 60) are valid; 1 over 0 is the smallest reversal and must already fail.
    for (const Case c : { Case { 100, 50, false }, Case { 60, 60, true }, Case { 0, 127, true }, Case { 1, 0, false } })
    {
        SCOPED_TRACE(juce::String(c.minimum) + ".." + juce::String(c.maximum));
        ExpressionRangeDialog dialog(language, 0, 127);
        dialog.getMinSlider().setValue(c.minimum, juce::sendNotificationSync);
        dialog.getMaxSlider().setValue(c.maximum, juce::sendNotificationSync);
        EXPECT_EQ(dialog.getErrorLabel().isVisible(), !c.valid);
        EXPECT_EQ(dialog.getSaveButton().isEnabled(), c.valid);
        // The value label follows the slider even while the range is invalid.
        EXPECT_EQ(dialog.getValueLabel(0).getText(), juce::String(c.minimum));
        if (!c.valid)
        {
            // The accented letter is written as its two UTF-8 bytes, hence fromUTF8:
            // juce::String's plain constructor expects ASCII.
            EXPECT_EQ(dialog.getErrorLabel().getText(), juce::String::fromUTF8("Erreur : Min doit \xc3\xaatre <= Max"));
            EXPECT_TRUE(saveSnapshot(dialog, "velmora_expression_range_dialog.png"));
        }
    }
}

TEST_F(ExpressionDialogsTest, TheEqLinkIsCheckedOnlyForTheBandsItControls)
{
    struct Case
    {
        const char* name;
        bool trebleOn, middleOn;
        float values[4]; // HIGH min, max, MID min, max
        bool trebleError, middleError;
    };
    // Each band is judged alone and only while its toggle is on: 9 over 1 on MID passes in the
    // second row and fails in the third. Equal ends, 2 and 2, count as in order.
    const Case cases[] = {
        { "high reversed while on", true, false, { 8, 2, 5, 5 }, true, false },
        { "mid reversed while off", true, false, { 2, 8, 9, 1 }, false, false },
        { "mid reversed while on", false, true, { 9, 1, 9, 1 }, false, true },
        { "both in order", true, true, { 2, 8, 2, 2 }, false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpressionToEQDialog dialog(language, ExpressionLink {}, 127);
        dialog.getToggle(true).setToggleState(c.trebleOn, juce::sendNotificationSync);
        dialog.getToggle(false).setToggleState(c.middleOn, juce::sendNotificationSync);
        // The index is cast to Band, so the values of a row must stand in that enum's order.
        for (int b = 0; b < 4; ++b)
            dialog.getSlider((ExpressionToEQDialog::Band) b).setValue(c.values[b], juce::sendNotificationSync);
        ASSERT_TRUE(runPosted()); // the toggles' click handlers
        EXPECT_EQ(dialog.getErrorLabel(true).isVisible(), c.trebleError);
        EXPECT_EQ(dialog.getErrorLabel(false).isVisible(), c.middleError);
        // One band in error is enough to block saving.
        EXPECT_EQ(dialog.getSaveButton().isEnabled(), !c.trebleError && !c.middleError);
    }
    // Both toggles are left alone here: the value labels follow the sliders without them.
    ExpressionToEQDialog dialog(language, ExpressionLink {}, 127);
    dialog.getSlider(ExpressionToEQDialog::highMax).setValue(7.5, juce::sendNotificationSync);
    dialog.getSlider(ExpressionToEQDialog::midMin).setValue(2.0, juce::sendNotificationSync);
    // The second line of the label is converted, not the slider value repeated: 2.0 on MID reads
    // -6.0 dB.
    EXPECT_EQ(dialog.getValueLabel(ExpressionToEQDialog::highMax).getText(), "7.5\n(7.5dB)");
    EXPECT_EQ(dialog.getValueLabel(ExpressionToEQDialog::midMin).getText(), "2.0\n(-6.0dB)");
    EXPECT_TRUE(saveSnapshot(dialog, "velmora_expression_eq_dialog.png"));
}

TEST_F(ExpressionDialogsTest, SavingTheRangeWritesTheSettingsAndTheLinkTheState)
{
    ConsoleState state;
    VelmoraAudioEngine facade; // no engine: the dialogs need none
    SettingsManager settings;
    // Declared last and so destroyed first, while the objects it was given still exist.
    ConsoleDialogs dialogs(state, facade, language, settings);

    dialogs.showExpressionRange();
    auto* range = ConsoleDialogs::contentOf<ExpressionRangeDialog>(dialogs.getExpressionRangeWindow());
    ASSERT_NE(range, nullptr);
    // Either the content or its window may be the modal component. Passing false also accepts one
    // that is not the foremost modal.
    EXPECT_TRUE(range->isCurrentlyModal(false) || dialogs.getExpressionRangeWindow()->isCurrentlyModal(false));
    range->getMinSlider().setValue(20, juce::sendNotificationSync);
    range->getMaxSlider().setValue(100, juce::sendNotificationSync);
    // triggerClick only posts the click, so the test waits for the window to go before reading the
    // file.
    range->getSaveButton().triggerClick();
    ASSERT_TRUE(waitFor([&] { return dialogs.getExpressionRangeWindow() == nullptr; }));
    EXPECT_EQ(settings.loadSettings().expressionMin, 20);
    EXPECT_EQ(settings.loadSettings().expressionMax, 100);

    dialogs.showExpressionToEQ();
    auto* eq = ConsoleDialogs::contentOf<ExpressionToEQDialog>(dialogs.getExpressionEqWindow());
    ASSERT_NE(eq, nullptr);
    // The saved minimum of 20 does not appear: the range shown starts at 0 and takes only its
    // upper end, 100, from the settings.
    EXPECT_TRUE(eq->getSubtitle().contains("(0-100)"));
    eq->getToggle(true).setToggleState(true, juce::sendNotificationSync);
    eq->getSlider(ExpressionToEQDialog::highMin).setValue(2.0, juce::sendNotificationSync);
    eq->getSlider(ExpressionToEQDialog::highMax).setValue(8.0, juce::sendNotificationSync);
    eq->getSaveButton().triggerClick();
    ASSERT_TRUE(waitFor([&] { return dialogs.getExpressionEqWindow() == nullptr; }));
    EXPECT_TRUE(state.getExpressionLink().trebleOn);
    EXPECT_EQ(state.getExpressionLink().trebleMax, 8.0f);

    // Cancel changes nothing.
    dialogs.showExpressionRange();
    // Fetched again because the first window, and the content in it, is gone.
    range = ConsoleDialogs::contentOf<ExpressionRangeDialog>(dialogs.getExpressionRangeWindow());
    ASSERT_NE(range, nullptr);
    range->getMinSlider().setValue(5, juce::sendNotificationSync);
    range->getCancelButton().triggerClick();
    ASSERT_TRUE(waitFor([&] { return dialogs.getExpressionRangeWindow() == nullptr; }));
    // Still the 20 saved above, not the 5 set before Cancel.
    EXPECT_EQ(dialogs.getExpressionMin(), 20);
}
