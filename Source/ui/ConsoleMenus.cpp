/*
 * Keeps the menu items as a flat list and builds each popup from it when the menu bar asks. An
 * item appears when its menu index matches and its id is not in the hidden list, and it can be
 * chosen once it has an action. A choice comes back as an id: language ids go to chooseLanguage,
 * the others to perform. Each setter ends by telling the bar to read the model again.
 */
#include "ConsoleMenus.h"

#include "i18n/Texts.h"

#include <algorithm>

namespace
{
// The values are indexes in the menu bar, so their order must match the keys in names().
enum Menu
{
    OPTIONS,
    RECORD,
    ADVANCED,
    HELP
};
} // namespace

juce::StringArray ConsoleMenus::names()
{
    juce::StringArray menuNames;
    for (const char* key : { "options", "record", "advanced", "help" })
        menuNames.add(Texts::get("menus", key));
    return menuNames;
}

std::vector<ConsoleMenus::Item> ConsoleMenus::defaultItems()
{
    return {
        { audioMidi, OPTIONS, "audioMidi", {}, false },
        { midiControls, OPTIONS, "midiControls", {}, true },
        { qrCode, OPTIONS, "qrCode", {}, true },
        { saveConfiguration, OPTIONS, "saveConfiguration", {}, true },
        { loadConfiguration, OPTIONS, "loadConfiguration", {}, false },
        { leaveSafeMode, OPTIONS, "leaveSafeMode", {}, true },
        { recording, RECORD, "recording", {}, false },
        { leslieSettings, ADVANCED, "leslieSettings", {}, false },
        { ampCabinet, ADVANCED, "ampCabinet", {}, true },
        { tuning, ADVANCED, "tuning", {}, true },
        { help, HELP, "helpWindow", {}, false },
        { userManual, HELP, "userManual", {}, true },
        { about, HELP, "about", {}, true },
    };
}

// The safe-mode item stays out until setItemShown brings it in.
ConsoleMenus::ConsoleMenus() : items(defaultItems()), hidden { leaveSafeMode } {}

void ConsoleMenus::setAction(int id, std::function<void()> action)
{
    for (auto& item : items)
        if (item.id == id)
            item.action = std::move(action);
    menuItemsChanged();
}

void ConsoleMenus::setItemShown(int id, bool shown)
{
    // Taking the id out first keeps it from being listed twice when an item is hidden again.
    hidden.erase(std::remove(hidden.begin(), hidden.end(), id), hidden.end());
    if (!shown)
        hidden.push_back(id);
    menuItemsChanged();
}

bool ConsoleMenus::perform(int id)
{
    for (const auto& item : items)
        if (item.id == id && item.action && std::find(hidden.begin(), hidden.end(), id) == hidden.end())
        {
            // A copy: the action may replace the menus' actions.
            const auto action = item.action;
            action();
            return true;
        }
    return false;
}

void ConsoleMenus::setLanguages(juce::Array<Language> available, juce::String current,
                                std::function<void(const juce::String&)> choose)
{
    languages = std::move(available);
    currentLanguage = std::move(current);
    chooseLanguage = std::move(choose);
    menuItemsChanged();
}

juce::PopupMenu ConsoleMenus::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    for (const auto& item : items)
    {
        // A hidden item is passed over before its separator is added, and no separator opens a
        // menu.
        if (item.menu != topLevelMenuIndex || std::find(hidden.begin(), hidden.end(), item.id) != hidden.end())
            continue;
        if (item.separatorBefore && menu.getNumItems() > 0)
            menu.addSeparator();
        menu.addItem(item.id, Texts::get("menus", item.key), (bool) item.action);
    }
    if (topLevelMenuIndex == OPTIONS && !languages.isEmpty())
    {
        // Each language under its own name, so a player lost in a foreign one finds theirs.
        juce::PopupMenu choices;
        // The position is carried in the id: the third language gets 1002.
        for (int i = 0; i < languages.size(); ++i)
            choices.addItem(firstLanguageId + i, languages[i].name, true, languages[i].code == currentLanguage);
        menu.addSeparator();
        menu.addSubMenu(Texts::get("menus", "language"), choices);
    }
    return menu;
}

void ConsoleMenus::menuItemSelected(int menuItemID, int)
{
    // Id 1002 gives index 2; an item id such as 30 gives -970 and goes on to perform. Item ids
    // must therefore stay below firstLanguageId.
    const int language = menuItemID - firstLanguageId;
    if (language >= 0 && language < languages.size())
    {
        if (chooseLanguage)
            chooseLanguage(languages[language].code);
        return;
    }
    perform(menuItemID);
}
