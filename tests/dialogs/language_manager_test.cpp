// The language manager over temporary folders: which file it loads, what it keeps when a file
// is missing or broken, which codes it refuses, and the shipped files themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "i18n/LanguageFile.h"
#include "i18n/LanguageManager.h"

namespace
{
// Runs LanguageManager over a temporary folder tree holding small language files, a preferences
// file and the log. The files a manager should start from are written before it is constructed,
// because the constructor already picks and loads a language. Tests then read the current code and
// a title worded differently per language, which shows which file was really loaded. Two tests
// leave the folder: one changes the process's environment and puts it back, the other compares the
// language files in the source tree.
juce::String languageXml(const char* code, const char* name, const char* title)
{
    return juce::String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language code=\"") + code + "\" name=\"" + name
           + "\"><amp_sim_dialog><text id=\"title\">" + title + "</text></amp_sim_dialog></language>";
}

struct Folder
{
    // Supplies a unique path; root is initialised from it and must stay below it.
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();
    Folder() { root.createDirectory(); }
    // This body runs before temp's own destructor, which would not remove a folder that still has
    // files in it.
    ~Folder() { root.deleteRecursively(); }

    // Points every path into the temporary tree. No test writes to cwd, so the language files
    // found come from bin/languages.
    LanguageManager::Places places(const char* locale = "") const
    {
        LanguageManager::Places p;
        p.locale = locale;
        p.preferences = root.getChildFile("prefs/VelmoraUI.settings");
        p.log = root.getChildFile("data/language_debug.log");
        p.programFolder = root.getChildFile("bin");
        p.workingFolder = root.getChildFile("cwd");
        return p;
    }
    void write(const char* path, const juce::String& text) const
    {
        const juce::File f = root.getChildFile(path);
        f.getParentDirectory().createDirectory();
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(f.replaceWithText(text));
    }
    // Writes the layout of a JUCE properties file. It replaces the whole file, so other keys in it
    // would be lost.
    void prefer(const juce::String& code) const
    {
        juce::XmlElement props("PROPERTIES");
        auto* v = props.createNewChildElement("VALUE");
        v->setAttribute("name", "language");
        v->setAttribute("val", code);
        write("prefs/VelmoraUI.settings", props.toString());
    }
};
} // namespace

TEST(LanguageManagerTest, ChoosesKeepsAndRefusesAsTheTableSays)
{
    struct Case
    {
        const char* name;
        const char* locale;     // the system's LANG
        const char* preference; // null: no preferences file
        bool withEnglish, brokenGerman;
        const char* thenLoad;   // a second load after construction, or null
        // Not looked at when thenLoad is null.
        bool secondLoadResult;
        const char* expectedCode;
        const char* expectedTitle;
    };
    // Three outcomes need telling apart. A code without a file ends in French even where English
    // exists: en_GB is valid, but it is not shortened to en. A refused code also ends in French,
    // and loadLanguage still returns true, as for en/../en. A file that exists but does not parse
    // returns false and leaves the loaded language in place.
    const Case cases[] = {
        { "no preference, French locale: French", "fr_FR.UTF-8", nullptr, true, false, nullptr, true, "fr", "Titre" },
        { "no preference, Canadian French: French", "fr_CA", nullptr, true, false, nullptr, true, "fr", "Titre" },
        { "no preference, C locale: English", "C.UTF-8", nullptr, true, false, nullptr, true, "en", "Title" },
        { "no preference, no locale: English", "", nullptr, true, false, nullptr, true, "en", "Title" },
        { "no preference, German locale: English", "de_DE.UTF-8", nullptr, true, false, nullptr, true, "en", "Title" },
        { "the preference wins over the locale", "en_US.UTF-8", "fr", true, false, nullptr, true, "fr", "Titre" },
        { "preferred English", "fr_FR.UTF-8", "en", true, false, nullptr, true, "en", "Title" },
        { "missing German falls back to French", "", "de", true, false, nullptr, true, "fr", "Titre" },
        { "a broken file keeps English", "", "en", true, true, "de", false, "en", "Title" },
        { "path characters read as French", "", "../bin/en", true, false, nullptr, true, "fr", "Titre" },
        { "a code with a slash is refused", "", "en", true, false, "en/../en", true, "fr", "Titre" },
        { "region codes are accepted", "", "en_GB", true, false, nullptr, true, "fr", "Titre" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so neither files nor saved preferences carry over.
        Folder folder;
        folder.write("bin/languages/fr.xml", languageXml("fr", "Fran&#231;ais", "Titre"));
        if (c.withEnglish)
            folder.write("bin/languages/en.xml", languageXml("en", "English", "Title"));
        // The name and code are valid; only the unclosed elements make this file fail.
        if (c.brokenGerman)
            folder.write("bin/languages/de.xml", "<?xml version=\"1.0\"?><language code=\"de\"><amp_sim_dialog>");
        // A file beside the folders that a path in the code could reach.
        folder.write("bin/en.xml", languageXml("xx", "Wrong", "Wrong"));
        if (c.preference != nullptr)
            folder.prefer(c.preference);

        LanguageManager manager(folder.places(c.locale));
        if (c.thenLoad != nullptr)
        {
            EXPECT_EQ(manager.loadLanguage(c.thenLoad), c.secondLoadResult);
        }
        EXPECT_EQ(manager.getCurrentCode(), c.expectedCode);
        EXPECT_EQ(manager.getText("amp_sim_dialog", "title"), c.expectedTitle);
        // Nothing here creates the data folder, so the manager has to make it for its log.
        EXPECT_TRUE(folder.root.getChildFile("data/language_debug.log").existsAsFile());
    }
}

TEST(LanguageManagerTest, TheChoiceIsSavedBesideTheOtherKeysAndTheLanguagesAreListed)
{
    Folder folder;
    folder.write("bin/languages/fr.xml", languageXml("fr", "Fran&#231;ais", "Titre"));
    folder.write("bin/languages/en.xml", languageXml("en", "English", "Title"));
    folder.write("bin/languages/de.xml", languageXml("de", "Deutsch", "Titel"));
    // Well-formed inside, but its file name is not a language code, so it must not be listed.
    folder.write("bin/languages/notes.xml", languageXml("xx", "Not a language", "-"));
    // The opposite case: a valid name on XML that does not parse.
    folder.write("bin/languages/it.xml", "<?xml version=\"1.0\"?><language code=\"it\">");
    // The preferences start with an unrelated key and no language entry, so the first manager
    // still goes by the locale.
    juce::XmlElement props("PROPERTIES");
    auto* custom = props.createNewChildElement("VALUE");
    custom->setAttribute("name", "customLanguagesDirectory");
    custom->setAttribute("val", "");
    folder.write("prefs/VelmoraUI.settings", props.toString());

    LanguageManager manager(folder.places("fr_FR.UTF-8"));
    EXPECT_EQ(manager.getCurrentCode(), "fr");
    ASSERT_TRUE(manager.loadLanguage("de"));
    ASSERT_TRUE(manager.saveLanguage(manager.getCurrentCode()));
    ASSERT_TRUE(manager.saveLanguage("de")); // once more: one entry, replaced

    // The next start, under a French locale, keeps the player's choice.
    LanguageManager next(folder.places("fr_FR.UTF-8"));
    EXPECT_EQ(next.getCurrentCode(), "de");
    EXPECT_EQ(next.getText("amp_sim_dialog", "title"), "Titel");
    const auto saved = juce::parseXML(folder.root.getChildFile("prefs/VelmoraUI.settings"));
    ASSERT_NE(saved, nullptr);
    // The unrelated key and one language entry; a second save that appended would make three.
    EXPECT_EQ(saved->getNumChildElements(), 2);
    EXPECT_NE(saved->getChildByAttribute("name", "customLanguagesDirectory"), nullptr);

    // Every readable language file, by name; broken files and other names are left out.
    juce::StringArray listed;
    for (const auto& language : next.getAvailableLanguages())
        listed.add(language.code + "=" + language.name);
    // The literal is split after the cedilla's bytes because a hex escape takes in every hex digit
    // that follows, and the a of "ais" is one.
    EXPECT_EQ(listed, (juce::StringArray { "de=Deutsch", "en=English", juce::String::fromUTF8("fr=Fran\xc3\xa7" "ais") }));
}

// The locale is read the way the C library reads it: LC_ALL, then LC_MESSAGES, then LANG.
TEST(LanguageManagerTest, TheLocaleComesFromTheFirstVariableSet)
{
    struct Case
    {
        const char *all, *messages, *lang, *expected;
    };
    // The first variable with text in it wins, even when it only says C. An empty one counts as
    // not set, so the fourth row falls through to LANG.
    const Case cases[] = {
        { nullptr, nullptr, "fr_FR.UTF-8", "fr_FR.UTF-8" },
        { nullptr, "fr_BE.UTF-8", "en_US.UTF-8", "fr_BE.UTF-8" },
        { "C", "fr_FR.UTF-8", "fr_FR.UTF-8", "C" },
        { "", "", "de_DE.UTF-8", "de_DE.UTF-8" },
        { nullptr, nullptr, nullptr, "" },
    };
    const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
    juce::StringArray saved;
    // The \x01 marks a variable that was not set at all, which has to be unset again later rather
    // than restored as empty.
    for (const char* name : names)
        saved.add(std::getenv(name) != nullptr ? std::getenv(name) : "\x01");
    for (const Case& c : cases)
    {
        const char* values[] = { c.all, c.messages, c.lang };
        for (int i = 0; i < 3; ++i)
            values[i] != nullptr ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        // The variables are read on each call, so every row sees its own. EXPECT rather than
        // ASSERT lets a failing row go on to the restore below.
        EXPECT_EQ(LanguageManager::Places::defaults().locale, c.expected) << c.expected;
    }
    // The environment belongs to the whole process, so it has to be back as it was before other
    // tests run.
    for (int i = 0; i < 3; ++i)
        saved[i] == "\x01" ? unsetenv(names[i]) : setenv(names[i], saved[i].toRawUTF8(), 1);
}

TEST(LanguageManagerTest, LookupsAreExactAndMissingOnesNameTheirPlace)
{
    Folder folder;
    // No language file exists yet, so this manager has nothing to fall back on. Lookups then
    // return "section.id" or the caller's own text.
    LanguageManager empty(folder.places());
    EXPECT_FALSE(empty.hasLanguage());
    EXPECT_EQ(empty.getText("amp_sim_dialog", "title"), "amp_sim_dialog.title");
    EXPECT_EQ(empty.getTextOr("amp_sim_dialog", "title", "Fallback"), "Fallback");

    folder.write("bin/languages/fr.xml", languageXml("fr", "Fr", "Titre"));
    LanguageManager manager(folder.places());
    EXPECT_EQ(manager.getText("amp_sim_dialog", "title"), "Titre");
    // Case matters in the identifier and, on the next line, in the section too.
    EXPECT_EQ(manager.getText("amp_sim_dialog", "Title"), "amp_sim_dialog.Title");
    EXPECT_EQ(manager.getText("Amp_sim_dialog", "title"), "Amp_sim_dialog.title");
    EXPECT_EQ(manager.getText("amp_sim_dialog", "nothing"), "amp_sim_dialog.nothing");
}

TEST(LanguageManagerTest, TheLogStaysSmallAndLookupsAreNotLogged)
{
    Folder folder;
    folder.write("bin/languages/fr.xml", languageXml("fr", "Fr", "Titre"));
    LanguageManager manager(folder.places());
    const juce::File log = folder.root.getChildFile("data/language_debug.log");
    // Measured after construction, which already logs, so the thousand lookups must add nothing at
    // all.
    const auto before = log.getSize();
    for (int i = 0; i < 1000; ++i)
        manager.getText("amp_sim_dialog", "title");
    EXPECT_EQ(log.getSize(), before);
    for (int i = 0; i < 400; ++i)
        manager.loadLanguage("fr");
    // The limit need not hold to the byte: the log may exceed it by up to 4096.
    EXPECT_LE(log.getSize(), LanguageManager::maxLogBytes + 4096);
}

TEST(LanguageManagerTest, CodesOfTwoLettersAndARegionOnly)
{
    // Either case is accepted in both parts, as EN and pt_br show.
    for (const char* good : { "fr", "en", "EN", "en_GB", "pt_br" })
        EXPECT_TRUE(LanguageFile::isValidCode(good)) << good;
    // The separator has to be an underscore, with exactly two letters after it. The last entry is
    // two characters long, but its accented letter is not accepted.
    for (const char* bad : { "", "f", "fra", "../fr", "fr/", "fr.xml", "e1", "en-GB", "en_G", "en_GBR", "\xc3\xa9n" })
        EXPECT_FALSE(LanguageFile::isValidCode(juce::String::fromUTF8(bad))) << bad;
}

// The files that ship: each parses, names its language, and both hold the same texts.
TEST(LanguageManagerTest, ShippedFilesHoldTheSameSectionsAndIdentifiers)
{
    const juce::File folder = juce::File(VELMORA_SOURCE_DIR).getChildFile("languages");
    std::unique_ptr<juce::XmlElement> files[2];
    const char* codes[2] = { "fr", "en" };
    for (int i = 0; i < 2; ++i)
    {
        files[i] = LanguageFile::parse(folder.getChildFile(juce::String(codes[i]) + ".xml").loadFileAsString());
        // ASSERT, since the loops below dereference both files.
        ASSERT_NE(files[i], nullptr) << codes[i];
        EXPECT_EQ(files[i]->getStringAttribute("code"), codes[i]);
    }
    // Run in both directions, with 1 - i as the other file: a single pass would miss texts that
    // only the second file has.
    for (int i = 0; i < 2; ++i)
        for (const auto* section : files[i]->getChildIterator())
            for (const auto* entry : section->getChildIterator())
            {
                juce::String text;
                EXPECT_TRUE(LanguageFile::lookup(*files[1 - i], section->getTagName(), entry->getStringAttribute("id"), text))
                    << codes[1 - i] << " lacks " << section->getTagName() << "." << entry->getStringAttribute("id");
                EXPECT_TRUE(entry->getAllSubText().isNotEmpty());
            }
    // Two files without entries would pass the loops unchecked; this lookup requires a text that
    // is really there.
    juce::String title;
    EXPECT_TRUE(LanguageFile::lookup(*files[0], "amp_sim_dialog", "title", title));
}
