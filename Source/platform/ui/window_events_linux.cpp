// The toolkit reads X events when the display's connection becomes readable. A call that
// waits for the X server's answer (a repaint's completion check, a window query) also reads
// whatever else has arrived into Xlib's own queue; such an event is handled only when the
// next one comes down the connection, which on a quiet desktop may be never: a window's
// close then went unanswered. Here, an event already queued is handed over.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "window_events.h"

namespace WindowEvents
{
void handleWaiting()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    int waiting = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        waiting = x->xEventsQueued(display, QueuedAlready);
    }
    if (waiting > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(display));
}
} // namespace WindowEvents
