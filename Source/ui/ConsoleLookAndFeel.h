// The console's look for what the framework draws: message boxes, menus, combo boxes and text
// buttons in the dark, warm colours of the console, with icons of our own drawn inside the box.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ConsoleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ConsoleLookAndFeel();

    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;
    // A long bank name narrows before it is cut short.
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;

    // The icon of a message box, drawn into the square it is given.
    static void drawAlertIcon(juce::Graphics& g, juce::Rectangle<float> square, juce::MessageBoxIconType type);
    static constexpr int iconColumnWidth = 84;
};
