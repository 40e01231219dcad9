// A test's own connection to the X display: finds windows by title, reads their pixels and
// asks them to close as a window manager does.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace velmora_test {

struct FoundWindow
{
    Window id;
    int width, height;
};

class XDisplayConnection
{
public:
    XDisplayConnection() : display(XOpenDisplay(nullptr))
    {
        // Windows come and go while the tree is walked (splash, message boxes): a window gone
        // between listing and asking is no error for the test, and the default handler would
        // end the test process and orphan the application it launched.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        // Without a window manager these atoms may not exist yet, and a window created while
        // they are missing never learns to take the close request: make them first.
        if (display != nullptr)
        {
            protocols = XInternAtom(display, "WM_PROTOCOLS", False);
            deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
            XSync(display, False);
        }
    }
    ~XDisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    bool isOpen() const { return display != nullptr; }
    Window root() const { return DefaultRootWindow(display); }

    // Every viewable window with the title, anywhere in the tree.
    std::vector<FoundWindow> findWindows(const char* title)
    {
        std::vector<FoundWindow> found;
        XSync(display, False);
        collect(DefaultRootWindow(display), title, found);
        return found;
    }

    // The window's pixels as the X server holds them (32 bits each, blue first); empty when it
    // cannot be read.
    struct Picture
    {
        int height = 0, stride = 0;
        std::string bytes;
    };
    Picture picture(Window window)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return {};
        XImage* image = XGetImage(display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        Picture p { image->height, image->bytes_per_line, {} };
        if (image->bits_per_pixel == 32)
            p.bytes.assign(image->data, (size_t) image->bytes_per_line * (size_t) image->height);
        XDestroyImage(image);
        return p;
    }

    // What the window manager's close button sends.
    void requestClose(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) deleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False); // taken by the server when this returns
    }

private:
    void collect(Window window, const char* title, std::vector<FoundWindow>& found)
    {
        // The title may be stored as UTF-8, which XFetchName does not return.
        XTextProperty name {};
        if (XGetWMName(display, window, &name) != 0 && name.value != nullptr)
        {
            const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
            XWindowAttributes attributes {};
            if (text == title && XGetWindowAttributes(display, window, &attributes) != 0
                && attributes.map_state == IsViewable)
                found.push_back({ window, attributes.width, attributes.height });
            XFree(name.value);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
                collect(children[i], title, found);
            if (children != nullptr)
                XFree(children);
        }
    }

    ::Display* display;
    Atom protocols = 0, deleteWindow = 0;
};

} // namespace velmora_test
