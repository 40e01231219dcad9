// Entry point: without a display the toolkit would crash before showing anything, so that is
// said first; then the framework's main loop runs the Velmora application.
#include <cstdio>

#include "VelmoraApplication.h"
#include "display_check.h"

JUCE_CREATE_APPLICATION_DEFINE(VelmoraApplication)

int main(int argc, char* argv[])
{
    if (const std::string missing = DisplayCheck::problem(); !missing.empty())
    {
        std::fprintf(stderr,
                     "Velmora needs a graphical display: %s.\n"
                     "Start it from a desktop session, or without one under a virtual display: xvfb-run scripts/run\n",
                     missing.c_str());
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**) argv);
}
