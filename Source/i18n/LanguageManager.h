// The user's language: one language file loaded from the languages folder, and the texts
// looked up in it by section and identifier. The language comes from the VelmoraUI
// preferences, or from the system's locale before the player chose one; a missing or broken
// file keeps the language already loaded. Every step goes to a small debug log in the user's
// data folder. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class LanguageManager
{
public:
    // Where the manager looks; defaults are the user's and the program's folders. Tests pass
    // their own.
    struct Places
    {
        juce::File preferences;     // properties file with language and customLanguagesDirectory
        juce::File log;             // language_debug.log
        juce::File programFolder;   // the executable's folder
        juce::File workingFolder;   // the current working directory
        juce::String locale;        // the system's language setting (LC_ALL, LC_MESSAGES or LANG)
        static Places defaults();
    };

    // The log stops growing past this: it is started afresh (the old one kept once beside it).
    static constexpr juce::int64 maxLogBytes = 128 * 1024;

    LanguageManager();
    explicit LanguageManager(Places places);

    // Loads code's file (or French when it has none); false keeps the previous language.
    // A code that is not two letters, optionally "_" and two more, reads as French.
    bool loadLanguage(const juce::String& code);
    // The text of section/id, or "section.id" when the language or the text is missing.
    juce::String getText(const juce::String& section, const juce::String& id) const;
    // The text of section/id, or fallback when it is missing.
    juce::String getTextOr(const juce::String& section, const juce::String& id, const juce::String& fallback) const;
    // The language preference; without one, French for a French locale and English otherwise.
    juce::String getSavedLanguage() const;
    // Writes the preference (other keys kept); false when the file could not be written.
    bool saveLanguage(const juce::String& code);

    struct Language
    {
        juce::String code, name;
    };
    // Every language file of the languages folder, sorted by name.
    juce::Array<Language> getAvailableLanguages() const;
    juce::File getLanguagesDirectory() const;

    const juce::String& getCurrentCode() const { return currentCode; }
    const juce::String& getCurrentName() const { return currentName; }
    bool hasLanguage() const { return currentXml != nullptr; }

private:
    juce::String readPreference(const juce::String& key, const juce::String& fallback) const;
    void log(const juce::String& message) const;

    Places places;
    juce::String currentCode { "fr" };
    juce::String currentName { juce::CharPointer_UTF8("Fran\xc3\xa7" "ais") };
    std::unique_ptr<juce::XmlElement> currentXml;
    juce::String customLanguagesDirectory;
    // A lookup without a language is logged once, not at every call.
    mutable bool missingLanguageLogged = false;
};
