// The test display has no window manager: some window properties JUCE sets name atoms that
// only a window manager creates, and Xlib's default handler ends the process on the error.
// A standalone program shrugs such errors off; tests do the same. Xlib is reached at run
// time, so tests need not link it.
#pragma once

#include <dlfcn.h>

namespace velmora_test {

inline void ignoreXErrors()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*)(void *, void *);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
        set([](void *, void *) { return 0; });
}

} // namespace velmora_test
