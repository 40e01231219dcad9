#include "ConsoleDialogs.h"

#include "AdvancedSettingsDialog.h"
#include "SettingsManager.h"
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
    rotaryParameters.onRotorChanged = [this](const RotorSettings& r) { state.setRotor(r, Origin::dialog); };
    rotaryParameters.onVoicingChanged = [this](const velmora_rotary_voicing_t& v) { facade.setRotaryVoicing(v); };
    state.addListener(this);

    juce::WeakReference<ConsoleDialogs> self(this);
    juce::Timer::callAfterDelay(lastPresetDelayMs, [self] {
        if (self != nullptr)
            LeslieSettings::applyLastPresetAtStart(self->rotaryParameters, self->leslieSettingsFile);
    });
}

ConsoleDialogs::~ConsoleDialogs()
{
    leslieWindow.reset();
    ampWindow.reset();
    tuningWindow.reset();
    state.removeListener(this);
}

void ConsoleDialogs::consoleStateChanged(const ConsoleState::Change& change)
{
    if ((change.settings & ConsoleState::rotorSetting) != 0 && change.origin != Origin::dialog)
        rotaryParameters.takeRotorQuietly(state.getRotor());
}

AdvancedSettingsDialog* ConsoleDialogs::getLeslieDialog() const
{
    auto* window = dynamic_cast<ToolWindow*>(leslieWindow.get());
    return window != nullptr ? window->getContent<AdvancedSettingsDialog>() : nullptr;
}

void ConsoleDialogs::showLeslieSettings()
{
    leslieWindow.show([this](std::function<void()> close) {
        auto dialog = std::make_unique<AdvancedSettingsDialog>(language);
        dialog->seams = seams;
        dialog->settingsFile = leslieSettingsFile;
        dialog->setParameters(&rotaryParameters);
        dialog->loadFromParameters();
        auto* d = dialog.get();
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
