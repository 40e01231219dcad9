/*
 * Opens the console's dialogs and connects their save, cancel and close actions to the console
 * state, the audio facade and the settings file. Each window sits in its own slot, which gets a
 * function that builds the window and is handed a close action. The rotary parameters live here
 * and outlast their dialog; edits go out through two callbacks, and speed changes from elsewhere
 * come back through the state listener. The expression dialogs are modal, the others are not.
 */
#include "ConsoleDialogs.h"

#include "AdvancedSettingsDialog.h"
#include "SettingsManager.h"
#include "ExpressionDialogs.h"
#include "ToolDialogs.h"
#include "ToolWindow.h"
#include "VelmoraAudioEngine.h"

namespace
{
const juce::Colour DIALOG_BACKGROUND(0xff2b2b2b);
const juce::Colour TOOL_BACKGROUND(0xff2a2a2a);
}

ConsoleDialogs::ConsoleDialogs(ConsoleState& s, VelmoraAudioEngine& f, LanguageManager& l, SettingsManager& m)
    : state(s), facade(f), language(l), settings(m)
{
    // The speeds live in the console state (saved with it, sent by the engine binding); the
    // voicing goes to the facade, which keeps it for every new engine.
    rotaryParameters.takeRotorQuietly(state.getRotor());
    // The origin marks the change as the dialog's own, so consoleStateChanged does not feed it
    // back into the parameters it came from.
    rotaryParameters.onRotorChanged = [this](const RotorSettings& r) { state.setRotor(r, Origin::dialog); };
    rotaryParameters.onVoicingChanged = [this](const velmora_rotary_voicing_t& v) { facade.setRotaryVoicing(v); };
    state.addListener(this);
    const AppSettings saved = settings.loadSettings();
    // The file may hold anything, so both ends are brought into the 0 to 127 of a MIDI controller:
    // 200 becomes 127.
    expressionMin = juce::jlimit(0, 127, saved.expressionMin);
    expressionMax = juce::jlimit(0, 127, saved.expressionMax);

    // The delayed call can come after this object is gone; the weak reference is then null and
    // nothing happens.
    juce::WeakReference<ConsoleDialogs> self(this);
    juce::Timer::callAfterDelay(lastPresetDelayMs, [self] {
        if (self != nullptr)
            LeslieSettings::applyLastPresetAtStart(self->rotaryParameters, self->leslieSettingsFile);
    });
}

ConsoleDialogs::~ConsoleDialogs()
{
    // The windows go first, while the state, settings and parameters their contents refer to still
    // exist.
    leslieWindow.reset();
    ampWindow.reset();
    tuningWindow.reset();
    expressionRangeWindow.reset();
    expressionEqWindow.reset();
    state.removeListener(this);
}

void ConsoleDialogs::consoleStateChanged(const ConsoleState::Change& change)
{
    // A change can carry several settings as bits, so the rotor bit is tested alone. Taking the
    // values quietly keeps them from being sent to the state again.
    if ((change.settings & ConsoleState::rotorSetting) != 0 && change.origin != Origin::dialog)
        rotaryParameters.takeRotorQuietly(state.getRotor());
}

AdvancedSettingsDialog* ConsoleDialogs::getLeslieDialog() const
{
    // Null when no window is open, so callers have to check.
    auto* window = dynamic_cast<ToolWindow*>(leslieWindow.get());
    return window != nullptr ? window->getContent<AdvancedSettingsDialog>() : nullptr;
}

void ConsoleDialogs::showLeslieSettings()
{
    leslieWindow.show([this](std::function<void()> close) {
        auto dialog = std::make_unique<AdvancedSettingsDialog>(language);
        dialog->seams = seams;
        dialog->settingsFile = leslieSettingsFile;
        // The order matters: loading reads the parameters set here and also records the values
        // that Cancel returns to.
        dialog->setParameters(&rotaryParameters);
        dialog->loadFromParameters();
        auto* d = dialog.get();
        // The raw pointer stays good after the move below, since only ownership passes to the
        // window. close comes last because the dialog may go with its window.
        d->onSave = [d, close] {
            d->applyToParameters();
            close();
        };
        d->onCancel = [d, close] {
            d->restoreParameters();
            close();
        };
        d->onReset = [this, d] {
            rotaryParameters.resetToDefaults();
            d->loadFromParameters();
        };
        auto window = std::make_unique<ToolWindow>(language.getTextOr("leslie_dialog", "title", "Advanced Leslie Settings"),
                                                   DIALOG_BACKGROUND, std::move(dialog));
        // The window's own close button is a Cancel.
        window->onCloseRequested = d->onCancel;
        return window;
    });
}

void ConsoleDialogs::showAmpCabinet()
{
    // Nothing has to be saved or undone on closing, so the component and the window's button share
    // the same close action.
    ampWindow.show([this](std::function<void()> close) {
        auto amp = std::make_unique<AmpSimComponent>(state, language);
        amp->onClose = close;
        auto window = std::make_unique<ToolWindow>(language.getText("amp_sim_dialog", "title"), TOOL_BACKGROUND,
                                                   std::move(amp));
        window->onCloseRequested = close;
        return window;
    });
}

void ConsoleDialogs::showTuning()
{
    tuningWindow.show([this](std::function<void()> close) {
        auto tuning = std::make_unique<TuningCrosstalkComponent>(facade, settings, language, seams);
        tuning->onClose = close;
        auto window = std::make_unique<ToolWindow>(language.getTextOr("tuning_dialog", "title", "Tuning & Crosstalk"),
                                                   TOOL_BACKGROUND, std::move(tuning));
        window->onCloseRequested = close;
        return window;
    });
}

namespace
{
// Modal while open; closing ends the modal state first.
std::unique_ptr<ToolWindow> modalWindow(const juce::String& title, std::unique_ptr<juce::Component> content,
                                        std::function<void()> close)
{
    // The window stays owned by the returned pointer: enterModalState is not asked to delete it
    // when dismissed. It is made visible before it becomes modal and takes the keyboard focus.
    auto window = std::make_unique<ToolWindow>(title, DIALOG_BACKGROUND, std::move(content));
    auto* w = window.get();
    window->onCloseRequested = [w, close] {
        w->exitModalState(0);
        close();
    };
    window->setVisible(true);
    window->enterModalState(true);
    return window;
}
} // namespace

void ConsoleDialogs::showExpressionRange()
{
    expressionRangeWindow.show([this](std::function<void()> close) {
        auto dialog = std::make_unique<ExpressionRangeDialog>(language, expressionMin, expressionMax);
        auto* d = dialog.get();
        auto window = modalWindow(language.getTextOr("expression_range_dialog", "title", "Expression Pedal Range"),
                                  std::move(dialog), close);
        // Uses the window's wrapped action and not the bare close, so that Cancel and Save also
        // end the modal state.
        d->onCancel = window->onCloseRequested;
        d->onSave = [this, d, closeWindow = window->onCloseRequested] {
            // Loaded afresh, so only the two range fields change and settings saved by other
            // dialogs meanwhile are kept. If saving fails, the dialog stays open and the range in
            // use remains the old one.
            AppSettings saved = settings.loadSettings();
            saved.expressionMin = d->getMinimum();
            saved.expressionMax = d->getMaximum();
            if (!settings.saveSettings(saved))
            {
                seams.showMessage(juce::MessageBoxIconType::WarningIcon, language.getText("messages", "errorTitle"),
                                  language.getTextOr("expression_range_dialog", "saveFailed",
                                                     "The expression range could not be saved."));
                return;
            }
            // Set only after the file was written, so the range in memory and the saved one agree.
            // The next dialog opens with these values.
            expressionMin = saved.expressionMin;
            expressionMax = saved.expressionMax;
            closeWindow();
        };
        return window;
    });
}

void ConsoleDialogs::showExpressionToEQ()
{
    expressionEqWindow.show([this](std::function<void()> close) {
        // The link and the pedal maximum are read when the window is built, so a range saved
        // earlier is already taken into account.
        auto dialog = std::make_unique<ExpressionToEQDialog>(language, state.getExpressionLink(), expressionMax);
        auto* d = dialog.get();
        auto window = modalWindow(language.getTextOr("expression_eq_dialog", "windowTitle",
                                                     juce::String::fromUTF8("Expression \xe2\x86\x92 EQ Control")),
                                  std::move(dialog), close);
        d->onCancel = window->onCloseRequested;
        d->onSave = [this, d, closeWindow = window->onCloseRequested] {
            // The link goes into the console state and not into the settings file here, so unlike
            // the range above there is no failure to report.
            state.setExpressionLink(d->getLink(), Origin::dialog);
            closeWindow();
        };
        return window;
    });
}
