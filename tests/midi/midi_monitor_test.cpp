// The MIDI monitor: its lines for every kind of message, and the window fed through the real
// MIDI input manager: device filter, pause, clear, the flood cap, the restart past its line
// limit, and leaving the manager when it closes.
#include "dialogs/MidiMonitor.h"
#include "pinned_language.h"

#include <gtest/gtest.h>

#include <vector>

#include "VelmoraAudioEngine.h"
#include "message_loop.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "peer_mouse.h"
#include "test_display.h"

using namespace velmora_test;

namespace
{
juce::String lineOf(std::vector<uint8_t> bytes, const juce::String& device = "Keystation 49 MK3 USB MIDI")
{
    return MidiMonitorText::line("12:34:56", device, bytes.data(), bytes.size());
}

TEST(MidiMonitorTextTest, LinesShowTimeDeviceChannelAndDecoding)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        const char* device;
        const char* expected;
    };
    const Case cases[] = {
        { { 0x90, 60, 100 }, "Keys", "12:34:56 | Keys                 | Ch  1 | Note On   60 (C4)  vel 100" },
        { { 0x9f, 0, 1 }, "", "12:34:56 | Ch 16 | Note On    0 (C-1)  vel 1" },
        { { 0x90, 127, 0 }, "", "12:34:56 | Ch  1 | Note Off 127 (G9)" },
        { { 0x81, 61, 64 }, "", "12:34:56 | Ch  2 | Note Off  61 (C#4)" },
        { { 0xb2, 7, 127 }, "", "12:34:56 | Ch  3 | CC   7 = 127" },
        { { 0xc0, 5 }, "", "12:34:56 | Ch  1 | Program Change 5" },
        { { 0xe0, 0x7f, 0x7f }, "", "12:34:56 | Ch  1 | Pitch Bend 16383" },
        { { 0xa0, 60, 33 }, "", "12:34:56 | Ch  1 | Aftertouch note 60 = 33" },
        { { 0xd0, 90 }, "", "12:34:56 | Ch  1 | Channel Pressure 90" },
        { { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 }, "", "12:34:56 |       | SysEx (6 bytes)" },
        // A time-code quarter frame and a song position have no channel.
        { { 0xf1, 0x23 }, "", "12:34:56 |       | Raw: F1 23" },
        { { 0xf2, 0x10, 0x02 }, "", "12:34:56 |       | Raw: F2 10 02" },
        // Cut short, or not a message at all: the bytes as they came, eight at most.
        { { 0x90, 60 }, "", "12:34:56 | Ch  1 | Raw: 90 3C" },
        { { 0x01, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, "", "12:34:56 |       | Raw: 01 02 03 04 05 06 07 08" },
        { {}, "", "12:34:56 |       | Raw:" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineOf(c.bytes, c.device), juce::String(c.expected));
    // Long names are cut at twenty characters.
    EXPECT_TRUE(lineOf({ 0xb0, 1, 2 }).startsWith("12:34:56 | Keystation 49 MK3 US | Ch  1 | "));
}

// A monitor over a real input manager whose devices the test scripts.
class MidiMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        inputs.listDevices = [] { return juce::Array<juce::MidiDeviceInfo>(); };
        window = std::make_unique<MidiMonitorDialog>(inputs);
        window->setVisible(true);
        monitor().currentTime = [] { return juce::String("12:34:56"); };
    }

    void TearDown() override { window.reset(); }

    MidiMonitorComponent& monitor() { return window->getMonitor(); }

    void send(const juce::String& device, const juce::MidiMessage& message)
    {
        inputs.handleMessageFromDevice("id:" + device, device, message);
    }

    juce::StringArray shownLines()
    {
        juce::StringArray lines;
        lines.addTokens(monitor().getView().getText(), "\r\n", {});
        lines.removeEmptyStrings();
        return lines;
    }

    juce::ScopedJuceInitialiser_GUI gui;

    velmora_test::PinnedLanguage language;
    VelmoraAudioEngine facade; // without an engine: notes go nowhere
    MidiLearnManager learn;
    MidiInputManager inputs { learn, facade };
    std::unique_ptr<MidiMonitorDialog> window;
};

TEST_F(MidiMonitorTest, ShowsWhatArrivesExceptWhilePausedAndOnlyTheChosenDevice)
{
    EXPECT_EQ(monitor().getStatus().getText(), "Waiting for MIDI messages...");
    send("Keys", juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    send("Pads", juce::MidiMessage::controllerEvent(10, 1, 64));
    send("Keys", juce::MidiMessage::midiClock()); // filtered by the manager
    ASSERT_TRUE(waitFor([this] { return monitor().getLineCount() == 2; }));
    EXPECT_EQ(shownLines()[0], "12:34:56 | Keys                 | Ch  1 | Note On   60 (C4)  vel 100");
    EXPECT_EQ(monitor().getStatus().getText(), "2 message(s)");
    saveSnapshot(monitor(), "midi_monitor.png");

    peerClick(monitor().getPauseButton());
    ASSERT_TRUE(monitor().getPauseButton().getToggleState());
    send("Keys", juce::MidiMessage::noteOn(1, 62, (juce::uint8) 90));
    ASSERT_TRUE(runPosted());
    monitor().takePending();
    peerClick(monitor().getPauseButton());
    ASSERT_FALSE(monitor().getPauseButton().getToggleState());
    monitor().takePending();
    EXPECT_EQ(monitor().getLineCount(), 2); // what came while paused is gone

    peerClick(monitor().getClearButton());
    EXPECT_TRUE(monitor().getView().isEmpty());
    EXPECT_EQ(monitor().getStatus().getText(), "Cleared");

    // The filter lists the devices open when the window opened; here a name typed in stands
    // for one, as the combo box holds it.
    monitor().getDeviceFilter().addItem("Pads", 2);
    monitor().getDeviceFilter().setSelectedId(2);
    send("Keys", juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90));
    send("Pads", juce::MidiMessage::noteOn(10, 36, (juce::uint8) 90));
    ASSERT_TRUE(waitFor([this] { return monitor().getLineCount() == 1; }));
    EXPECT_TRUE(shownLines()[0].contains("Pads"));
}

TEST_F(MidiMonitorTest, AFloodIsCappedAndTheViewRestartsPastItsLimit)
{
    // Between two ticks at most the cap waits, however much arrives.
    for (int i = 0; i < 5000; ++i)
        send("Keys", juce::MidiMessage::controllerEvent(1, 7, i % 128));
    monitor().takePending();
    EXPECT_EQ(monitor().getLineCount(), MidiMonitorComponent::maxPending);

    const int upToLimit = MidiMonitorComponent::maxLines - MidiMonitorComponent::maxPending;
    for (int i = 0; i < upToLimit; ++i)
        send("Keys", juce::MidiMessage::controllerEvent(1, 7, 1));
    monitor().takePending();
    EXPECT_EQ(monitor().getLineCount(), MidiMonitorComponent::maxLines);
    // Past the limit the view holds only the latest batch, and counts that.
    for (int i = 0; i < 10; ++i)
        send("Keys", juce::MidiMessage::controllerEvent(1, 8, 1));
    monitor().takePending();
    EXPECT_EQ(monitor().getLineCount(), 10);
    EXPECT_EQ(shownLines().size(), 10);
    EXPECT_EQ(monitor().getStatus().getText(), "10 message(s)");
}

TEST_F(MidiMonitorTest, AClosedMonitorLeavesTheManager)
{
    ASSERT_TRUE(inputs.onMonitorMessage.isSet());
    window.reset();
    EXPECT_FALSE(inputs.onMonitorMessage.isSet());
    // Under AddressSanitizer a monitor left behind would be called here after it was freed.
    send("Keys", juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    ASSERT_TRUE(runPosted());
}
} // namespace
