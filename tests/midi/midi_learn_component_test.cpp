// The learn veil: what it says, its blinking frame, cancelling, and its picture.
#include "midi/MidiLearnComponent.h"

#include <gtest/gtest.h>

namespace
{
// Stands in for the console behind the veil: its dark background and a lit panel.
struct ConsoleBackdrop : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff2a2a2a));
        g.setColour(juce::Colour(0xff555555));
        g.fillRect(getLocalBounds().reduced(120, 100));
    }
};

TEST(MidiLearnComponentTest, ShowsTheElementBlinksAndCancels)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    ConsoleBackdrop console;
    console.setSize(1200, 690);
    MidiLearnComponent overlay;
    console.addChildComponent(overlay);
    overlay.setBounds(console.getLocalBounds());
    int cancels = 0;
    overlay.onCancel = [&cancels] { ++cancels; };

    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    overlay.showLearning("Upper 8'");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.getDisplayName(), "Upper 8'");

    const juce::Colour first = overlay.getBorderColour();
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (overlay.getBorderColour() == first && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_NE(overlay.getBorderColour(), first);

    const juce::Image picture = console.createComponentSnapshot(console.getLocalBounds());
    const juce::File artefacts = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    ASSERT_TRUE(artefacts.createDirectory().wasOk());
    const juce::File png = artefacts.getChildFile("midi_learn_overlay.png");
    png.deleteFile();
    juce::FileOutputStream out(png);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(picture, out));

    EXPECT_TRUE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    auto* button = dynamic_cast<juce::Button*>(overlay.getChildComponent(0));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getButtonText(), "Cancel (Esc)");
    button->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(cancels, 2);

    overlay.hideLearning();
    EXPECT_FALSE(overlay.isVisible());
}
} // namespace
