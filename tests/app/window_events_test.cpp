// An X event that Xlib has already read off the application's connection (while waiting for
// some answer outside the event loop) reaches its window when the application's timer hands
// waiting events over, instead of sitting until another event comes down the connection.
#include <gtest/gtest.h>

// After the test framework: the X headers define names it uses.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/ui/window_events.h"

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
    auto* x = juce::X11Symbols::getInstance();
    ASSERT_TRUE(x->loadAllSymbols());
    // As the application does, X errors (a property the bare display lacks) are not fatal.
    x->xSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    // Another client, as a window manager would be; it names the close protocol before the
    // toolkit opens its connection, so that both know it on a display that has just reset.
    ::Display* other = x->xOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr) << "needs an X display (run under xvfb-run)";
    const Atom protocols = x->xInternAtom(other, "WM_PROTOCOLS", False);
    const Atom deleteWindow = x->xInternAtom(other, "WM_DELETE_WINDOW", False);

    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr);
    ClosingWindow window;
    ASSERT_NE(window.getPeer(), nullptr);
    const auto handle = (::Window) window.getPeer()->getNativeHandle();

    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = handle;
    close.xclient.message_type = protocols;
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long) deleteWindow;
    close.xclient.data.l[1] = CurrentTime;
    x->xSendEvent(other, handle, False, NoEventMask, &close);
    x->xSync(other, False);
    x->xCloseDisplay(other);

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
