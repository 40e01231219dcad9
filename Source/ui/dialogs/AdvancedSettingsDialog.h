// The advanced rotary speaker dialog: the thirty parameters in six groups, one slider each.
// Speeds, time constants, filters and levels reach the engine while the slider moves (at most
// once per parameter every 250 ms, the last value always); the radii, combs and microphone
// widths are built into the next engine, and the dialog says so beside them. Save keeps what
// is shown, Cancel puts back what was there when the dialog opened. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

#include "DialogSeams.h"
#include "i18n/LanguageManager.h"
#include "persistence/RotaryParameters.h"

// Delivers a value at once, or, within the interval after the last delivery, the latest one
// when the interval is over.
class ThrottledParameterUpdater : private juce::Timer
{
public:
    ThrottledParameterUpdater(std::function<void(float)> deliver, int intervalMs)
        : callback(std::move(deliver)), interval(intervalMs)
    {
    }
    ~ThrottledParameterUpdater() override { stopTimer(); }

    void update(float value);
    void flush();

private:
    void timerCallback() override;
    void deliver(float value);

    std::function<void(float)> callback;
    int interval;
    juce::uint32 lastDelivery = 0;
    bool hasDelivered = false, isPending = false;
    float pendingValue = 0.0f;
};

class AdvancedSettingsDialog : public juce::Component, private juce::Slider::Listener
{
public:
    static constexpr int width = 1200, height = 840;
    static constexpr int throttleMs = 250;

    explicit AdvancedSettingsDialog(LanguageManager& language);
    ~AdvancedSettingsDialog() override;

    // The parameters it edits; set by its launcher before loadFromParameters.
    void setParameters(RotaryParameters* parameters);
    // The sliders show the parameters, silently; what Cancel goes back to.
    void loadFromParameters();
    // Everything shown into the parameters (waiting live values first).
    void applyToParameters();
    // The sliders at the defaults, silently; nothing reaches the parameters before Save.
    void resetControls();
    // Cancel: the parameters as they were when loadFromParameters ran.
    void restoreParameters();
    void savePreset();
    void loadPreset();

    std::function<void()> onSave, onReset, onCancel;
    DialogSeams seams;
    // Where the last preset's path is remembered.
    juce::File settingsFile = LeslieSettings::defaultFile();

    juce::Slider& getSlider(Rotary::Parameter p) { return *sliders[(size_t) p]; }
    juce::Label& getCaption(Rotary::Parameter p) { return *captions[(size_t) p]; }
    juce::TextButton& getButton(int index) { return *buttons[(size_t) index]; }
    enum ButtonIndex { saveButton, resetButton, cancelButton, savePresetButton, loadPresetButton };

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void sliderValueChanged(juce::Slider* slider) override;
    juce::String text(const juce::String& id, const juce::String& english) const;
    LesliePreset presetFromControls() const;
    void writePreset(const juce::File& file);

    LanguageManager& language;
    RotaryParameters* parameters = nullptr;
    Rotary::Values opened = Rotary::defaults();
    std::array<std::unique_ptr<juce::Slider>, Rotary::count> sliders;
    std::array<std::unique_ptr<juce::Label>, Rotary::count> captions;
    // One per parameter that a running engine takes; none for those waiting for a restart.
    std::array<std::unique_ptr<ThrottledParameterUpdater>, Rotary::count> updaters;
    std::array<std::unique_ptr<juce::GroupComponent>, 6> groups;
    std::array<std::unique_ptr<juce::TextButton>, 5> buttons;
    juce::Label restartNote;
    juce::String heading;
    // The sliders' restart notes; while the dialog is open only, since a tooltip window polls.
    juce::TooltipWindow tooltips { this, 700 };

    JUCE_DECLARE_WEAK_REFERENCEABLE(AdvancedSettingsDialog)
};
