// The console widgets' geometry: drawbar travel, knob angles, switch thirds, tab colours,
// each with its picture and without it.
#include "widgets/ConsoleWidgets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Renders the component's whole local area at scale 1 without a window, so a pixel in the image
// has the same coordinates as in the component. The pixel checks below depend on that.
juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// First row, down the middle column, where something opaque was painted.
int firstOpaqueRow(const juce::Image& image)
{
    // The alpha limit of 200 passes over translucent pixels such as blended edges. An image with
    // nothing opaque in that column gives -1, which no expected row comes near.
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt(image.getWidth() / 2, y).getAlpha() > 200)
            return y;
    return -1;
}

// Builds a left press that a test hands straight to mouseDown, with no message loop involved. The
// component is both event target and originator, so x and y are in its own coordinates.
juce::MouseEvent pressAt(juce::Component& component, float x, float y)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> position(x, y);
    return juce::MouseEvent(source, position, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, juce::Time::getCurrentTime(), position,
                            juce::Time::getCurrentTime(), 1, false);
}

// Angle (radians, clockwise from straight up) of the centroid of the knob's cream pointer.
float pointerAngle(const juce::Image& image, juce::Rectangle<int> knobArea)
{
    double sx = 0, sy = 0;
    int count = 0;
    for (int y = knobArea.getY(); y < knobArea.getBottom(); ++y)
        for (int x = knobArea.getX(); x < knobArea.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // The limits fall from red to blue to pick out cream, but plain white passes them too.
            // Darker parts of the knob have to stay below at least one limit, or they would pull
            // the centroid away from the pointer.
            if (c.getAlpha() > 200 && c.getRed() > 180 && c.getGreen() > 160 && c.getBlue() > 120)
            {
                sx += x;
                sy += y;
                ++count;
            }
        }
    // An angle from atan2 lies between -pi and pi, so -100 fails the comparison when no pointer
    // pixel was found, and the division by zero is avoided.
    if (count == 0)
        return -100.0f;
    const auto centre = knobArea.toFloat().getCentre();
    // Horizontal offset comes first and upward offset second, which puts zero at the top and makes
    // clockwise positive: a centroid straight to the right gives pi/2. The 0.5 moves from a
    // pixel's index to its middle, since pixel 54 covers 54 to 55.
    return std::atan2((float) (sx / count) - centre.x + 0.5f, centre.y - 0.5f - (float) (sy / count));
}

class ConsoleWidgetsTest : public ::testing::Test
{
protected:
    // As a fixture member it outlives the components, which are locals of the test bodies.
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_F(ConsoleWidgetsTest, DrawbarPictureRisesSixtyFivePixelsFromOutToIn)
{
    DrawbarComponent drawbar("8'", false);
    drawbar.setBounds(0, 0, 26, 220);
    EXPECT_NEAR(drawbar.getDrawbarWidth(), 26.67f, 0.01f);
    const struct
    {
        // Eight steps cover 65 pixels, 8.125 each. Value 4 therefore puts the top at 100 - 32.5 =
        // 67.5, and the tolerance of 1 takes in the rounding.
        int value, top;
    } cases[] = { { 8, 35 }, { 0, 100 }, { 4, 67 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        drawbar.setValue(c.value, juce::dontSendNotification);
        EXPECT_NEAR(firstOpaqueRow(snapshot(drawbar)), c.top, 1);
    }
}

TEST_F(ConsoleWidgetsTest, DrawbarWithoutPictureFillsItsColourFromTheBottom)
{
    DrawbarComponent drawbar("16'", false);
    // An empty image switches to the drawn form, and the reported width drops to 10. The bounds
    // set below stay 26 wide, so column 13 is still the middle.
    drawbar.setPicture({});
    EXPECT_EQ(drawbar.getDrawbarWidth(), 10.0f);
    drawbar.setBounds(0, 0, 26, 220);
    drawbar.setValue(4, juce::dontSendNotification); // coloured part from y 100 down
    const auto image = snapshot(drawbar);
    EXPECT_EQ(image.getPixelAt(13, 150), juce::Colour(0xff8b4513));
    EXPECT_EQ(image.getPixelAt(13, 50), juce::Colour(0xff404040));
    EXPECT_EQ(image.getPixelAt(13, 100), juce::Colour(0xffc0c0c0)); // the rail on the coloured edge
}

TEST_F(ConsoleWidgetsTest, DrawbarColourFollowsFootageAndManual)
{
    using C = ConsoleArtwork::DrawbarColour;
    const struct
    {
        const char* footage;
        bool isPedal;
        C colour;
    } cases[] = {
        { "16'", false, C::brown },   { "5 1/3'", false, C::brown }, { "8'", false, C::white },
        { "4'", false, C::white },    { "2 2/3'", false, C::black }, { "2'", false, C::white },
        { "1 3/5'", false, C::black }, { "1 1/3'", false, C::brown }, { "1'", false, C::white },
        { "16'", true, C::brown },    { "5 1/3'", true, C::brown },  { "8'", true, C::white },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.footage) + (c.isPedal ? " pedal" : " manual"));
        EXPECT_EQ(DrawbarComponent::colourFor(c.footage, c.isPedal), c.colour);
    }
}

TEST_F(ConsoleWidgetsTest, VibratoSelectorTurnsBetweenItsEndAngles)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    VibratoTypeKnob knob("Vib Type");
    knob.setBounds(0, 0, 110, 110); // knob area 110 x 95 below the caption
    // The 15 rows of the caption are left out, both to keep its text out of the centroid and to
    // put the centre at (55, 62.5).
    const auto knobArea = juce::Rectangle<int>(0, 15, 110, 95);
    const struct
    {
        int position;
        float angle; // 1.2 pi and 2.8 pi, seen as -0.8 pi and 0.8 pi
    } cases[] = { { 0, -0.8f * pi }, { 5, 0.8f * pi } };
    // The picture has to be tested first, because the same knob is used for both passes and its
    // picture is not put back.
    for (bool withPicture : { true, false })
    {
        if (!withPicture)
        {
            knob.setPicture({});
            // The drawn pointer takes the thumb colour, and white is bright enough for
            // pointerAngle to find it.
            knob.setColour(juce::Slider::thumbColourId, juce::Colours::white);
        }
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.position) + (withPicture ? " picture" : " drawn"));
            knob.setValue(c.position, juce::dontSendNotification);
            EXPECT_NEAR(pointerAngle(snapshot(knob), knobArea), c.angle, 0.12f);
        }
    }
}

TEST_F(ConsoleWidgetsTest, RotarySwitchThirdsAndNoCallbackForTheCurrentPosition)
{
    LeslieSwitch3Way rotary;
    // A width of 120 makes each third 40 pixels. A border belongs to the third on its right: 39.9
    // is still STOP, 40.0 is already SLOW.
    rotary.setBounds(0, 0, 120, 20);
    std::vector<int> calls;
    rotary.onPositionChanged = [&](int p) { calls.push_back(p); };
    const struct
    {
        float x;
        LeslieSwitch3Way::Position expected;
        bool calls;
    } cases[] = {
        { 100.0f, LeslieSwitch3Way::FAST, true },  { 119.0f, LeslieSwitch3Way::FAST, false },
        { 39.9f, LeslieSwitch3Way::STOP, true },   { 40.0f, LeslieSwitch3Way::SLOW, true },
        { 79.9f, LeslieSwitch3Way::SLOW, false },  { 80.0f, LeslieSwitch3Way::FAST, true },
    };
    // The cases share one switch and must keep their order: whether a press calls back depends on
    // the position the case before it left. 119 is silent only because 100 had already chosen
    // FAST.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        calls.clear();
        rotary.mouseDown(pressAt(rotary, c.x, 10.0f));
        EXPECT_EQ(rotary.position, c.expected);
        EXPECT_EQ(calls, c.calls ? std::vector<int> { (int) c.expected } : std::vector<int> {});
        // The selected third is lit.
        EXPECT_EQ(snapshot(rotary).getPixelAt((int) c.expected * 40 + 3, 4), juce::Colour(0xff90ee90));
    }
}

TEST_F(ConsoleWidgetsTest, TabPaintsLightGreyWhenOnAndWhiteWhenOff)
{
    PercussionButtonComponent tab("Perc", "On/Off");
    tab.setBounds(0, 0, 30, 60);
    EXPECT_EQ(snapshot(tab).getPixelAt(4, 28), juce::Colours::white);
    tab.setToggleState(true, juce::dontSendNotification);
    const auto image = snapshot(tab);
    EXPECT_EQ(image.getPixelAt(4, 28), juce::Colour(0xffd3d3d3));
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colours::black);
    // Each half must hold dark pixels of its own, which shows that both text lines were painted.
    // The margin of 2 keeps the black border out, and the light grey ground, with a brightness
    // near 0.83, is well above the limit.
    int darkInUpperLine = 0, darkInLowerLine = 0;
    for (int y = 2; y < 58; ++y)
        for (int x = 2; x < 28; ++x)
            if (image.getPixelAt(x, y).getBrightness() < 0.4f)
                ++(y < 30 ? darkInUpperLine : darkInLowerLine);
    EXPECT_GT(darkInUpperLine, 5);
    EXPECT_GT(darkInLowerLine, 5);
}

TEST_F(ConsoleWidgetsTest, ConsolePictureSitsCentredAndTakesNoClicks)
{
    ConsoleImageComponent picture;
    picture.setBounds(0, 0, 1200, 690);
    EXPECT_EQ(picture.getPictureBounds().getPosition(), juce::Point<int>(32, 30));
    EXPECT_NEAR(picture.getPictureBounds().getWidth(), 1134, 1);
    EXPECT_NEAR(picture.getPictureBounds().getHeight(), 584, 1);
    // Both flags start as true, so the false values checked below must have been written by the
    // call.
    bool selfClicks = true, childClicks = true;
    picture.getInterceptsMouseClicks(selfClicks, childClicks);
    EXPECT_FALSE(selfClicks);
    EXPECT_FALSE(childClicks);
}
