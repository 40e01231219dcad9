// An X event that Xlib has already read off the application's connection (while waiting for
// some answer outside the event loop) reaches its window when the application's timer hands
// waiting events over, instead of sitting until another event comes down the connection.
#include <gtest/gtest.h>

// After the test framework: the X headers define names it uses.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/ui/window_events.h"
#include "x_display.h"

namespace
{
class ClosingWindow final : public juce::DocumentWindow
{
public:
    ClosingWindow() : DocumentWindow("Velmora window events test", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar(true);
        setSize(200, 100);
        setVisible(true);
    }
    void closeButtonPressed() override { closeAsked = true; }
    bool closeAsked = false;
};
} // namespace

TEST(WindowEventsTest, ACloseAlreadyReadIsHandedToTheWindow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Another client, as a window manager would be. It names the close protocol before the
    // toolkit opens its connection (both must know it on a display that has just reset) and,
    // as the application does, takes X errors as no reason to end the process.
    velmora_test::XDisplayConnection other;
    ASSERT_TRUE(other.isOpen()) << "needs an X display (run under xvfb-run)";
    auto* x = juce::X11Symbols::getInstance();
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr);
    ClosingWindow window;
    ASSERT_NE(window.getPeer(), nullptr);
    other.requestClose((::Window) window.getPeer()->getNativeHandle());

    // A round trip on the application's connection outside the loop reads it into Xlib's queue.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync(display, False);
        ASSERT_GT(x->xEventsQueued(display, QueuedAlready), 0);
    }
    EXPECT_FALSE(window.closeAsked);

    WindowEvents::handleWaiting();
    EXPECT_TRUE(window.closeAsked) << "the close waited in Xlib's queue";
}
