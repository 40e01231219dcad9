// The one road from the console's state to the engine: the only caller of the facade's
// control setters for console controls. A change reaches the engine once; a new or restarted
// engine receives the whole state at once, so what is heard matches what is shown.
#pragma once

#include "ConsoleState.h"
#include "VelmoraAudioEngine.h"

class EngineBinding : private ConsoleState::Listener
{
public:
    // Pushes the whole state when the engine already runs. Message thread.
    EngineBinding(ConsoleState& state, VelmoraAudioEngine& facade);
    ~EngineBinding() override;

    // Every control and setting to the facade (while it runs).
    void pushAll();

private:
    void consoleStateChanged(const ConsoleState::Change& change) override;
    void send(const Controls::Row& row);
    void sendRotor();
    void sendAmp();

    ConsoleState& state;
    VelmoraAudioEngine& facade;
};
