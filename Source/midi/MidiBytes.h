// Checks on raw MIDI bytes that arrive from outside (the JACK MIDI port), before they become
// messages.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>

namespace MidiBytes
{
// A complete message with a status byte and the data bytes that status asks for (a SysEx from
// its start to its end). Torn or running-status events are not whole. Real-time safe.
inline bool isWholeMessage(const uint8_t* data, size_t size) noexcept
{
    if (size == 0 || data[0] < 0x80)
        return false;
    if (data[0] == 0xf0)
        return size >= 2 && data[size - 1] == 0xf7;
    if ((size_t) juce::MidiMessage::getMessageLengthFromFirstByte(data[0]) != size)
        return false;
    for (size_t i = 1; i < size; ++i)
        if (data[i] >= 0x80)
            return false;
    return true;
}
} // namespace MidiBytes
