// Options > Language over the whole console: after each switch every text a player can read on
// the console, in its menus and in every window it opened comes from the chosen language's file,
// the open windows follow in place, and the choice is what the next start reads.
#include "console_window.h"
#include "peer_mouse.h"

#include <regex>

#include "ConsoleRemote.h"
#include "dialogs/AdvancedSettingsDialog.h"
#include "dialogs/ConsoleDialogs.h"
#include "dialogs/ExpressionDialogs.h"
#include "dialogs/MidiMonitor.h"
#include "dialogs/RecordingPanel.h"
#include "dialogs/ToolDialogs.h"
#include "i18n/LanguageFile.h"
#include "keyboards/ConsoleKeyboards.h"
#include "keyboards/KeyboardRoutingMenu.h"
#include "keyboards/PresetKeyboard.h"
#include "midi/MidiInputManager.h"
#include "remote/PairingDialog.h"

namespace
{
using velmora_test::runPosted;
using velmora_test::waitFor;

bool isLetter(juce::juce_wchar c) { return juce::CharacterFunctions::isLetter(c); }

// Removes every occurrence of part that stands as words of its own (not inside a longer word).
juce::String withoutWords(juce::String text, const juce::String& part)
{
    for (int from = 0;;)
    {
        const int at = text.indexOf(from, part);
        if (at < 0)
            return text;
        const int end = at + part.length();
        const bool alone = (at == 0 || !isLetter(text[at - 1]) || !isLetter(part[0]))
                           && (end >= text.length() || !isLetter(text[end]) || !isLetter(part.getLastCharacter()));
        if (alone)
            text = text.replaceSection(at, part.length(), " ");
        else
            from = at + 1;
    }
}

// What a language's file lets the player read, and the small rule for what needs no
// translation: numbers, units, note and MIDI names, paths, and names that are the same in every
// language (devices, amp cabinets, the program, the languages themselves).
struct Vocabulary
{
    juce::StringArray values, names;

    explicit Vocabulary(const juce::String& code)
    {
        const auto root = LanguageFile::parse(
            juce::File(VELMORA_SOURCE_DIR).getChildFile("languages").getChildFile(code + ".xml").loadFileAsString());
        if (root == nullptr)
            return;
        for (const auto* section : root->getChildIterator())
            for (const auto* entry : section->getChildIterator())
                for (const auto& piece : juce::StringArray::fromTokens(entry->getAllSubText(), "\n", {}))
                    for (const auto& part : juce::StringArray::fromTokens(piece, "{}", {}))
                        if (part.trim().isNotEmpty())
                            values.addIfNotAlreadyThere(part.trim());
        addNames({ "VelmoraV3", "Velmora", "VOX AC30 Blue Alnico", "Marshall 1960A Lead", "Fender Twin Reverb",
                   "Hiwatt 4x12 Custom", "Velmora Controller", "English", juce::String::fromUTF8("Fran\xc3\xa7" "ais") });
        longestFirst(values);
    }

    void addNames(const juce::StringArray& more)
    {
        for (const auto& name : more)
            if (name.isNotEmpty())
                names.addIfNotAlreadyThere(name);
        longestFirst(names);
    }

    // Longest first, so that a text is not eaten by a shorter one inside it.
    static void longestFirst(juce::StringArray& list)
    {
        std::sort(list.begin(), list.end(),
                  [](const juce::String& a, const juce::String& b) { return a.length() > b.length(); });
    }

    // Empty when the text passes; otherwise the words that are not the language's. Names may
    // hold the language's words ("JACK Audio Connection Kit") and texts may hold names: both
    // orders are tried.
    juce::String foreignWordsIn(const juce::String& shown) const
    {
        // The help keeps French words and their colons together with no-break spaces.
        const juce::String text = shown.replace(juce::String::fromUTF8("\u00a0"), " ");
        if (text.trim().isEmpty() || values.contains(text.trim()))
            return {};
        const juce::String valuesFirst = leftover(text, { &values, &names });
        return valuesFirst.isEmpty() ? valuesFirst : leftover(text, { &names, &values });
    }

private:
    static juce::String leftover(juce::String rest, std::initializer_list<const juce::StringArray*> lists)
    {
        for (const auto* list : lists)
            for (const auto& value : *list)
                rest = withoutWords(rest, value);
        static const std::regex exempt("[-+]?[0-9.,:%]*(Hz|ms|dB)?|BPM|CC[0-9]*|Ch[0-9]*|PC[0-9]*|Note[0-9]*|"
                                       "[A-G]#?-?[0-9]+(-[A-G]#?-?[0-9]+)?");
        juce::StringArray foreign;
        for (auto token : juce::StringArray::fromTokens(rest, " \n\t", {}))
        {
            if (token.containsChar('/'))
                continue; // a path or a footage
            bool accented = false;
            for (auto c : token)
                accented = accented || (isLetter(c) && c > 127);
            token = token.retainCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#-+.,:%")
                        .trimCharactersAtStart(".,:").trimCharactersAtEnd(".,:");
            bool hasLetter = false;
            for (auto c : token)
                hasLetter = hasLetter || isLetter(c);
            if (accented || (hasLetter && !std::regex_match(token.toStdString(), exempt)))
                foreign.add(token);
        }
        return foreign.joinIntoString(" ");
    }
};

void collectMenu(const juce::PopupMenu& menu, juce::StringArray& out)
{
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        out.add(it.getItem().text);
}

// Every text of a window or component a player can read: labels, buttons, list items, tooltips,
// placeholders, window titles, and the console's own captions.
void collect(juce::Component& component, juce::StringArray& out)
{
    if (!component.isVisible())
        return;
    if (auto* label = dynamic_cast<juce::Label*>(&component))
        out.add(label->getText());
    if (auto* tab = dynamic_cast<TwoLineTab*>(&component))
        out.add(tab->label + " " + tab->subLabel);
    else if (auto* button = dynamic_cast<juce::Button*>(&component))
        out.add(button->getButtonText());
    if (auto* knob = dynamic_cast<RotaryKnobComponent*>(&component))
        out.add(knob->getCaption());
    if (auto* box = dynamic_cast<juce::ComboBox*>(&component))
        for (int i = 0; i < box->getNumItems(); ++i)
            out.add(box->getItemText(i));
    if (auto* editor = dynamic_cast<juce::TextEditor*>(&component))
        out.add(editor->getTextToShowWhenEmpty());
    if (auto* tip = dynamic_cast<juce::SettableTooltipClient*>(&component))
        out.add(tip->getTooltip());
    if (auto* window = dynamic_cast<juce::TopLevelWindow*>(&component))
        out.add(window->getName());
    for (auto* child : component.getChildren())
        collect(*child, out);
}

class LanguageSwitchTest : public velmora_test::ConsoleWindowTest
{
protected:
    // Nothing saved: the first start follows the system's locale.
    juce::String consoleLanguage() const override { return {}; }

    void consoleOpened() override
    {
        console->showMessage = [this](juce::MessageBoxIconType, const juce::String& t, const juce::String& x) {
            messages.add(t);
            messages.add(x);
        };
        console->getRemote().port = 0; // any spare port on loopback
        console->getRemote().bindAddress = "127.0.0.1";
    }

    // Chooses a language the way the player does: its item in Options > Language.
    void choose(const juce::String& name)
    {
        const auto options = console->getMenus().getMenuForIndex(0, {});
        for (juce::PopupMenu::MenuItemIterator it(options, true); it.next();)
            if (it.getItem().text == name && it.getItem().itemID >= ConsoleMenus::firstLanguageId)
            {
                console->getMenus().menuItemSelected(it.getItem().itemID, 0);
                return;
            }
        FAIL() << "Options > Language has no " << name;
    }

    juce::StringArray everyText()
    {
        juce::StringArray texts;
        collect(*console, texts);
        const auto& engraved = console->getConsoleImage().getEngravings();
        texts.addArray({ engraved.model, engraved.upper, engraved.pedal, engraved.lower, engraved.vibrato,
                         engraved.percussion, engraved.rotary });
        auto& menus = console->getMenus();
        texts.addArray(menus.getMenuBarNames());
        for (int i = 0; i < menus.getMenuBarNames().size(); ++i)
            collectMenu(menus.getMenuForIndex(i, {}), texts);
        for (const char* id : { "upperDrawbar0", "percVol", "expression", "leslie", "eqLow" })
            collectMenu(console->midiLearnMenu(id), texts);
        auto& keyboards = console->getKeyboards();
        collectMenu(KeyboardRoutingMenu::build(ManualMidiRouting::defaultFor(0), {}, false), texts);
        collectMenu(PresetOptionsMenu::build(keyboards.getUpperPresetKeyboard(), keyboards.getLowerPresetKeyboard()),
                    texts);
        // Every other window on the screen (the test's own frame around the console aside).
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent(i); window != nullptr && window != this->window.get())
                collect(*window, texts);
        if (console->getHelpWindow() != nullptr)
            for (const auto& topic : helpTopics())
                texts.addArray({ topic.title, topic.text, topic.keywords.joinIntoString(", ") });
        return texts;
    }

    juce::StringArray messages;
};

TEST_F(LanguageSwitchTest, EveryVisibleTextFollowsTheChosenLanguageInPlace)
{
    // Nothing saved yet: the start follows the system's locale.
    const bool frenchLocale = LanguageManager::Places::defaults().locale.startsWithIgnoreCase("fr");
    ASSERT_EQ(console->getLanguageManager().getCurrentCode(), frenchLocale ? "fr" : "en");

    // Every window the menus open, once; each must follow the switches below while open.
    for (int id : { ConsoleMenus::audioMidi, ConsoleMenus::midiControls, ConsoleMenus::recording,
                    ConsoleMenus::ampCabinet, ConsoleMenus::tuning, ConsoleMenus::help, ConsoleMenus::qrCode })
        ASSERT_TRUE(console->getMenus().perform(id)) << id;
    ASSERT_TRUE(runPosted());
    ASSERT_NE(console->getAudioMidiWindow(), nullptr);
    console->getAudioMidiWindow()->getSettings().getMonitorButton().triggerClick();
    ASSERT_TRUE(runPosted());
    ASSERT_NE(console->getRemote().getPairingWindow(), nullptr);

    const struct
    {
        const char* name;
        const char* code;
    } table[] = { { "Fran\xc3\xa7" "ais", "fr" }, { "English", "en" }, { "Fran\xc3\xa7" "ais", "fr" } };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.code);
        choose(juce::String::fromUTF8(row.name));
        ASSERT_TRUE(runPosted());
        EXPECT_EQ(console->getLanguageManager().getCurrentCode(), row.code);
        // The lists keep their choice through the change of words.
        EXPECT_EQ(console->getAudioMidiWindow()->getSettings().getBufferSizeBox().getText(),
                  juce::String(facade.getBufferSize()) + " " + Texts::get("audio_midi_dialog", "samples"));
        auto* amp = ConsoleDialogs::contentOf<AmpSimComponent>(console->getDialogs().getAmpWindow());
        ASSERT_NE(amp, nullptr);
        EXPECT_NE(amp->getCabinetBox().getSelectedId(), 0);

        // The dialogs that hold the console modal are opened after a switch, never during one.
        auto& language = console->getLanguageManager();
        AdvancedSettingsDialog rotary(language);
        ExpressionRangeDialog range(language, 0, 127);
        ExpressionToEQDialog toEq(language, {}, 127);
        messages.clear();
        ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::about));

        Vocabulary vocabulary(row.code);
        // What the system and the session name: devices, their drivers, the folder, the secret.
        vocabulary.addNames(facade.getDeviceTypes());
        for (const auto& device : facade.listOutputDevices())
            vocabulary.addNames(juce::StringArray { device.name, device.hostApi });
        vocabulary.addNames(console->getMidiInputManager().getOpenDeviceNames());
        for (const auto& device : console->getMidiInputManager().listDevices())
            vocabulary.addNames(juce::StringArray { device.name });
        vocabulary.addNames(juce::StringArray { console->getRecordingsFolder().getFullPathName(),
                                                console->getRemote().getPairingWindow()->getContent().getSecret() });
        ASSERT_GT(vocabulary.values.size(), 300);
        juce::StringArray texts = everyText();
        for (auto* dialog : std::initializer_list<juce::Component*> { &rotary, &range, &toEq })
        {
            dialog->setVisible(true);
            collect(*dialog, texts);
        }
        texts.addArray(messages);
        ASSERT_GT(texts.size(), 400);
        int checked = 0;
        for (const auto& text : texts)
        {
            EXPECT_EQ(vocabulary.foreignWordsIn(text), "") << "shown: " << text;
            checked += text.isNotEmpty();
        }
        EXPECT_GT(checked, 300);
        // The choice is the preference the next start reads.
        EXPECT_EQ(LanguageManager().getSavedLanguage(), row.code);
    }

    // In French, as the player left it.
    saveScreenshot("language_console_fr.png");
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getAudioMidiWindow(), "language_audio_midi_fr.png"));
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getHelpWindow(), "language_help_fr.png"));
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getRecordingWindow(), "language_recording_fr.png"));
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getControlsWindow(), "language_controls_fr.png"));
    choose("English");
    ASSERT_TRUE(runPosted());
    saveScreenshot("language_console_en.png");
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getAudioMidiWindow(), "language_audio_midi_en.png"));
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getHelpWindow(), "language_help_en.png"));
    EXPECT_TRUE(velmora_test::saveSnapshot(*console->getRecordingWindow(), "language_recording_en.png"));
}

// The help and the console name each control alike: every tab and knob caption of the console
// appears in the help of the same language, and the help's French is written with its accents.
TEST_F(LanguageSwitchTest, TheHelpNamesTheControlsAsTheConsoleDoes)
{
    for (const char* code : { "fr", "en" })
    {
        SCOPED_TRACE(code);
        ASSERT_TRUE(console->setLanguage(code));
        juce::String help;
        for (const auto& topic : helpTopics())
            help << topic.title << "\n" << topic.text << "\n";
        help = help.replace(juce::String::fromUTF8("\u00a0"), " ");
        for (const auto& row : Controls::rows())
        {
            if (row.kind == Controls::Kind::drawbar)
                continue;
            auto& language = console->getLanguageManager();
            juce::String caption = language.getText("console", row.key);
            const juce::String sub = language.getTextOr("console", juce::String(row.key) + ".sub", {});
            if (sub.isNotEmpty())
                caption << " " << sub;
            EXPECT_TRUE(help.contains(caption)) << "the help never names " << caption;
        }
    }
    ASSERT_TRUE(console->setLanguage("fr"));
    juce::StringArray titles;
    for (const auto& topic : helpTopics())
        titles.add(topic.title);
    for (const char* accented : { "ATT\xc3\x89NUATION HARMONIQUE", "SYST\xc3\x88ME DE PRESETS COMPLET",
                                  "P\xc3\x89" "DALE D'EXPRESSION", "D\xc3\x89PANNAGE" })
        EXPECT_TRUE(titles.joinIntoString("|").contains(juce::String::fromUTF8(accented))) << accented;
}
} // namespace

namespace
{
// The rule above is no sieve: each language's words pass, the other language's do not, and only
// numbers, units, note names and the listed names go through untranslated.
TEST(LanguageVocabularyTest, ALanguageFileLetsItsOwnWordsThroughAndNoOthers)
{
    const Vocabulary french("fr"), english("en");
    const struct
    {
        const Vocabulary& vocabulary;
        const char* shown;
        bool passes;
    } cases[] = {
        { french, "Appliquer", true },
        { french, "Apply", false },
        { french, "Audio API:", false },
        { french, "Dossier : /home/someone/Velmora Recordings", false },
        { french, "256 \xc3\xa9" "chantillons", true },
        { french, "256 samples", false },
        { french, "C1-B1 (24-35) - D\xc3\xa9" "faut", true },
        { french, "Tempo : 100%", true },
        { french, "5.0\n(0.0dB)", true },
        { french, "VOX AC30 Blue Alnico", true },
        { english, "Apply", true },
        { english, "Appliquer", false },
        { english, "R\xc3\xa9glages Audio/MIDI", false },
        { english, "help_topics.welcome.title", false },
        { english, "Events: 12  Duration: 00:01.50", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.vocabulary.foreignWordsIn(juce::String::fromUTF8(c.shown)).isEmpty(), c.passes) << c.shown;
}
} // namespace
