// ALSA's own library error lines ("ALSA lib ...") go to the debug log instead of the terminal.
#pragma once

#include <juce_core/juce_core.h>

// <user application data>/Velmora/logs/debug.log
juce::File getDebugLogFile();
// Installs the ALSA error handler; the log file name is fixed at this call.
void routeAlsaErrorsToDebugLog();
