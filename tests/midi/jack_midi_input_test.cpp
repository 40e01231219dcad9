// Velmora's JACK MIDI port end to end, on a JACK dummy server of the test's own: a player
// client of the test sends notes into the port and listens to the organ's JACK outputs; the
// server is stopped and started again under the running MIDI inputs. Also the port's check of
// the events it takes.
#include "console_window.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cmath>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dialogs/AudioMidiSettings.h"
#include "dialogs/MidiMonitor.h"
#include "midi/MidiBytes.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "jack_server.h"
#include "peer_mouse.h"

namespace
{
using velmora_test::runPosted;
using velmora_test::waitFor;
using velmora_test::JackServer;

TEST(JackMidiInputCheckTest, TakesOnlyWholeMessages)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool whole;
    };
    const Case cases[] = {
        { { 0x90, 60, 100 }, true },         { { 0xc3, 5 }, true },        { { 0xf8 }, true },
        { { 0xf0, 0x7e, 0x01, 0xf7 }, true }, { { 0x90, 60 }, false },      { { 0x3c, 100 }, false },
        { { 0x90, 60, 200 }, false },        { { 0xf0, 0x7e, 0x01 }, false }, { { 0xc3, 5, 6 }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiBytes::isWholeMessage(c.bytes.data(), c.bytes.size()), c.whole)
            << juce::String::toHexString(c.bytes.data(), (int) c.bytes.size());
}

// The test's own client: a MIDI output that plays what the test queues, and two audio inputs
// that keep the loudest sample they heard.
class Player
{
public:
    explicit Player(const juce::String& serverName)
    {
        jack_status_t status {};
        client = jack_client_open("velmora-test-player", (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                  serverName.toRawUTF8());
        if (client == nullptr)
            return;
        midiOut = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        for (size_t i = 0; i < audioIn.size(); ++i)
            audioIn[i] = jack_port_register(client, ("in_" + juce::String((int) i + 1)).toRawUTF8(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Player::process, this);
        jack_activate(client);
    }

    ~Player()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }

    bool isOpen() const { return client != nullptr; }

    bool connectMidiTo(const juce::String& port)
    {
        return jack_connect(client, jack_port_name(midiOut), port.toRawUTF8()) == 0;
    }

    // The organ's outputs: every audio output of the server but its own capture ports.
    int listenToOrgan()
    {
        int connected = 0;
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i)
        {
            if (juce::String(ports[i]).startsWith("system:"))
                continue;
            if (jack_connect(client, ports[i], jack_port_name(audioIn[(size_t) connected % audioIn.size()])) == 0)
                ++connected;
        }
        jack_free(ports);
        return connected;
    }

    void send(uint8_t status, uint8_t data1, uint8_t data2)
    {
        const int at = written.load();
        queue[(size_t) at % queue.size()] = { status, data1, data2 };
        written.store(at + 1);
    }

    // The loudest sample since the last call.
    float takePeak() { return peak.exchange(0.0f); }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Player*>(arg);
        void* out = jack_port_get_buffer(self->midiOut, frames);
        jack_midi_clear_buffer(out);
        while (self->taken.load() < self->written.load())
        {
            const auto& event = self->queue[(size_t) self->taken.load() % self->queue.size()];
            jack_midi_event_write(out, 0, event.data(), event.size());
            self->taken.fetch_add(1);
        }
        float loudest = self->peak.load();
        for (auto* port : self->audioIn)
        {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                loudest = std::max(loudest, std::abs(samples[i]));
        }
        self->peak.store(loudest);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* midiOut = nullptr;
    std::array<jack_port_t*, 2> audioIn {};
    std::array<std::array<uint8_t, 3>, 64> queue {};
    std::atomic<int> written { 0 }, taken { 0 };
    std::atomic<float> peak { 0.0f };
};

class JackMidiInputTest : public velmora_test::ConsoleWindowTest
{
protected:
    // The server outlives the fixture: the engine leaves it when the facade goes, after the test.
    static void SetUpTestSuite() { server = new JackServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // Everything JACK in this process, the engine's output included, goes to this server.
        ASSERT_TRUE(server->start()) << "jackd did not start";
        setenv("JACK_DEFAULT_SERVER", server->name.toRawUTF8(), 1);
        ConsoleWindowTest::SetUp();
    }

    void TearDown() override
    {
        player.reset();
        ConsoleWindowTest::TearDown();
    }

    MidiInputManager& inputs() { return console->getMidiInputManager(); }

    // The port is opened by the console's first scan of its MIDI inputs.
    bool portOpened()
    {
        return waitFor([this] { return inputs().getJackPortName().isNotEmpty(); }, 10000);
    }

    bool quiet()
    {
        int quietPolls = 0;
        return waitFor([&] { return (quietPolls = player->takePeak() < 1.0e-4f ? quietPolls + 1 : 0) >= 10; }, 10000);
    }

    static inline JackServer* server = nullptr;
    std::unique_ptr<Player> player;
};

TEST_F(JackMidiInputTest, ANoteOverJackSoundsOnTheRoutedManualAndShowsInTheMonitor)
{
    ASSERT_TRUE(portOpened());
    EXPECT_TRUE(inputs().getOpenDeviceNames().contains(MidiInputManager::jackInputName));
    // Only the lower manual speaks: its 8' pulled fully out.
    console->getState().set(*Controls::drawbarId(1, 2), 0, Origin::mouse);

    player = std::make_unique<Player>(server->name);
    ASSERT_TRUE(player->isOpen());
    ASSERT_TRUE(player->connectMidiTo(inputs().getJackPortName()));
    ASSERT_GT(player->listenToOrgan(), 0);

    ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::audioMidi));
    auto& dialog = console->getAudioMidiWindow()->getSettings();
    dialog.openMonitor();
    auto* monitor = dynamic_cast<MidiMonitorDialog*>(dialog.getMonitorWindow());
    ASSERT_NE(monitor, nullptr);

    ASSERT_TRUE(quiet());
    takeNotes();
    player->send(0x91, 60, 100); // channel 2: the lower manual
    ASSERT_TRUE(waitFor([this] { return takeNotes().contains(1 * 128 + 60); }));
    EXPECT_TRUE(waitFor([this] { return player->takePeak() > 0.01f; }));
    ASSERT_TRUE(waitFor([&] { return monitor->getMonitor().getLineCount() >= 1; }));
    EXPECT_TRUE(monitor->getMonitor().getView().getText().contains(
        "| Velmora JACK MIDI    | Ch  2 | Note On   60 (C4)  vel 100"))
        << monitor->getMonitor().getView().getText();
    EXPECT_TRUE(velmora_test::saveSnapshot(*monitor, "jack_midi_monitor.png"));

    player->send(0x81, 60, 0);
    EXPECT_TRUE(quiet());
}

// The MIDI inputs alone, without an engine: PortAudio cannot take its JACK server away and back
// (it asserts when it leaves a client whose server died), so no audio runs on this server.
class JackServerRestartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << "jackd did not start";
        setenv("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
        facade.onNoteOn = [this](int channel, int note, int) {
            const juce::ScopedLock locked(notesLock);
            notes.add(channel * 128 + note);
        };
    }

    juce::Array<int> takeNotes()
    {
        const juce::ScopedLock locked(notesLock);
        return std::exchange(notes, {});
    }

    bool portOpened()
    {
        return waitFor([this] { return inputs.getJackPortName().isNotEmpty(); }, 10000);
    }

    JackServer server;
    juce::ScopedJuceInitialiser_GUI gui;
    VelmoraAudioEngine facade; // no engine: the notes reach onNoteOn and stop there
    MidiLearnManager learn;
    MidiInputManager inputs { learn, facade };
    juce::CriticalSection notesLock;
    juce::Array<int> notes;
};

TEST_F(JackServerRestartTest, ThePortGoesWithTheServerAndComesBackOnRefresh)
{
    ASSERT_TRUE(portOpened());
    server.stop();
    ASSERT_TRUE(waitFor([this] { return inputs.getJackPortName().isEmpty(); }, 10000));
    EXPECT_FALSE(inputs.getOpenDeviceNames().contains(MidiInputManager::jackInputName));
    // A refresh while no server runs finds nothing to open.
    inputs.detectAndOpenAllMidiDevices();
    ASSERT_TRUE(runPosted());

    ASSERT_TRUE(server.start());
    inputs.detectAndOpenAllMidiDevices(); // what the dialog's refresh button does
    ASSERT_TRUE(portOpened());

    Player player(server.name);
    ASSERT_TRUE(player.isOpen());
    ASSERT_TRUE(player.connectMidiTo(inputs.getJackPortName()));
    player.send(0x90, 64, 90);
    EXPECT_TRUE(waitFor([this] { return takeNotes().contains(0 * 128 + 64); }));
    player.send(0x80, 64, 0);
}
} // namespace
