// The expression control's two dialogs: the range the pedal is mapped to (kept in the
// settings file) and the link from the expression value to the treble and middle EQ bands.
// Each says why Save is refused while its values do not make sense. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

#include "console/ConsoleState.h"
#include "i18n/LanguageManager.h"

// The two sliders hold the values themselves: each getter reads its slider when called, so onSave
// sees what they stand at then.
class ExpressionRangeDialog : public juce::Component
{
public:
    static constexpr int width = 400, height = 280;

    ExpressionRangeDialog(LanguageManager& language, int minimum, int maximum);

    std::function<void()> onSave, onCancel;
    int getMinimum() const { return (int) minSlider.getValue(); }
    int getMaximum() const { return (int) maxSlider.getValue(); }
    // Equal ends are allowed: 40 and 40 is valid, 41 and 40 is not.
    bool isValid() const { return getMinimum() <= getMaximum(); }

    juce::Slider& getMinSlider() { return minSlider; }
    juce::Slider& getMaxSlider() { return maxSlider; }
    juce::Label& getErrorLabel() { return errorLabel; }
    // 0 gives the minimum's label, any other number the maximum's.
    juce::Label& getValueLabel(int which) { return which == 0 ? minValue : maxValue; }
    juce::TextButton& getSaveButton() { return saveButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    bool validate();

    juce::String title, subtitle;
    juce::Slider minSlider, maxSlider;
    juce::Label minCaption, maxCaption, minValue, maxValue, errorLabel;
    juce::TextButton saveButton, cancelButton;
};

// Treble and middle each have a toggle, an error label and a pair of sliders. The sliders and
// their labels sit in arrays indexed by Band, the toggles and errors are picked by a bool: true
// for treble, false for middle.
class ExpressionToEQDialog : public juce::Component
{
public:
    static constexpr int width = 500, height = 380;
    // The order fixes the array positions: highMin is 0 and midMax is 3. bandCount (4) sizes the
    // arrays, so it must stay last, and it is not a band to pass to the getters.
    enum Band { highMin, highMax, midMin, midMax, bandCount };

    ExpressionToEQDialog(LanguageManager& language, const ExpressionLink& link, int expressionMax);

    std::function<void()> onSave, onCancel;
    ExpressionLink getLink() const;
    bool isValid() const;

    juce::ToggleButton& getToggle(bool treble) { return treble ? trebleToggle : middleToggle; }
    // The index is not checked: midMin reads sliders[2], while bandCount would read past the end.
    juce::Slider& getSlider(Band b) { return sliders[(size_t) b]; }
    juce::Label& getValueLabel(Band b) { return values[(size_t) b]; }
    juce::Label& getErrorLabel(bool treble) { return treble ? trebleError : middleError; }
    juce::TextButton& getSaveButton() { return saveButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    const juce::String& getSubtitle() const { return subtitle; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void validate();

    juce::String title, subtitle;
    juce::ToggleButton trebleToggle, middleToggle;
    // Captions and values use the same Band index as the sliders, so one index reaches a band's
    // whole row.
    std::array<juce::Slider, bandCount> sliders;
    std::array<juce::Label, bandCount> captions, values;
    juce::Label trebleError, middleError;
    juce::TextButton saveButton, cancelButton;
};
