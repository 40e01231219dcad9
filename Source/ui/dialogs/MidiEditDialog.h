// The mapping editor: a small modal box asking for the controller number, the channel and the
// inversion of one control's MIDI-learn mapping. What the user typed is read leniently and the
// mapping is stored (and so saved) through the learn manager at once.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

#include "midi/MidiLearnManager.h"

// What the box starts with and what it answers: the texts as typed.
struct MidiEditFields
{
    juce::String controllerText; // "CC Number (0-127):"
    juce::String channelText;    // "MIDI Channel (1-16):"
    bool inverted = false;
};

// Asks the user; calls the reply with the fields on "OK", with nothing on "Cancel". The reply
// may come later, on the message thread.
using MidiEditPrompt = std::function<void(const juce::String& displayName, const MidiEditFields& initial,
                                          std::function<void(std::optional<MidiEditFields>)> reply)>;

// The "Edit MIDI Mapping" alert window.
MidiEditPrompt defaultMidiEditPrompt();

// The control-change mapping the fields give: any text is tolerated (what is not a number
// reads as 0), the controller is held to 0..127 and the channel to 1..16, stored as 0..15.
MidiLearnManager::MidiMapping mappingFromFields(const juce::String& identifier, const MidiEditFields& fields);

// Opens the editor for a control's mapping. On "OK" the mapping is assigned through the learn
// manager (which writes its file) and onApplied runs, for example to refresh the controls page.
// A manager deleted while the box is open is left alone.
void showMidiEditDialog(MidiLearnManager& manager, const juce::String& identifier, const juce::String& displayName,
                        std::function<void()> onApplied = {},
                        const MidiEditPrompt& prompt = defaultMidiEditPrompt());
