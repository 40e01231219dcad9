/*
 * Keeps the safe-mode options, the crash counter and the paths of the start-up files in one shared
 * object. The first call of instance() fills it from the settings and counter files, and later
 * callers read or change its public fields directly. Switching safe mode on or off saves the
 * settings at once, and a failed run saves the counter at once, so the next start sees both even
 * if this run ends badly. What is read back from disk is limited in size and range, and unusable
 * content leaves or restores initial values.
 */
#include "SafeModeSettings.h"

#include "persistence/UserFiles.h"
#include "persistence/XmlGuard.h"

namespace
{
// Keeps crashCount + 1 in noteFailedRun() far from int overflow, however many failed runs pile up.
constexpr int MAX_CRASH_COUNT = 1000000;
// Marker and counter files are a line long, the settings a few hundred bytes: bigger is not ours.
constexpr juce::int64 MAX_SMALL_FILE_BYTES = 4096;
constexpr juce::int64 MAX_SETTINGS_FILE_BYTES = 65536;

juce::String readSmallFile(const juce::File& file, juce::int64 limit = MAX_SMALL_FILE_BYTES)
{
    return velmora_startup_files::readTextFile(file, limit);
}
} // namespace

SafeModeSettings& SafeModeSettings::instance()
{
    // The lambda finishes reload() before anyone can see the object, and the language runs it once
    // even with several threads. reload() must not call instance(), as that would re-enter this
    // initialiser.
    static SafeModeSettings settings = [] {
        SafeModeSettings fromFiles;
        fromFiles.reload();
        return fromFiles;
    }();
    return settings;
}

juce::File SafeModeSettings::getFolder()
{
    // The folder is created on each call, so callers can write into it straight away. The result
    // of createDirectory() is not looked at; a failure shows up only when a file is written.
    auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Velmora");
    folder.createDirectory();
    return folder;
}

juce::File SafeModeSettings::getSettingsFile() { return getFolder().getChildFile("safemode_settings.xml"); }
juce::File SafeModeSettings::getCrashCountFile() { return getFolder().getChildFile(".crash_count"); }
juce::File SafeModeSettings::getCompatPrefsFile() { return getFolder().getChildFile("compat_prefs.xml"); }
juce::File SafeModeSettings::getStartupMarkerFile() { return getFolder().getChildFile(".startup_in_progress"); }

void SafeModeSettings::reload()
{
    // Everything is reset first because readSettingsXml() returns without touching a member when
    // the text is not a settings document. Without the reset, values from before the reload would
    // survive.
    active = false;
    crashRecoveryNeeded = false;
    crashCount = 0;
    disableASIO = true;
    useDefaultAudio = true;
    bufferSize = 2048;
    sampleRate = 44100.0;
    disableMidiAutoDetect = true;
    disableAllMidi = false;
    disableNetworking = true;
    disableAnimations = true;
    disableTransparency = true;
    simplifiedUI = false;
    reducedPolyphony = true;
    // Lets noteFailedRun() count again after a reload.
    failureNotedThisRun = false;

    crashCount = parseCrashCount(readSmallFile(getCrashCountFile()));
    readSettingsXml(readSmallFile(getSettingsFile(), MAX_SETTINGS_FILE_BYTES));
}

int SafeModeSettings::parseCrashCount(const juce::String& text)
{
    const auto trimmed = text.trim();
    // Signs, inner spaces and longer texts read as 0. Seven digits cannot overflow int: "9999999"
    // is accepted here and cut to 1000000 below, "12a" gives 0.
    if (trimmed.isEmpty() || trimmed.length() > 7 || !trimmed.containsOnly("0123456789"))
        return 0;
    return juce::jlimit(0, MAX_CRASH_COUNT, trimmed.getIntValue());
}

void SafeModeSettings::readSettingsXml(const juce::String& text)
{
    const auto xml = XmlGuard::parseUntrustedXml(text, 1);
    if (xml == nullptr || !xml->hasTagName("SafeModeSettings"))
        return;
    // The fallbacks repeat the initial values of reload(), so a file that lacks an attribute
    // behaves as if the initial value had been saved. Change both places together.
    const auto flag = [&](const char* name, bool fallback) { return xml->getBoolAttribute(name, fallback); };
    active = flag("active", false);
    disableASIO = flag("disableASIO", true);
    useDefaultAudio = flag("useDefaultAudio", true);
    // Out-of-range numbers are not ours: the initial values stand in for them.
    const int buffer = xml->getIntAttribute("bufferSize", 2048);
    bufferSize = buffer >= 16 && buffer <= 16384 ? buffer : 2048;
    const double rate = xml->getDoubleAttribute("sampleRate", 44100.0);
    // Written as a range that must hold, so a NaN fails the comparison and also ends at 44100. A
    // rate of 96000 is kept, 4000 is replaced.
    sampleRate = rate >= 8000.0 && rate <= 384000.0 ? rate : 44100.0;
    disableMidiAutoDetect = flag("disableMidiAutoDetect", true);
    disableAllMidi = flag("disableAllMidi", false);
    disableNetworking = flag("disableNetworking", true);
    disableAnimations = flag("disableAnimations", true);
    disableTransparency = flag("disableTransparency", true);
    simplifiedUI = flag("simplifiedUI", false);
    reducedPolyphony = flag("reducedPolyphony", true);
}

// The attribute names must match those in readSettingsXml() letter for letter; a mismatch would
// silently bring back the fallback at the next start. crashCount and crashRecoveryNeeded are left
// out: the counter has its own file, and the flag belongs to one run.
std::unique_ptr<juce::XmlElement> SafeModeSettings::createSettingsXml(const SafeModeSettings& s)
{
    auto xml = std::make_unique<juce::XmlElement>("SafeModeSettings");
    xml->setAttribute("active", s.active ? 1 : 0);
    xml->setAttribute("disableASIO", s.disableASIO ? 1 : 0);
    xml->setAttribute("useDefaultAudio", s.useDefaultAudio ? 1 : 0);
    xml->setAttribute("bufferSize", s.bufferSize);
    xml->setAttribute("sampleRate", s.sampleRate);
    xml->setAttribute("disableMidiAutoDetect", s.disableMidiAutoDetect ? 1 : 0);
    xml->setAttribute("disableAllMidi", s.disableAllMidi ? 1 : 0);
    xml->setAttribute("disableNetworking", s.disableNetworking ? 1 : 0);
    xml->setAttribute("disableAnimations", s.disableAnimations ? 1 : 0);
    xml->setAttribute("disableTransparency", s.disableTransparency ? 1 : 0);
    xml->setAttribute("simplifiedUI", s.simplifiedUI ? 1 : 0);
    xml->setAttribute("reducedPolyphony", s.reducedPolyphony ? 1 : 0);
    return xml;
}

bool SafeModeSettings::saveSafeModeSettings() const
{
    // writeTo goes through a temporary file: a crash mid-write leaves the old file whole.
    return createSettingsXml(*this)->writeTo(getSettingsFile());
}

void SafeModeSettings::setOptionsToSafeValues()
{
    disableASIO = true;
    useDefaultAudio = true;
    disableMidiAutoDetect = true;
    disableNetworking = true;
    disableAnimations = true;
    disableTransparency = true;
    reducedPolyphony = true;
    disableAllMidi = false;
    simplifiedUI = false;
    bufferSize = 2048;
    sampleRate = 44100.0;
}

void SafeModeSettings::enableSafeMode()
{
    // Overwrites the options the user had, in memory and on disk; nothing here keeps the former
    // values for a return to normal mode.
    active = true;
    setOptionsToSafeValues();
    saveSafeModeSettings();
}

void SafeModeSettings::disableSafeMode()
{
    // Only the flag is cleared. The options keep their present values, so readers have to look at
    // active as well.
    active = false;
    saveSafeModeSettings();
}

void SafeModeSettings::noteFailedRun()
{
    // A crash during the start leaves both the marker and a crash record: one failed run.
    if (failureNotedThisRun)
        return;
    failureNotedThisRun = true;
    crashRecoveryNeeded = true;
    // Written to disk immediately, so that a crash later in this same start still finds the raised
    // count. With 2 in the file, this leaves 3.
    crashCount = juce::jmin(crashCount + 1, MAX_CRASH_COUNT);
    getCrashCountFile().replaceWithText(juce::String(crashCount));
}

bool SafeModeSettings::parseCompatPrefs(const juce::String& text)
{
    const auto xml = XmlGuard::parseUntrustedXml(text, 1);
    // No readable document means the notes are still shown.
    return xml != nullptr && xml->getBoolAttribute("dontShowAgain", false);
}

bool SafeModeSettings::readCompatPrefs() { return parseCompatPrefs(readSmallFile(getCompatPrefsFile())); }

namespace velmora_startup_files
{
juce::String readTextFile(const juce::File& file, juce::int64 limit)
{
    juce::String text;
    // A failed read and an empty file look the same to the caller; for the counter both mean 0.
    return UserFiles::readText(file, text, limit) == UserFiles::ReadStatus::ok ? text : juce::String();
}
} // namespace velmora_startup_files
