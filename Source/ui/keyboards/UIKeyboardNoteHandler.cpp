/*
 * Filters key presses, forwards them to the engine and, if a recorder is set, repeats them as MIDI
 * on channel manual + 1.
 */
#include "UIKeyboardNoteHandler.h"

#include "VelmoraAudioEngine.h"

UIKeyboardNoteHandler::UIKeyboardNoteHandler(VelmoraAudioEngine& engine, int manualNumber)
    : now([] { return (juce::int64) juce::Time::getMillisecondCounter(); }), facade(engine), manual(manualNumber)
{
    // Half the minimum keeps t - last from overflowing, and a first press passes the guard.
    lastNoteOnMs.fill(std::numeric_limits<juce::int64>::min() / 2);
}

void UIKeyboardNoteHandler::handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int note, float velocity)
{
    if (note < 0 || note > 127 || midiChannel == displayOnlyChannel)
        return;
    const juce::int64 t = now();
    auto& last = lastNoteOnMs[(size_t) note];
    // A rejected press leaves last unchanged: after one at 100, 109 is dropped and 110 plays.
    if (t - last <= bounceGuardMs)
        return;
    last = t;
    const int v = juce::jlimit(0, 127, (int) (velocity * 127.0f));
    facade.noteOn(manual, note, v);
    if (record)
        record(juce::MidiMessage::noteOn(manual + 1, note, (juce::uint8) v));
}

void UIKeyboardNoteHandler::handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int note, float)
{
    if (note < 0 || note > 127 || midiChannel == displayOnlyChannel)
        return;
    facade.noteOff(manual, note);
    if (record)
        record(juce::MidiMessage::noteOff(manual + 1, note));
}
