/*
 * Turns one MIDI message into a line of text whose columns stay aligned. line() joins time, device
 * and channel, then appends what describe() makes of the bytes. describe() sorts by the status
 * byte and falls back to a hex dump for whatever it does not decode. No state is kept, so a result
 * depends on the arguments alone.
 */
#include "MidiMonitorText.h"

#include <algorithm>

namespace
{
constexpr int DEVICE_COLUMN = 20;
constexpr size_t MAX_RAW_BYTES = 8;

juce::String padLeft(int value, int width)
{
    return juce::String(value).paddedLeft(' ', width);
}

// An index past the end reads as 0, so describe() can ask a two-byte message for its second data
// byte.
int dataByte(const uint8_t* data, size_t size, size_t index)
{
    return index < size ? (data[index] & 0x7f) : 0;
}

juce::String raw(const uint8_t* data, size_t size)
{
    juce::String text("Raw:");
    for (size_t i = 0; i < std::min(size, MAX_RAW_BYTES); ++i)
        text << " " << juce::String::toHexString((int) data[i]).paddedLeft('0', 2).toUpperCase();
    return text;
}

bool hasChannel(const uint8_t* data, size_t size)
{
    return size > 0 && data[0] >= 0x80 && data[0] < 0xf0;
}
} // namespace

juce::String MidiMonitorText::noteName(int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    note = juce::jlimit(0, 127, note);
    // Note 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 1 = 4, so "C#4".
    return juce::String(names[note % 12]) + juce::String(note / 12 - 1);
}

juce::String MidiMonitorText::describe(const uint8_t* data, size_t size)
{
    if (size == 0)
        return raw(data, size);
    const int status = data[0];
    if (status == 0xf0)
        return "SysEx (" + juce::String((juce::int64) size) + " bytes)";
    if (!hasChannel(data, size))
        return raw(data, size);
    // A channel message cut short says what arrived rather than guessing the rest.
    const size_t expected = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2 : 3;
    if (size < expected)
        return raw(data, size);
    const int first = dataByte(data, size, 1), second = dataByte(data, size, 2);
    switch (status & 0xf0)
    {
        case 0x90:
            // A Note On with velocity 0 means Note Off in MIDI, so it falls through to that text.
            if (second > 0)
                return "Note On  " + padLeft(first, 3) + " (" + noteName(first) + ")  vel " + juce::String(second);
            [[fallthrough]];
        case 0x80:
            return "Note Off " + padLeft(first, 3) + " (" + noteName(first) + ")";
        case 0xa0:
            return "Aftertouch note " + juce::String(first) + " = " + juce::String(second);
        case 0xb0:
            return "CC " + padLeft(first, 3) + " = " + juce::String(second);
        case 0xc0:
            return "Program Change " + juce::String(first);
        case 0xd0:
            return "Channel Pressure " + juce::String(first);
        default: // 0xe0
            // The low seven bits arrive first: data bytes 0x00 0x40 give 0 | (64 << 7) = 8192, the
            // centre.
            return "Pitch Bend " + juce::String(first | (second << 7));
    }
}

juce::String MidiMonitorText::line(const juce::String& time, const juce::String& deviceName, const uint8_t* data,
                                   size_t size)
{
    juce::String text = time + " | ";
    if (deviceName.isNotEmpty())
        text << deviceName.substring(0, DEVICE_COLUMN).paddedRight(' ', DEVICE_COLUMN) << " | ";
    // Both branches add eight characters, so the decoding starts in the same column with or
    // without a channel.
    if (hasChannel(data, size))
        text << "Ch " << padLeft((data[0] & 0x0f) + 1, 2) << " | ";
    else
        text << "      | ";
    return text + describe(data, size);
}

