// Start-up timing log: one line per start-up step, elapsed milliseconds since the start.
#pragma once

#include <juce_core/juce_core.h>

// <user application data>/Velmora/logs/startup_timing.txt
juce::File getStartupLogFile();
// Stores the start time and replaces the log's contents with the header line.
void beginStartupLog();
// Appends "+<elapsed> ms  <label>"; write failures are ignored.
void logStartupStep(const juce::String& label);
