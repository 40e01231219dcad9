// Start-up timing log, written on the message thread while the application starts.
#include "StartupLog.h"

namespace
{
// Counter reading that elapsed times are taken from; beginStartupLog() must set it before the
// first step is logged.
juce::uint32 startMillis = 0;

void append(const juce::String& text)
{
    const juce::File file = getStartupLogFile();
    if (!file.getParentDirectory().createDirectory().wasOk())
        return;
    // The text is written with every newline turned into a carriage return and line feed.
    file.appendText(text, false, false, "\r\n");
}
} // namespace

juce::File getStartupLogFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("logs")
        .getChildFile("startup_timing.txt");
}

void beginStartupLog()
{
    startMillis = juce::Time::getMillisecondCounter();
    const juce::File file = getStartupLogFile();
    if (!file.getParentDirectory().createDirectory().wasOk())
        return;
    file.replaceWithText("=== Velmora startup timing (" + juce::Time::getCurrentTime().toString(true, true, true, false)
                             + ") ===\n",
                         false, false, "\r\n");
}

void logStartupStep(const juce::String& label)
{
    // Unsigned subtraction stays right when the 32-bit counter wraps: a start of 4294967290 and a
    // reading of 10 give 16.
    const juce::uint32 elapsed = juce::Time::getMillisecondCounter() - startMillis;
    append("+" + juce::String(elapsed) + " ms  " + label + "\n");
}
