// Fuzz target for the files read at start-up: the raw crash record, the XML crash report, the
// safe-mode settings, the crash counter and marker, the compatibility preferences and the
// system files behind the checks. The first byte picks the reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "crash_record.h"
#include "persistence/TextDecoding.h"
#include "persistence/XmlGuard.h"
#include "startup/CrashHandler.h"
#include "startup/SafeModeSettings.h"
#include "system_probe.h"

namespace {

void crashRecord(const std::string &text)
{
    const auto record = velmora_crash::parseRecord(text);
    if (!record) return;
    if (record->trace.size() > 256 || record->details.size() > 64) abort();
    // Whatever the record held, the report built from it reads back the same.
    const auto report = CrashHandler::reportFromRecord(*record);
    const auto written = XmlGuard::parseUntrustedXml(CrashHandler::createReportXml(report)->toString(), 3);
    if (!written) abort();
    const auto again = CrashHandler::readReportXml(*written);
    if (again.exceptionType != report.exceptionType || again.midiDevices != report.midiDevices
        || again.processId != report.processId)
        abort();
    CrashHandler::createTextReport(report);
    if (!CrashHandler::reportFileName(report).endsWith(".txt")) abort();
}

void crashReportXml(const juce::String &text)
{
    if (const auto xml = XmlGuard::parseUntrustedXml(text, 3)) {
        const auto report = CrashHandler::readReportXml(*xml);
        CrashHandler::createTextReport(report);
    }
}

void safeModeSettings(const juce::String &text)
{
    SafeModeSettings settings;
    settings.readSettingsXml(text);
    if (settings.bufferSize < 16 || settings.bufferSize > 16384 || settings.sampleRate < 8000.0
        || settings.sampleRate > 384000.0)
        abort();
    SafeModeSettings again;
    again.readSettingsXml(SafeModeSettings::createSettingsXml(settings)->toString());
    if (again.active != settings.active || again.bufferSize != settings.bufferSize
        || again.reducedPolyphony != settings.reducedPolyphony)
        abort();
}

void smallFiles(const juce::String &text)
{
    const int count = SafeModeSettings::parseCrashCount(text);
    if (count < 0 || count > 1000000) abort();
    SafeModeSettings::parseCompatPrefs(text);
}

void systemFiles(const std::string &text)
{
    if (velmora_system::parseOsReleaseName(text).size() > 200) abort();
    if (velmora_system::parseCpuMhz(text) < 0) abort();
    velmora_system::parseMemAvailable(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    // As the files are read.
    const juce::String text = TextDecoding::fromBytes(bytes.data(), bytes.size());
    switch (data[0] % 5) {
    case 0: crashRecord(bytes); break;
    case 1: crashReportXml(text); break;
    case 2: safeModeSettings(text); break;
    case 3: smallFiles(text); break;
    default: systemFiles(bytes); break;
    }
    return 0;
}
