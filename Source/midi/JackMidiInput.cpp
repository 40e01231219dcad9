/*
 * Carries MIDI events from JACK's process thread to a handler on a thread of its own. The process
 * side copies each whole message into a FIFO slot and posts a semaphore; run wakes, drains the
 * FIFO into the handler and reports a stopped server once. Opening starts this thread before the
 * client, so a reader is there for the first event.
 */
#include "JackMidiInput.h"

#include "MidiBytes.h"

#include <cerrno>
#include <cstring>
#include <thread>

std::unique_ptr<JackMidiInput> JackMidiInput::open(const juce::String& clientName, const juce::String& portName,
                                                   Deliver deliver, std::function<void()> serverGone)
{
    std::unique_ptr<JackMidiInput> input(new JackMidiInput(std::move(deliver), std::move(serverGone)));
    input->startThread();
    input->client = JackMidiClient::open(clientName, portName, *input);
    // Returning here destroys the input, which also stops the thread started above.
    if (input->client == nullptr)
        return nullptr;
    return input;
}

JackMidiInput::JackMidiInput(Deliver d, std::function<void()> serverGone)
    : juce::Thread("JACK MIDI input"), deliver(std::move(d)), onServerGone(std::move(serverGone))
{
    sem_init(&wake, 0, 0);
}

JackMidiInput::~JackMidiInput()
{
    // The client first: once it is closed no JACK thread calls into this object.
    client.reset();
    // The exit flag goes up before the post: a thread woken first could find it unset and wait
    // again.
    signalThreadShouldExit();
    sem_post(&wake);
    if (stopThread(2000))
        while (runState.load(std::memory_order_acquire) == 1) // settled: the thread has ended
            std::this_thread::yield();
    sem_destroy(&wake);
}

juce::String JackMidiInput::getPortName() const
{
    return client != nullptr ? client->getPortName() : juce::String();
}

void JackMidiInput::midiEventReceived(const uint8_t* data, size_t size)
{
    // The size is bounded before the copy into a fixed slot. A refused message is counted in
    // dropped, never cut short.
    if (size > maxEventBytes || !MidiBytes::isWholeMessage(data, size))
    {
        dropped.fetch_add(1);
        return;
    }
    {
        // The slot is handed over when the scope ends.
        const auto scope = fifo.write(1);
        if (scope.blockSize1 + scope.blockSize2 == 0)
        {
            dropped.fetch_add(1);
            return;
        }
        Event& event = events[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        event.size = (uint32_t) size;
        std::memcpy(event.data, data, size);
    }
    // Posted after the write scope has closed, so the event already counts as ready when run
    // wakes.
    sem_post(&wake);
}

void JackMidiInput::serverShutDown()
{
    serverStopped.store(true);
    sem_post(&wake);
}

void JackMidiInput::run()
{
    runState.store(1);
    struct Ended
    {
        std::atomic<int>& state;
        // Runs on every way out of run; the release pairs with the acquire load in the
        // destructor's wait.
        ~Ended() { state.store(2, std::memory_order_release); }
    } ended { runState };
    bool reportedGone = false;
    while (!threadShouldExit())
    {
        // Woken by an event, the server's end or the destructor: an idle input costs nothing.
        if (sem_wait(&wake) != 0 && errno != EINTR)
            break;

        // One wake may drain several events. Their remaining posts then wake the thread to an
        // empty FIFO, and it waits again.
        while (fifo.getNumReady() > 0 && !threadShouldExit())
        {
            juce::MidiMessage message;
            {
                // The slot goes back to JACK's thread when the scope ends.
                const auto scope = fifo.read(1);
                const Event& event = events[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
                message = juce::MidiMessage(event.data, (int) event.size);
            }
            if (deliver)
                deliver(message);
        }
        // Checked after the drain, so events queued before the server stopped are delivered first.
        if (serverStopped.load() && !reportedGone)
        {
            reportedGone = true;
            if (onServerGone)
                onServerGone();
        }
    }
}
