// The console's pictures: their sizes, the cabinet's openings over every control it covers,
// and a saved copy of each picture for looking at.
#include "widgets/ConsoleArtwork.h"

#include <gtest/gtest.h>

namespace
{
juce::File artefactFolder()
{
    auto folder = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    folder.createDirectory();
    return folder;
}

void save(const juce::Image& image, const juce::String& name)
{
    auto file = artefactFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// Console coordinates to the cabinet picture's pixels.
juce::Point<int> onPicture(int x, int y)
{
    return { (int) ((float) (x - ConsoleArtwork::consoleOffsetX) / ConsoleArtwork::consoleScale),
             (int) ((float) (y - ConsoleArtwork::consoleOffsetY) / ConsoleArtwork::consoleScale) };
}

class ConsoleArtworkTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_F(ConsoleArtworkTest, PicturesHaveTheirSizesAndAreRenderedOnce)
{
    using ConsoleArtwork::DrawbarColour;
    struct Case
    {
        const char* name;
        juce::Image image;
        int width, height;
    };
    const Case cases[] = {
        { "console", ConsoleArtwork::console(), 1891, 974 },
        { "knob", ConsoleArtwork::knob(), 176, 162 },
        { "drawbar_brown", ConsoleArtwork::drawbar(DrawbarColour::brown), 160, 600 },
        { "drawbar_white", ConsoleArtwork::drawbar(DrawbarColour::white), 160, 600 },
        { "drawbar_black", ConsoleArtwork::drawbar(DrawbarColour::black), 160, 600 },
        { "pedal_white_key", ConsoleArtwork::pedalKey(false, false), 44, 620 },
        { "pedal_white_key_push", ConsoleArtwork::pedalKey(false, true), 44, 620 },
        { "pedal_black_key", ConsoleArtwork::pedalKey(true, false), 44, 427 },
        { "pedal_black_key_push", ConsoleArtwork::pedalKey(true, true), 44, 427 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.image.getWidth(), c.width);
        EXPECT_EQ(c.image.getHeight(), c.height);
        EXPECT_TRUE(c.image.hasAlphaChannel());
        save(c.image, juce::String("artwork_") + c.name + ".png");
    }
    EXPECT_EQ(ConsoleArtwork::console().getPixelData(), ConsoleArtwork::console().getPixelData());
}

TEST_F(ConsoleArtworkTest, CabinetIsSeeThroughOverEveryCoveredControl)
{
    // Controls that lie under the cabinet in the console's 1200 x 690 layout.
    const juce::Rectangle<int> covered[] = {
        { 169, 215, 63, 60 },   // vibrato switches
        { 295, 200, 234, 122 }, // upper drawbars, from the rail down to their footage text
        { 549, 200, 78, 122 },  // pedal drawbars
        { 647, 200, 234, 122 }, // lower drawbars
        { 947, 215, 129, 60 },  // percussion tabs
        { 118, 305, 150, 20 },  // save, bank and options
        { 118, 330, 966, 245 }, // preset keys and manuals
        { 294, 585, 120, 20 },  // rotary switch
        { 438, 610, 492, 4 },   // top of the pedalboard
    };
    const auto picture = ConsoleArtwork::console();
    for (const auto& area : covered)
    {
        SCOPED_TRACE(area.toString());
        for (int y = area.getY(); y < area.getBottom(); y += 3)
            for (int x = area.getX(); x < area.getRight(); x += 3)
            {
                const auto p = onPicture(x, y);
                if (p.y >= picture.getHeight())
                    continue;
                // At most the cabinet's soft shadow along an opening's edge.
                ASSERT_LE(picture.getPixelAt(p.x, p.y).getAlpha(), 150) << x << ", " << y;
            }
    }

    // The rail above the drawbars, the knob panel and the cheeks are solid.
    for (auto [x, y] : { std::pair { 400, 190 }, { 500, 100 }, { 60, 400 }, { 1120, 400 }, { 700, 600 } })
        EXPECT_EQ(picture.getPixelAt(onPicture(x, y).x, onPicture(x, y).y).getAlpha(), 255) << x << ", " << y;
}
