// The routing menu of the manuals and the pedalboard: MIDI channel, octave transpose,
// device, note range, reset and channel detection for one manual's routing record.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "ManualMidiRouting.h"

namespace KeyboardRoutingMenu
{
enum Ids
{
    channelBase = 100,   // 101..116
    transposeBase = 202, // 200..204 = -2..+2
    allDevices = 300,    // 301.. the listed devices
    noteMinBase = 400,
    noteMaxBase = 500,
    resetToDefaults = 1000,
    detectChannel = 1100
};

// "C4 (60)".
juce::String noteText(int note);
juce::PopupMenu build(const ManualMidiRouting& routing, const juce::StringArray& devices, bool isPedal);

struct Outcome
{
    bool changed = false;       // the record was edited: save it
    bool detectChannel = false; // start channel detection
};
// Applies a chosen id to the record; unknown ids do nothing.
Outcome apply(int id, int manual, ManualMidiRouting& routing, const juce::StringArray& devices);

// What a keyboard needs to edit its manual's record: reading it, committing an edited one
// (under the routing lock, then saved) and the device names to offer.
struct Access
{
    std::function<ManualMidiRouting(int manual)> read;
    std::function<void(int manual, const ManualMidiRouting&)> commit;
    std::function<juce::StringArray()> deviceNames;
};

// Shows the menu for a manual under the mouse and applies the choice; detection goes to
// onDetect. The component may be gone when the menu closes.
void show(juce::Component& owner, int manual, bool isPedal, const Access& access, std::function<void(int)> onDetect);
// The menu's effect for one chosen id (what show() runs when the menu closes).
void handleResult(int id, int manual, const Access& access, const std::function<void(int)>& onDetect);
} // namespace KeyboardRoutingMenu
