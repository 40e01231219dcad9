// The audio device as players meet it, on JACK dummy servers of the test's own: safe mode on a
// server that runs at another rate than the safe one, a start that cannot play and says why
// once, and a server that goes away under the running console and comes back.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

#include "AudioStart.h"
#include "AudioStatus.h"
#include "VelmoraAudioEngine.h"
#include "VelmoraUIComponent.h"
#include "dialogs/AudioMidiSettings.h"
#include "jack_capture.h"
#include "jack_server.h"
#include "message_loop.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "peer_mouse.h"
#include "temporary_home.h"
#include "test_display.h"

namespace
{
using velmora_test::JackCapture;
using velmora_test::JackServer;
using velmora_test::runPosted;
using velmora_test::waitFor;

constexpr int RATE = 48000;

// How strongly a frequency is present in the samples (Goertzel), per sample.
double strengthAt(const std::vector<float>& samples, size_t from, size_t to, double hz)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / RATE;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (double) (to - from);
}

// Everything JACK in this process goes to the test's server, under names of the test's own.
class AudioDeviceTest : public ::testing::Test
{
protected:
    explicit AudioDeviceTest(int serverRate = RATE) : server(serverRate) {}

    void SetUp() override
    {
        velmora_test::ignoreXErrors();
        ASSERT_TRUE(server.start()) << "jackd did not start";
        setenv("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("VELMORA_JACK_CLIENT_NAME", clientName().toRawUTF8(), 1);
    }

    static juce::String clientName() { return "velmora-device-test-" + juce::String(getpid()); }
    static juce::String outputPrefix() { return VelmoraAudioEngine::jackAudioClientName() + ":"; }

    // The organ's outputs heard for the frames asked for, from now.
    std::unique_ptr<JackCapture> listen(size_t frames)
    {
        auto capture = std::make_unique<JackCapture>(frames);
        if (!capture->connectFrom(outputPrefix().toStdString()))
            return nullptr;
        capture->arm();
        if (!waitFor([&] { return capture->frames() >= frames; }, 20000))
            return nullptr;
        capture->disarm();
        return capture;
    }

    // The engine playing on the test's server, and the console over it past its start-up overlay.
    void openPlayingConsole()
    {
        ASSERT_TRUE(facade.initialize(RATE, 256, {}, {}, false, 0));
        facade.start();
        ASSERT_TRUE(facade.isRunning()) << facade.getLastError();
        openConsole();
        ASSERT_TRUE(waitFor([this] { return console->getLoadingOverlay().isVisible(); }));
        console->getLoadingOverlay().hide();
    }

    void openConsole()
    {
        window = std::make_unique<juce::DocumentWindow>("Velmora audio device test", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(console = new VelmoraUIComponent(facade), true);
        // The seam before the message loop runs: a start that failed is said from there.
        console->showMessage = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
            boxes.add(title + "|" + text);
        };
        window->setTopLeftPosition(40, 40);
        window->setVisible(true);
    }

    void TearDown() override
    {
        window.reset();
        console = nullptr;
    }

    JackServer server;
    juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::TemporaryHome home { "audio_device_home" };
    VelmoraAudioEngine facade;
    std::unique_ptr<juce::DocumentWindow> window;
    VelmoraUIComponent* console = nullptr;
    juce::StringArray boxes;
};

} // namespace

// After repeated failed starts, safe mode asks the default device for 44100 Hz and 2048 frames;
// a JACK server at 48 kHz refuses that rate, so the organ plays at the server's.
TEST_F(AudioDeviceTest, SafeModeOnA48kHzJackServerPlaysA4)
{
    SafeModeSettings safeMode;
    safeMode.enableSafeMode(); // writes into the temporary HOME
    const AudioStart audio = AudioStart::choose(nullptr, safeMode);
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.bufferSize, 2048);
    EXPECT_TRUE(audio.device.isEmpty());
    ASSERT_TRUE(audio.fitsTheDevice);

    ASSERT_TRUE(facade.startFitting(audio.sampleRate, audio.bufferSize, audio.device, audio.deviceType, audio.exclusive,
                                    audio.latencyMs))
        << facade.getLastError();
    const auto running = facade.getRunningOutput();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->sampleRate, RATE);
    EXPECT_EQ(running->bufferSize, 256) << "the server's period";
    EXPECT_EQ(running->hostApi, VELMORA_JACK_HOST_API);
    EXPECT_EQ(running->device, VelmoraAudioEngine::jackAudioClientName());

    // The settings dialog shows what runs, not what safe mode asked for.
    MidiLearnManager learn;
    MidiInputManager inputs(learn, facade);
    {
        AudioMidiSettingsComponent dialog(facade, inputs);
        EXPECT_EQ(dialog.getSampleRateBox().getText(), "48000 Hz");
        EXPECT_EQ(dialog.getBufferSizeBox().getText(), "256 samples");
        EXPECT_EQ(dialog.getTypeBox().getText(), VELMORA_JACK_HOST_API);
    }

    facade.noteOn(0, 69, 100); // A4 on the upper manual, its 16', 5 1/3' and 8' drawn
    const auto heard = listen(RATE * 2);
    ASSERT_NE(heard, nullptr) << "the organ's JACK outputs were not heard";
    facade.noteOff(0, 69);
    // The last half second, after the fade-in: A4 stands out from the semitones around it.
    const auto& left = heard->left();
    const size_t from = left.size() - RATE / 2, to = left.size();
    const double a4 = strengthAt(left, from, to, 440.0);
    EXPECT_GT(a4, 1.0e-3);
    EXPECT_GT(a4, 4.0 * strengthAt(left, from, to, 415.3));
    EXPECT_GT(a4, 4.0 * strengthAt(left, from, to, 466.2));
}

// A start that cannot play (the rate asked for is not the server's) is said once, with the
// device, the reason and where to change it.
TEST_F(AudioDeviceTest, AudioThatCannotStartIsSaidOnceWithTheDeviceAndTheReason)
{
    ASSERT_TRUE(facade.initialize(44100, 256, {}, VELMORA_JACK_HOST_API, false, 0));
    facade.start();
    ASSERT_FALSE(facade.isRunning());
    openConsole();
    ASSERT_TRUE(waitFor([this] { return !boxes.isEmpty(); }));
    facade.start(); // a second try that fails the same way says nothing more
    ASSERT_TRUE(runPosted());
    ASSERT_TRUE(runPosted());
    ASSERT_EQ(boxes.size(), 1) << boxes.joinIntoString("\n");
    EXPECT_TRUE(boxes[0].contains(VelmoraAudioEngine::jackAudioClientName())) << boxes[0];
    EXPECT_TRUE(boxes[0].contains("48000 Hz")) << boxes[0];
    EXPECT_TRUE(boxes[0].contains("Options > Audio/MIDI...")) << boxes[0];
}

// The server stops under the running console and starts again: the console says so, keeps
// its state and plays again by itself; nothing aborts when it all goes.
TEST_F(AudioDeviceTest, TheJackServerStoppedAndRestartedUnderTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(openPlayingConsole());
    const auto upper8 = *Controls::drawbarId(0, 2);
    console->getState().set(upper8, 0, Origin::mouse); // pulled fully out
    auto& status = console->getAudioStatus();
    EXPECT_TRUE(status.getDeviceLine().isEmpty());
    auto& inputs = console->getMidiInputManager();
    ASSERT_TRUE(waitFor([&] { return inputs.getJackPortName().isNotEmpty(); }, 10000));

    server.stop();
    ASSERT_TRUE(waitFor([&] { return status.getDeviceLine().isNotEmpty(); }, 10000));
    EXPECT_TRUE(status.getDeviceLine().contains("JACK")) << status.getDeviceLine();
    EXPECT_FALSE(facade.isRunning());
    EXPECT_TRUE(boxes.isEmpty()) << "a lost server is said on the console, not in a box";
    EXPECT_TRUE(velmora_test::saveSnapshot(*console, "console_jack_server_gone.png"));

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitFor([&] { return facade.isRunning(); }, 10000)) << facade.getLastError();
    EXPECT_TRUE(status.getDeviceLine().isEmpty());
    EXPECT_EQ(console->getState().get(upper8), 0.0) << "the console kept its state";
    EXPECT_TRUE(waitFor([&] { return inputs.getJackPortName().isNotEmpty(); }, 10000)) << "the MIDI port came back";

    facade.noteOn(0, 69, 100);
    const auto heard = listen(RATE);
    ASSERT_NE(heard, nullptr);
    facade.noteOff(0, 69);
    float peak = 0.0f;
    for (float sample : heard->left())
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f) << "audio is back";

    // Gone again, and the console closes and the engine goes while no server runs.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return status.getDeviceLine().isNotEmpty(); }, 10000));
}

// A WAV take shows on the console with its elapsed time, the recording panel closed.
TEST_F(AudioDeviceTest, ARunningTakeShowsOnTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(openPlayingConsole());
    auto& status = console->getAudioStatus();
    EXPECT_FALSE(status.isRecordingLit());
    EXPECT_EQ(console->getRecordingWindow(), nullptr);

    ASSERT_TRUE(facade.startRecording(home.folder().getChildFile("take.wav")));
    EXPECT_TRUE(status.isRecordingLit());
    ASSERT_TRUE(waitFor([&] { return status.getElapsedText() == "00:01"; }, 10000)) << status.getElapsedText();
    EXPECT_TRUE(velmora_test::saveSnapshot(*console, "console_recording_lamp.png"));
    facade.stopRecording();
    EXPECT_FALSE(status.isRecordingLit());
}
