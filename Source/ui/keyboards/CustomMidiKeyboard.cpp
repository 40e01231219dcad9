/*
 * Joins a manual's keys to its routing menu and artwork. Popup clicks open the menu, other clicks
 * go to the base class. Both menu paths pass on a wrapped copy of the routing access, so a commit
 * also notifies the keyboard's listener.
 */
#include "CustomMidiKeyboard.h"

#include "widgets/ConsoleArtwork.h"

CustomMidiKeyboard::CustomMidiKeyboard(juce::MidiKeyboardState& state, int manualNumber)
    : OrganKeysComponent(state, lowestKey, highestKey, keyWidth, blackKeyLength), manual(manualNumber)
{
    // Any number but 0 gets the lower name.
    setName(manualNumber == 0 ? "Upper Manual" : "Lower Manual");
}

void CustomMidiKeyboard::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        showContextMenu();
        // Keeps a popup click from reaching the base class's key handling.
        return;
    }
    OrganKeysComponent::mouseDown(event);
}

KeyboardRoutingMenu::Access CustomMidiKeyboard::committing() const
{
    KeyboardRoutingMenu::Access access = routing;
    // If the keyboard is deleted before the callback runs, the commit still happens and only the
    // notification is skipped.
    juce::Component::SafePointer<CustomMidiKeyboard> self(const_cast<CustomMidiKeyboard*>(this));
    access.commit = [self, commit = routing.commit](int m, const ManualMidiRouting& r) {
        if (commit)
            commit(m, r);
        // Comes after the commit, and runs even when none is set.
        if (self != nullptr && self->onRoutingChanged)
            self->onRoutingChanged(m);
    };
    return access;
}

void CustomMidiKeyboard::showContextMenu()
{
    KeyboardRoutingMenu::show(*this, manual, false, committing(), onDetectChannel);
}

void CustomMidiKeyboard::handleContextMenuResult(int id)
{
    KeyboardRoutingMenu::handleResult(id, manual, committing(), onDetectChannel);
}

void CustomMidiKeyboard::drawWhiteNote(int, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver)
{
    ConsoleArtwork::drawWhiteKey(g, area, isDown, isOver);
}

void CustomMidiKeyboard::drawBlackNote(int, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver)
{
    ConsoleArtwork::drawBlackKey(g, area, isDown, isOver);
}
