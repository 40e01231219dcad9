// The amp and cabinet window (live: every move reaches the console's amp settings and so the
// engine) and the tuning and crosstalk window (values collected, applied at once with an
// engine restart, then saved). Message thread.
#pragma once

#include "i18n/Texts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "DialogSeams.h"
#include "SteppedSlider.h"
#include "console/ConsoleState.h"
#include "i18n/LanguageManager.h"

class SettingsManager;
class VelmoraAudioEngine;

// Holds references to the state and the language manager, so both must outlive it. The state's
// listener interface is inherited privately, because only this class hands itself over as a
// listener.
class AmpSimComponent : public juce::Component, private ConsoleState::Listener
{
public:
    static constexpr int width = 550, height = 400;
    // Indexes the sliders, captions and values as well as the local arrays in show(), commit() and
    // retranslate(), so their order must change together; knobCount stays last because it is the
    // count.
    enum Knob { gain, bass, mid, treble, volume, knobCount };

    AmpSimComponent(ConsoleState& state, LanguageManager& language);
    ~AmpSimComponent() override;

    juce::ToggleButton& getEnableToggle() { return enable; }
    juce::Slider& getSlider(Knob k) { return sliders[(size_t) k]; }
    juce::Label& getValueLabel(Knob k) { return values[(size_t) k]; }
    juce::ComboBox& getCabinetBox() { return cabinet; }
    juce::TextButton& getCloseButton() { return close; }
    // May be set after construction: the close button looks at it when clicked and does nothing
    // while it is empty.
    std::function<void()> onClose;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void consoleStateChanged(const ConsoleState::Change& change) override;
    void show(const AmpSettings& amp);
    void commit();
    void retranslate();

    ConsoleState& state;
    LanguageManager& language;
    juce::String heading;
    juce::ToggleButton enable;
    std::array<juce::Slider, knobCount> sliders;
    std::array<juce::Label, knobCount> captions, values;
    juce::Label cabinetCaption;
    juce::ComboBox cabinet;
    juce::TextButton close;
    // Declared last, so it is destroyed first and can't call retranslate() on labels and buttons
    // that are already gone.
    Texts::Follower languageFollower { [this] { retranslate(); } };
};

// The engine's values are read once, in the constructor, so a tuning changed elsewhere does not
// show in an open window.
class TuningCrosstalkComponent : public juce::Component
{
public:
    static constexpr int width = 520, height = 430;
    // The order is shared with the value, default and text arrays in the .cpp; tuning is in Hz,
    // the others are fractions.
    enum Value { tuning, compartment, transformer, terminalStrip, wiring, valueCount };

    TuningCrosstalkComponent(VelmoraAudioEngine& facade, SettingsManager& settings, LanguageManager& language,
                             DialogSeams& seams);

    juce::Slider& getSlider(Value v) { return sliders[(size_t) v]; }
    juce::Label& getValueLabel(Value v) { return values[(size_t) v]; }
    juce::TextButton& getApplyButton() { return apply; }
    juce::TextButton& getResetButton() { return reset; }
    bool isDirty() const { return dirty; }
    // Restarts the engine with the shown values and saves them when it runs again.
    void applyChanges();
    std::function<void()> onClose;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void updateLabel(Value v);
    juce::String text(const juce::String& id, const juce::String& english) const;
    void retranslate();

    VelmoraAudioEngine& facade;
    SettingsManager& settings;
    LanguageManager& language;
    DialogSeams& seams;
    juce::String heading, explanation;
    std::array<SteppedSlider, valueCount> sliders;
    std::array<juce::Label, valueCount> captions, values;
    juce::TextButton reset, apply, close;
    // True from the first slider change until applyChanges() has made its attempt.
    bool dirty = false;
    Texts::Follower languageFollower { [this] { retranslate(); } };
};
