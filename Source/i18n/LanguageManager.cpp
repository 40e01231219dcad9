/*
 * Picks a language file, keeps its parsed tree and answers text lookups from it. Construction
 * reads the custom folder first, since the folder search depends on it, then takes the saved or
 * locale language and loads it. A load replaces tree, code and name together, and only after the
 * new file has parsed, so lookups go on with the former language when a load fails. Saving a
 * preference writes the settings file alone; it does not load the language or change the current
 * one.
 */
#include "LanguageManager.h"

#include "LanguageFile.h"
#include "persistence/UserFiles.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Must itself be a valid code: loadLanguage puts it into a file name without checking it again.
const juce::String FALLBACK_CODE = "fr";

// Cuts first, then turns each CR and LF into a space, so that text passed through it cannot start
// a new line in the log.
juce::String oneLine(const juce::String& text, int length)
{
    return text.substring(0, length).replaceCharacters("\r\n", "  ");
}
} // namespace

LanguageManager::Places LanguageManager::Places::defaults()
{
    const juce::File data = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    Places p;
    p.preferences = data.getChildFile("VelmoraUI").getChildFile("VelmoraUI.settings");
    p.log = data.getChildFile("Velmora").getChildFile("logs").getChildFile("language_debug.log");
    p.programFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    p.workingFolder = juce::File::getCurrentWorkingDirectory();
    // The variable that decides messages, in the order the C library reads them.
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const char* value = std::getenv(name); value != nullptr && *value != 0)
        {
            // An empty variable counts as unset: with LC_ALL empty, LC_MESSAGES unset and
            // LANG=fr_FR.UTF-8, the locale is fr_FR.UTF-8.
            p.locale = value;
            break;
        }
    return p;
}

LanguageManager::LanguageManager() : LanguageManager(Places::defaults()) {}

LanguageManager::LanguageManager(Places where) : places(std::move(where))
{
    log("=== LanguageManager Constructor START ===");
    customLanguagesDirectory = readPreference("customLanguagesDirectory", {});
    log("Custom languages path: " + (customLanguagesDirectory.isEmpty() ? juce::String("(none)") : customLanguagesDirectory));
    const juce::String code = getSavedLanguage();
    log("Saved language preference: " + code);
    const bool loaded = loadLanguage(code);
    log(juce::String("loadLanguage() result: ") + (loaded ? "SUCCESS" : "FAILED"));
    if (currentXml != nullptr)
        log("SUCCESS: currentXml loaded, language: " + currentName + " (" + currentCode + ")");
    else
        log("WARNING: currentXml is still nullptr after loadLanguage()!");
    log("=== LanguageManager Constructor END ===");
}

juce::String LanguageManager::readPreference(const juce::String& key, const juce::String& fallback) const
{
    // The preferences are a small XML properties file; read it as any outside file.
    juce::String text;
    if (UserFiles::readText(places.preferences, text, 64 * 1024) != UserFiles::ReadStatus::ok)
        return fallback;
    const auto xml = UserFiles::parseXml(text);
    if (xml == nullptr || !xml->hasTagName("PROPERTIES"))
        return fallback;
    for (const auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == key)
            return value->getStringAttribute("val", fallback);
    return fallback;
}

juce::String LanguageManager::getSavedLanguage() const
{
    // Only the start of the locale counts: fr_FR.UTF-8 gives fr, while de_DE, C and an empty
    // locale give en.
    const juce::String systemCode = places.locale.startsWithIgnoreCase("fr") ? "fr" : "en";
    const juce::String saved = readPreference("language", {});
    return saved.isNotEmpty() ? saved : systemCode;
}

bool LanguageManager::saveLanguage(const juce::String& code)
{
    // The other keys (the custom folder) stay as the player left them.
    juce::String text;
    std::unique_ptr<juce::XmlElement> xml;
    if (UserFiles::readText(places.preferences, text, 64 * 1024) == UserFiles::ReadStatus::ok)
        xml = UserFiles::parseXml(text);
    // Without a usable settings tree a new one is started, so a first save works when there is no
    // file yet.
    if (xml == nullptr || !xml->hasTagName("PROPERTIES"))
        xml = std::make_unique<juce::XmlElement>("PROPERTIES");
    juce::XmlElement* entry = nullptr;
    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "language")
            entry = value;
    if (entry == nullptr)
    {
        entry = xml->createNewChildElement("VALUE");
        entry->setAttribute("name", "language");
    }
    entry->setAttribute("val", code);
    const bool written = UserFiles::writeXmlWhole(places.preferences, *xml);
    log(juce::String(written ? "Saved language preference: " : "Could not save language preference: ") + code);
    return written;
}

juce::Array<LanguageManager::Language> LanguageManager::getAvailableLanguages() const
{
    juce::Array<Language> found;
    for (const auto& file : getLanguagesDirectory().findChildFiles(juce::File::findFiles, false, "*.xml"))
    {
        const juce::String code = file.getFileNameWithoutExtension();
        juce::String text;
        // The name is checked before the file is read. A file such as notes.xml is skipped,
        // because loadLanguage would refuse "notes" as a code and could never load it by that
        // name.
        if (!LanguageFile::isValidCode(code)
            || UserFiles::readText(file, text, LanguageFile::maxFileBytes) != UserFiles::ReadStatus::ok)
            continue;
        // A root without a name attribute is still listed, under its code. A file that does not
        // parse is left out.
        if (const auto root = LanguageFile::parse(text))
            found.add({ code, root->getStringAttribute("name", code) });
    }
    std::sort(found.begin(), found.end(),
              [](const Language& a, const Language& b) { return a.name.compareNatural(b.name) < 0; });
    return found;
}

juce::File LanguageManager::getLanguagesDirectory() const
{
    // juce::File expects an absolute path, so a relative preference is passed over. A custom
    // folder that does not exist is passed over too, and the search goes on below.
    if (customLanguagesDirectory.isNotEmpty() && juce::File::isAbsolutePath(customLanguagesDirectory))
    {
        const juce::File custom(customLanguagesDirectory);
        if (custom.isDirectory())
            return custom;
    }
    const juce::File candidates[] = {
        places.programFolder.getChildFile("languages"),
        // Under an install prefix: bin/ beside share/velmora/languages.
        places.programFolder.getParentDirectory().getChildFile("share/velmora/languages"),
        places.workingFolder.getChildFile("languages"),
    };
    // The order decides: the first folder that exists wins, even if it holds no language file.
    for (const auto& folder : candidates)
        if (folder.isDirectory())
            return folder;
    // This last resort is returned without checking that it exists: for a program in /a/b/bin it
    // is /a/languages. If the folder is missing, loadLanguage finds neither file and returns
    // false.
    return places.programFolder.getParentDirectory().getParentDirectory().getChildFile("languages");
}

bool LanguageManager::loadLanguage(const juce::String& requested)
{
    juce::String code = requested;
    // The code becomes part of a path below, so its shape is checked first: a preference such as
    // "../x" is refused instead of being joined to the folder.
    if (!LanguageFile::isValidCode(code))
    {
        log("Refused language code '" + oneLine(code, 40) + "', using " + FALLBACK_CODE);
        code = FALLBACK_CODE;
    }
    const juce::File dir = getLanguagesDirectory();
    log("loadLanguage() - Languages directory: " + dir.getFullPathName());
    juce::File file = dir.getChildFile(code + ".xml");
    log("loadLanguage() - Looking for file: " + file.getFullPathName());
    if (!file.existsAsFile())
    {
        log("Language file not found: " + file.getFullPathName());
        file = dir.getChildFile(FALLBACK_CODE + ".xml");
        log("Trying fallback: " + file.getFullPathName());
        if (!file.existsAsFile())
        {
            log("Fallback language file (fr.xml) not found!");
            return false;
        }
        // From here the code names the file really used. If "de" was asked for and only fr.xml
        // exists, the defaults for code and name below become "fr", not "de".
        code = FALLBACK_CODE;
    }

    log("Loading file: " + file.getFullPathName());
    juce::String text;
    const auto status = UserFiles::readText(file, text, LanguageFile::maxFileBytes);
    if (status == UserFiles::ReadStatus::tooLarge)
    {
        log("File too large, not read: " + file.getFullPathName());
        return false;
    }
    if (status != UserFiles::ReadStatus::ok || text.isEmpty())
    {
        log("Failed to read file (empty content): " + file.getFullPathName());
        return false;
    }
    log("File read successfully, size: " + juce::String(text.length()) + " bytes");
    log("Content preview: " + oneLine(text, 200));

    auto parsed = LanguageFile::parse(text);
    if (parsed == nullptr)
    {
        // The language already loaded stays: a broken file must not blank every text.
        log("Failed to parse XML: " + file.getFullPathName());
        log("  Content starts with: " + oneLine(text, 50));
        log("  Content length: " + juce::String(text.length()));
        if (!text.startsWith("<?xml"))
            log("  ERROR: File does not start with <?xml");
        return false;
    }
    // Nothing after this point returns false, so tree, code and name change as one set. The file's
    // own code attribute wins over its file name: fr.xml with code="fr_CA" makes the current code
    // fr_CA.
    currentXml = std::move(parsed);
    currentCode = currentXml->getStringAttribute("code", code);
    currentName = currentXml->getStringAttribute("name", code);
    missingLanguageLogged = false;
    log("Language loaded: " + currentName + " (" + currentCode + ")");
    return true;
}

juce::String LanguageManager::getText(const juce::String& section, const juce::String& id) const
{
    // The key serves as the visible answer when the lookup fails: section "menu" and id "open"
    // give "menu.open".
    const juce::String missing = section + "." + id;
    if (currentXml == nullptr)
    {
        if (!missingLanguageLogged)
            log("ERROR: currentXml is nullptr! section='" + section + "', id='" + id + "' -> " + missing);
        missingLanguageLogged = true;
        return missing;
    }
    juce::String text;
    // An entry that exists but has no content counts as found and gives an empty string, not the
    // key.
    return LanguageFile::lookup(*currentXml, section, id, text) ? text : missing;
}

// Unlike getText, this logs nothing when no language is loaded and leaves missingLanguageLogged
// alone; the caller just gets its fallback.
juce::String LanguageManager::getTextOr(const juce::String& section, const juce::String& id,
                                        const juce::String& fallback) const
{
    juce::String text;
    return currentXml != nullptr && LanguageFile::lookup(*currentXml, section, id, text) ? text : fallback;
}

void LanguageManager::log(const juce::String& message) const
{
    const juce::File& file = places.log;
    // A Places with an empty log path turns logging off.
    if (file == juce::File())
        return;
    // The size is tested before the append, so a message can take the file past the limit, and the
    // next call then moves it aside. One former log is kept: the earlier .old is deleted before
    // the current file takes its name.
    if (file.getSize() > maxLogBytes)
    {
        const juce::File old = file.getSiblingFile(file.getFileName() + ".old");
        old.deleteFile();
        file.moveFileTo(old);
    }
    // This also succeeds when the folder already exists. On failure the message is dropped, as
    // there is nowhere else to report it.
    if (!file.getParentDirectory().createDirectory())
        return;
    // Date and time as the framework writes them, with seconds and a 12-hour clock.
    file.appendText(juce::Time::getCurrentTime().toString(true, true, true, false) + " - " + message + "\n", false,
                    false, "\n");
}
