#include "ConsoleStateSaver.h"

ConsoleStateSaver::ConsoleStateSaver(ConsoleState& s, juce::File f) : state(s), file(std::move(f))
{
    state.addListener(this);
}

ConsoleStateSaver::~ConsoleStateSaver()
{
    state.removeListener(this);
    flush();
}

bool ConsoleStateSaver::flush()
{
    stopTimer();
    if (pending)
        pending = !ConsoleStateFile::save(state, file); // a failed write is tried again at the next change
    return !pending;
}

void ConsoleStateSaver::consoleStateChanged(const ConsoleState::Change& change)
{
    // A change of the program-change mode is not kept: it starts off at every launch.
    if (change.origin == Origin::restore || (change.controls.none() && change.settings == ConsoleState::rotaryModeSetting))
        return;
    pending = true;
    startTimer(settleMs); // restarted by every change, so a sweep is written once, when it ends
}
