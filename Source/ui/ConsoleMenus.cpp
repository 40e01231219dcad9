#include "ConsoleMenus.h"

#include <algorithm>

namespace
{
enum Menu
{
    OPTIONS,
    RECORD,
    ADVANCED,
    HELP
};
} // namespace

const juce::StringArray& ConsoleMenus::names()
{
    static const juce::StringArray menuNames { "Options", "Record", "Advanced", "Help" };
    return menuNames;
}

std::vector<ConsoleMenus::Item> ConsoleMenus::defaultItems()
{
    return {
        { audioMidi, OPTIONS, "Audio/MIDI...", {}, false },
        { midiControls, OPTIONS, "MIDI Controls...", {}, true },
        { qrCode, OPTIONS, "Show QR Code (Android Controller)...", {}, true },
        { saveConfiguration, OPTIONS, "Save Configuration...", {}, true },
        { loadConfiguration, OPTIONS, "Load Configuration...", {}, false },
        { leaveSafeMode, OPTIONS, "Leave Safe Mode", {}, true },
        { recording, RECORD, "Recording & Metronome...", {}, false },
        { leslieSettings, ADVANCED, "Leslie Settings...", {}, false },
        { ampCabinet, ADVANCED, "Amp & Cabinet...", {}, true },
        { tuning, ADVANCED, "Tuning & Crosstalk...", {}, true },
        { help, HELP, "Aide VelmoraV3 (F1)", {}, false },
        { userManual, HELP, "User Manual...", {}, true },
        { about, HELP, "About VelmoraV3...", {}, true },
    };
}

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

juce::PopupMenu ConsoleMenus::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    for (const auto& item : items)
    {
        if (item.menu != topLevelMenuIndex || std::find(hidden.begin(), hidden.end(), item.id) != hidden.end())
            continue;
        if (item.separatorBefore && menu.getNumItems() > 0)
            menu.addSeparator();
        menu.addItem(item.id, item.text, (bool) item.action);
    }
    return menu;
}
