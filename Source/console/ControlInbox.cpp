/*
 * Collects posts from other threads under a mutex and hands them to onDelivery as one list. Each
 * public post function drops an index out of range, and post then writes the value into its
 * numbered slot and asks for a message if none is on its way. On the message thread, deliver turns
 * the waiting slots back into kinds and indices and empties the list.
 */
#include "ControlInbox.h"

namespace
{
constexpr int NOTES = 128, CHANNELS = 16, MANUALS = 3;
// Slot ranges of the kinds, one after another.
constexpr int CONTROL_BASE = 0;
// Each base is the previous base plus that kind's size. Keys take 3 * 128 = 384 slots, so the
// preset notes start at Controls::count + 384.
constexpr int KEY_BASE = CONTROL_BASE + Controls::count;
constexpr int PRESET_NOTE_BASE = KEY_BASE + MANUALS * NOTES;
constexpr int PRESET_PROGRAM_BASE = PRESET_NOTE_BASE + CHANNELS * NOTES;
constexpr int ROTARY_PROGRAM_BASE = PRESET_PROGRAM_BASE + CHANNELS;
constexpr int SLOT_COUNT = ROTARY_PROGRAM_BASE + CHANNELS;

struct Range
{
    ControlInbox::Kind kind;
    int base, size;
};
// Must stay in the order of the Kind enum, because post uses the kind as the index into this
// table.
constexpr Range RANGES[] = {
    { ControlInbox::Kind::control, CONTROL_BASE, Controls::count },
    { ControlInbox::Kind::key, KEY_BASE, MANUALS * NOTES },
    { ControlInbox::Kind::presetNote, PRESET_NOTE_BASE, CHANNELS * NOTES },
    { ControlInbox::Kind::presetProgram, PRESET_PROGRAM_BASE, CHANNELS },
    { ControlInbox::Kind::rotaryProgram, ROTARY_PROGRAM_BASE, CHANNELS },
};

bool valid(int value, int size) { return value >= 0 && value < size; }
} // namespace

// post relies on weak_from_this, which needs an inbox owned by a shared_ptr. The constructor is
// private, so make_shared cannot reach it.
std::shared_ptr<ControlInbox> ControlInbox::create() { return std::shared_ptr<ControlInbox>(new ControlInbox()); }

ControlInbox::ControlInbox() : slots((size_t) SLOT_COUNT) { order.reserve((size_t) SLOT_COUNT); }

void ControlInbox::postControl(ControlId id, double value, Origin origin)
{
    if (valid((int) id, Controls::count))
        post(Kind::control, (int) id, value, origin);
}

// Manual 1 with note 60 becomes index 1 * 128 + 60 = 188.
void ControlInbox::postKey(int manual, int note, int velocity)
{
    if (valid(manual, MANUALS) && valid(note, NOTES))
        post(Kind::key, manual * NOTES + note, velocity, Origin::midi);
}

void ControlInbox::postPresetNote(int channel0, int note, int velocity)
{
    if (valid(channel0, CHANNELS) && valid(note, NOTES))
        post(Kind::presetNote, channel0 * NOTES + note, velocity, Origin::midi);
}

void ControlInbox::postPresetProgram(int channel0, int program)
{
    if (valid(channel0, CHANNELS))
        post(Kind::presetProgram, channel0, program, Origin::midi);
}

void ControlInbox::postRotaryProgram(int channel0, int program)
{
    if (valid(channel0, CHANNELS))
        post(Kind::rotaryProgram, channel0, program, Origin::midi);
}

void ControlInbox::post(Kind kind, int index, double value, Origin origin)
{
    const int slotIndex = RANGES[(int) kind].base + index;
    {
        const std::lock_guard<std::mutex> locked(mutex);
        Slot& slot = slots[(size_t) slotIndex];
        slot.value = value;
        slot.origin = origin;
        if (!slot.pending)
        {
            slot.pending = true;
            order.push_back(slotIndex); // within the reserve: each slot is in the list once
        }
        if (scheduled)
            return;
        scheduled = true;
    }
    // Called with the mutex released. The weak pointer lets a message that arrives after the inbox
    // is gone do nothing.
    const bool posted = juce::MessageManager::callAsync([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->deliver();
    });
    if (!posted) // no message loop (yet, or any more): the next post tries again
    {
        const std::lock_guard<std::mutex> locked(mutex);
        scheduled = false;
    }
}

// A message already posted still arrives later; it finds an empty list and calls nothing unless
// something new was posted.
void ControlInbox::deliverNow() { deliver(); }

void ControlInbox::deliver()
{
    // Items are copied out under the lock and the handler runs after it is released, so the
    // handler can post again without deadlocking on the mutex.
    std::vector<Item> items;
    {
        const std::lock_guard<std::mutex> locked(mutex);
        scheduled = false;
        items.reserve(order.size());
        for (const int slotIndex : order)
        {
            Slot& slot = slots[(size_t) slotIndex];
            slot.pending = false;
            for (const Range& r : RANGES)
                if (slotIndex >= r.base && slotIndex < r.base + r.size)
                    items.push_back({ r.kind, slotIndex - r.base, slot.value, slot.origin });
        }
        order.clear();
    }
    if (!items.empty() && onDelivery)
        onDelivery(items);
}
