/*
 * Paints an organ console and its parts with JUCE vector graphics. Console, knob, drawbar and
 * pedal key come as cached images, rendered into a transparent picture by the matching draw
 * function; the manuals' keys are painted straight into the caller's Graphics. Console layout
 * numbers pass through onPicture before they reach the console picture. One table of openings
 * drives the holes in the cabinet, their bezels and shadows, and the areas handed to callers.
 */
#include "ConsoleArtwork.h"

namespace ConsoleArtwork
{
namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Path;
using juce::Rectangle;

const Colour WALNUT(0xff5b3218);
const Colour WALNUT_DARK(0xff2e170a);
const Colour BAKELITE(0xff17120f);
const Colour GOLD(0xffd8b46a);
const Colour ENGRAVING(0xffe9dcc0);
const Colour CHROME_LIGHT(0xffe8e6e0);
const Colour CHROME_DARK(0xff6c6862);

// Console coordinates (1200 x 690 layout) to picture coordinates.
Rectangle<float> onPicture(Rectangle<float> consoleArea)
{
    // The offset applies to positions only; sizes are just divided by the scale. An area of zero
    // size still maps its position, which drawCabinet uses for the knob centres.
    return { (consoleArea.getX() - (float) consoleOffsetX) / consoleScale,
             (consoleArea.getY() - (float) consoleOffsetY) / consoleScale, consoleArea.getWidth() / consoleScale,
             consoleArea.getHeight() / consoleScale };
}

// Walnut: a warm base, broad figure bands and fine wavy grain; seeded, so every render of
// the picture is the same.
void fillWood(Graphics& g, const Path& shape, Rectangle<float> area, Colour base, int seed)
{
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(shape);

    g.setGradientFill(ColourGradient::vertical(base.brighter(0.18f), area.getY(), base.darker(0.35f), area.getBottom()));
    g.fillRect(area);

    // Each value drawn shifts the ones after it, so adding, removing or reordering a nextFloat
    // call changes the figure for the same seed.
    juce::Random random(seed);
    for (int band = 0; band < 7; ++band)
    {
        const float y = area.getY() + random.nextFloat() * area.getHeight();
        const float h = area.getHeight() * (0.05f + 0.12f * random.nextFloat());
        const Colour tint = (band % 2 == 0) ? base.brighter(0.35f) : base.darker(0.4f);
        // Both ends of a band are transparent and the tint peaks at 0.22 in the middle, so it has
        // no hard edge. What runs past the shape is cut by the clip set above.
        juce::ColourGradient gradient(tint.withAlpha(0.0f), 0.0f, y, tint.withAlpha(0.0f), 0.0f, y + h, false);
        gradient.addColour(0.5, tint.withAlpha(0.22f));
        g.setGradientFill(gradient);
        g.fillRect(area.withY(y).withHeight(h));
    }

    // One grain line for each 3.5 pixels of height, but at least 8: 350 pixels give 100 lines, 20
    // give 8.
    const int lines = juce::jmax(8, (int) (area.getHeight() / 3.5f));
    for (int i = 0; i < lines; ++i)
    {
        const float y0 = area.getY() + random.nextFloat() * area.getHeight();
        const float amplitude = 1.0f + random.nextFloat() * 5.0f;
        const float wavelength = 120.0f + random.nextFloat() * 420.0f;
        const float phase = random.nextFloat() * juce::MathConstants<float>::twoPi;
        Path grain;
        grain.startNewSubPath(area.getX(), y0);
        // The 18 pixel step is shorter than the 20 pixel overshoot, so the last point lies beyond
        // the right edge and no line stops short of it.
        for (float x = area.getX(); x <= area.getRight() + 20.0f; x += 18.0f)
            grain.lineTo(x, y0 + amplitude * std::sin(phase + x / wavelength * juce::MathConstants<float>::twoPi)
                                + 0.6f * amplitude * std::sin(x / (wavelength * 0.37f)));
        const bool isDark = random.nextFloat() < 0.7f;
        const Colour colour = isDark ? base.darker(0.5f + random.nextFloat() * 0.5f) : base.brighter(0.4f);
        g.setColour(colour.withAlpha(isDark ? 0.12f + random.nextFloat() * 0.22f : 0.05f + random.nextFloat() * 0.08f));
        g.strokePath(grain, juce::PathStrokeType(0.6f + random.nextFloat() * 2.4f));
    }
}

void fillWood(Graphics& g, Rectangle<float> area, float cornerSize, Colour base, int seed)
{
    Path shape;
    shape.addRoundedRectangle(area, cornerSize);
    fillWood(g, shape, area, base, seed);
}

// Polished black panel with a faint sheen towards the top.
void fillBakelite(Graphics& g, Rectangle<float> area, float cornerSize)
{
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.fillRoundedRectangle(area.translated(0.0f, 4.0f).expanded(2.0f), cornerSize + 2.0f);
    ColourGradient sheen(BAKELITE.brighter(0.35f), area.getX(), area.getY(), BAKELITE.darker(0.6f), area.getX(),
                         area.getBottom(), false);
    sheen.addColour(0.18, BAKELITE.brighter(0.12f));
    g.setGradientFill(sheen);
    g.fillRoundedRectangle(area, cornerSize);
    g.setColour(juce::Colours::white.withAlpha(0.22f));
    g.drawHorizontalLine((int) area.getY() + 1, area.getX() + cornerSize, area.getRight() - cornerSize);
    g.setColour(juce::Colours::black);
    g.drawRoundedRectangle(area, cornerSize, 1.5f);
}

// A horizontal chrome strip: light at its upper third, dark at the bottom.
void fillChrome(Graphics& g, Rectangle<float> area)
{
    ColourGradient gradient(CHROME_DARK, 0.0f, area.getY(), CHROME_DARK.darker(0.6f), 0.0f, area.getBottom(), false);
    gradient.addColour(0.3, CHROME_LIGHT);
    gradient.addColour(0.55, CHROME_DARK.brighter(0.3f));
    g.setGradientFill(gradient);
    g.fillRect(area);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawHorizontalLine((int) area.getBottom(), area.getX(), area.getRight());
}

// Draws the text twice, a dark copy slightly lower and the coloured one over it, for depth. The
// text is not shortened with an ellipsis, so a longer translation needs a wide enough area.
void engrave(Graphics& g, const juce::String& text, Rectangle<float> area, float height, Colour colour,
             bool isSerif = false)
{
    juce::Font font(isSerif ? juce::Font::getDefaultSerifFontName() : juce::Font::getDefaultSansSerifFontName(),
                    height, juce::Font::bold);
    font.setExtraKerningFactor(0.12f);
    g.setFont(font);
    g.setColour(juce::Colours::black.withAlpha(0.7f));
    g.drawText(text, area.translated(0.0f, 1.5f), juce::Justification::centred, false);
    g.setColour(colour);
    g.drawText(text, area, juce::Justification::centred, false);
}

// Recessed frame round an opening (outside it): dark lip, light catching its lower edge.
void drawBezel(Graphics& g, Rectangle<float> opening)
{
    // The fill covers the opening too. It becomes a 7 pixel frame only because drawConsole has
    // clipped the openings out; without that clip the opening would be painted over.
    const auto outer = opening.expanded(7.0f);
    g.setColour(juce::Colours::white.withAlpha(0.16f));
    g.drawRoundedRectangle(outer.translated(0.0f, 1.5f), 6.0f, 1.5f);
    g.setColour(Colour(0xff0d0906));
    g.fillRoundedRectangle(outer, 6.0f);
}

// Shadow that the cabinet's edge throws into an opening: strongest under the top edge.
void drawInnerShadow(Graphics& g, Rectangle<float> opening)
{
    // Limits the shadow in low openings to 30 % of their height: 100 pixels give a depth of 16, 40
    // give 12.
    const float depth = juce::jmin(16.0f, opening.getHeight() * 0.3f);
    g.setGradientFill(ColourGradient::vertical(juce::Colours::black.withAlpha(0.55f), opening.getY(),
                                               juce::Colours::transparentBlack, opening.getY() + depth));
    g.fillRect(opening.withHeight(depth));
    const float side = juce::jmin(6.0f, opening.getWidth() * 0.1f);
    g.setGradientFill(ColourGradient::horizontal(juce::Colours::black.withAlpha(0.3f), opening.getX(),
                                                 juce::Colours::transparentBlack, opening.getX() + side));
    g.fillRect(opening.withWidth(side));
    g.setGradientFill(ColourGradient::horizontal(juce::Colours::transparentBlack, opening.getRight() - side,
                                                 juce::Colours::black.withAlpha(0.3f), opening.getRight()));
    g.fillRect(opening.withX(opening.getRight() - side).withWidth(side));
}

// Scale marks round a knob on the panel: `count` ticks over the knob's travel.
void drawKnobScale(Graphics& g, juce::Point<float> centre, float radius, int count)
{
    // Angles run clockwise from straight up: 1.2 pi is 216 degrees and 2.8 pi is 504, or 144 after
    // a full turn. The sweep is 288 degrees, with the gap at the bottom.
    constexpr float START = 1.2f * juce::MathConstants<float>::pi;
    constexpr float END = 2.8f * juce::MathConstants<float>::pi;
    for (int i = 0; i < count; ++i)
    {
        // With 11 marks the step is 28.8 degrees and mark 5 lands on 360, straight up. The
        // division by count - 1 needs at least 2 marks.
        const float angle = START + (END - START) * (float) i / (float) (count - 1);
        const auto direction = juce::Point<float>(std::sin(angle), -std::cos(angle));
        const bool isMajor = i == 0 || i == count - 1 || (count > 6 && i == count / 2);
        const auto inner = centre + direction * radius;
        const auto outer = centre + direction * (radius + (isMajor ? 9.0f : 6.0f));
        g.setColour(ENGRAVING.withAlpha(isMajor ? 0.85f : 0.55f));
        g.drawLine({ inner, outer }, isMajor ? 2.6f : 1.8f);
    }
}

struct Opening
{
    Rectangle<int> area; // console coordinates
    bool hasBezel;
};

// The order matters: drawCabinet picks entries by index for labels, chrome strips and rails (0 to
// 4, 6 and 7). Add new entries at the end, or change those indices too.
const Opening OPENINGS[] = {
    { { 165, 209, 71, 70 }, true },   // vibrato switches
    { { 291, 200, 242, 122 }, true }, // upper drawbars
    { { 545, 200, 86, 122 }, true },  // pedal drawbars
    { { 643, 200, 242, 122 }, true }, // lower drawbars
    { { 943, 209, 137, 70 }, true },  // percussion tabs
    { { 114, 301, 158, 26 }, false }, // preset save, bank and options row
    { { 112, 326, 976, 253 }, true }, // manuals and preset keys
    { { 290, 582, 128, 27 }, true },  // rotary switch
    { { 434, 606, 500, 10 }, false }, // top of the pedalboard, below the cabinet's edge
};

Rectangle<float> openingOnPicture(const Opening& opening)
{
    return onPicture(opening.area.toFloat());
}

// Shades across the width only, brightest at 22 % from the left, so the body reads as a rounded
// bar lit from that side.
void drawCylinderBody(Graphics& g, Rectangle<float> area, float cornerSize, Colour base)
{
    ColourGradient gradient(base.darker(0.55f), area.getX(), 0.0f, base.darker(0.7f), area.getRight(), 0.0f, false);
    gradient.addColour(0.22, base.brighter(0.45f));
    gradient.addColour(0.42, base);
    gradient.addColour(0.8, base.darker(0.3f));
    g.setGradientFill(gradient);
    g.fillRoundedRectangle(area, cornerSize);
}

Colour drawbarBase(DrawbarColour colour)
{
    switch (colour)
    {
        case DrawbarColour::brown: return Colour(0xff7b3c16);
        case DrawbarColour::white: return Colour(0xfff1ebdc);
        case DrawbarColour::black: return Colour(0xff26211e);
    }
    // Reached only by a value outside the three enumerators, which is then painted brown.
    return Colour(0xff7b3c16);
}

// The image starts transparent, so what the painter leaves untouched lets the background through.
// The painter runs before this returns, so it may capture the caller's locals by reference.
juce::Image render(int width, int height, const std::function<void(Graphics&)>& painter)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    Graphics g(image);
    painter(g);
    return image;
}

void drawCabinet(Graphics& g, Rectangle<float> whole, const Engravings& words);
} // namespace

// Built on the first call and kept, so the reference stays valid while the program runs. The areas
// are in console coordinates, not picture pixels.
const juce::Array<Rectangle<int>>& consoleOpenings()
{
    static const juce::Array<Rectangle<int>> openings = [] {
        juce::Array<Rectangle<int>> areas;
        for (const auto& opening : OPENINGS)
            areas.add(opening.area);
        return areas;
    }();
    return openings;
}

// Gives the openings, which the console picture leaves unpainted, a dark ground. Unlike
// drawConsole it uses the table's areas unscaled, so the Graphics must work in console
// coordinates.
void drawOpeningWells(Graphics& g)
{
    for (const auto& opening : OPENINGS)
    {
        const auto area = opening.area.toFloat();
        // Deep brown-black, a little lighter towards the bottom where the light falls in.
        g.setGradientFill(ColourGradient::vertical(Colour(0xff0c0806), area.getY(), Colour(0xff241812), area.getBottom()));
        g.fillRect(area);
        g.setColour(Colour(0xff3a2a1e).withAlpha(0.6f));
        g.drawHorizontalLine((int) area.getBottom() - 1, area.getX(), area.getRight());
    }
}

void drawConsole(Graphics& g, const Engravings& words)
{
    const Rectangle<float> whole(0.0f, 0.0f, (float) consoleWidth, (float) consoleHeight);
    {
        // Nothing is painted inside the openings: the controls below show through them.
        juce::Graphics::ScopedSaveState state(g);
        // Rounded outwards to whole pixels: an opening from 10.4 to 20.2 is cut from 10 to 21. The
        // shadow pass below rounds the same way, so shadow and hole share their edges.
        for (const auto& opening : OPENINGS)
            g.excludeClipRegion(openingOnPicture(opening).getSmallestIntegerContainer());
        // The saved state ends after this call. With the openings still clipped out, the shadows
        // drawn next would not appear.
        drawCabinet(g, whole, words);
    }
    // The cabinet's edges throw a little shadow into each opening.
    for (const auto& opening : OPENINGS)
        if (opening.hasBezel)
            drawInnerShadow(g, openingOnPicture(opening).getSmallestIntegerContainer().toFloat());
}

namespace
{
// Paints from back to front, so later steps cover earlier ones. It relies on the caller's clip:
// wood and bezels are painted straight across the openings.
void drawCabinet(Graphics& g, Rectangle<float> whole, const Engravings& words)
{

    // The cabinet: a dark outer edge with the walnut face inside it.
    g.setColour(WALNUT_DARK.darker(0.5f));
    g.fillRoundedRectangle(whole, 22.0f);
    fillWood(g, whole.reduced(10.0f), 16.0f, WALNUT, 11);
    g.setColour(juce::Colours::white.withAlpha(0.18f));
    g.drawRoundedRectangle(whole.reduced(10.5f), 16.0f, 1.2f);

    // Control panel behind the knobs, with a gold pinstripe and the name plate.
    const auto panel = onPicture({ 46.0f, 46.0f, 1106.0f, 92.0f });
    fillBakelite(g, panel, 10.0f);
    g.setColour(GOLD.withAlpha(0.55f));
    g.drawRoundedRectangle(panel.reduced(9.0f), 6.0f, 1.6f);

    const auto plate = onPicture({ 60.0f, 58.0f, 236.0f, 68.0f });
    g.setGradientFill(ColourGradient::vertical(Colour(0xff2a1a10), plate.getY(), Colour(0xff120a05), plate.getBottom()));
    g.fillRoundedRectangle(plate, 8.0f);
    g.setColour(GOLD.withAlpha(0.8f));
    g.drawRoundedRectangle(plate.reduced(5.0f), 6.0f, 2.0f);
    engrave(g, "VELMORA", plate.withTrimmedBottom(plate.getHeight() * 0.3f).translated(0.0f, 8.0f), 54.0f, GOLD, true);
    engrave(g, words.model, plate.withTrimmedTop(plate.getHeight() * 0.68f).translated(0.0f, -10.0f), 17.0f,
            GOLD.withAlpha(0.8f));

    // Scales round the knobs: eleven marks on the continuous knobs, six on the vibrato selector.
    const int knobColumns[] = { 325, 395, 465, 535, 605, 750, 820, 890, 960, 1030 };
    for (int i = 0; i < 10; ++i)
    {
        // Each column lies 27.5 left of its knob's centre, so 325 gives 352.5.
        const auto centre = onPicture({ (float) knobColumns[i] + 27.5f, 105.0f, 0.0f, 0.0f }).getPosition();
        drawKnobScale(g, centre, 21.0f / consoleScale, i == 0 ? 6 : 11);
    }

    // Drawbar rail: a chrome strip that hides the drawbars' upper part.
    for (int i = 1; i <= 3; ++i)
    {
        const auto opening = openingOnPicture(OPENINGS[i]);
        drawBezel(g, opening);
        // The strip runs from 16 to 5 pixels above the opening. The bezel loop below repaints from
        // 7 pixels up, so 9 pixels of chrome stay visible.
        fillChrome(g, Rectangle<float>(opening.getX() - 7.0f, opening.getY() - 16.0f, opening.getWidth() + 14.0f, 11.0f));
    }
    for (const auto& opening : OPENINGS)
        if (opening.hasBezel)
            drawBezel(g, openingOnPicture(opening));

    // Engraved group names above the openings.
    const float labelHeight = 19.0f;
    // The box is 26 high and ends gap pixels above the opening. A gap of 22 clears the chrome
    // strip, whose top is at 16; 12 is enough where there is only the 7 pixel bezel.
    auto labelAbove = [](const Opening& opening, float gap) {
        const auto area = openingOnPicture(opening);
        return Rectangle<float>(area.getX() - 30.0f, area.getY() - gap - 26.0f, area.getWidth() + 60.0f, 26.0f);
    };
    engrave(g, words.upper, labelAbove(OPENINGS[1], 22.0f), labelHeight, ENGRAVING);
    engrave(g, words.pedal, labelAbove(OPENINGS[2], 22.0f), labelHeight, ENGRAVING);
    engrave(g, words.lower, labelAbove(OPENINGS[3], 22.0f), labelHeight, ENGRAVING);
    engrave(g, words.vibrato, labelAbove(OPENINGS[0], 12.0f), labelHeight, ENGRAVING);
    engrave(g, words.percussion, labelAbove(OPENINGS[4], 12.0f), labelHeight, ENGRAVING);
    const auto rotary = openingOnPicture(OPENINGS[7]);
    // This label stands to the left instead: 115 wide from 125 left, it ends 10 pixels before the
    // opening and 3 before the bezel.
    engrave(g, words.rotary, Rectangle<float>(rotary.getX() - 125.0f, rotary.getY(), 115.0f, rotary.getHeight()),
            labelHeight, ENGRAVING);

    // Thin chrome name-board rail between the drawbars and the manuals.
    const auto manuals = openingOnPicture(OPENINGS[6]);
    fillChrome(g, Rectangle<float>(manuals.getX() - 7.0f, manuals.getY() - 14.0f, manuals.getWidth() + 14.0f, 6.0f));

    // Front rail under the keys: a rounded lip catching the light.
    const auto lip = Rectangle<float>(manuals.getX() - 7.0f, manuals.getBottom() + 7.0f, manuals.getWidth() + 14.0f, 8.0f);
    g.setGradientFill(ColourGradient::vertical(WALNUT.brighter(0.5f), lip.getY(), WALNUT.darker(0.4f), lip.getBottom()));
    g.fillRoundedRectangle(lip, 3.0f);

}
} // namespace

// Sizes are fractions of one radius, apart from a few line widths, so the knob scales with the
// area and stays round in one that isn't square.
void drawKnob(Graphics& g, Rectangle<float> area)
{
    const auto centre = area.getCentre();
    // Using 0.47 leaves room for the halo: in a 100 pixel area the radius is 47 and the halo
    // reaches 50.3, where it has faded out.
    const float radius = juce::jmin(area.getWidth(), area.getHeight()) * 0.47f;

    // Halo shadow: centred, so it stays under the knob at every angle.
    g.setGradientFill(ColourGradient(juce::Colours::black.withAlpha(0.6f), centre.x, centre.y,
                                     juce::Colours::transparentBlack, centre.x + radius * 1.07f, centre.y, true));
    g.fillEllipse(Rectangle<float>(radius * 2.14f, radius * 2.14f).withCentre(centre));

    // Knurled metal skirt.
    const auto skirt = Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre);
    g.setGradientFill(ColourGradient(CHROME_LIGHT.darker(0.2f), centre.x, centre.y - radius * 0.4f, CHROME_DARK.darker(0.5f),
                                     centre.x, centre.y + radius, true));
    g.fillEllipse(skirt);
    // One groove per 5 degrees, from 0.8 to 0.98 of the radius: outside the cap at 0.76 and inside
    // the skirt's outline.
    for (int i = 0; i < 72; ++i)
    {
        const float angle = juce::MathConstants<float>::twoPi * (float) i / 72.0f;
        const auto direction = juce::Point<float>(std::sin(angle), -std::cos(angle));
        g.setColour(juce::Colours::black.withAlpha(0.35f));
        g.drawLine({ centre + direction * (radius * 0.8f), centre + direction * (radius * 0.98f) }, 1.2f);
    }
    g.setColour(juce::Colours::black.withAlpha(0.8f));
    g.drawEllipse(skirt, 1.5f);

    // Bakelite cap with a soft sheen.
    const float capRadius = radius * 0.76f;
    const auto cap = Rectangle<float>(capRadius * 2.0f, capRadius * 2.0f).withCentre(centre);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.fillEllipse(cap.expanded(2.5f));
    ColourGradient capFill(Colour(0xff4a403a), centre.x, centre.y - capRadius * 0.5f, BAKELITE.darker(0.5f), centre.x,
                           centre.y + capRadius, true);
    g.setGradientFill(capFill);
    g.fillEllipse(cap);
    g.setColour(juce::Colours::white.withAlpha(0.14f));
    g.drawEllipse(cap.reduced(capRadius * 0.08f), 1.5f);

    // Notch on the skirt and cream pointer line, both straight up.
    g.setColour(ENGRAVING);
    // The notch spans 0.78 to 0.98 of the radius, so it sits on the skirt and clears the cap.
    g.fillRoundedRectangle(Rectangle<float>(radius * 0.08f, radius * 0.2f).withCentre({ centre.x, centre.y - radius * 0.88f }),
                           radius * 0.03f);
    Path pointer;
    pointer.startNewSubPath(centre.x, centre.y - capRadius * 0.2f);
    pointer.lineTo(centre.x, centre.y - capRadius * 0.86f);
    g.strokePath(pointer, juce::PathStrokeType(radius * 0.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawDrawbar(Graphics& g, Rectangle<float> area, DrawbarColour colour)
{
    // The handle takes the lower 35 % (the part still seen when pushed fully in); the shaft
    // above shows the numbers 1 (nearest the handle) to 8 as the drawbar is pulled out.
    const float handleHeight = area.getHeight() * 0.35f;
    const auto shaftArea = area.withTrimmedBottom(handleHeight).reduced(area.getWidth() * 0.23f, 0.0f);
    const auto handleArea = area.withTrimmedTop(area.getHeight() - handleHeight);

    ColourGradient shaft(Colour(0xffbfb39b), shaftArea.getX(), 0.0f, Colour(0xff9c8f78), shaftArea.getRight(), 0.0f, false);
    shaft.addColour(0.3, Colour(0xfff5eedd));
    g.setGradientFill(shaft);
    g.fillRect(shaftArea);
    // At a height of 200 the handle takes 70 and the shaft 130, so each step is 16.25.
    const float step = shaftArea.getHeight() / 8.0f;
    // As tall as a step allows: a pulled drawbar's numbers are read at a glance.
    g.setFont(juce::Font(step * 0.95f, juce::Font::bold));
    for (int n = 1; n <= 8; ++n)
    {
        // Counted upwards from the handle: the step of number 1 ends at the shaft's bottom and
        // that of number 8 starts at its top.
        const float top = shaftArea.getBottom() - step * (float) n;
        g.setColour(Colour(0xff3b2a1e).withAlpha(0.7f));
        g.fillRect(shaftArea.getX(), top, shaftArea.getWidth(), juce::jmax(1.5f, step * 0.04f));
        g.setColour(Colour(0xff2b1d14));
        g.drawText(juce::String(n), shaftArea.withY(top).withHeight(step), juce::Justification::centred, false);
    }

    // Chrome collar, then the coloured handle with its highlight and shadow.
    const auto collar = handleArea.withHeight(handleHeight * 0.12f).reduced(area.getWidth() * 0.17f, 0.0f);
    ColourGradient chrome(CHROME_DARK, collar.getX(), 0.0f, CHROME_DARK.darker(0.5f), collar.getRight(), 0.0f, false);
    chrome.addColour(0.3, CHROME_LIGHT);
    g.setGradientFill(chrome);
    g.fillRect(collar);

    // The trim at the bottom makes room for the shadow: in a 100 pixel wide area the body is 94
    // wide, its shadow drops 2.8 and the margin is 3, so the area's edge doesn't cut it.
    const auto body = handleArea.withTrimmedTop(collar.getHeight()).reduced(area.getWidth() * 0.03f, 0.0f).withTrimmedBottom(
        area.getWidth() * 0.03f);
    const float corner = body.getWidth() * 0.22f;
    g.setColour(juce::Colours::black.withAlpha(0.55f));
    g.fillRoundedRectangle(body.translated(0.0f, body.getWidth() * 0.03f), corner);
    const Colour base = drawbarBase(colour);
    drawCylinderBody(g, body, corner, base);
    // The handle's flat end face, slightly lighter, with a 1-pixel highlight on its top edge.
    const auto face = body.reduced(body.getWidth() * 0.12f, body.getHeight() * 0.1f).withTrimmedTop(body.getHeight() * 0.1f);
    // The face spans 20 to 90 % of the body's height. White has little room to get lighter, so it
    // is brightened less and gets a stronger highlight instead.
    g.setColour(base.brighter(colour == DrawbarColour::white ? 0.05f : 0.18f).withAlpha(0.55f));
    g.fillRoundedRectangle(face, corner * 0.6f);
    g.setColour(juce::Colours::white.withAlpha(colour == DrawbarColour::white ? 0.7f : 0.3f));
    g.drawHorizontalLine((int) face.getY(), face.getX() + corner * 0.4f, face.getRight() - corner * 0.4f);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawRoundedRectangle(body, corner, juce::jmax(1.0f, area.getWidth() * 0.012f));
}

// Outline and corners depend on the area alone, so a key keeps its silhouette when pressed.
void drawPedalKey(Graphics& g, Rectangle<float> area, bool isBlack, bool isPressed)
{
    const float corner = area.getWidth() * 0.18f;
    const auto body = area.reduced(area.getWidth() * 0.04f, 0.0f);
    if (isBlack)
    {
        // Ebony sharp with a raised block; pressed, the block sinks and catches less light.
        const Colour base = isPressed ? Colour(0xff0c0908) : Colour(0xff231b16);
        drawCylinderBody(g, body, corner, base);
        // Only the block's top edge moves: on a 100 pixel key it covers 4 to 95 when up and 8 to
        // 95 when pressed.
        const auto block = body.reduced(body.getWidth() * 0.12f, 0.0f)
                               .withTrimmedTop(body.getHeight() * (isPressed ? 0.08f : 0.04f))
                               .withTrimmedBottom(body.getHeight() * 0.05f);
        g.setGradientFill(ColourGradient::vertical(base.brighter(isPressed ? 0.2f : 0.6f), block.getY(), base.darker(0.4f),
                                                   block.getBottom()));
        g.fillRoundedRectangle(block, corner * 0.7f);
        g.setColour(juce::Colours::white.withAlpha(isPressed ? 0.08f : 0.25f));
        g.drawVerticalLine((int) (block.getX() + block.getWidth() * 0.25f), block.getY() + corner, block.getBottom() - corner);
    }
    else
    {
        // Maple natural with a darker toe; pressed, the far end drops into shadow.
        const Colour base = isPressed ? Colour(0xffc9b58f) : Colour(0xffeadcbc);
        drawCylinderBody(g, body, corner, base);
        const auto toe = body.withTrimmedTop(body.getHeight() * 0.86f);
        g.setGradientFill(ColourGradient::vertical(base.darker(0.1f), toe.getY(), base.darker(0.45f), toe.getBottom()));
        g.fillRoundedRectangle(toe, corner);
        if (isPressed)
        {
            // Past 35 % of the height the gradient stays transparent, so the whole body can be
            // filled and the shadow keeps the rounded corners.
            g.setGradientFill(ColourGradient::vertical(juce::Colours::black.withAlpha(0.45f), body.getY(),
                                                       juce::Colours::transparentBlack, body.getY() + body.getHeight() * 0.35f));
            g.fillRoundedRectangle(body, corner);
        }
        g.setColour(juce::Colours::white.withAlpha(isPressed ? 0.2f : 0.55f));
        g.drawVerticalLine((int) (body.getX() + body.getWidth() * 0.2f), body.getY() + corner, body.getBottom() - corner);
    }
    g.setColour(juce::Colours::black.withAlpha(0.7f));
    g.drawRoundedRectangle(body, corner, juce::jmax(1.0f, area.getWidth() * 0.03f));
}

// A pressed key ignores isOver, so it looks the same with or without the mouse on it.
void drawWhiteKey(Graphics& g, Rectangle<float> area, bool isDown, bool isOver, Colour base)
{
    Colour top = base;
    if (isDown)
        top = top.darker(0.25f);
    else if (isOver)
        top = top.brighter(0.08f);
    g.setGradientFill(ColourGradient::vertical(top.darker(0.1f), area.getY(), top, area.getBottom()));
    g.fillRect(area);
    // The front edge: a lighter lip when up, hidden when the key is down.
    const float lip = juce::jmin(5.0f, area.getHeight() * 0.05f);
    if (!isDown)
    {
        g.setGradientFill(ColourGradient::vertical(top.brighter(0.1f), area.getBottom() - lip, top.darker(0.28f), area.getBottom()));
        g.fillRect(area.withTop(area.getBottom() - lip));
    }
    else
    {
        g.setGradientFill(ColourGradient::vertical(juce::Colours::black.withAlpha(0.3f), area.getY(),
                                                   juce::Colours::transparentBlack, area.getY() + area.getHeight() * 0.2f));
        g.fillRect(area);
    }
    g.setColour(juce::Colours::white.withAlpha(0.6f));
    g.drawVerticalLine((int) area.getX() + 1, area.getY(), area.getBottom() - lip);
    g.setColour(Colour(0xff6e6355));
    // This dark column lies inside the right edge, so keys laid side by side are still told apart.
    g.drawVerticalLine((int) area.getRight() - 1, area.getY(), area.getBottom());
}

// A pressed key gets brighter here, while drawWhiteKey darkens it: darkening a near-black base
// would hardly show.
void drawBlackKey(Graphics& g, Rectangle<float> area, bool isDown, bool isOver, Colour base)
{
    Colour body = base;
    if (isDown)
        body = body.brighter(0.25f);
    else if (isOver)
        body = body.brighter(0.15f);
    g.setColour(juce::Colours::black.withAlpha(0.45f));
    // The shadow reaches 1.5 pixels beyond the area to the right and below, so the white keys have
    // to be painted first or they would cover it.
    g.fillRect(area.translated(1.5f, 1.5f));
    g.setColour(body.darker(0.5f));
    g.fillRect(area);
    // Top face inset from the sides and the front, shorter when the key is down.
    const float side = area.getWidth() * 0.12f;
    // On a 100 pixel key the front is 12 high when up and 6 when down, so the face ends at 88 or
    // 94.
    const float front = area.getHeight() * (isDown ? 0.06f : 0.12f);
    const auto face = area.withTrimmedLeft(side).withTrimmedRight(side).withTrimmedBottom(front);
    g.setGradientFill(ColourGradient::vertical(body, face.getY(), body.brighter(0.35f), face.getBottom()));
    g.fillRect(face);
    g.setColour(juce::Colours::white.withAlpha(0.2f));
    g.drawHorizontalLine((int) face.getBottom(), face.getX(), face.getRight());
}

// Keeps one picture, for the last words used, so alternating between two sets renders each time.
// The returned image shares its pixels with the cache: callers must not paint into it. The static
// state has no lock, so calls belong on one thread.
juce::Image console(const Engravings& words)
{
    static Engravings drawnWords;
    static juce::Image image;
    if (!image.isValid() || !(words == drawnWords))
    {
        // Assigns a new image instead of painting over the old one, so a handle returned earlier
        // keeps its own words.
        image = render(consoleWidth, consoleHeight, [&words](Graphics& g) { drawConsole(g, words); });
        drawnWords = words;
    }
    return image;
}

// Rendered on the first call and shared afterwards, at one fixed size; scaling and turning are
// left to whoever draws it.
juce::Image knob()
{
    static const juce::Image image = render(knobWidth, knobHeight, [](Graphics& g) {
        drawKnob(g, Rectangle<float>(0.0f, 0.0f, (float) knobWidth, (float) knobHeight));
    });
    return image;
}

juce::Image drawbar(DrawbarColour colour)
{
    auto make = [](DrawbarColour c) {
        return render(drawbarWidth, drawbarHeight, [c](Graphics& g) {
            drawDrawbar(g, Rectangle<float>(0.0f, 0.0f, (float) drawbarWidth, (float) drawbarHeight), c);
        });
    };
    // Indexed by the enum value, so this order must follow DrawbarColour's. The first call renders
    // all three.
    static const juce::Image images[] = { make(DrawbarColour::brown), make(DrawbarColour::white),
                                          make(DrawbarColour::black) };
    return images[(int) colour];
}

// The up and pressed pictures of a kind have the same size, so one can replace the other without
// moving the key; black and white take their heights from separate constants.
juce::Image pedalKey(bool isBlack, bool isPressed)
{
    auto make = [](bool black, bool pressed) {
        const int height = black ? pedalBlackKeyHeight : pedalWhiteKeyHeight;
        return render(pedalKeyWidth, height, [=](Graphics& g) {
            drawPedalKey(g, Rectangle<float>(0.0f, 0.0f, (float) pedalKeyWidth, (float) height), black, pressed);
        });
    };
    static const juce::Image images[] = { make(false, false), make(false, true), make(true, false), make(true, true) };
    // Black counts 2 and pressed 1, matching the order of the list above: a pressed black key is
    // entry 3.
    return images[(isBlack ? 2 : 0) + (isPressed ? 1 : 0)];
}

} // namespace ConsoleArtwork
