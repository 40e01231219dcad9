// Fuzz target for raw MIDI bytes from outside (the JACK MIDI port): the check that lets only
// whole messages through, and the monitor's line for any bytes at all. A line is one line,
// shows at most eight raw bytes, and a whole message turns into a JUCE message of the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "midi/MidiBytes.h"
#include "ui/dialogs/MidiMonitorText.h"

namespace
{
void check(bool holds)
{
    if (!holds)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const juce::String line = MidiMonitorText::line("12:34:56", "Fuzz keys", data, size);
    check(line.startsWith("12:34:56 | Fuzz keys"));
    check(!line.containsAnyOf("\r\n"));
    // "Raw:" and at most eight " XX".
    check(line.length() <= 64 + 3 * 8);
    if (MidiBytes::isWholeMessage(data, size)) {
        const juce::MidiMessage message(data, (int)size);
        check((size_t)message.getRawDataSize() == size);
        check(MidiMonitorText::describe(message.getRawData(), size) == MidiMonitorText::describe(data, size));
    }
    return 0;
}
