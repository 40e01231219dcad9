// The organ console in a real window on the test display, over a real engine playing on the
// JACK dummy server: gestures at real coordinates reach the engine's controller functions and
// the recorder's connection, MIDI-learn values move widgets (held at the ends), a re-created
// engine gets the whole state back, and closing the window while MIDI keeps arriving is safe.
#include "console_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyPress // X's event code, not JUCE's class

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "console/ConsoleStateFile.h"
#include "keyboards/ConsoleKeyboards.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"

namespace
{
struct Cc
{
    int channel, controller, value;
    bool operator==(const Cc& o) const { return channel == o.channel && controller == o.controller && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Cc& c)
{
    return os << "{ch " << c.channel << " cc " << c.controller << " = " << c.value << "}";
}

using velmora_test::waitFor;

class ConsoleTest : public velmora_test::ConsoleWindowTest
{
protected:
    void consoleOpened() override
    {
        console->onControlChangeForRecorder = [this](const juce::MidiMessage& m) {
            recorded.push_back({ m.getChannel(), m.getControllerNumber(), m.getControllerValue() });
        };
        recorded.clear();
    }

    std::vector<Cc> recorded;
};
} // namespace

TEST_F(ConsoleTest, EveryControlReachesTheEngineAndTheRecorder)
{
    saveScreenshot("console.png");
    auto& c = *console;
    const auto bottomOf = [&](juce::Component& drawbar) {
        return juce::Point<int>(drawbar.getBounds().getCentreX(), drawbar.getBottom() - 2);
    };
    const auto knob = [&](juce::Component& k) { return k.getBounds().getCentre(); };
    const juce::Point<int> up(0, -300), down(0, 300);
    const float curvedHalf = VelmoraAudioEngine::expressionCurve(64.0f / 127.0f, 1.5f);

    struct Row
    {
        const char* name;
        std::function<void()> gesture;
        const char* function; // controller function the engine runs, or null for a direct control
        int engineValue;
        std::function<bool()> direct;
        std::vector<Cc> recorder;
    };
    const std::vector<Row> rows = {
        { "upper 8' pulled out", [&] { click(bottomOf(c.getUpperDrawbar(2))); }, "upper.drawbar8", 0, {}, { { 1, 72, 0 } } },
        { "lower 1' pulled out", [&] { click(bottomOf(c.getLowerDrawbar(8))); }, "lower.drawbar1", 0, {}, { { 2, 78, 0 } } },
        { "pedal 16' pulled out", [&] { click(bottomOf(c.getPedalDrawbar(0))); }, "pedal.drawbar16", 0, {}, { { 3, 70, 0 } } },
        { "vibrato upper on", [&] { click(centreOf(c.getVibUpperButton())); }, "vibrato.upper", 127, {}, { { 1, 30, 127 } } },
        { "vibrato lower on", [&] { click(centreOf(c.getVibLowerButton())); }, "vibrato.lower", 127, {}, { { 1, 31, 127 } } },
        { "percussion on", [&] { click(centreOf(c.getPercOnButton())); }, "percussion.enable", 127, {}, { { 1, 80, 127 } } },
        { "percussion normal", [&] { click(centreOf(c.getPercVolumeButton())); }, "percussion.volume", 0, {}, { { 1, 81, 127 } } },
        { "percussion fast", [&] { click(centreOf(c.getPercDecayButton())); }, "percussion.decay", 127, {}, { { 1, 82, 127 } } },
        { "percussion third", [&] { click(centreOf(c.getPercHarmonicButton())); }, "percussion.harmonic", 0, {}, { { 1, 83, 127 } } },
        // Position 5 is V3; the engine's selector takes the value that selects V3.
        { "vibrato V3", [&] { drag(knob(c.getVibratoTypeKnob()), up); }, "vibrato.knob",
          VelmoraAudioEngine::vibratoKnobValue(5), {}, { { 2, 92, 117 } } },
        { "reverb full", [&] { drag(knob(c.getReverbKnob()), up); }, "reverb.mix", 127, {}, { { 2, 91, 127 } } },
        { "expression curve full", [&] { drag(knob(c.getExpressionCurveKnob()), up); }, "swellpedal2",
          (int) (curvedHalf * 127.0f), {}, {} },
        { "expression closed", [&] { drag(knob(c.getExpressionKnob()), down); }, "swellpedal2", 0, {}, { { 2, 11, 0 } } },
        { "rotary fast", [&] { click({ c.getLeslieSwitch().getRight() - 5, c.getLeslieSwitch().getBounds().getCentreY() }); },
          "rotary.speed-preset", 127, {}, { { 1, 1, 127 } } },
        { "key click off", [&] { drag(knob(c.getKeyclickKnob()), down); }, nullptr, 0,
          [&] { return facade.getKeyClickLevel() == 0.0f; }, { { 2, 80, 0 } } },
        { "treble full", [&] { drag(knob(c.getEqHighKnob()), up); }, nullptr, 0, [&] { return facade.getEqHigh() == 10.0f; }, {} },
        { "middle cut", [&] { drag(knob(c.getEqMidKnob()), down); }, nullptr, 0, [&] { return facade.getEqMid() == 0.0f; }, {} },
        { "bass cut", [&] { drag(knob(c.getEqLowKnob()), down); }, nullptr, 0, [&] { return facade.getEqLow() == 0.0f; }, {} },
        { "upper harmonics cut", [&] { drag(knob(c.getHarmUpperKnob()), down); }, nullptr, 0,
          [&] { return facade.getHarmonicAttenuation(0) == 0.0f; }, {} },
        { "lower harmonics cut", [&] { drag(knob(c.getHarmLowerKnob()), down); }, nullptr, 0,
          [&] { return facade.getHarmonicAttenuation(1) == 0.0f; }, {} },
        { "panic", [&] { click(centreOf(c.getPanicButton())); }, nullptr, 0, [] { return true; },
          { { 1, 123, 0 }, { 2, 123, 0 }, { 3, 123, 0 } } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        recorded.clear();
        if (row.function != nullptr)
            *functionSlot(row.function) = -1;
        row.gesture();
        if (row.function != nullptr)
        {
            EXPECT_TRUE(waitFor([&] { return *functionSlot(row.function) == row.engineValue; }))
                << "engine has " << *functionSlot(row.function) << ", expected " << row.engineValue;
        }
        else
        {
            EXPECT_TRUE(waitFor(row.direct));
        }
        // A drag records every step on its way; the last ones are where it ended.
        const size_t tail = std::min(recorded.size(), row.recorder.size());
        EXPECT_EQ(std::vector<Cc>(recorded.end() - (long) tail, recorded.end()), row.recorder);
        EXPECT_EQ(recorded.empty(), row.recorder.empty());
    }
    saveScreenshot("console_after_gestures.png");
}

// A second after start-up the engine plays what the console shows: drawbars pushed in, reverb
// 13/127, percussion off, and the tabs, selector and rotary switch as they stand.
TEST_F(ConsoleTest, AfterStartUpTheEngineSoundsAsTheConsoleShows)
{
    const char* const manuals[] = { "upper", "lower", "pedal" };
    const char* const footages[] = { "16", "513", "8", "4", "223", "2", "135", "113", "1" };
    for (int manual = 0; manual < 3; ++manual)
        for (int i = 0; i < (manual == 2 ? 3 : 9); ++i)
        {
            const juce::String name = juce::String(manuals[manual]) + ".drawbar" + footages[i];
            EXPECT_EQ(*functionSlot(name.toRawUTF8()), 127) << name;
            EXPECT_EQ(facade.getDrawbarLevel(manual, i), 1.0f) << name;
        }
    const struct
    {
        const char* function;
        int value;
    } shown[] = {
        { "reverb.mix", 13 },          { "percussion.enable", 0 },     { "percussion.volume", 127 }, // soft
        { "percussion.decay", 0 },     { "percussion.harmonic", 127 }, // slow, second
        { "vibrato.upper", 0 },        { "vibrato.lower", 0 },
        { "vibrato.knob", VelmoraAudioEngine::vibratoKnobValue(0) }, // C1
        { "rotary.speed-preset", 64 }, // STOP
    };
    for (const auto& f : shown)
        EXPECT_EQ(*functionSlot(f.function), f.value) << f.function;
}

TEST_F(ConsoleTest, WithTheEngineStoppedWidgetsMoveAndNothingIsSent)
{
    facade.stop();
    auto& drawbar = console->getUpperDrawbar(0);
    click({ drawbar.getBounds().getCentreX(), drawbar.getBottom() - 2 });
    EXPECT_EQ(drawbar.getValue(), 0.0);
    EXPECT_EQ(facade.getDrawbarLevel(0, 0), 1.0f);
    click(centreOf(console->getPanicButton()));
    // Panic still hands its three messages over.
    EXPECT_EQ(recorded, (std::vector<Cc> { { 1, 123, 0 }, { 2, 123, 0 }, { 3, 123, 0 } }));
}

TEST_F(ConsoleTest, WidgetGeometryOnTheConsole)
{
    auto& c = *console;
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(0, 0, 1200, 690));
    EXPECT_EQ(c.getMenuBar().getBounds(), juce::Rectangle<int>(0, 0, 1200, 25));
    EXPECT_EQ(c.getUpperDrawbar(0).getBounds(), juce::Rectangle<int>(295, 100, 26, 220));
    EXPECT_EQ(c.getUpperDrawbar(8).getBounds(), juce::Rectangle<int>(295 + 8 * 26, 100, 26, 220));
    EXPECT_EQ(c.getPedalDrawbar(0).getBounds(), juce::Rectangle<int>(549, 100, 26, 220));
    EXPECT_EQ(c.getLowerDrawbar(0).getBounds(), juce::Rectangle<int>(647, 100, 26, 220));
    EXPECT_EQ(c.getVibUpperButton().getBounds(), juce::Rectangle<int>(169, 215, 30, 60));
    EXPECT_EQ(c.getVibLowerButton().getBounds(), juce::Rectangle<int>(202, 215, 30, 60));
    EXPECT_EQ(c.getPercOnButton().getBounds(), juce::Rectangle<int>(947, 215, 30, 60));
    EXPECT_EQ(c.getPercHarmonicButton().getBounds(), juce::Rectangle<int>(1046, 215, 30, 60));
    EXPECT_EQ(c.getVibratoTypeKnob().getBounds(), juce::Rectangle<int>(325, 70, 55, 55));
    EXPECT_EQ(c.getExpressionCurveKnob().getBounds(), juce::Rectangle<int>(605, 70, 55, 55));
    EXPECT_EQ(c.getEqHighKnob().getBounds(), juce::Rectangle<int>(750, 70, 55, 55));
    EXPECT_EQ(c.getHarmLowerKnob().getBounds(), juce::Rectangle<int>(1030, 70, 55, 55));
    EXPECT_EQ(c.getPanicButton().getBounds(), juce::Rectangle<int>(675, 82, 60, 30));
    EXPECT_EQ(c.getLeslieSwitch().getBounds(), juce::Rectangle<int>(294, 585, 120, 20));
    EXPECT_EQ(c.getConsoleImage().getPictureBounds(), juce::Rectangle<int>(32, 30, 1134, 584));
    EXPECT_EQ(ConsoleLayout::upperKeyboard(), juce::Rectangle<int>(284, 330, 800, 120));
    EXPECT_EQ(ConsoleLayout::pedalKeyboard(), juce::Rectangle<int>(438, 610, 492, 80));

    // The switch: thirds, and a click on the current position calls nothing.
    auto& sw = c.getLeslieSwitch();
    int calls = 0;
    const auto previous = std::move(sw.onPositionChanged);
    sw.onPositionChanged = [&](int) { ++calls; };
    const int y = sw.getBounds().getCentreY();
    struct
    {
        int x;
        LeslieSwitch3Way::Position expected;
        int calls;
    } thirds[] = { { sw.getX() + 39, LeslieSwitch3Way::STOP, 1 }, { sw.getX() + 40, LeslieSwitch3Way::SLOW, 2 },
                   { sw.getX() + 79, LeslieSwitch3Way::SLOW, 2 }, { sw.getX() + 80, LeslieSwitch3Way::FAST, 3 },
                   { sw.getRight() - 1, LeslieSwitch3Way::FAST, 3 } };
    sw.position = LeslieSwitch3Way::FAST;
    for (const auto& t : thirds)
    {
        click({ t.x, y });
        EXPECT_EQ(sw.position, t.expected) << t.x;
        EXPECT_EQ(calls, t.calls) << t.x;
    }
    // A right-click opens the learn menu and leaves the control as it was.
    click({ sw.getX() + 5, y }, true);
    EXPECT_EQ(sw.position, LeslieSwitch3Way::FAST);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(waitFor([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    click(centreOf(c.getHarmUpperKnob()), true); // no identifier, no menu
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    sw.onPositionChanged = previous;
}

TEST_F(ConsoleTest, SpaceTogglesTheRotorBetweenSlowAndFast)
{
    auto& sw = console->getLeslieSwitch();
    const struct
    {
        LeslieSwitch3Way::Position from;
        std::vector<LeslieSwitch3Way::Position> presses;
    } cases[] = { { LeslieSwitch3Way::SLOW, { LeslieSwitch3Way::FAST, LeslieSwitch3Way::SLOW, LeslieSwitch3Way::FAST } },
                  { LeslieSwitch3Way::STOP, { LeslieSwitch3Way::FAST } } };
    for (const auto& c : cases)
    {
        console->getState().set(ControlId::leslie, c.from, Origin::mouse);
        for (auto expected : c.presses)
        {
            recorded.clear();
            EXPECT_TRUE(console->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
            EXPECT_EQ(sw.position, expected);
            EXPECT_EQ(facade.getRotarySpeed(), (int) expected);
            EXPECT_EQ(recorded, (std::vector<Cc> { { 1, 1, expected == LeslieSwitch3Way::FAST ? 127 : 0 } }));
        }
    }
    EXPECT_FALSE(console->keyPressed(juce::KeyPress('a')));
}

TEST_F(ConsoleTest, MidiMovesWidgetsKeysAndRotorWithValuesHeldAtTheEnds)
{
    auto& c = *console;
    struct Case
    {
        const char* identifier;
        float value;
        std::function<bool()> widget;
        const char* function;
        int engineValue;
    };
    const std::vector<Case> cases = {
        { "upperDrawbar3", 0.25f, [&] { return c.getUpperDrawbar(3).getValue() == 2.0; }, "upper.drawbar4", 31 },
        // Beyond the end: held at pushed-in, never wrapped into a loud setting.
        { "lowerDrawbar0", 9.0f / 8.0f, [&] { return c.getLowerDrawbar(0).getValue() == 8.0; }, "lower.drawbar16", 127 },
        { "pedalDrawbar2", -3.0f, [&] { return c.getPedalDrawbar(2).getValue() == 0.0; }, "pedal.drawbar8", 0 },
        { "pedalDrawbar5", 0.5f, [] { return true; }, nullptr, 0 },
        { "percOnOff", 1.0f, [&] { return c.getPercOnButton().getToggleState(); }, "percussion.enable", 127 },
        { "percDecay", 0.9f, [&] { return c.getPercDecayButton().getToggleState(); }, "percussion.decay", 127 },
        { "vibratoType", 1.0f, [&] { return c.getVibratoTypeKnob().getValue() == 5.0; }, "vibrato.knob",
          VelmoraAudioEngine::vibratoKnobValue(5) },
        { "reverb", 2.0f, [&] { return c.getReverbKnob().getValue() == 127.0; }, "reverb.mix", 127 },
        { "leslie", 0.5f, [&] { return c.getLeslieSwitch().position == LeslieSwitch3Way::STOP; }, "rotary.speed-preset", 64 },
        { "leslie", 0.2f, [&] { return c.getLeslieSwitch().position == LeslieSwitch3Way::SLOW; }, "rotary.speed-preset", 0 },
        { "leslie", 0.9f, [&] { return c.getLeslieSwitch().position == LeslieSwitch3Way::FAST; }, "rotary.speed-preset", 127 },
        { "noSuchControl", 1.0f, [] { return true; }, nullptr, 0 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(juce::String(k.identifier) + " " + juce::String(k.value));
        c.updateUIFromMidi(k.identifier, k.value);
        EXPECT_TRUE(k.widget());
        if (k.function != nullptr)
        {
            EXPECT_TRUE(waitFor([&] { return *functionSlot(k.function) == k.engineValue; }))
                << "engine has " << *functionSlot(k.function);
        }
    }

    // Through the learn manager as a MIDI thread hands it a bound controller: posted, then applied.
    auto& learn = c.getMidiLearnManager();
    learn.setMapping("expression", MidiLearnManager::controllerMessage, 5, 7);
    std::thread([&] { learn.handleMidiMessage(juce::MidiMessage::controllerEvent(6, 7, 0)); }).join();
    EXPECT_TRUE(waitFor([&] { return c.getExpressionKnob().getValue() == 0.0; }));
    EXPECT_EQ(facade.getExpression(), 0.0f);

    // A note no mapping takes lights its manual's key (lower manual: channel 2).
    std::thread([&] { learn.handleMidiMessage(juce::MidiMessage::noteOn(2, 60, (juce::uint8) 100)); }).join();
    EXPECT_TRUE(waitFor([&] { return c.getKeyState(1).isNoteOnForChannels(0xffff, 60); }));
    std::thread([&] { learn.handleMidiMessage(juce::MidiMessage::noteOff(2, 60)); }).join();
    EXPECT_TRUE(waitFor([&] { return !c.getKeyState(1).isNoteOnForChannels(0xffff, 60); }));

    // Program change 53 on channel 1 selects SLOW only in the rotary program-change mode.
    auto& inputs = c.getMidiInputManager();
    c.getState().set(ControlId::leslie, LeslieSwitch3Way::FAST, Origin::mouse);
    for (const bool mode : { false, true })
    {
        c.setRotaryProgramChangeMode(mode);
        std::thread([&] { inputs.handleMessageFromDevice("id", "Keys", juce::MidiMessage::programChange(1, 53)); }).join();
        c.getInbox()->deliverNow(); // what the posted message would hand over
        EXPECT_EQ(c.getLeslieSwitch().position, mode ? LeslieSwitch3Way::SLOW : LeslieSwitch3Way::FAST) << mode;
    }
    EXPECT_EQ(facade.getRotarySpeed(), 1);
}

TEST_F(ConsoleTest, ARecreatedEngineGetsTheWholeStateAtOnce)
{
    auto& c = *console;
    auto& state = c.getState();
    state.apply({ { ControlId::upperDrawbar0, 0 },
                  { ControlId::percOnOff, 1 },
                  { ControlId::vibLower, 1 },
                  { ControlId::vibratoType, 3 },
                  { ControlId::reverb, 100 },
                  { ControlId::eqLow, 0 },
                  { ControlId::harmLower, 0 },
                  { ControlId::leslie, LeslieSwitch3Way::FAST } },
                Origin::mouse);
    AmpSettings amp;
    amp.enabled = true;
    amp.gain = 8.0f;
    state.setAmp(amp, Origin::dialog);
    auto rotor = c.getRotorSettings();
    rotor.hornSlowRpm = 50.0;
    rotor.drumFastRpm = 400.0;
    c.applyRotorSettings(rotor);

    // The audio settings changed: a new engine with another buffer size, which starts with its
    // own defaults and is handed the whole state as it starts, before anything else runs.
    ASSERT_TRUE(facade.reinitialize(48000, 512, facade.getOutputDeviceName(), facade.getDeviceType(), false, 0));
    EXPECT_EQ(facade.getBufferSize(), 512);
    EXPECT_EQ(facade.getDrawbarLevel(0, 0), 0.0f);
    EXPECT_EQ(facade.getEqLow(), 0.0f);
    EXPECT_EQ(facade.getHarmonicAttenuation(1), 0.0f);
    EXPECT_TRUE(facade.getAmpEnabled());
    EXPECT_EQ(facade.getAmpGain(), 8.0f);
    EXPECT_EQ(facade.getHornSlowRpm(), 50.0);
    EXPECT_EQ(facade.getDrumFastRpm(), 400.0);

    // The controller changes are in the new engine's ring: its first callbacks play them.
    const struct
    {
        const char* function;
        int value;
    } expected[] = { { "upper.drawbar16", 0 },     { "percussion.enable", 127 },
                     { "vibrato.lower", 127 },      { "vibrato.knob", VelmoraAudioEngine::vibratoKnobValue(3) },
                     { "reverb.mix", 100 },         { "rotary.speed-preset", 127 } };
    for (const auto& e : expected)
        EXPECT_TRUE(waitFor([&] { return functionValue(e.function) == e.value; })) << e.function;

    // The synchronising overlay still tells its story; the state does not wait for it.
    c.startResynchronisation();
    EXPECT_TRUE(c.getLoadingOverlay().isVisible());
    EXPECT_TRUE(waitFor([&] { return !c.getLoadingOverlay().isVisible(); }, 6000));
}

// One click through the X server itself: pointer moved and pressed by XTest on the display.
TEST_F(ConsoleTest, AClickThroughTheXServerTogglesPercussion)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto& tab = console->getPercOnButton();
    const bool before = tab.getToggleState();
    window->toFront(true);
    // The server may not have mapped the window yet when the first click goes out: click
    // again until one lands, each time waiting for the tab.
    bool toggled = false;
    for (int attempt = 0; attempt < 5 && !toggled; ++attempt)
    {
        const auto onScreen = tab.getScreenBounds().getCentre();
        XTestFakeMotionEvent(display, -1, onScreen.x, onScreen.y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        toggled = waitFor([&] { return tab.getToggleState() != before; }, 1000);
    }
    EXPECT_TRUE(toggled);
    EXPECT_TRUE(waitFor([&] { return facade.getPercussionEnabled() == !before; }));
    XCloseDisplay(display);
}

namespace
{
// A MIDI device whose delivery thread runs from its opening to its closing, like a real one.
struct FeedingDevice : MidiInputManager::OpenedDevice
{
    FeedingDevice(MidiInputManager& manager, const juce::MidiDeviceInfo& info)
    {
        thread = std::thread([this, &manager, info] {
            for (int i = 0; !stop.load(); ++i)
            {
                const int v = i % 128;
                manager.handleMessageFromDevice(info.identifier, info.name, juce::MidiMessage::controllerEvent(1, 91, v));
                manager.handleMessageFromDevice(info.identifier, info.name, juce::MidiMessage::controllerEvent(1, 73, v));
                manager.handleMessageFromDevice(info.identifier, info.name, juce::MidiMessage::noteOn(1, 48 + i % 24, (juce::uint8) 90));
                manager.handleMessageFromDevice(info.identifier, info.name, juce::MidiMessage::noteOff(1, 48 + i % 24));
                manager.handleMessageFromDevice(info.identifier, info.name, juce::MidiMessage::programChange(1, 52 + i % 3));
                ++delivered;
                // Five messages a millisecond, faster than any keyboard sends; an unpaced loop only
                // shows that the message thread cannot keep up with a processor's worth of MIDI.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FeedingDevice() override
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop { false };
    static inline std::atomic<int> delivered { 0 };
    std::thread thread;
};
} // namespace

TEST_F(ConsoleTest, ClosingTheWindowWhileMidiArrivesIsSafe)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        if (window == nullptr)
            openWindow();
        auto& inputs = console->getMidiInputManager();
        inputs.listDevices = [] { return juce::Array<juce::MidiDeviceInfo> { juce::MidiDeviceInfo("Feeder", "feeder-1") }; };
        inputs.openInput = [&inputs](const juce::MidiDeviceInfo& info) -> std::unique_ptr<MidiInputManager::OpenedDevice> {
            return std::make_unique<FeedingDevice>(inputs, info);
        };
        inputs.detectAndOpenAllMidiDevices();
        FeedingDevice::delivered = 0;
        // The device opens from the message thread, which first renders the new window's cabinet:
        // several seconds under AddressSanitizer.
        ASSERT_TRUE(waitFor([] { return FeedingDevice::delivered.load() > 200; }, 30000));
        if (round > 0)
        {
            ASSERT_TRUE(velmora_test::runPosted()); // some rounds close with work waiting, some without
        }
        window.reset(); // the console closes its inputs first, then goes
        console = nullptr;
        ASSERT_TRUE(velmora_test::runPosted()); // everything still posted finds it gone
    }
}

// Every road into the console changes the engine once per changed control: nothing reaches it
// twice (a learned slider once did) and nothing is skipped.
TEST_F(ConsoleTest, EveryOriginChangesTheEngineOncePerChange)
{
    auto& c = *console;
    const auto queued = [&] { return velmora_engine_control_changes_queued(facade.getEngineHandle()); };
    const auto& learn = c.getMidiLearnManager();
    ASSERT_TRUE(learn.getMapping("upperDrawbar3").has_value()); // the default mapping
    const juce::File snapshot = home.folder().getChildFile("two.dmd");
    ASSERT_TRUE(snapshot.replaceWithText(
        "<VelmoraConfiguration><Leslie position=\"2\"/><Vibrato upper=\"1\" lower=\"0\" type=\"0\"/></VelmoraConfiguration>"));
    PresetData preset;
    preset.name = "Two";
    preset.drawbars = { 8, 8, 8, 8, 8, 8, 8, 8, 3 };
    preset.rotarySpeed = 2;
    preset.vibratoPosition = -1;

    struct Row
    {
        const char* name;
        std::function<void()> change;
        std::function<bool()> shown;
        uint64_t controlChanges;
    };
    const std::vector<Row> rows = {
        { "mouse", [&] { click({ c.getUpperDrawbar(0).getBounds().getCentreX(), c.getUpperDrawbar(0).getBottom() - 2 }); },
          [&] { return c.getState().get(ControlId::upperDrawbar0) == 0; }, 1 },
        { "MIDI learn, from a MIDI thread",
          [&] {
              std::thread([&] {
                  c.getMidiInputManager().handleMessageFromDevice("id", "Keys", juce::MidiMessage::controllerEvent(1, 73, 0));
              }).join();
          },
          [&] { return c.getState().get(*Controls::drawbarId(0, 3)) == 0; }, 1 },
        { "remote, through the inbox", [&] { c.getInbox()->postControl(ControlId::reverb, 90, Origin::remote); },
          [&] { return c.getState().get(ControlId::reverb) == 90; }, 1 },
        { "player, through the inbox", [&] { c.getInbox()->postControl(ControlId::percOnOff, 1, Origin::player); },
          [&] { return c.getState().isOn(ControlId::percOnOff); }, 1 },
        { "preset: drawbar 1' and the rotor", [&] { c.getKeyboards().applyPreset(ManualType::Upper, preset); },
          [&] { return c.getState().position(ControlId::leslie) == 2; }, 3 + 1 + 1 }, // three drawbars, percussion off, rotor
        { "snapshot: the vibrato upper only (the rotor is fast already)", [&] { c.loadConfiguration(snapshot); },
          [&] { return c.getState().isOn(ControlId::vibUpper); }, 1 },
        { "space key", [&] { c.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)); },
          [&] { return c.getState().position(ControlId::leslie) == 1; }, 1 },
        { "the same value again: nothing", [&] { c.getState().set(ControlId::leslie, 1, Origin::dialog); }, [] { return true; }, 0 },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const uint64_t before = queued();
        row.change();
        ASSERT_TRUE(waitFor(row.shown));
        c.getInbox()->deliverNow(); // nothing more on its way
        EXPECT_EQ(queued() - before, row.controlChanges);
    }
}

// The console comes back as the player left it, and the engine plays it at once; the very first
// start and a start with the option off show the start-up registration.
TEST_F(ConsoleTest, TheConsoleReopensAsItWasLeft)
{
    auto& first = *console;
    first.getState().apply({ { ControlId::upperDrawbar0, 0 }, { *Controls::drawbarId(0, 2), 2 },
                             { ControlId::percOnOff, 1 }, { ControlId::leslie, 2 } },
                           Origin::mouse);
    auto rotor = first.getRotorSettings();
    rotor.hornFastRpm = 380.0;
    first.applyRotorSettings(rotor);
    window.reset(); // quitting writes the state
    console = nullptr;
    ASSERT_TRUE(ConsoleStateFile::defaultFile().existsAsFile());

    openWindow();
    EXPECT_EQ(console->getUpperDrawbar(0).getValue(), 0.0);
    EXPECT_EQ(console->getUpperDrawbar(2).getValue(), 2.0);
    EXPECT_TRUE(console->getPercOnButton().getToggleState());
    EXPECT_EQ(console->getLeslieSwitch().position, LeslieSwitch3Way::FAST);
    EXPECT_EQ(facade.getDrawbarLevel(0, 0), 0.0f);
    EXPECT_TRUE(facade.getPercussionEnabled());
    EXPECT_EQ(facade.getHornFastRpm(), 380.0);
    EXPECT_TRUE(waitFor([&] { return functionValue("upper.drawbar8") == (int) (2.0f / 8.0f * 127.0f); }));
    saveScreenshot("console_reopened.png");

    // With the option off the console starts as on a first start.
    window.reset();
    console = nullptr;
    SettingsManager settings;
    AppSettings saved = settings.loadSettings();
    saved.restoreConsoleState = false;
    ASSERT_TRUE(settings.saveSettings(saved));
    openWindow();
    EXPECT_EQ(console->getUpperDrawbar(0).getValue(), 8.0);
    EXPECT_FALSE(console->getPercOnButton().getToggleState());
    EXPECT_EQ(facade.getDrawbarLevel(0, 0), 1.0f);
}
