// The learn veil: what it says, its blinking frame, cancelling, and its picture.
#include "midi/MidiLearnComponent.h"
#include "pinned_language.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef KeyPress // X's event code, not JUCE's class

namespace
{
// Stands in for the console behind the veil: its dark background and a lit panel.
struct ConsoleBackdrop : juce::Component
{
    void mouseDown(const juce::MouseEvent&) override { ++presses; }
    int presses = 0;

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff2a2a2a));
        g.setColour(juce::Colour(0xff555555));
        g.fillRect(getLocalBounds().reduced(120, 100));
    }
};

// A press and release at a point of a window, handed to its peer as the system hands them.
void clickAt(juce::Component& window, juce::Point<int> where)
{
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto position = peer->getComponent().getLocalPoint(&window, where.toFloat());
    // No message loop in between: the X server's own pointer events must not come in there.
    for (const auto buttons : { juce::ModifierKeys(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                               juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

TEST(MidiLearnComponentTest, ShowsTheElementBlinksAndCancels)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::PinnedLanguage language;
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

    // In a window: the button takes its click, the veil lets the others through. X errors
    // about properties a missing window manager does not know are not fatal.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::DocumentWindow window("MIDI learn veil", juce::Colours::black, 0);
    window.setUsingNativeTitleBar(true);
    window.setContentNonOwned(&console, true);
    window.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
    clickAt(console, button->getBounds().getCentre());
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(console.presses, 0);
    clickAt(console, { 200, 150 });
    window.clearContentComponent();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(console.presses, 1);

    overlay.hideLearning();
    EXPECT_FALSE(overlay.isVisible());
}
} // namespace
