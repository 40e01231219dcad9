// The console's menu bar: its menus, their items and what each does. An item without an action
// is shown disabled (its window is not part of the program yet). Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "i18n/LanguageManager.h"

#include <functional>
#include <vector>

class ConsoleMenus : public juce::MenuBarModel
{
public:
    enum ItemId
    {
        audioMidi = 1,
        midiControls = 6,
        leslieSettings = 11,
        ampCabinet = 12,
        userManual = 14,
        about = 15,
        help = 16,
        qrCode = 17,
        tuning = 18,
        recording = 21,
        saveConfiguration = 30,
        loadConfiguration = 31,
        leaveSafeMode = 32,
    };

    struct Item
    {
        int id;
        int menu;                      // index in the menu bar
        const char* key;               // its text in the language's "menus" section
        std::function<void()> action;  // none: disabled
        bool separatorBefore = false;
    };

    // The menus' names in the current language.
    static juce::StringArray names();
    // The items in the order they are shown; actions empty.
    static std::vector<Item> defaultItems();

    ConsoleMenus();

    // Gives an item its action (or takes it away); the bar is rebuilt.
    void setAction(int id, std::function<void()> action);
    // Adds or removes an item (the safe-mode one).
    void setItemShown(int id, bool shown);
    const std::vector<Item>& getItems() const { return items; }

    using Language = LanguageManager::Language;
    // The Options menu's Language submenu: the languages offered, the one ticked, and what
    // choosing one does.
    void setLanguages(juce::Array<Language> available, juce::String current,
                      std::function<void(const juce::String&)> choose);
    // Menu ids of the languages, in the order given.
    static constexpr int firstLanguageId = 1000;

    // Runs an item as the menu bar would; false when it is disabled or unknown.
    bool perform(int id);

    juce::StringArray getMenuBarNames() override { return names(); }
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int) override;

private:
    std::vector<Item> items;
    std::vector<int> hidden;
    juce::Array<Language> languages;
    juce::String currentLanguage;
    std::function<void(const juce::String&)> chooseLanguage;
};
