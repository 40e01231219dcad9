// Velmora's own MIDI input port on a running JACK server, for players whose MIDI travels
// through JACK where the ALSA inputs see nothing. Events are copied in JACK's process callback
// into a lock-free queue; a thread of ours takes them out and delivers them, so JACK's thread
// never waits for anything of ours.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include <semaphore.h>

#include "JackMidiClient.h"

class JackMidiInput final : private JackMidiClient::Receiver, private juce::Thread
{
public:
    // Longer events (long SysEx dumps) are dropped: nothing here needs them; so are torn ones.
    static constexpr size_t maxEventBytes = 256;
    static constexpr int queueCapacity = 1024;

    // deliver: called on this input's thread for each event, in arrival order.
    // serverGone: called once on that thread when the server stopped.
    using Deliver = std::function<void(const juce::MidiMessage&)>;

    // Null when no JACK server runs or the port cannot be made.
    static std::unique_ptr<JackMidiInput> open(const juce::String& clientName, const juce::String& portName,
                                               Deliver deliver, std::function<void()> serverGone);
    ~JackMidiInput() override;

    juce::String getPortName() const;
    // Events the queue had no room for, or too long to take.
    int getDroppedCount() const { return dropped.load(); }

private:
    struct Event
    {
        uint32_t size;
        uint8_t data[maxEventBytes];
    };

    JackMidiInput(Deliver deliver, std::function<void()> serverGone);
    void midiEventReceived(const uint8_t* data, size_t size) override;
    void serverShutDown() override;
    void run() override;

    Deliver deliver;
    std::function<void()> onServerGone;
    // Written by JACK's process thread, read by ours.
    juce::AbstractFifo fifo { queueCapacity };
    std::array<Event, queueCapacity> events {};
    std::atomic<int> dropped { 0 };
    std::atomic<bool> serverStopped { false };
    // 0 before run(), 1 inside it, 2 once it returned. The framework's join polls a flag the
    // race checker cannot see, so the destructor also reads this before the members run() used
    // are destroyed.
    std::atomic<int> runState { 0 };
    // Posted by JACK's threads (a semaphore post never blocks), waited on by ours.
    sem_t wake;
    std::unique_ptr<JackMidiClient> client;
};
