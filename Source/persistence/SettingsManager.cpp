// Settings file: read with a fallback for every value, written whole through a temporary file.
#include "SettingsManager.h"

#include "UserFiles.h"
#include "XmlGuard.h"

#include <exception>
#include <iostream>

namespace
{
// The folder and file name locate the settings, and the root tag is what parseSettings demands;
// changing one of them leaves existing settings files unread, so the defaults apply.
const char* const FOLDER_NAME = "VelmoraV2Dirty";
const char* const FILE_NAME = "settings.xml";
const char* const ROOT_TAG = "VelmoraSettings";

// Progress and errors of a save go to standard output. std::endl flushes each line, so the last
// step reached is visible even if the program stops right after it.
void say(const juce::String& line)
{
    std::cout << line.toStdString() << std::endl;
}
} // namespace

bool AppSettings::isValid() const
{
    // The rate must be one of two values, while the buffer may be any size from 64 to 2048, ends
    // included, and need not be a power of two: 48000 with 100 passes, 96000 with 512 does not.
    // The defaults, 48000 and 512, pass, which lets a record without an Audio element through.
    return (sampleRate == 44100 || sampleRate == 48000) && bufferSize >= 64 && bufferSize <= 2048;
}

juce::File SettingsManager::getSettingsFile()
{
    // Only builds the path; saveSettings creates the folder when it is needed.
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(FOLDER_NAME)
        .getChildFile(FILE_NAME);
}

// Lets a caller tell a first start from a stored record, which loadSettings cannot show because it
// returns defaults when there is no file.
bool SettingsManager::settingsFileExists() const
{
    return getSettingsFile().existsAsFile();
}

AppSettings SettingsManager::loadSettings() const
{
    // Nothing escapes to the caller: a missing, oversized or unreadable file and an exception
    // while reading all end in a default record.
    try
    {
        // A settings file is a few hundred bytes: anything far larger is not ours.
        juce::String text;
        if (UserFiles::readText(getSettingsFile(), text, maxSettingsFileBytes) != UserFiles::ReadStatus::ok)
            return {};
        return parseSettings(text);
    }
    catch (...)
    {
    }
    return {};
}

AppSettings SettingsManager::parseSettings(const juce::String& xmlText)
{
    // An untouched copy, used both as the fallback for single attributes and as the whole result
    // when the document is rejected.
    const AppSettings defaults;
    AppSettings settings;
    try
    {
        std::unique_ptr<juce::XmlElement> root = XmlGuard::parseUntrustedXml(xmlText);
        // The root tag is checked before any value is taken, so another program's XML cannot
        // supply settings by chance.
        if (root == nullptr || !root->hasTagName(ROOT_TAG))
            return defaults;

        // Each section is optional; without it, its fields keep the values AppSettings starts
        // with.
        if (const juce::XmlElement* audio = root->getChildByName("Audio"))
        {
            // The fallback applies when the attribute is absent. Text that is not a number
            // converts to 0, which for the sample rate or buffer size fails the validity check
            // below and brings back the defaults.
            settings.sampleRate = audio->getIntAttribute("sampleRate", defaults.sampleRate);
            settings.bufferSize = audio->getIntAttribute("bufferSize", defaults.bufferSize);
            settings.outputDevice = audio->getStringAttribute("outputDevice", defaults.outputDevice);
            settings.deviceId = audio->getIntAttribute("deviceId", defaults.deviceId);
            settings.audioAPI = audio->getStringAttribute("audioAPI", defaults.audioAPI);
            settings.exclusiveMode = audio->getBoolAttribute("exclusiveMode", defaults.exclusiveMode);
            settings.targetLatency = audio->getIntAttribute("targetLatency", defaults.targetLatency);
        }

        if (const juce::XmlElement* midi = root->getChildByName("MIDI"))
        {
            for (const juce::XmlElement* input : midi->getChildIterator())
            {
                // Other child elements are passed over, so they do not disturb the list.
                if (!input->hasTagName("Input"))
                    continue;
                // A missing id reads as -1 and is dropped like any negative one; 0 is a valid id.
                const int id = input->getIntAttribute("id", -1);
                if (id < 0)
                    continue;
                // Id and name are added together, with an empty name when the attribute is
                // missing, so entry i of one list belongs to entry i of the other. Repeated ids
                // are kept.
                settings.midiInputIds.add(id);
                settings.midiInputNames.add(input->getStringAttribute("name"));
            }
        }

        // These five values are attributes of the root element itself, not of a section, and
        // saveSettings writes them there under the same names.
        settings.enableConsoleLogs = root->getBoolAttribute("EnableConsoleLogs", defaults.enableConsoleLogs);
        settings.autoDetectMidi = root->getBoolAttribute("AutoDetectMidi", defaults.autoDetectMidi);
        settings.expressionMin = root->getIntAttribute("ExpressionMin", defaults.expressionMin);
        settings.expressionMax = root->getIntAttribute("ExpressionMax", defaults.expressionMax);
        settings.restoreConsoleState = root->getBoolAttribute("RestoreConsoleState", defaults.restoreConsoleState);

        if (const juce::XmlElement* synth = root->getChildByName("Synth"))
        {
            settings.tuningHz = synth->getDoubleAttribute("tuningHz", defaults.tuningHz);
            settings.compartmentCrosstalk =
                synth->getDoubleAttribute("compartmentCrosstalk", defaults.compartmentCrosstalk);
            settings.transformerCrosstalk =
                synth->getDoubleAttribute("transformerCrosstalk", defaults.transformerCrosstalk);
            settings.terminalStripCrosstalk =
                synth->getDoubleAttribute("terminalStripCrosstalk", defaults.terminalStripCrosstalk);
            settings.wiringCrosstalk = synth->getDoubleAttribute("wiringCrosstalk", defaults.wiringCrosstalk);
        }

        if (const juce::XmlElement* record = root->getChildByName("Record"))
        {
            settings.autoStartRecording =
                record->getBoolAttribute("autoStartRecording", defaults.autoStartRecording);
            settings.recordingsFolder = record->getStringAttribute("recordingsFolder", defaults.recordingsFolder);
            settings.metronomeEnabled = record->getBoolAttribute("metronomeEnabled", defaults.metronomeEnabled);
            // XmlElement offers only a double reader, so the tempo is narrowed to the float the
            // record holds; the volume below works the same way.
            settings.metronomeBpm = (float) record->getDoubleAttribute("metronomeBpm", defaults.metronomeBpm);
            settings.metronomeBeatsPerBar =
                record->getIntAttribute("metronomeBeatsPerBar", defaults.metronomeBeatsPerBar);
            settings.metronomeVolume =
                (float) record->getDoubleAttribute("metronomeVolume", defaults.metronomeVolume);
        }

        // A bad audio format discards the whole record, not just the two fields.
        if (!settings.isValid())
            return defaults;
    }
    catch (...)
    {
    }
    return settings;
}

bool SettingsManager::saveSettings(const AppSettings& settings) const
{
    try
    {
        say("[Velmora] SESSION 82B: Saving settings...");
        // Checked before anything touches the disk, so a refused record leaves the previous file
        // as it was. Written out, it would be discarded by the next load anyway.
        if (!settings.isValid())
        {
            say("[Velmora] ERROR: Invalid settings, cannot save");
            return false;
        }
        say("[Velmora] Settings are valid");

        // Element and attribute names here must match those in parseSettings; a name changed on
        // one side only silently turns that value into its default at the next load.
        juce::XmlElement root(ROOT_TAG);
        // Booleans are written as 1 or 0, which getBoolAttribute reads back.
        root.setAttribute("EnableConsoleLogs", settings.enableConsoleLogs ? 1 : 0);
        root.setAttribute("AutoDetectMidi", settings.autoDetectMidi ? 1 : 0);
        root.setAttribute("ExpressionMin", settings.expressionMin);
        root.setAttribute("ExpressionMax", settings.expressionMax);
        root.setAttribute("RestoreConsoleState", settings.restoreConsoleState ? 1 : 0);

        // The root owns its child elements, so these raw pointers are not deleted here and stay
        // valid as long as root lives.
        juce::XmlElement* audio = root.createNewChildElement("Audio");
        audio->setAttribute("sampleRate", settings.sampleRate);
        audio->setAttribute("bufferSize", settings.bufferSize);
        audio->setAttribute("outputDevice", settings.outputDevice);
        audio->setAttribute("deviceId", settings.deviceId);
        audio->setAttribute("audioAPI", settings.audioAPI);
        audio->setAttribute("exclusiveMode", settings.exclusiveMode ? 1 : 0);
        audio->setAttribute("targetLatency", settings.targetLatency);

        juce::XmlElement* synth = root.createNewChildElement("Synth");
        synth->setAttribute("tuningHz", settings.tuningHz);
        synth->setAttribute("compartmentCrosstalk", settings.compartmentCrosstalk);
        synth->setAttribute("transformerCrosstalk", settings.transformerCrosstalk);
        synth->setAttribute("terminalStripCrosstalk", settings.terminalStripCrosstalk);
        synth->setAttribute("wiringCrosstalk", settings.wiringCrosstalk);

        juce::XmlElement* record = root.createNewChildElement("Record");
        record->setAttribute("autoStartRecording", settings.autoStartRecording ? 1 : 0);
        record->setAttribute("recordingsFolder", settings.recordingsFolder);
        record->setAttribute("metronomeEnabled", settings.metronomeEnabled ? 1 : 0);
        record->setAttribute("metronomeBpm", (double) settings.metronomeBpm);
        record->setAttribute("metronomeBeatsPerBar", settings.metronomeBeatsPerBar);
        record->setAttribute("metronomeVolume", (double) settings.metronomeVolume);

        juce::XmlElement* midi = root.createNewChildElement("MIDI");
        // The id list decides how many inputs are written. A name list that is shorter leaves the
        // attribute out, and loading then gives that input an empty name: ids 3 and 5 with one
        // name come back as two ids and two names.
        for (int i = 0; i < settings.midiInputIds.size(); ++i)
        {
            juce::XmlElement* input = midi->createNewChildElement("Input");
            input->setAttribute("id", settings.midiInputIds[i]);
            if (i < settings.midiInputNames.size())
                input->setAttribute("name", settings.midiInputNames[i]);
        }
        say("[Velmora] XML structure created");

        const juce::File file = getSettingsFile();
        const juce::File folder = file.getParentDirectory();
        say("[Velmora] Settings file path: " + file.getFullPathName());
        say("[Velmora] Parent directory: " + folder.getFullPathName());

        if (folder.isDirectory())
        {
            say("[Velmora] Parent directory exists");
        }
        else
        {
            say("[Velmora] Parent directory does not exist, creating...");
            // Needed on a first save, when the folder is not there yet; missing parent folders are
            // created too.
            const juce::Result created = folder.createDirectory();
            if (created.failed())
            {
                say("[Velmora] ERROR: Failed to create parent directory: " + created.getErrorMessage());
                return false;
            }
            say("[Velmora] Parent directory created successfully");
        }

        // Tested once the folder is sure to exist, so the answer concerns the folder itself and
        // the failure gets its own message before a write is tried.
        if (!folder.hasWriteAccess())
        {
            say("[Velmora] ERROR: No write access to parent directory");
            return false;
        }
        say("[Velmora] Write access verified");
        say("[Velmora] Writing XML file...");

        // Written to a temporary file and renamed over the old one, so an interrupted save
        // leaves the previous settings intact.
        if (!root.writeTo(file))
        {
            say("[Velmora] ERROR: Failed to write XML file");
            return false;
        }
        say("[Velmora] Settings saved successfully to: " + file.getFullPathName());
        // The only way to a true result; each earlier failure returns false after saying why.
        return true;
    }
    catch (const std::exception& e)
    {
        // Caught separately from the catch-all so that the exception's own text reaches the
        // output; both then fall through to the false below.
        say(juce::String("[Velmora] ERROR: Exception during save: ") + e.what());
    }
    catch (...)
    {
        say("[Velmora] ERROR: Exception during save: unknown");
    }
    return false;
}
