/*
 * Tries to open the display named by DISPLAY and closes it again at once, returning a sentence for
 * the first step that fails. Xlib's functions are looked up by name, so a missing library becomes
 * a message instead of a failed program start.
 */
#include "display_check.h"

#include <cstdlib>
#include <dlfcn.h>

namespace DisplayCheck
{
std::string problem()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "the DISPLAY environment variable is not set";
    // The X library is reached at run time, as the toolkit itself does.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return "the X11 library (libX11.so.6) is not installed";
    using Open = void* (*) (const char*);
    using Close = int (*)(void*);
    const auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    const auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    std::string result;
    // Both functions are required before opening, so an opened display can always be closed.
    if (open == nullptr || close == nullptr)
        result = "the X11 library cannot open displays";
    else if (void* display = open(name); display == nullptr)
        result = std::string("the display \"") + name + "\" cannot be opened";
    else
        close(display);
    // Comes last, since open and close point into the library.
    dlclose(x11);
    return result;
}
} // namespace DisplayCheck
