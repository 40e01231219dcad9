// The on-screen keyboards in a real window on the display, driven through the window's own
// mouse dispatch, playing a real engine whose event ring shows what reached it.
#include "keyboards/CustomMidiKeyboard.h"
#include "pinned_language.h"
#include "keyboards/PedalBarKeyboard.h"
#include "keyboards/PresetKeyboard.h"
#include "keyboards/UIKeyboardNoteHandler.h"

#include <gtest/gtest.h>

#include "ManualConfig.h"
#include "VelmoraAudioEngine.h"
#include "temporary_home.h"
#include "test_display.h"
#include "velmora_engine_internal.h"


namespace
{
// One note event as decoded from the engine's ring. Equality covers all three fields, so comparing
// two vectors of these checks the order of events as well as their content. The channel is the
// engine's, counted from 0.
struct Note
{
    bool on;
    int channel, note;
    bool operator==(const Note& o) const { return on == o.on && channel == o.channel && note == o.note; }
};
// Lets a failed comparison print readable events: a note-on for note 60 on channel 0 appears as
// "on 0:60".
std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << (n.on ? "on " : "off ") << n.channel << ":" << n.note;
}

// Notes queued in the engine's ring after the first `from` events.
std::vector<Note> notesSince(VelmoraAudioEngine& facade, size_t from)
{
    // Peeking goes by index and leaves the events queued, so the same stretch can be read again.
    // The loop ends at the first index the engine has no event for.
    std::vector<Note> notes;
    uint32_t word = 0;
    for (size_t i = from; velmora_engine_peek_event(facade.getEngineHandle(), i, &word); ++i)
    {
        // The word holds the status in its lowest byte, then channel, note and velocity going up.
        // For example 0x663C0090 is status 0x90, channel 0, note 0x3C = 60, velocity 0x66 = 102. A
        // note-on with velocity 0 counts as a note-off, as MIDI defines it, and events of other
        // kinds are skipped.
        const int status = (int) (word & 0xF0);
        const int velocity = (int) (word >> 24);
        if (status == 0x90 || status == 0x80)
            notes.push_back({ status == 0x90 && velocity > 0, (int) ((word >> 8) & 0x0F), (int) ((word >> 16) & 0x7F) });
    }
    return notes;
}

// The number of events queued now, taken before an action and passed to notesSince() as its
// starting index. This works only while nothing drains the ring, which is why the fixture leaves
// the engine unstarted.
size_t pending(VelmoraAudioEngine& facade)
{
    return velmora_engine_read_counters(facade.getEngineHandle()).pending_events;
}

// Everything the tests click, in one window: as the console lays them out, shifted left.
class Bench : public juce::Component
{
public:
    // A key press travels from a keyboard to its key state, and from there through the listening
    // handler to the engine. The handlers carry the engine channel (0 for the upper manual, 2 for
    // the pedals), whereas the tests address the key states on MIDI channel 1.
    Bench(VelmoraAudioEngine& facade)
        : upperHandler(facade, 0), pedalHandler(facade, 2), upper(upperState, 0), pedal(pedalState),
          presets(ManualType::Upper)
    {
        // The keyboards know only their key state, so without these listeners keys would light but
        // no note would reach the engine.
        upperState.addListener(&upperHandler);
        pedalState.addListener(&pedalHandler);
        addAndMakeVisible(upper);
        addAndMakeVisible(pedal);
        addAndMakeVisible(presets);
        presets.setBounds(10, 10, 161, 120);
        upper.setBounds(176, 10, 800, 120);
        pedal.setBounds(330, 140, 492, 80);
        setSize(990, 230);
    }
    ~Bench() override
    {
        // The handlers are destroyed before the key states, as members go in reverse order.
        // Unregistering first keeps a state from holding a pointer to a dead handler.
        upperState.removeListener(&upperHandler);
        pedalState.removeListener(&pedalHandler);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2a2a2a)); }

    // The order of declaration matters: the keyboards are built on these states, so the states
    // must be constructed before them and outlive them.
    juce::MidiKeyboardState upperState, pedalState;
    UIKeyboardNoteHandler upperHandler, pedalHandler;
    CustomMidiKeyboard upper;
    PedalBarKeyboard pedal;
    PresetKeyboard presets;
};

// Gives each test a fresh engine and a visible bench. Input goes in through mouse(), click() or
// the key states, and the result is read from the ring or from callbacks.
class KeyboardsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        velmora_test::ignoreXErrors();
        ASSERT_TRUE(facade.initialize(48000, 256, {}, {}, false, 0)); // not started: the ring keeps what arrives
        bench = std::make_unique<Bench>(facade);
        // Gives the bench a native window of its own. Its peer is the entry point for the mouse
        // events, so no test can go on without one.
        bench->addToDesktop(0);
        bench->setVisible(true);
        settle();
        ASSERT_NE(bench->getPeer(), nullptr);
    }
    void TearDown() override
    {
        // The window goes while the engine and JUCE are still alive, and the loop then runs once
        // more to deal with messages left over from closing it.
        bench.reset();
        settle();
    }

    // Runs the message loop for the given time. Window events and asynchronous callbacks are
    // delivered only while it runs.
    void settle(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

    // A mouse event through the window's own dispatch, at a point of a child component.
    void mouse(juce::Component& target, float x, float y, bool buttonDown, bool right = false)
    {
        // The peer expects positions relative to the bench, not to the child. Point (5, 100) on
        // the upper keyboard, placed at (176, 10), becomes (181, 110).
        const auto at = bench->getLocalPoint(&target, juce::Point<float>(x, y));
        // The peer works out the kind of event from the change in buttons: a button newly down is
        // a press, one still down at another point is a drag, and none is a release. Repeated
        // calls with buttonDown true therefore make a glissando.
        const auto mods = buttonDown ? (right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier)
                                     : juce::ModifierKeys();
        bench->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                           juce::MouseInputSource::defaultPressure,
                                           juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        settle(5);
    }
    void click(juce::Component& target, float x, float y)
    {
        mouse(target, x, y, true);
        mouse(target, x, y, false);
    }

    // Declared first so that JUCE is running before any component is made and shuts down after the
    // last one is gone.
    juce::ScopedJuceInitialiser_GUI gui;

    velmora_test::PinnedLanguage language;
    velmora_test::TemporaryHome home { "keyboards_home" };
    VelmoraAudioEngine facade;
    std::unique_ptr<Bench> bench;
};

TEST_F(KeyboardsTest, AChordPlaysEveryNoteAndABounceIsIgnored)
{
    const size_t before = pending(facade);
    // A chord arriving as one MIDI burst.
    for (int note : { 60, 64, 67 })
        bench->upperState.noteOn(1, note, 0.8f);
    // The same key again 0 ms later is a bounce: it lights, but is neither played nor recorded.
    bench->upperState.noteOff(1, 60, 0.0f);
    bench->upperState.noteOn(1, 60, 0.8f);
    EXPECT_TRUE(bench->upperState.isNoteOn(1, 60));
    // The second note-on for 60 is missing although its key is lit. The three chord notes arrive
    // just as close together and all pass, so the bounce filter must judge each key on its own.
    const std::vector<Note> expected { { true, 0, 60 }, { true, 0, 64 }, { true, 0, 67 }, { false, 0, 60 } };
    EXPECT_EQ(notesSince(facade, before), expected);

    // A click on the first white key (C2 = 36) plays it on the upper manual's engine channel.
    const size_t afterChord = pending(facade);
    // Near the bottom of the 120-pixel keyboard, below the black keys, so the click can only meet
    // a white one.
    click(bench->upper, 5.0f, 100.0f);
    EXPECT_EQ(notesSince(facade, afterChord), (std::vector<Note> { { true, 0, 36 }, { false, 0, 36 } }));
}

TEST_F(KeyboardsTest, PedalGlissandoAndReleaseOffTheBoard)
{
    PedalBarKeyboard& pedal = bench->pedal;
    const size_t before = pending(facade);
    auto centreOf = [&](int key) { return pedal.keyStart(key) + 6.0f; };
    // The button stays down from here on, so each later position is a drag and the pedal under it
    // takes over from the one before.
    mouse(pedal, centreOf(0), 40.0f, true);
    for (int key = 1; key <= 4; ++key)
        mouse(pedal, centreOf(key), 40.0f, true);
    for (int key = 0; key < PedalBarKeyboard::keyCount; ++key)
        EXPECT_EQ(pedal.isPressed(key), key == 4) << key;
    // Released beyond the right end of the board: the held pedal still goes.
    mouse(pedal, (float) pedal.getWidth() + 40.0f, 40.0f, true);
    mouse(pedal, (float) pedal.getWidth() + 40.0f, 40.0f, false);
    for (int key = 0; key < PedalBarKeyboard::keyCount; ++key)
        EXPECT_FALSE(pedal.isPressed(key)) << key;
    const auto notes = notesSince(facade, before);
    ASSERT_FALSE(notes.empty());
    // Each note-on adds one and each note-off takes one away, so a total of 0 means no pedal was
    // left sounding, however many events the slide produced.
    int sounding = 0;
    for (const Note& n : notes)
    {
        EXPECT_EQ(n.channel, 2);
        sounding += n.on ? 1 : -1;
    }
    EXPECT_EQ(sounding, 0);
    EXPECT_EQ(notes.front(), (Note { true, 2, 24 }));

    // MIDI lights a pedal through the key state.
    bench->pedalState.noteOn(1, 30, 1.0f);
    // Pedal indexes count from the lowest note, 24, so note 30 is pedal 6.
    EXPECT_TRUE(pedal.isPressed(6));
}

TEST_F(KeyboardsTest, PresetKeysFromNotesAndProgramChanges)
{
    PresetKeyboard& keys = bench->presets;
    // Records which key took effect: 0 for cancel, otherwise the number at the end of the preset's
    // name. That is why the presets stored below are named after their keys.
    std::vector<int> pressed;
    keys.onCancel = [&](ManualType) { pressed.push_back(0); };
    keys.onApplyPreset = [&](ManualType, const PresetData& p) { pressed.push_back(p.name.getTrailingIntValue()); };
    for (int k = 1; k <= 9; ++k)
    {
        PresetData p;
        p.name = "Preset " + juce::String(k);
        keys.getBanks().storePreset(0, k, p);
    }
    struct Case
    {
        const char* name;
        std::function<bool(PresetKeyboard&)> action;
        bool taken;
        int key; // preset applied (0 = cancel), -1 none
    };
    // The cases run in order on one keyboard and keep each other's settings: program changes stay
    // on once enabled, and channel 3 stays chosen, so the last case is refused only because notes
    // are off. A note's key is its distance from the lowest note, 24: note 30 is key 6. A
    // program's key is one higher than its number: program 8 is key 9.
    const std::vector<Case> cases = {
        { "note 30 on channel 0", [](auto& k) { return k.handleMidiNote(0, 30, 100); }, true, 6 },
        { "note 36: out of range", [](auto& k) { return k.handleMidiNote(0, 36, 100); }, false, -1 },
        { "note 24 cancels", [](auto& k) { return k.handleMidiNote(0, 24, 100); }, true, 0 },
        { "wrong channel", [](auto& k) { return k.handleMidiNote(1, 30, 100); }, false, -1 },
        { "note-off taken, nothing pressed", [](auto& k) { return k.handleMidiNote(0, 30, 0); }, true, -1 },
        { "program change while off", [](auto& k) { return k.handleProgramChange(0, 8); }, false, -1 },
        { "program change 8 once on", [](auto& k) { k.receiveProgramChange = true; return k.handleProgramChange(0, 8); }, true, 9 },
        { "program change 9: no key", [](auto& k) { return k.handleProgramChange(0, 9); }, false, -1 },
        { "channel 4 chosen", [](auto& k) { k.midiChannel = 3; return k.handleMidiNote(3, 25, 90); }, true, 1 },
        { "notes off", [](auto& k) { k.receiveNotes = false; return k.handleMidiNote(3, 25, 90); }, false, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pressed.clear();
        EXPECT_EQ(c.action(keys), c.taken);
        EXPECT_EQ(pressed, c.key < 0 ? std::vector<int>() : std::vector<int> { c.key });
    }
    // The range spans at most twelve notes, one octave of keys: 40 to 70 is cut to 40 to 51.
    // Out-of-range limits are clamped, and the top never falls below the bottom, so 200 and 3 both
    // end at 127.
    keys.setNoteRange(40, 70);
    EXPECT_EQ(keys.noteMin, 40);
    EXPECT_EQ(keys.noteMax, 51);
    keys.setNoteRange(200, 3);
    EXPECT_EQ(keys.noteMin, 127);
    EXPECT_EQ(keys.noteMax, 127);

    // Mouse on the drawn keys: C# is preset 1, A# and B switch the drawbar pages.
    // A preset key was pressed above (page A was kept then): B brings its page back, B again
    // changes nothing.
    std::vector<juce::String> pages;
    keys.onStoreDrawbarPage = [&](ManualType, int page) { pages.push_back("store " + juce::String(page)); };
    keys.onRecallDrawbarPage = [&](ManualType, int page) { pages.push_back("recall " + juce::String(page)); };
    pressed.clear();
    // The seven white keys share 161 pixels, 23 each, so x = 23 is the line between C and D where
    // C# sits, and x = 150 falls in the seventh, B. A y of 20 meets the black keys and 100 the
    // white ones.
    click(keys, 23.0f, 20.0f);  // C#
    click(keys, 150.0f, 100.0f); // B: page B
    click(keys, 150.0f, 100.0f); // already there
    EXPECT_EQ(pressed, std::vector<int> { 1 });
    EXPECT_EQ(pages, (std::vector<juce::String> { "recall 1" }));
    EXPECT_EQ(keys.getCurrentPage(), 1);
}

TEST_F(KeyboardsTest, SaveModeStoresReportsAndRefuses)
{
    PresetKeyboard& keys = bench->presets;
    struct Message
    {
        juce::MessageBoxIconType icon;
        juce::String title, text;
    };
    // Collects what would otherwise be shown in message boxes, so the test never waits for someone
    // to dismiss one.
    std::vector<Message> messages;
    keys.showMessage = [&](juce::MessageBoxIconType icon, const juce::String& t, const juce::String& x) {
        messages.push_back({ icon, t, x });
    };
    int finished = 0;
    keys.onSaveModeFinished = [&] { ++finished; };
    // The state carries a name of its own, which saving replaces with the key's: the stored preset
    // reads "Preset 3", not "Custom Upper".
    keys.getCurrentState = [](ManualType) {
        PresetData p;
        p.name = "Custom Upper";
        p.drawbars = { 8, 8, 8, 0, 0, 0, 0, 0, 0 };
        return p;
    };

    keys.setBank(1);
    keys.setSaveArmed(true);
    click(keys, 46.0f, 20.0f); // D#: preset 3
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Preset Saved");
    EXPECT_EQ(messages[0].text, "Drawbar settings saved to Preset 3 (Bank B)");
    // Arming lasts for one key press, so each attempt below has to arm the keyboard again.
    EXPECT_FALSE(keys.isSaveArmed());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(keys.getSelectedKey(), 3);
    // A second set of banks loaded from disk shows that the preset reached the file and not just
    // the keyboard's memory.
    PresetBanks reread(ManualType::Upper);
    reread.loadPresetBanks();
    EXPECT_EQ(reread.getPreset(1, 3).name, "Preset 3");
    EXPECT_EQ(reread.getPreset(1, 3).drawbars[3], 0);

    // The write fails: the error is shown and the key keeps its old preset.
    const juce::File bankFile = keys.getBanks().getBankFile(1);
    // Puts a folder with something in it where the bank file was. The path can then be neither
    // written as a file nor simply replaced, which forces the save to fail.
    ASSERT_TRUE(bankFile.deleteFile());
    ASSERT_TRUE(bankFile.getChildFile("blocker").create().wasOk());
    const PresetData keptBefore = keys.getBanks().getPreset(1, 4);
    keys.setSaveArmed(true);
    keys.pressKey(4);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].title, "Error");
    EXPECT_EQ(messages[1].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE(keys.getBanks().getPreset(1, 4) == keptBefore);
    EXPECT_NE(keys.getBanks().getPreset(1, 4).name, "Preset 4");

    // A custom bank cannot take presets, and says so.
    keys.getBanks().addCustomBank("Jazz");
    // Bank 2 is the custom bank just added, following the two built-in banks 0 and 1.
    keys.setBank(2);
    keys.setSaveArmed(true);
    keys.pressKey(5);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].title, "Error");
    EXPECT_TRUE(messages[2].text.startsWith("Presets cannot be saved into a custom bank"));
    EXPECT_FALSE(keys.isSaveArmed());

    // The cancel key in save mode stores nothing.
    keys.setBank(0);
    keys.setSaveArmed(true);
    keys.pressKey(0);
    EXPECT_FALSE(keys.isSaveArmed());
    EXPECT_EQ(messages.size(), 3u);
    // Four armings, four endings: the successful save, the failed write, the refused bank and the
    // cancel all report that save mode is over.
    EXPECT_EQ(finished, 4);
}

TEST_F(KeyboardsTest, RoutingMenuEditsTheRecord)
{
    auto table = ManualConfig::defaults();
    // The menu reads and writes routing only through the access functions, so a local table can
    // stand behind it and every commit can be counted.
    std::vector<int> committed, detected;
    KeyboardRoutingMenu::Access access;
    access.read = [&](int m) { return table[(size_t) m]; };
    access.commit = [&](int m, const ManualMidiRouting& r) {
        table[(size_t) m] = r;
        committed.push_back(m);
    };
    access.deviceNames = [] { return juce::StringArray { "Keys A", "Pedals B" }; };
    CustomMidiKeyboard lower(bench->upperState, 1);
    lower.routing = access;
    lower.onDetectChannel = [&](int m) { detected.push_back(m); };

    struct Case
    {
        int id;
        std::function<bool(const ManualMidiRouting&)> check;
    };
    // An id is a group base plus a value: 116 is channel 16, 448 is lowest note 48, 583 is highest
    // note 83, and 302 is the second device, with 300 for none. Changes pile up in the table, so
    // the final reset has real edits to undo.
    const std::vector<Case> cases = {
        { 204, [](auto& r) { return r.octaveTranspose == 2; } },
        { 116, [](auto& r) { return r.midiChannel == 16; } },
        { 302, [](auto& r) { return r.midiDevice == "Pedals B"; } },
        { 448, [](auto& r) { return r.noteMin == 48; } },
        { 583, [](auto& r) { return r.noteMax == 83; } },
        { 300, [](auto& r) { return r.midiDevice.isEmpty(); } },
        { 1000, [](auto& r) { return r.midiChannel == 2 && r.octaveTranspose == 0 && r.noteMin == 36 && r.noteMax == 97; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        lower.handleContextMenuResult(c.id);
        EXPECT_TRUE(c.check(table[1]));
    }
    EXPECT_EQ(committed.size(), cases.size());
    // Channel detection goes to its own callback with the manual's number and commits nothing. Id
    // 309 would be a ninth device where only two exist, so it is ignored.
    lower.handleContextMenuResult(1100);
    lower.handleContextMenuResult(309); // no such device
    EXPECT_EQ(detected, std::vector<int> { 1 });
    EXPECT_EQ(committed.size(), cases.size());

    const juce::PopupMenu menu = KeyboardRoutingMenu::build(table[2], {}, true);
    EXPECT_EQ(KeyboardRoutingMenu::noteText(60), "C4 (60)");
    EXPECT_EQ(menu.getNumItems(), 7); // channel, detect, octave, device, min, max, reset
}

TEST_F(KeyboardsTest, Screenshot)
{
    PresetKeyboard& keys = bench->presets;
    PresetData p;
    p.name = "Preset 2";
    keys.getBanks().storePreset(0, 2, p);
    keys.pressKey(2);
    bench->upperState.noteOn(1, 60, 1.0f);
    bench->upperState.noteOn(1, 61, 1.0f);
    bench->pedalState.noteOn(1, 26, 1.0f);
    settle(50);
    const juce::Image image = bench->createComponentSnapshot(bench->getLocalBounds());
    const juce::File out = juce::File(VELMORA_BINARY_DIR).getChildFile("artefacts/keyboards.png");
    out.getParentDirectory().createDirectory();
    // A JUCE file stream opened on an existing file appends to it, so an earlier screenshot has to
    // go first.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
    // The pressed key is darker than its neighbour.
    const auto c4 = bench->upper.getKeyArea(60).getCentre().translated(0, 40).toInt() + bench->upper.getPosition();
    const auto d4 = bench->upper.getKeyArea(62).getCentre().translated(0, 40).toInt() + bench->upper.getPosition();
    // Both samples lie 40 pixels below the key's centre, clear of the black keys, because the lit
    // C#4 overlaps the tops of both. The keyboard's position is added because the image covers the
    // whole bench.
    EXPECT_LT(image.getPixelAt(c4.x, c4.y).getBrightness(), image.getPixelAt(d4.x, d4.y).getBrightness());
}
} // namespace
