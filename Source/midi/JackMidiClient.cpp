/*
 * Wraps one libjack client with a single MIDI input port. Opening connects to a running server,
 * registers the port, sets the callbacks and activates the client; from then on JACK's threads
 * pass events to the receiver. An atomic flag, set when the server stops, tells the destructor not
 * to call into libjack for that client.
 */
#include "JackMidiClient.h"

#include "persistence/TextDecoding.h"

#include <jack/jack.h>
#include <jack/midiport.h>

namespace
{
// A missing server is an ordinary answer here, not something to print.
void quietenLibrary()
{
    // libjack keeps these handlers for the whole process, so a static initialiser installs them
    // once, even if several threads arrive together.
    static const bool quietened = [] {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        return true;
    }();
    juce::ignoreUnused(quietened);
}

class LibJackMidiClient final : public JackMidiClient
{
public:
    LibJackMidiClient(jack_client_t* c, Receiver& r) : client(c), receiver(r) {}

    ~LibJackMidiClient() override
    {
        // libjack may crash closing a client whose server went away (or is going while we
        // quit): such a client is left as it is, a few kilobytes per lost server.
        if (shutDown.load() || !isServerRunning())
            return;
        jack_deactivate(client);
        jack_client_close(client);
    }

    bool start(const juce::String& portName)
    {
        port = jack_port_register(client, portName.toRawUTF8(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (port == nullptr)
            return false;
        // The callbacks must be set before jack_activate, as JACK refuses them on an active
        // client. The port is registered earlier still, because process uses it without a null
        // check.
        jack_set_process_callback(client, &LibJackMidiClient::process, this);
        jack_on_shutdown(client, &LibJackMidiClient::shutdown, this);
        return jack_activate(client) == 0;
    }

    juce::String getPortName() const override
    {
        return port != nullptr ? TextDecoding::fromCString(jack_port_name(port)) : juce::String();
    }

private:
    // JACK's process thread.
    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<LibJackMidiClient*>(arg);
        void* buffer = jack_port_get_buffer(self->port, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0)
                self->receiver.midiEventReceived(event.buffer, event.size);
        }
        return 0;
    }

    // A JACK thread, after the server stopped.
    static void shutdown(void* arg)
    {
        auto* self = static_cast<LibJackMidiClient*>(arg);
        // The flag is set before the receiver is told, so a destructor that runs as a result
        // already sees it.
        self->shutDown.store(true);
        self->receiver.serverShutDown();
    }

    jack_client_t* client;
    jack_port_t* port = nullptr;
    Receiver& receiver;
    std::atomic<bool> shutDown { false };
};
} // namespace

std::unique_ptr<JackMidiClient> JackMidiClient::open(const juce::String& clientName, const juce::String& portName,
                                                     Receiver& receiver)
{
    quietenLibrary();
    jack_status_t status {};
    jack_client_t* client = jack_client_open(clientName.toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
        return nullptr;
    // The object takes over the client here, so when start fails its destructor does the closing.
    auto opened = std::make_unique<LibJackMidiClient>(client, receiver);
    if (!opened->start(portName))
        return nullptr;
    return opened;
}

bool JackMidiClient::isServerRunning()
{
    quietenLibrary();
    jack_status_t status {};
    // Opening a short-lived client is the test itself. Without JackUseExactName the server may
    // rename the probe, so a name already in use does not make it fail.
    jack_client_t* client = jack_client_open("velmora-probe", JackNoStartServer, &status);
    if (client == nullptr)
        return false;
    jack_client_close(client);
    return true;
}
