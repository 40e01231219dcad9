// The libjack side of the JACK MIDI input: one client of the JACK server with one MIDI input
// port. Everything else of the input is written against this small interface.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

class JackMidiClient
{
public:
    // Called on JACK's own threads: both must be real-time safe (no allocation, no locks).
    struct Receiver
    {
        virtual ~Receiver() = default;
        // One event of the current period; data stays valid only during the call.
        virtual void midiEventReceived(const uint8_t* data, size_t size) = 0;
        // The server went away: no further events come.
        virtual void serverShutDown() = 0;
    };

    virtual ~JackMidiClient() = default;

    // The port's full name ("client:port") for connections.
    virtual juce::String getPortName() const = 0;

    // Opens a client (never starting a server), registers the port and activates it; null
    // when no server runs or the server refused. The receiver must outlive the client.
    static std::unique_ptr<JackMidiClient> open(const juce::String& clientName, const juce::String& portName,
                                                Receiver& receiver);
    // Whether a JACK server answers, without starting one.
    static bool isServerRunning();
};
