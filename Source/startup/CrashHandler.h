// Crash handler: arms the fatal-signal handler that leaves a raw record, and at the next start
// turns that record into the XML and text reports and the message to the user.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace velmora_crash { struct Record; }

struct CrashReport
{
    juce::Time timestamp;
    juce::String exceptionType;
    juce::String exceptionMessage;
    juce::String stackTrace;
    juce::String audioDevice;
    juce::String audioApi;
    int bufferSize = 0;
    double sampleRate = 0.0;
    juce::StringArray midiDevices;
    juce::int64 memoryUsage = 0;
    int cpuUsage = 0;
    juce::String windowsVersion;  // the operating system's description
    juce::String appVersion;
    juce::int64 processId = 0;
};

class CrashHandler
{
public:
    static CrashHandler& instance();

    // Builds the reports of any crash record a previous run left, then arms the handler.
    void install();
    void uninstall();

    // Details copied into a crash record; message thread.
    void setAppVersion(const juce::String& version);
    void setAudioInfo(const juce::String& deviceName, const juce::String& driverDescription, int bufferSize,
                      double sampleRate);
    void setMidiDevices(const juce::StringArray& names);

    // The current thread's stack in an ordinary context, one frame a line.
    static juce::String captureStackTrace();

    bool hasPreviousCrash() const { return previousCrash.exceptionType.isNotEmpty(); }
    const CrashReport& getPreviousCrash() const { return previousCrash; }
    // What to tell the user about a crash of the previous run; empty when there was none.
    // Given once.
    juce::String takeCrashNotice();

    // Reads the crash records in the logs folder (for tests: install() does it).
    void processCrashRecords();

    static juce::File getLogsFolder();
    static juce::File getLastCrashFile();
    static juce::File getEmergencyStateFile();
    juce::File getRecordFile() const;

    // Report building and reading, also used by the tests and the fuzz target.
    static CrashReport reportFromRecord(const velmora_crash::Record& record);
    static juce::String exceptionTypeName(int signal, int code, juce::uint64 faultAddress, juce::uint64 stackPointer);
    static std::unique_ptr<juce::XmlElement> createReportXml(const CrashReport& report);
    static CrashReport readReportXml(const juce::XmlElement& xml);
    static juce::String createTextReport(const CrashReport& report);
    static juce::String reportFileName(const CrashReport& report);

private:
    CrashHandler();
    void publishDetails();
    bool writeReports(const CrashReport& report, juce::File& textReport);

    juce::String appVersion, audioDevice, audioApi;
    int bufferSize = 0;
    double sampleRate = 0.0;
    juce::StringArray midiDevices;
    juce::String osDescription;
    CrashReport previousCrash;
    juce::String crashNotice;
};
