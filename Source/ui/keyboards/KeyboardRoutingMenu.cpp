/*
 * Turns one manual's routing record into a popup menu, and a chosen item back into an edit of that
 * record. build() encodes a choice as a base plus its value and ticks what the record holds now;
 * apply() decodes the id by the same bases, so the two must change together. show() opens the menu
 * asynchronously and hands the answer to applyChosen(), which reads the record afresh, applies the
 * id and commits the result. handleResult() takes the same path without a menu.
 */
#include "KeyboardRoutingMenu.h"

#include "i18n/Texts.h"

namespace KeyboardRoutingMenu
{
namespace
{
// Notes offered as range limits; the note itself is added to noteMinBase or noteMaxBase to form
// the item id. The smallest maximum in these tables, 35, gives 535, which lies past 527, the last
// id apply() takes for a minimum.
const int MANUAL_MINIMA[] = { 0, 24, 36, 48, 60, 72 };
const int MANUAL_MAXIMA[] = { 47, 59, 71, 83, 96, 127 };
const int PEDAL_MINIMA[] = { 0, 12, 24, 36 };
const int PEDAL_MAXIMA[] = { 35, 47, 49, 59 };
const Texts::Section text { "keyboard_menu" };
} // namespace

// The octave is note / 12 - 1, so 47 gives names[11] and 3 - 1: "B2 (47)". The note must not be
// negative, as it indexes the table.
juce::String noteText(int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String(names[note % 12]) + juce::String(note / 12 - 1) + " (" + juce::String(note) + ")";
}

juce::PopupMenu build(const ManualMidiRouting& r, const juce::StringArray& devices, bool isPedal)
{
    // addSubMenu() takes its menu by value, so a submenu has to be filled before it is added.
    juce::PopupMenu menu, channels, octaves, deviceMenu, minima, maxima;
    for (int c = 1; c <= 16; ++c)
        channels.addItem(channelBase + c, text("channel") + " " + juce::String(c), true, r.midiChannel == c);
    menu.addSubMenu(text("midiChannel"), channels);
    menu.addItem(detectChannel, text("detect"));
    for (int o = -2; o <= 2; ++o)
        octaves.addItem(transposeBase + o,
                        o == 0 ? text("octaveOriginal") : text("octave") + " " + (o > 0 ? "+" : "") + juce::String(o),
                        true, r.octaveTranspose == o);
    menu.addSubMenu(text("transpose"), octaves);
    deviceMenu.addItem(allDevices, text("allDevices"), true, r.midiDevice.isEmpty());
    // Device i gets id 301 + i. A record naming a device that is not in the list leaves this
    // submenu without a tick.
    for (int i = 0; i < devices.size(); ++i)
        deviceMenu.addItem(allDevices + 1 + i, devices[i], true, r.midiDevice.isNotEmpty() && devices[i] == r.midiDevice);
    menu.addSubMenu(text("device"), deviceMenu);
    menu.addSeparator();
    auto fill = [](juce::PopupMenu& m, int base, const int* notes, size_t count, int current) {
        for (size_t i = 0; i < count; ++i)
            m.addItem(base + notes[i], noteText(notes[i]), true, notes[i] == current);
    };
    if (isPedal)
    {
        fill(minima, noteMinBase, PEDAL_MINIMA, std::size(PEDAL_MINIMA), r.noteMin);
        fill(maxima, noteMaxBase, PEDAL_MAXIMA, std::size(PEDAL_MAXIMA), r.noteMax);
    }
    else
    {
        fill(minima, noteMinBase, MANUAL_MINIMA, std::size(MANUAL_MINIMA), r.noteMin);
        fill(maxima, noteMaxBase, MANUAL_MAXIMA, std::size(MANUAL_MAXIMA), r.noteMax);
    }
    menu.addSubMenu(text("noteMin"), minima);
    menu.addSubMenu(text("noteMax"), maxima);
    menu.addSeparator();
    menu.addItem(resetToDefaults, text("reset"));
    return menu;
}

// An edit counts as changed even when it repeats the value already held. Id 201 sets transpose -1;
// 302 picks devices[1], and if the list is shorter it falls through to the final return with the
// record untouched.
Outcome apply(int id, int manual, ManualMidiRouting& r, const juce::StringArray& devices)
{
    Outcome outcome;
    if (id == detectChannel)
        outcome.detectChannel = true;
    else if (id > channelBase && id <= channelBase + 16)
        r.midiChannel = id - channelBase;
    else if (id >= 200 && id <= 204)
        r.octaveTranspose = id - transposeBase;
    else if (id == allDevices)
        r.midiDevice = {};
    else if (id > allDevices && id - allDevices - 1 < devices.size() && id < noteMinBase)
        r.midiDevice = devices[id - allDevices - 1];
    else if (id >= noteMinBase && id < noteMinBase + 128)
        r.noteMin = id - noteMinBase;
    else if (id >= noteMaxBase && id < noteMaxBase + 128)
        r.noteMax = id - noteMaxBase;
    else if (id == resetToDefaults)
        r = ManualMidiRouting::defaultFor(manual);
    else
        return outcome;
    outcome.changed = !outcome.detectChannel;
    return outcome;
}

namespace
{
void applyChosen(int id, int manual, const Access& access, const juce::StringArray& devices,
                 const std::function<void(int)>& onDetect)
{
    // A menu dismissed without a choice reports id 0.
    if (id == 0 || !access.read)
        return;
    // Read again instead of reusing the record the menu was built from, so changes made while it
    // was open are kept. The edit is made on this local copy and reaches the owner through commit.
    ManualMidiRouting r = access.read(manual);
    const Outcome outcome = apply(id, manual, r, devices);
    if (outcome.detectChannel && onDetect)
        onDetect(manual);
    if (outcome.changed && access.commit)
        access.commit(manual, r);
}
} // namespace

void handleResult(int id, int manual, const Access& access, const std::function<void(int)>& onDetect)
{
    applyChosen(id, manual, access, access.deviceNames ? access.deviceNames() : juce::StringArray(), onDetect);
}

void show(juce::Component& owner, int manual, bool isPedal, const Access& access, std::function<void(int)> onDetect)
{
    if (!access.read)
        return;
    const juce::StringArray devices = access.deviceNames ? access.deviceNames() : juce::StringArray();
    // The callback runs after show() has returned, so it captures copies of the access functions
    // and the device list, and a pointer that turns null if the component is deleted meanwhile.
    juce::Component::SafePointer<juce::Component> safeOwner(&owner);
    build(access.read(manual), devices, isPedal)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&owner),
                       [safeOwner, manual, access, devices, onDetect](int id) {
                           // The list the menu showed, not today's, names the chosen device.
                           if (safeOwner != nullptr)
                               applyChosen(id, manual, access, devices, onDetect);
                       });
}
} // namespace KeyboardRoutingMenu
