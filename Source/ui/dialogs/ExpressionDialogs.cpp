/*
 * Implements two forms for an expression pedal: one asks for a minimum and maximum within 0 to
 * 127, the other lets the pedal drive the treble and middle EQ bands between chosen positions.
 * Each constructor loads the given values into its controls silently, then validates once and sets
 * its size. After that, moving a slider or switching a band runs validate(), which refreshes the
 * readouts, shows or hides the errors and enables Save only for valid values. Nothing is stored or
 * applied here: Save and Cancel only call onSave and onCancel, and the result is read back through
 * getMinimum() and getMaximum(), or getLink().
 */
#include "ExpressionDialogs.h"

#include <functional>

namespace
{
const juce::Colour TOP(0xff2a2a2a), BOTTOM(0xff1a1a1a), LINE(0xff404040);
const juce::Colour SAVE(0xff4caf50), CANCEL(0xff757575), ERROR_RED(0xffff0000);

void paintBackground(juce::Graphics& g, juce::Rectangle<int> area, float outline)
{
    // The gradient runs from y = 0 to the area's height, so it fits only an area that starts at
    // the origin, such as the local bounds both dialogs pass.
    g.setGradientFill(juce::ColourGradient(TOP, 0.0f, 0.0f, BOTTOM, 0.0f, (float) area.getHeight(), false));
    g.fillRect(area);
    g.setColour(LINE);
    g.drawRect(area.toFloat(), outline);
}

void styleButton(juce::TextButton& b, const juce::String& text, juce::Colour colour)
{
    b.setButtonText(text);
    b.setColour(juce::TextButton::buttonColourId, colour);
    b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
}

// Save runs only when the dialog's values are valid; Cancel always answers.
template <typename Dialog>
void addSaveAndCancel(Dialog& dialog, juce::TextButton& save, juce::TextButton& cancel, const juce::String& saveText,
                      const juce::String& cancelText, std::function<bool()> isValid)
{
    styleButton(save, saveText, SAVE);
    styleButton(cancel, cancelText, CANCEL);
    // The handlers hold the dialog by reference, so the buttons must be its own members and go
    // when it goes.
    save.onClick = [&dialog, isValid] {
        // Validity is asked again at the click, although Save is already disabled for bad values.
        // onSave is tested only now because it can be set after construction, and it runs last, so
        // that the owner may close the dialog from it.
        if (isValid() && dialog.onSave)
            dialog.onSave();
    };
    // No check of the values: a dialog with an invalid range can still be left.
    cancel.onClick = [&dialog] {
        if (dialog.onCancel)
            dialog.onCancel();
    };
    dialog.addAndMakeVisible(save);
    dialog.addAndMakeVisible(cancel);
}

void styleError(juce::Label& l, const juce::String& text, float height)
{
    l.setText(text, juce::dontSendNotification);
    l.setColour(juce::Label::textColourId, ERROR_RED);
    l.setFont(juce::Font(height, juce::Font::bold));
    l.setJustificationType(juce::Justification::centred);
    // Hidden from the start, and the dialogs add it with addChildComponent(), which does not show
    // it as addAndMakeVisible() would. Only validate() makes it visible.
    l.setVisible(false);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Expression range

ExpressionRangeDialog::ExpressionRangeDialog(LanguageManager& language, int minimum, int maximum)
{
    // Looks up a text and falls back to the English one. It is used only while constructing, so an
    // open dialog keeps the language it was opened in.
    const auto text = [&language](const char* id, const char* english) {
        return language.getTextOr("expression_range_dialog", id, juce::String::fromUTF8(english));
    };
    title = text("title", "Expression Pedal Range");
    subtitle = text("subtitle", "Map MIDI CC11 input (0-127) to custom range:");
    const std::pair<juce::Slider*, juce::uint32> sliderColours[] = { { &minSlider, 0xff90ee90 }, { &maxSlider, 0xfff08080 } };
    for (auto [slider, thumb] : sliderColours)
    {
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        // Whole steps over the MIDI controller range. This must precede setValue() below, because
        // a slider clamps a value to the range it has at that moment.
        slider->setRange(0, 127, 1);
        slider->setColour(juce::Slider::trackColourId, juce::Colour(0xff555555));
        slider->setColour(juce::Slider::thumbColourId, juce::Colour(thumb));
        slider->onValueChange = [this] { validate(); };
        addAndMakeVisible(*slider);
    }
    // Values from outside are clamped first: 200 becomes 127 and -5 becomes 0. They are set
    // silently, so validate() does not run while only one of the two is in place.
    minSlider.setValue(juce::jlimit(0, 127, minimum), juce::dontSendNotification);
    maxSlider.setValue(juce::jlimit(0, 127, maximum), juce::dontSendNotification);
    for (auto [label, caption] : { std::pair<juce::Label*, juce::String> { &minCaption, text("minimum", "Minimum:") },
                                   std::pair<juce::Label*, juce::String> { &maxCaption, text("maximum", "Maximum:") } })
    {
        label->setText(caption, juce::dontSendNotification);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(*label);
    }
    for (auto* label : { &minValue, &maxValue })
    {
        label->setColour(juce::Label::textColourId, juce::Colour(0xffffe082));
        label->setFont(juce::Font(14.0f, juce::Font::bold));
        label->setJustificationType(juce::Justification::centred);
        addAndMakeVisible(*label);
    }
    styleError(errorLabel, text("error", "Error: Min must be <= Max"), 12.0f);
    addChildComponent(errorLabel);
    // The check is validate() itself, so a click on Save also brings the readouts and the error up
    // to date before it decides.
    addSaveAndCancel(*this, saveButton, cancelButton, text("save", "Save"), text("cancel", "Cancel"),
                     [this] { return validate(); });
    // Fills the two value labels, which are empty until now, and settles the error and Save for
    // the values passed in. A bad pair therefore opens with Save disabled.
    validate();
    // Setting the size triggers resized(), which places the children.
    setSize(width, height);
}

bool ExpressionRangeDialog::validate()
{
    minValue.setText(juce::String(getMinimum()), juce::dontSendNotification);
    maxValue.setText(juce::String(getMaximum()), juce::dontSendNotification);
    const bool valid = isValid();
    errorLabel.setVisible(!valid);
    saveButton.setEnabled(valid);
    // Only the Save handler uses the result; the slider callbacks ignore it.
    return valid;
}

void ExpressionRangeDialog::paint(juce::Graphics& g)
{
    paintBackground(g, getLocalBounds(), 2.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(18.0f, juce::Font::bold));
    g.drawText(title, 0, 10, getWidth(), 30, juce::Justification::centred);
    g.setColour(LINE);
    g.fillRect(20, 45, getWidth() - 40, 1);
    g.setColour(juce::Colour(0xffcccccc));
    g.setFont(juce::Font(11.0f));
    g.drawText(subtitle, 20, 50, getWidth() - 40, 20, juce::Justification::centredLeft);
}

void ExpressionRangeDialog::resized()
{
    auto area = getLocalBounds().reduced(20);
    // The area already starts 20 down, so 55 more puts the first row at y = 75, just under the
    // subtitle that paint() draws from 50 to 70.
    area.removeFromTop(75 - 20);
    for (auto [caption, slider, value] : { std::tuple { &minCaption, &minSlider, &minValue },
                                           std::tuple { &maxCaption, &maxSlider, &maxValue } })
    {
        // Each row takes 40 and a gap of 10: the rows start at 75 and 125, and the error label
        // follows at 180.
        auto row = area.removeFromTop(40);
        caption->setBounds(row.removeFromLeft(80));
        row.removeFromLeft(10);
        // The value is cut from the right before the slider gets the rest, so only the slider
        // grows or shrinks with the width.
        value->setBounds(row.removeFromRight(50));
        slider->setBounds(row);
        area.removeFromTop(10);
    }
    area.removeFromTop(5);
    errorLabel.setBounds(area.removeFromTop(20));
    // Taken from the bottom, so the buttons keep their distance from the lower edge whatever the
    // height.
    auto buttons = area.removeFromBottom(30);
    cancelButton.setBounds(buttons.removeFromLeft(100));
    saveButton.setBounds(buttons.removeFromRight(100));
}

// ---------------------------------------------------------------------------------------------
// Expression to EQ

ExpressionToEQDialog::ExpressionToEQDialog(LanguageManager& language, const ExpressionLink& link, int expressionMax)
{
    const auto text = [&language](const char* id, const char* english) {
        return language.getTextOr("expression_eq_dialog", id, juce::String::fromUTF8(english));
    };
    // The arrow is written as UTF-8 bytes, which is why the lambda decodes its fallback with
    // fromUTF8().
    title = text("title", "Expression \xe2\x86\x92 EQ Control");
    // The placeholder is filled after the lookup, so a translation may put {max} where its grammar
    // wants it. With a maximum of 127 the English text reads "(0-127)".
    subtitle = text("subtitle", "Map expression pedal (0-{max}) to EQ bands (0.0-10.0)").replace("{max}", juce::String(expressionMax));
    const juce::Colour textColour(0xffe0e0e0);
    for (auto [toggle, caption, on] : { std::tuple { &trebleToggle, text("high", "Control High Band"), link.trebleOn },
                                        std::tuple { &middleToggle, text("mid", "Control Mid Band"), link.middleOn } })
    {
        toggle->setButtonText(caption);
        toggle->setColour(juce::ToggleButton::textColourId, textColour);
        toggle->setToggleState(on, juce::dontSendNotification);
        toggle->onClick = [this] { validate(); };
        addAndMakeVisible(*toggle);
    }
    // The three arrays here, and sliders, captions and values, share one index: high minimum, high
    // maximum, middle minimum, middle maximum. The order must match highMin to midMax, which
    // getLink() and resized() use.
    const char* const ids[bandCount][2] = {
        { "highMin", "HIGH Min:" }, { "highMax", "HIGH Max:" }, { "midMin", "MID Min:" }, { "midMax", "MID Max:" }
    };
    const juce::uint32 tracks[bandCount] = { 0xffffa500, 0xffff6347, 0xff00ff00, 0xff32cd32 };
    const float initial[bandCount] = { link.trebleMin, link.trebleMax, link.middleMin, link.middleMax };
    for (int b = 0; b < bandCount; ++b)
    {
        auto& slider = sliders[(size_t) b];
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange(0.0, 10.0, 0.1);
        slider.setColour(juce::Slider::trackColourId, juce::Colour(tracks[b]));
        // A position outside the scale is clamped, so 12.5 loads as 10.0. As in the range dialog,
        // the range is set first and the value silently.
        slider.setValue(juce::jlimit(0.0f, 10.0f, initial[b]), juce::dontSendNotification);
        slider.onValueChange = [this] { validate(); };
        captions[(size_t) b].setText(text(ids[b][0], ids[b][1]), juce::dontSendNotification);
        captions[(size_t) b].setColour(juce::Label::textColourId, textColour);
        values[(size_t) b].setColour(juce::Label::textColourId, textColour);
        values[(size_t) b].setJustificationType(juce::Justification::centred);
        for (juce::Component* c : { (juce::Component*) &slider, (juce::Component*) &captions[(size_t) b],
                                    (juce::Component*) &values[(size_t) b] })
            addAndMakeVisible(*c);
    }
    styleError(trebleError, text("error", "Min must be \xe2\x89\xa4 Max"), 12.0f);
    styleError(middleError, text("error", "Min must be \xe2\x89\xa4 Max"), 12.0f);
    addChildComponent(trebleError);
    addChildComponent(middleError);
    // Here validate() returns nothing, so the verdict comes from isValid() after the display is
    // refreshed.
    addSaveAndCancel(*this, saveButton, cancelButton, text("save", "Save"), text("cancel", "Cancel"), [this] {
        validate();
        return isValid();
    });
    validate();
    setSize(width, height);
}

ExpressionLink ExpressionToEQDialog::getLink() const
{
    // Built afresh from the controls at each call; the dialog keeps no second copy. The positions
    // of a band that is switched off are returned too, so its range is not lost.
    ExpressionLink link;
    link.trebleOn = trebleToggle.getToggleState();
    link.middleOn = middleToggle.getToggleState();
    link.trebleMin = (float) sliders[highMin].getValue();
    link.trebleMax = (float) sliders[highMax].getValue();
    link.middleMin = (float) sliders[midMin].getValue();
    link.middleMax = (float) sliders[midMax].getValue();
    return link;
}

bool ExpressionToEQDialog::isValid() const
{
    const ExpressionLink l = getLink();
    // Only a band that is switched on can be wrong, and equal ends are allowed. Treble from 6.0 to
    // 4.0 is invalid while its toggle is on; switching it off makes the dialog valid with the
    // sliders unmoved.
    return !(l.trebleOn && l.trebleMin > l.trebleMax) && !(l.middleOn && l.middleMin > l.middleMax);
}

void ExpressionToEQDialog::validate()
{
    for (int b = 0; b < bandCount; ++b)
    {
        const double v = sliders[(size_t) b].getValue();
        // Position 5.0 is 0 dB. A step of one is worth 3 dB in the high band and 2 dB in the
        // middle one, so 10.0 shows 15.0 or 10.0 dB and 0.0 shows -15.0 or -10.0. The test on b
        // relies on both high sliders coming before midMin.
        const double gainDb = (v - 5.0) * (b < midMin ? 3.0 : 2.0);
        values[(size_t) b].setText(juce::String(v, 1) + "\n(" + juce::String(gainDb, 1) + "dB)", juce::dontSendNotification);
    }
    const ExpressionLink l = getLink();
    // The same conditions as in isValid(), taken apart so that each band shows its own error;
    // change both together.
    trebleError.setVisible(l.trebleOn && l.trebleMin > l.trebleMax);
    middleError.setVisible(l.middleOn && l.middleMin > l.middleMax);
    saveButton.setEnabled(isValid());
}

void ExpressionToEQDialog::paint(juce::Graphics& g)
{
    paintBackground(g, getLocalBounds(), 1.0f);
    g.setColour(juce::Colour(0xffe0e0e0));
    g.setFont(juce::Font(16.0f));
    g.drawText(title, 20, 10, getWidth() - 40, 30, juce::Justification::centred);
    g.setColour(juce::Colour(0xffa0a0a0));
    g.setFont(juce::Font(10.0f));
    g.drawText(subtitle, 20, 40, getWidth() - 40, 20, juce::Justification::centred);
    g.setColour(LINE);
    // Divides the bands: the first band's error label ends at 177 and the second band starts at
    // 185.
    g.drawHorizontalLine(180, 20.0f, (float) getWidth() - 20.0f);
    g.drawHorizontalLine(290, 20.0f, (float) getWidth() - 20.0f);
}

void ExpressionToEQDialog::resized()
{
    // Places one band from its top edge. It takes first as the band's minimum and first + 1 as its
    // maximum, so the two must be neighbours in the index order.
    const auto layBand = [this](int top, juce::ToggleButton& toggle, int first, juce::Label& error) {
        toggle.setBounds(20, top, getWidth() - 40, 24);
        for (int i = 0; i < 2; ++i)
        {
            // For the first band, with its top at 65, the two rows start at 93 and 127.
            const int y = top + 28 + i * 34;
            captions[(size_t) (first + i)].setBounds(20, y, 90, 30);
            // Taller than the slider, since validate() writes two lines into it. At 34 pixels, the
            // distance between rows, the two labels meet without overlapping.
            values[(size_t) (first + i)].setBounds(getWidth() - 100, y - 2, 80, 34);
            // Runs from 5 pixels after the caption to 10 before the value: 115 + (width - 225) =
            // width - 110.
            sliders[(size_t) (first + i)].setBounds(115, y, getWidth() - 225, 30);
        }
        error.setBounds(20, top + 96, getWidth() - 40, 16);
    };
    layBand(65, trebleToggle, highMin, trebleError);
    layBand(185, middleToggle, midMin, middleError);
    cancelButton.setBounds(20, getHeight() - 50, 100, 30);
    saveButton.setBounds(getWidth() - 120, getHeight() - 50, 100, 30);
}
