// Where other threads (the MIDI inputs, or any thread that moves a control) leave work for the
// console: the latest value per control, per key, per preset note and per program-change
// channel, with one message posted to the message thread for all of it. Nothing is dropped: a
// burst coalesces into its last value, so a fader sweep always ends where the fader stopped and
// a released key is always shown released. Bounded: one slot per thing it can hold.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ConsoleState.h"

class ControlInbox : public std::enable_shared_from_this<ControlInbox>
{
public:
    enum class Kind
    {
        control,       // index: the control; value: its console value; origin
        key,           // index: manual * 128 + note; value: velocity (0 = released), display only
        presetNote,    // index: channel0 * 128 + note; value: velocity
        presetProgram, // index: channel0; value: program
        rotaryProgram, // index: channel0; value: program
    };
    struct Item
    {
        Kind kind;
        int index;
        double value;
        Origin origin;
    };

    static std::shared_ptr<ControlInbox> create();

    // Any thread.
    void postControl(ControlId id, double value, Origin origin);
    void postKey(int manual, int note, int velocity);
    void postPresetNote(int channel0, int note, int velocity);
    void postPresetProgram(int channel0, int program);
    void postRotaryProgram(int channel0, int program);

    // Message thread: receives what waited, in the order each slot first filled. Set and
    // cleared on the message thread, which is the only one that calls it.
    std::function<void(const std::vector<Item>&)> onDelivery;

    // Message thread: hands over what waits now, without waiting for the posted message.
    void deliverNow();

private:
    ControlInbox();
    void post(Kind kind, int index, double value, Origin origin);
    void deliver();

    struct Slot
    {
        double value = 0.0;
        Origin origin = Origin::mouse;
        bool pending = false;
    };

    std::mutex mutex;
    std::vector<Slot> slots;  // every slot there is, made once
    std::vector<int> order;   // pending slots in first-arrival order; never longer than slots
    bool scheduled = false;
};
