// Keeps the console's state file up to date: written a moment after changes settle, and at
// once when asked (the application quitting). Message thread.
#pragma once

#include <juce_events/juce_events.h>

#include "ConsoleStateFile.h"

class ConsoleStateSaver : private ConsoleState::Listener, private juce::Timer
{
public:
    static constexpr int settleMs = 1500;

    ConsoleStateSaver(ConsoleState& state, juce::File file);
    // Writes what is still waiting.
    ~ConsoleStateSaver() override;

    // Writes now when a change waits; true when nothing is left unwritten.
    bool flush();
    bool isPending() const { return pending; }

private:
    void consoleStateChanged(const ConsoleState::Change& change) override;
    void timerCallback() override { flush(); }

    ConsoleState& state;
    juce::File file;
    bool pending = false;
};
