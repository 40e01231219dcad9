// The handler may run on any thread that calls into ALSA, so it formats into a fixed buffer
// and appends with the C library under a lock of its own.
#include "AlsaErrorLog.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace
{
std::mutex logLock;
char logPath[4096];

void logAlsaError(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);

    const std::lock_guard<std::mutex> lock(logLock);
    FILE* log = std::fopen(logPath, "a");
    if (log == nullptr)
        return;
    // The line ALSA itself would have printed.
    std::fprintf(log, "ALSA lib %s:%d:(%s) %s", file != nullptr ? file : "?", line,
                 function != nullptr ? function : "?", message);
    if (error != 0)
        std::fprintf(log, ": %s", snd_strerror(error));
    std::fputc('\n', log);
    std::fclose(log);
}
} // namespace

juce::File getDebugLogFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("logs")
        .getChildFile("debug.log");
}

void routeAlsaErrorsToDebugLog()
{
    const juce::File file = getDebugLogFile();
    file.getParentDirectory().createDirectory();
    {
        const std::lock_guard<std::mutex> lock(logLock);
        file.getFullPathName().copyToUTF8(logPath, sizeof logPath);
    }
    snd_lib_error_set_handler(logAlsaError);
}
