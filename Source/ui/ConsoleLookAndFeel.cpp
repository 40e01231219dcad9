/*
 * Sets the console's colours once in the constructor and takes over two jobs from the framework.
 * For a message box, drawAlertBox paints the frame, has drawAlertIcon paint the icon in a fixed
 * square and then draws the text beside it. For a combo box, the framework's own placement is kept
 * and only the label's squeeze limit is changed.
 */
#include "ConsoleLookAndFeel.h"

namespace
{
const juce::Colour DIALOG(0xff2b2b2b), WIDGET(0xff404040), OUTLINE(0xff606060), CREAM(0xfff0e6d2),
    ACCENT(0xff00aaff), AMBER(0xffff8000), WOOD(0xff8b5a2b);
} // namespace

ConsoleLookAndFeel::ConsoleLookAndFeel()
{
    // The scheme goes first: setting it resets the look's colour table, which would undo the
    // single colours below.
    setColourScheme({ DIALOG, DIALOG.darker(0.2f), DIALOG, OUTLINE, CREAM, WIDGET, juce::Colours::white, ACCENT, CREAM });
    setColour(juce::AlertWindow::backgroundColourId, DIALOG);
    setColour(juce::AlertWindow::outlineColourId, WOOD);
    setColour(juce::AlertWindow::textColourId, CREAM);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, WOOD);
    setColour(juce::ComboBox::backgroundColourId, WIDGET);
    setColour(juce::TextButton::buttonColourId, WIDGET);
}

void ConsoleLookAndFeel::drawAlertIcon(juce::Graphics& g, juce::Rectangle<float> square, juce::MessageBoxIconType type)
{
    const auto centre = square.getCentre();
    juce::Path shape;
    juce::Colour top, bottom;
    juce::String mark;
    if (type == juce::MessageBoxIconType::WarningIcon)
    {
        // For the square at 18, 24 with side 50 the tip is at 43, 24 and the base runs along y =
        // 74 from x = 68 to 18.
        shape.addTriangle(centre.x, square.getY(), square.getRight(), square.getBottom(), square.getX(), square.getBottom());
        shape = shape.createPathWithRoundedCorners(square.getWidth() * 0.08f);
        top = AMBER.brighter(0.3f);
        bottom = AMBER.darker(0.5f);
        mark = "!";
    }
    else
    {
        shape.addEllipse(square);
        top = ACCENT.brighter(0.3f);
        bottom = ACCENT.darker(0.6f);
        mark = type == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
    }
    // A soft shadow below, the body lit from above, a thin highlight on its upper edge.
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.fillPath(shape, juce::AffineTransform::translation(1.5f, 2.5f));
    g.setGradientFill(juce::ColourGradient(top, centre.x, square.getY(), bottom, centre.x, square.getBottom(), false));
    g.fillPath(shape);
    g.setColour(juce::Colours::white.withAlpha(0.35f));
    g.strokePath(shape, juce::PathStrokeType(1.0f));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(square.getHeight() * 0.55f, juce::Font::bold));
    // A triangle is widest at its foot, so the mark is centred in the lower three quarters: for
    // the 50-pixel square its centre drops from y = 49 to 55.25.
    const auto markArea = type == juce::MessageBoxIconType::WarningIcon ? square.withTrimmedTop(square.getHeight() * 0.25f)
                                                                        : square;
    g.drawText(mark, markArea, juce::Justification::centred, false);
}

void ConsoleLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                      juce::TextLayout& textLayout)
{
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds, 5.0f);
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(bounds.reduced(1.0f), 5.0f, 2.0f);

    int textLeft = 16;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // Wholly inside the box, in a column of its own left of the title and the text.
        drawAlertIcon(g, { 18.0f, 24.0f, 50.0f, 50.0f }, alert.getAlertType());
        textLeft = iconColumnWidth;
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // With an icon, a box 400 wide leaves 400 - 84 - 16 = 300 pixels for text, without one 368.
    // The rectangle starts at 24 and loses 34 in height, so it ends 10 pixels above the room kept
    // for the buttons.
    const juce::Rectangle<int> textBounds(textLeft, 24, alert.getWidth() - textLeft - 16,
                                          alert.getHeight() - getAlertWindowButtonHeight() - 34);
    textLayout.draw(g, textBounds.toFloat());
}

void ConsoleLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    LookAndFeel_V4::positionComboBoxText(box, label);
    // Set after the base call, which places the label; text may shrink to 60 percent of its width.
    label.setMinimumHorizontalScale(0.6f);
}
