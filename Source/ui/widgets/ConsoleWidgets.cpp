/*
 * Paints the console's controls and turns mouse input on them into values. The drawbar and both
 * knobs share one scheme: the slider's value becomes a proportion from 0 to 1 that moves or turns
 * a picture, and simple shapes built from the same proportion stand in when the picture is null.
 * Tabs and the rotary switch are drawn from shapes alone. Unless a picture is set first, the
 * cabinet's is made late, by a callback posted from the first paint or by the first request for
 * its bounds, and is then kept at screen scale.
 */
#include "ConsoleWidgets.h"

namespace
{
const juce::Colour DRAWBAR_WELL(0xff404040);
const juce::Colour DRAWBAR_BROWN(0xff8b4513);
const juce::Colour DRAWBAR_RAIL(0xffc0c0c0);
const juce::Colour KNOB_FILL(0xffffa500);
const juce::Colour KNOB_THUMB(0xffc0c0c0);
const juce::Colour SELECTOR_DISC(0xff555555);
const juce::Colour SELECTOR_OUTLINE(0xff808080);
const juce::Colour TAB_ON(0xffd3d3d3);
const juce::Colour SWITCH_FRAME(0xff555555);
const juce::Colour SWITCH_SELECTED(0xff90ee90);
} // namespace

// ---------------------------------------------------------------------------------------

DrawbarComponent::DrawbarComponent(const juce::String& footageText, bool pedal)
    : IgnoresPopupClicks<juce::Slider>(juce::Slider::LinearVertical, juce::Slider::NoTextBox), footage(footageText), isPedal(pedal)
{
    setTextBoxIsEditable(false);
    setRange(0.0, 8.0, 1.0);
    setValue(0.0, juce::dontSendNotification);
    // The cached pictures belong to the message thread, so drawbars have to be constructed there.
    setPicture(ConsoleArtwork::drawbar(colourFor(footage, isPedal)));
}

// Footages are compared as exact text, so an unlisted spelling ends up white. The order of the
// tests matters: 16' and 5 1/3' are brown on manuals and pedal alike, while 1 1/3' is brown only
// on a manual because the pedal test comes before it.
ConsoleArtwork::DrawbarColour DrawbarComponent::colourFor(const juce::String& footage, bool isPedal)
{
    using C = ConsoleArtwork::DrawbarColour;
    if (footage == "16'" || footage == "5 1/3'")
        return C::brown;
    if (isPedal)
        return C::white;
    if (footage == "1 1/3'")
        return C::brown;
    if (footage == "2 2/3'" || footage == "1 3/5'")
        return C::black;
    return C::white;
}

void DrawbarComponent::setPicture(const juce::Image& newPicture)
{
    picture = newPicture;
    // The height is fixed and the width follows the picture's proportions: 160 x 600 gives 100 /
    // 600 * 160, about 26.7 pixels. A null picture falls back to 10.
    drawbarWidth = picture.isValid() ? pictureHeight / (float) picture.getHeight() * (float) picture.getWidth() : 10.0f;
    repaint();
}

void DrawbarComponent::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto area = bounds.withTrimmedBottom((float) footageStripHeight);
    const float range = (float) (getMaximum() - getMinimum());
    // A range of zero length would divide by zero, so it counts as proportion 0.
    const float p = range > 0.0f ? (float) ((getValue() - getMinimum()) / range) : 0.0f;

    if (picture.isValid())
    {
        // The clip keeps the picture out of the footage strip. It must end with this block, or the
        // footage text drawn below would be clipped away too.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(area.toNearestInt());
        // An image is drawn with the opacity of the current fill, so whatever was set before is
        // overridden.
        g.setOpacity(1.0f);
        // Centred across the width. The top edge lies 100 pixels below the area's top at value 0,
        // 67.5 at value 4 and 35 at value 8.
        const juce::Rectangle<float> target(area.getX() + (area.getWidth() - drawbarWidth) / 2.0f,
                                            area.getY() + pictureHeight - p * travel, drawbarWidth, pictureHeight);
        g.drawImage(picture, target);
    }
    else
    {
        g.setColour(DRAWBAR_WELL);
        g.fillRect(area);
        // The fill grows from the bottom as the value rises: in an area 100 high, value 2 gives p
        // = 0.25 and a top edge at 75. Value 8 fills the whole well.
        const float top = area.getY() + (1.0f - p) * area.getHeight();
        switch (colourFor(footage, isPedal))
        {
            case ConsoleArtwork::DrawbarColour::brown: g.setColour(DRAWBAR_BROWN); break;
            case ConsoleArtwork::DrawbarColour::white: g.setColour(juce::Colours::white); break;
            case ConsoleArtwork::DrawbarColour::black: g.setColour(juce::Colours::black); break;
        }
        g.fillRect(area.withTop(top));
        g.setColour(juce::Colours::black);
        g.drawRect(area, 1.0f);
        g.setColour(DRAWBAR_RAIL);
        g.fillRect(area.getX() + 1.0f, top - 3.0f, area.getWidth() - 2.0f, 6.0f);
    }

    // Narrowed where a footage is wider than its drawbar, so neighbours never touch.
    g.setColour(juce::Colours::white);
    g.setFont(fittedFont(juce::Font(10.0f), footage, bounds.getWidth() - 4.0f));
    g.drawText(footage, bounds.withTop(bounds.getBottom() - (float) footageStripHeight), juce::Justification::centred,
               false);
}

// ---------------------------------------------------------------------------------------

RotaryKnobComponent::RotaryKnobComponent(const juce::String& captionText)
    : IgnoresPopupClicks<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox), caption(captionText)
{
    // The range has to come before the value: a slider limits its value to the range in force, and
    // the default range would cut 64 down.
    setRange(0.0, 127.0, 1.0);
    setValue(64.0, juce::dontSendNotification);
    // The sweep runs from 216 to 504 degrees, 288 in all, with its middle at 360, which is
    // straight up. Value 64 of 127 therefore points about one degree past upright.
    setRotaryParameters(startAngle, endAngle, true);
    setColour(juce::Slider::rotarySliderFillColourId, KNOB_FILL);
    setColour(juce::Slider::thumbColourId, KNOB_THUMB);
    picture = ConsoleArtwork::knob();
}

// Angles are clockwise from twelve o'clock, which suits a picture whose pointer is drawn straight
// up. With a range of 0 to 5, value 2 gives p = 0.4 and 1.2 pi + 0.4 * 1.6 pi = 1.84 pi.
float RotaryKnobComponent::currentAngle() const
{
    const double range = getMaximum() - getMinimum();
    const float p = range > 0.0 ? (float) ((getValue() - getMinimum()) / range) : 0.0f;
    return startAngle + p * (endAngle - startAngle);
}

// The caption is painted and knobArea filled in whatever the result. False means a null picture or
// no room below the caption, so callers test knobArea for emptiness before drawing their own knob.
bool RotaryKnobComponent::paintCaptionAndPicture(juce::Graphics& g, juce::Rectangle<int>& knobArea)
{
    auto bounds = getLocalBounds();
    // This also cuts the caption off the top of bounds, which leaves the knob's area. A component
    // shorter than the caption gives up all its height to it.
    const auto captionArea = bounds.removeFromTop(juce::jmin(bounds.getHeight(), captionHeight));
    g.setColour(juce::Colours::white);
    g.setFont(10.0f);
    g.drawText(caption, captionArea, juce::Justification::centred, true);
    knobArea = bounds;

    if (!picture.isValid() || knobArea.isEmpty())
        return false;
    // Scaled by the picture's width, the larger side of the 176 x 162 knob: an area whose smaller
    // side is 44 gives a scale of 0.25.
    const float pictureScale = (float) juce::jmin(knobArea.getWidth(), knobArea.getHeight()) / (float) picture.getWidth();
    const auto centre = knobArea.toFloat().getCentre();
    // The order counts: the turn is about the centre in picture pixels, scaling then moves that
    // centre to (88, 81) * scale, and the translation carries it from there to the centre of the
    // area.
    const auto transform = juce::AffineTransform::rotation(currentAngle(), picture.getWidth() * 0.5f,
                                                           picture.getHeight() * 0.5f)
                               .scaled(pictureScale)
                               .translated(centre.x - picture.getWidth() * 0.5f * pictureScale,
                                           centre.y - picture.getHeight() * 0.5f * pictureScale);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImageTransformed(picture, transform);
    return true;
}

void RotaryKnobComponent::paint(juce::Graphics& g)
{
    juce::Rectangle<int> knobArea;
    if (paintCaptionAndPicture(g, knobArea) || knobArea.isEmpty())
        return;
    // The look and feel takes the proportion and both end angles rather than a finished angle, so
    // currentAngle() is not used here.
    const double range = getMaximum() - getMinimum();
    const float p = range > 0.0 ? (float) ((getValue() - getMinimum()) / range) : 0.0f;
    getLookAndFeel().drawRotarySlider(g, knobArea.getX(), knobArea.getY(), knobArea.getWidth(), knobArea.getHeight(), p,
                                      startAngle, endAngle, *this);
}

// ---------------------------------------------------------------------------------------

VibratoTypeKnob::VibratoTypeKnob(const juce::String& captionText) : RotaryKnobComponent(captionText)
{
    // The base constructor left the value at 64, which this range pulls down to 5, hence the
    // explicit 0 afterwards. The six positions lie 57.6 degrees apart.
    setRange(0.0, 5.0, 1.0);
    setValue(0.0, juce::dontSendNotification);
}

void VibratoTypeKnob::paint(juce::Graphics& g)
{
    juce::Rectangle<int> knobArea;
    if (paintCaptionAndPicture(g, knobArea) || knobArea.isEmpty())
        return;

    const auto centre = knobArea.toFloat().getCentre();
    // Four pixels stay free around the disc, so an area of 8 pixels or less on its smaller side
    // has no radius left and only the caption is shown.
    const float radius = (float) juce::jmin(knobArea.getWidth(), knobArea.getHeight()) / 2.0f - 4.0f;
    if (radius <= 0.0f)
        return;
    const auto disc = juce::Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre);
    g.setColour(SELECTOR_DISC);
    g.fillEllipse(disc);
    g.setColour(SELECTOR_OUTLINE);
    g.drawEllipse(disc, 1.0f);

    const float angle = currentAngle();
    juce::Path sector;
    sector.addPieSegment(disc, startAngle, angle, 0.0f);
    g.setColour(findColour(juce::Slider::rotarySliderFillColourId));
    g.fillPath(sector);

    juce::Path pointer;
    const float pointerWidth = radius * 0.2f;
    // Built around the origin pointing up, so that it can be turned first and moved to the centre
    // second. With radius 20 it is 4 wide and reaches from 10 to 18 pixels out.
    pointer.addRectangle(-pointerWidth * 0.5f, -radius * 0.9f, pointerWidth, radius * 0.4f);
    g.setColour(findColour(juce::Slider::thumbColourId));
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(centre));
}

// ---------------------------------------------------------------------------------------

TwoLineTab::TwoLineTab(const juce::String& labelText, const juce::String& subLabelText, float height)
    : IgnoresPopupClicks<juce::Button>(labelText), label(labelText), subLabel(subLabelText), fontHeight(height)
{
    setClickingTogglesState(true);
}

void TwoLineTab::paintButton(juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(getToggleState() ? TAB_ON : juce::Colours::white);
    g.fillRect(bounds);
    g.setColour(juce::Colours::black);
    g.drawRect(bounds, 2.0f);

    // The 2-pixel border is taken off at top and bottom and the rest halved: a tab 30 high has two
    // lines of 13.
    const float lineHeight = (bounds.getHeight() - 4.0f) / 2.0f;
    const juce::Rectangle<float> upper(bounds.getX() + 2.0f, bounds.getY() + 2.0f, bounds.getWidth() - 4.0f, lineHeight);
    // A margin of a few pixels on both sides of the border, narrowing a long word if need be.
    const float room = bounds.getWidth() - 9.0f;
    g.setFont(fittedFont(juce::Font(fontHeight), label, room));
    g.drawText(label, upper, juce::Justification::centred, false);
    g.setFont(fittedFont(juce::Font(fontHeight), subLabel, room));
    g.drawText(subLabel, upper.translated(0.0f, lineHeight), juce::Justification::centred, false);
}

// ---------------------------------------------------------------------------------------

LeslieSwitch3Way::LeslieSwitch3Way()
{
    setSize(120, 15);
}

// Positions are stored before the callback runs, so a listener that reads position sees the new
// one. Clicking the selected third reports nothing.
void LeslieSwitch3Way::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    const float third = (float) getWidth() / 3.0f;
    const float mx = event.position.x;
    // A click exactly on a boundary goes to the segment on its right: at width 120, x = 40 is SLOW
    // and x = 80 is FAST.
    const Position chosen = mx < third ? STOP : (mx < 2.0f * third ? SLOW : FAST);
    if (chosen == position)
        return;
    position = chosen;
    repaint();
    if (onPositionChanged)
        onPositionChanged((int) position);
}

void LeslieSwitch3Way::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    g.setColour(SWITCH_FRAME);
    g.fillRect(bounds);
    g.setColour(juce::Colours::black);
    g.drawRect(bounds, 1);

    // The words must stay in the order of the Position values, because the loop index is compared
    // with position.
    static const char* const WORDS[] = { "STOP", "SLOW", "FAST" };
    const int third = bounds.getWidth() / 3;
    g.setFont(9.0f);
    for (int i = 0; i < 3; ++i)
    {
        const int x = bounds.getX() + third * i;
        // The last segment takes what the division leaves over: a width of 100 splits into 33, 33
        // and 34.
        const int width = i < 2 ? third : bounds.getRight() - x;
        const juce::Rectangle<int> segment(x, bounds.getY() + 1, width, bounds.getHeight() - 2);
        g.setColour(i == (int) position ? SWITCH_SELECTED : juce::Colours::white);
        g.fillRect(segment);
        g.setColour(juce::Colours::black);
        g.drawText(WORDS[i], segment, juce::Justification::centred, false);
    }
}

// ---------------------------------------------------------------------------------------

ConsoleImageComponent::ConsoleImageComponent()
{
    setInterceptsMouseClicks(false, false);
}

void ConsoleImageComponent::setPicture(const juce::Image& newPicture)
{
    // Set for a null image too, so that choosing no picture also stops the artwork from being
    // loaded later.
    pictureChosen = true;
    showsArtwork = false;
    picture = newPicture;
    // Scaled once: the console repaints parts of this picture whenever a control moves.
    scaledPicture = picture.isValid()
                        ? picture.rescaled((int) ((float) picture.getWidth() * scale),
                                           (int) ((float) picture.getHeight() * scale),
                                           juce::Graphics::highResamplingQuality)
                        : juce::Image();
    repaint();
}

// Const because getPictureBounds() needs the picture as well. setPicture() clears showsArtwork, so
// the flag is set after it, here and in setEngravings().
void ConsoleImageComponent::loadArtworkIfNeeded() const
{
    if (!pictureChosen)
    {
        auto* self = const_cast<ConsoleImageComponent*>(this);
        self->setPicture(ConsoleArtwork::console(engravings));
        self->showsArtwork = true;
    }
}

void ConsoleImageComponent::setEngravings(const ConsoleArtwork::Engravings& words)
{
    if (words == engravings)
        return;
    engravings = words;
    // Before the artwork is loaded the words are merely stored for that moment, and a picture set
    // from outside is left in place.
    if (showsArtwork)
    {
        setPicture(ConsoleArtwork::console(engravings));
        showsArtwork = true;
    }
}

// The first call may render the artwork on the spot. In a component 1200 wide, the 1891 x 974
// cabinet gives x = (1200 - 1134.6) / 2, cut to 32, and a size of 1134 x 584.
juce::Rectangle<int> ConsoleImageComponent::getPictureBounds() const
{
    loadArtworkIfNeeded();
    if (!picture.isValid())
        return {};
    const float scaledWidth = (float) picture.getWidth() * scale;
    return { (int) (((float) getWidth() - scaledWidth) / 2.0f), top, scaledPicture.getWidth(),
             scaledPicture.getHeight() };
}

void ConsoleImageComponent::paint(juce::Graphics& g)
{
    if (!pictureChosen)
    {
        // The first paint of a new window stays quick: the artwork renders right after it,
        // once the window has been shown at its size.
        if (!artworkPosted)
        {
            // Several paints can arrive before the callback runs; the flag keeps them from posting
            // it again.
            artworkPosted = true;
            // The component may be deleted before the callback runs; the safe pointer is null by
            // then, where a plain one would dangle.
            juce::Component::SafePointer<ConsoleImageComponent> safeThis(this);
            juce::MessageManager::callAsync([safeThis] {
                if (safeThis != nullptr)
                    safeThis->loadArtworkIfNeeded();
            });
        }
        // Nothing is painted this time; the repaint() in setPicture() brings the next paint once
        // the artwork is there.
        return;
    }
    if (!scaledPicture.isValid())
        return;
    const auto bounds = getPictureBounds();
    g.drawImageAt(scaledPicture, bounds.getX(), bounds.getY());
}
