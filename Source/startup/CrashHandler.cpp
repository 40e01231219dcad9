/*
 * Turns the raw records left by runs that died into readable crash reports, and prepares the
 * current run to leave such a record itself. During a run the setters store facts about version,
 * audio and MIDI, and publishDetails passes them on as plain text lines for the signal handler. At
 * the next start install parses each record into a CrashReport, writes it as XML and as text,
 * deletes the record and composes a notice that takeCrashNotice hands out once. The setters,
 * install and takeCrashNotice share the members without a lock, so these calls belong on one
 * thread.
 */
#include "CrashHandler.h"

#include "i18n/Texts.h"

#include "SafeModeSettings.h"
#include "crash_record.h"
#include "persistence/TextDecoding.h"
#include "persistence/XmlGuard.h"
#include "system_probe.h"

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>

namespace
{
// Prefix and suffix serve twice: getRecordFile builds this run's name from them and
// processCrashRecords searches with them, so a change leaves records under the old name unfound.
constexpr const char* RECORD_PREFIX = "crash_record_";
constexpr const char* RECORD_SUFFIX = ".raw";
// A run can leave one record; a handful covers records of runs that died before any start.
constexpr int MAX_RECORDS_PER_START = 16;
// 1 << 20 is 1048576 bytes, passed as the size limit when last_crash.xml is read back.
constexpr juce::int64 MAX_REPORT_XML_BYTES = 1 << 20;
constexpr int REPORT_XML_DEPTH = 3;  // CrashReport > MidiState > Device
// In bytes, applied on both sides of the stack pointer by exceptionTypeName.
constexpr juce::uint64 STACK_OVERFLOW_WINDOW = 65536;
// Counted in characters, not bytes: 256 characters of three UTF-8 bytes each still make a 768-byte
// value.
constexpr int MAX_DETAIL_CHARS = 256;
constexpr int MAX_MIDI_DEVICES = 64;

// The cast only picks the 64-bit overload; the digits are those of the unsigned value, so an
// address with its top bit set gets no minus sign.
juce::String hexAddress(juce::uint64 value) { return "0x" + juce::String::toHexString((juce::int64)value); }

// One line of a record: no line breaks, bounded.
juce::String detailValue(const juce::String& text)
{
    // The two spaces pair up with the two characters replaced, so each CR or LF becomes one space.
    // Without this a device name containing a line break would start a new line in the details and
    // could pass for another key.
    return text.replaceCharacters("\r\n", "  ").substring(0, MAX_DETAIL_CHARS);
}

// A record's bytes are whatever the file held.
juce::String fromRecord(const std::string& bytes) { return TextDecoding::fromBytes(bytes.data(), bytes.size()); }

juce::String osDescriptionNow()
{
    const auto facts = velmora_system::probe({});
    return fromRecord(facts.osName) + " (kernel "
           + TextDecoding::fromCString(facts.kernelRelease.c_str()) + ")";
}
} // namespace

// Loads the report of the last recorded crash, so previousCrash is filled even when this start
// finds no new record. The system description is taken once here because publishDetails repeats it
// on each update.
CrashHandler::CrashHandler()
{
    osDescription = osDescriptionNow();
    const auto text = velmora_startup_files::readTextFile(getLastCrashFile(), MAX_REPORT_XML_BYTES);
    if (const auto xml = XmlGuard::parseUntrustedXml(text, REPORT_XML_DEPTH))
        previousCrash = readReportXml(*xml);
}

CrashHandler& CrashHandler::instance()
{
    // Built on the first call, which therefore does the constructor's file reading and system
    // probe.
    static CrashHandler handler;
    return handler;
}

juce::File CrashHandler::getLogsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("logs");
}

// One fixed name, overwritten by each new report, while the text reports get names of their own
// and pile up beside it.
juce::File CrashHandler::getLastCrashFile() { return getLogsFolder().getChildFile("last_crash.xml"); }

juce::File CrashHandler::getEmergencyStateFile()
{
    return getLogsFolder().getParentDirectory().getChildFile("emergency_state.xml");
}

juce::File CrashHandler::getRecordFile() const
{
    // The process id in the name keeps two instances running at once from sharing one record file.
    return getLogsFolder().getChildFile(RECORD_PREFIX + juce::String((juce::int64)getpid()) + RECORD_SUFFIX);
}

void CrashHandler::install()
{
    // Old records go first: a process id can be reused, and an old record could then have the very
    // path this run is about to claim, which the clean-up would delete.
    processCrashRecords();
    getLogsFolder().createDirectory();
    // Publishes what is known so far, so that a crash before the first setter call still has the
    // system description; values not yet set go out empty or at their defaults.
    publishDetails();
    velmora_crash::install(getRecordFile().getFullPathName().toStdString());
}

void CrashHandler::uninstall() { velmora_crash::uninstall(); }

void CrashHandler::setAppVersion(const juce::String& version)
{
    appVersion = version;
    publishDetails();
}

void CrashHandler::setAudioInfo(const juce::String& deviceName, const juce::String& driverDescription,
                                int newBufferSize, double newSampleRate)
{
    audioDevice = deviceName;
    audioApi = driverDescription;
    bufferSize = newBufferSize;
    sampleRate = newSampleRate;
    publishDetails();
}

void CrashHandler::setMidiDevices(const juce::StringArray& names)
{
    midiDevices = names;
    publishDetails();
}

void CrashHandler::publishDetails()
{
    // Prepared here, on the message thread, so that the signal handler only copies bytes.
    juce::String lines;
    // Each line is a key, one space and the value. The keys must match those compared in
    // reportFromRecord, which ignores a key it does not know.
    lines << "version " << detailValue(appVersion) << "\n"
          << "os " << detailValue(osDescription) << "\n"
          << "audio_device " << detailValue(audioDevice) << "\n"
          << "audio_api " << detailValue(audioApi) << "\n"
          << "buffer_size " << bufferSize << "\n"
          << "sample_rate " << juce::String(sampleRate) << "\n";
    // One line per device under the same key; names past the 64th are left out.
    for (int i = 0; i < juce::jmin(midiDevices.size(), MAX_MIDI_DEVICES); ++i)
        lines << "midi_device " << detailValue(midiDevices[i]) << "\n";
    // Hands over the complete text each time, so a setter that changes one value still passes all
    // the others along.
    velmora_crash::setDetails(lines.toStdString());
}

juce::String CrashHandler::captureStackTrace()
{
    void* frames[velmora_crash::MAX_TRACE_FRAMES];
    const int count = backtrace(frames, velmora_crash::MAX_TRACE_FRAMES);
    char** symbols = backtrace_symbols(frames, count);
    juce::String trace;
    for (int i = 0; i < count; ++i)
        trace << i << ": "
              << (symbols != nullptr ? TextDecoding::fromCString(symbols[i]) : hexAddress((juce::uint64)frames[i]))
              << "\n";
    // backtrace_symbols returns a single allocation holding the pointers and their strings, so one
    // free releases everything. After a failed call it is null, which free accepts, and the trace
    // has bare addresses instead.
    std::free(symbols);
    return trace;
}

juce::String CrashHandler::exceptionTypeName(int signal, int code, juce::uint64 faultAddress,
                                             juce::uint64 stackPointer)
{
    switch (signal)
    {
        case SIGSEGV:
        {
            // An overflow faults in the guard page right under the stack pointer.
            const bool nearStack = stackPointer != 0 && faultAddress + STACK_OVERFLOW_WINDOW >= stackPointer
                                   && faultAddress <= stackPointer + STACK_OVERFLOW_WINDOW;
            // With the stack pointer at 0x50000, a fault at 0x4fff8 lies within 0x10000 of it and
            // counts as an overflow; a null access at 0x10 does not, since 0x10010 is still below
            // 0x50000. A stack pointer of 0 means none is known and gives Access Violation.
            return nearStack ? "Stack Overflow" : "Access Violation";
        }
        case SIGBUS: return "Bus Error";
        case SIGILL: return "Illegal Instruction";
        case SIGFPE: return code == FPE_INTDIV || code == FPE_FLTDIV ? "Division by Zero" : "Floating-Point Error";
        case SIGABRT: return "Abort";
        default: return "Signal " + juce::String(signal);
    }
}

// Works from the record alone: version, devices and system come from its details and describe the
// run that died, not the one now reading it.
CrashReport CrashHandler::reportFromRecord(const velmora_crash::Record& record)
{
    CrashReport report;
    report.timestamp = juce::Time(record.timeMs);
    report.processId = record.processId;
    report.exceptionType =
        exceptionTypeName(record.signal, record.code, record.faultAddress, record.stackPointer);
    report.exceptionMessage = "At address: " + hexAddress(record.instructionAddress);
    // A signal sent by another process (code 0 or below) carries no faulting address.
    if ((record.signal == SIGSEGV || record.signal == SIGBUS) && record.code > 0)
        report.exceptionMessage << " (accessing " << hexAddress(record.faultAddress) << ")";
    for (size_t i = 0; i < record.trace.size(); ++i)
        report.stackTrace << (int)i << ": " << fromRecord(record.trace[i]) << "\n";
    // An incomplete record still becomes a report; the note tells the reader that the trace may be
    // cut short.
    if (!record.complete)
        report.stackTrace << "(the record ends here: the handler did not finish)\n";
    report.memoryUsage = record.residentBytes > 0 ? record.residentBytes : 0;
    // Single-valued keys keep the last value seen, while midi_device adds to the list each time.
    // Number text that does not parse gives 0.
    for (const auto& [key, rawValue] : record.details)
    {
        const auto value = fromRecord(rawValue);
        if (key == "version") report.appVersion = value;
        else if (key == "os") report.windowsVersion = value;
        else if (key == "audio_device") report.audioDevice = value;
        else if (key == "audio_api") report.audioApi = value;
        else if (key == "buffer_size") report.bufferSize = value.getIntValue();
        else if (key == "sample_rate") report.sampleRate = value.getDoubleValue();
        else if (key == "midi_device") report.midiDevices.add(value);
    }
    return report;
}

// The names written here are read back by readReportXml at a later start, so both must change
// together. The operating system text travels under windowsVersion in the field and in the
// attribute.
std::unique_ptr<juce::XmlElement> CrashHandler::createReportXml(const CrashReport& report)
{
    auto xml = std::make_unique<juce::XmlElement>("CrashReport");
    xml->setAttribute("timestamp", report.timestamp.toISO8601(true));
    xml->setAttribute("exceptionType", report.exceptionType);
    xml->setAttribute("exceptionMessage", report.exceptionMessage);
    xml->setAttribute("velmoraVersion", report.appVersion);
    xml->setAttribute("windowsVersion", report.windowsVersion);
    // Stored as text because the value is 64-bit and the integer attribute is not; readReportXml
    // takes it back with getLargeIntValue. memoryUsage is handled the same way.
    xml->setAttribute("processId", juce::String(report.processId));
    auto* audio = xml->createNewChildElement("AudioState");
    audio->setAttribute("device", report.audioDevice);
    audio->setAttribute("api", report.audioApi);
    audio->setAttribute("bufferSize", report.bufferSize);
    audio->setAttribute("sampleRate", report.sampleRate);
    auto* midi = xml->createNewChildElement("MidiState");
    for (const auto& name : report.midiDevices)
        midi->createNewChildElement("Device")->setAttribute("name", name);
    auto* system = xml->createNewChildElement("SystemState");
    system->setAttribute("memoryUsage", juce::String(report.memoryUsage));
    system->setAttribute("cpuUsage", report.cpuUsage);
    xml->createNewChildElement("StackTrace")->addTextElement(report.stackTrace);
    return xml;
}

CrashReport CrashHandler::readReportXml(const juce::XmlElement& xml)
{
    CrashReport report;
    // Another root element gives a default report rather than an error; below, missing sections
    // likewise leave their fields at the defaults.
    if (!xml.hasTagName("CrashReport"))
        return report;
    report.timestamp = juce::Time::fromISO8601(xml.getStringAttribute("timestamp"));
    report.exceptionType = xml.getStringAttribute("exceptionType");
    report.exceptionMessage = xml.getStringAttribute("exceptionMessage");
    report.appVersion = xml.getStringAttribute("velmoraVersion");
    report.windowsVersion = xml.getStringAttribute("windowsVersion");
    report.processId = xml.getStringAttribute("processId").getLargeIntValue();
    if (const auto* audio = xml.getChildByName("AudioState"))
    {
        report.audioDevice = audio->getStringAttribute("device");
        report.audioApi = audio->getStringAttribute("api");
        report.bufferSize = audio->getIntAttribute("bufferSize", 0);
        report.sampleRate = audio->getDoubleAttribute("sampleRate", 0.0);
    }
    if (const auto* midi = xml.getChildByName("MidiState"))
        for (const auto* device : midi->getChildIterator())
            report.midiDevices.add(device->getStringAttribute("name"));
    if (const auto* system = xml.getChildByName("SystemState"))
    {
        report.memoryUsage = system->getStringAttribute("memoryUsage").getLargeIntValue();
        report.cpuUsage = system->getIntAttribute("cpuUsage", 0);
    }
    if (const auto* trace = xml.getChildByName("StackTrace"))
        report.stackTrace = trace->getAllSubText();
    return report;
}

juce::String CrashHandler::createTextReport(const CrashReport& report)
{
    juce::String text;
    text << "=== VELMORA CRASH REPORT ===\n\n"
         << "Time: " << report.timestamp.toString(true, true, true, false) << "\n"
         << "Version: " << report.appVersion << "\n"
         << "System: " << report.windowsVersion << "\n\n"
         << "Exception: " << report.exceptionType << "\n"
         << "Message: " << report.exceptionMessage << "\n\n"
         << "Audio Device: " << report.audioDevice << " (" << report.audioApi << ")\n"
         << "Buffer Size: " << report.bufferSize << "\n"
         << "Sample Rate: " << juce::String(report.sampleRate) << "\n\n"
         << "Active MIDI Devices:\n";
    for (const auto& name : report.midiDevices)
        text << "  - " << name << "\n";
    // Whole mebibytes, rounded down: 157286400 bytes print as 150 MB, and anything under 1048576
    // prints as 0.
    text << "\nMemory Usage: " << (report.memoryUsage / 1048576) << " MB\n\n"
         << "Stack Trace:\n"
         << report.stackTrace;
    return text;
}

juce::String CrashHandler::reportFileName(const CrashReport& report)
{
    // Milliseconds and the process id: two crashes in one second keep both reports.
    return "crash_" + report.timestamp.formatted("%Y%m%d_%H%M%S") + "_"
           + juce::String(report.timestamp.getMilliseconds()).paddedLeft('0', 3) + "_"
           + juce::String(report.processId) + ".txt";
}

// Returns true only when both the XML and the text report were written; the emergency state file
// does not count. textReport is set before the writing, so the caller may rely on it only after
// true.
bool CrashHandler::writeReports(const CrashReport& report, juce::File& textReport)
{
    const auto folder = getLogsFolder();
    if (!folder.createDirectory())
        return false;
    textReport = folder.getChildFile(reportFileName(report));
    // Each file on its own: one that fails does not stop the others.
    const bool xmlWritten = createReportXml(report)->writeTo(getLastCrashFile());
    // The two false flags select UTF-8 without a byte order mark; line ends become CR LF.
    const bool textWritten = textReport.replaceWithText(createTextReport(report), false, false, "\r\n");
    juce::XmlElement emergency("EmergencyState");
    emergency.setAttribute("timestamp", report.timestamp.toISO8601(true));
    emergency.writeTo(getEmergencyStateFile());
    return xmlWritten && textWritten;
}

void CrashHandler::processCrashRecords()
{
    auto records = getLogsFolder().findChildFiles(juce::File::findFiles, false,
                                                  juce::String(RECORD_PREFIX) + "*" + RECORD_SUFFIX);
    if (records.isEmpty())
        return;
    // Sorts by path, which makes the order repeatable. Each saved report overwrites
    // last_crash.xml, so the last one in this order is what remains there and in previousCrash.
    records.sort();
    bool allSaved = true;
    juce::File lastTextReport;
    for (int i = 0; i < records.size(); ++i)
    {
        const auto& file = records.getReference(i);
        bool saved = false;
        // Records past the sixteenth are deleted without a report, and count as not saved for the
        // notice.
        if (i < MAX_RECORDS_PER_START)
        {
            juce::MemoryBlock bytes;
            // A file above the limit is not loaded, so the parser gets an empty text instead.
            if (file.getSize() <= (juce::int64)velmora_crash::MAX_RECORD_BYTES)
                file.loadFileAsData(bytes);
            const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
            if (const auto record = velmora_crash::parseRecord(text))
            {
                const auto report = reportFromRecord(*record);
                juce::File textReport;
                saved = writeReports(report, textReport);
                if (saved)
                {
                    previousCrash = report;
                    lastTextReport = textReport;
                }
            }
        }
        allSaved = allSaved && saved;
        // Read once: a record that cannot be turned into a report would only fail again.
        file.deleteFile();
    }

    // Only what is true: whether the report exists, and where.
    const Texts::Section text { "crash_notice" };
    crashNotice = text("closed") + "\n\n";
    if (lastTextReport.existsAsFile())
        crashNotice << text("saved") << "\n" << lastTextReport.getFullPathName();
    else
        crashNotice << text("notSaved");
    // Added when at least one report was saved but another record was lost; with none saved, the
    // notice already says so.
    if (lastTextReport.existsAsFile() && !allSaved)
        crashNotice << "\n" << text("earlier");
    // Reached whenever a record was found, even if no report could be saved, and called once
    // however many there were.
    SafeModeSettings::instance().noteFailedRun();
}

juce::String CrashHandler::takeCrashNotice()
{
    // Copied before clearing, so the first caller gets the notice and later calls get an empty
    // string.
    auto notice = crashNotice;
    crashNotice.clear();
    return notice;
}
