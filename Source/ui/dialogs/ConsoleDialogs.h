// The console's settings dialogs and what they edit beyond the controls: the advanced rotary
// dialog with the thirty rotary parameters (and the last preset, applied again two seconds
// after start), the amp and cabinet window, the tuning and crosstalk window, and the two
// expression dialogs. One window of each at a time, closed through its slot. The console
// owns it; message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "DialogSeams.h"
#include "WindowSlot.h"
#include "console/ConsoleState.h"
#include "i18n/LanguageManager.h"
#include "persistence/RotaryParameters.h"

class AdvancedSettingsDialog;
class SettingsManager;
class VelmoraAudioEngine;

class ConsoleDialogs : private ConsoleState::Listener
{
public:
    static constexpr int lastPresetDelayMs = 2000;

    ConsoleDialogs(ConsoleState& state, VelmoraAudioEngine& facade, LanguageManager& language,
                   SettingsManager& settings);
    ~ConsoleDialogs() override;

    void showLeslieSettings();
    void showAmpCabinet();
    void showTuning();
    void showExpressionRange();
    void showExpressionToEQ();

    RotaryParameters& getRotaryParameters() { return rotaryParameters; }
    AdvancedSettingsDialog* getLeslieDialog() const;
    juce::Component* getLeslieWindow() const { return leslieWindow.get(); }
    juce::Component* getAmpWindow() const { return ampWindow.get(); }
    juce::Component* getTuningWindow() const { return tuningWindow.get(); }
    juce::Component* getExpressionRangeWindow() const { return expressionRangeWindow.get(); }
    juce::Component* getExpressionEqWindow() const { return expressionEqWindow.get(); }
    // The expression pedal's range, as the settings file keeps it.
    int getExpressionMin() const { return expressionMin; }
    int getExpressionMax() const { return expressionMax; }
    template <typename Content>
    static Content* contentOf(juce::Component* window);

    // What the dialogs ask of the user; tests answer.
    DialogSeams seams;
    juce::File leslieSettingsFile = LeslieSettings::defaultFile();

private:
    void consoleStateChanged(const ConsoleState::Change& change) override;

    ConsoleState& state;
    VelmoraAudioEngine& facade;
    LanguageManager& language;
    SettingsManager& settings;
    RotaryParameters rotaryParameters;
    WindowSlot leslieWindow, ampWindow, tuningWindow, expressionRangeWindow, expressionEqWindow;
    int expressionMin = 0, expressionMax = 127;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ConsoleDialogs)
};

#include "ToolWindow.h"

template <typename Content>
Content* ConsoleDialogs::contentOf(juce::Component* window)
{
    auto* tool = dynamic_cast<ToolWindow*>(window);
    return tool != nullptr ? tool->getContent<Content>() : nullptr;
}
