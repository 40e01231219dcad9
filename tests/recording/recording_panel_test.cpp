// The recording and metronome panel on the console in real windows, over a real engine on the
// JACK dummy server: a take recorded from the keys and a MIDI device holds each note once and
// plays back as a chord at another tempo; control changes come back through the console; the
// metronome's every change is saved; armed recording starts once for a chord.
#include "console_window.h"

#include <memory>

#include "VelmoraAudioEngine.h"
#include "dialogs/RecordingPanel.h"
#include "midi/MidiInputManager.h"
#include "peer_mouse.h"
#include "recording/MidiRecorder.h"
#include "recording/RecordingFiles.h"

namespace
{
using velmora_test::peerClick;
using velmora_test::runPosted;
using velmora_test::waitFor;

// Two kinds of time meet here: the MIDI take runs on a clock the tests move by hand, while the
// windows, the engine and the WAV recording run in real time and are waited for.
class RecordingPanelTest : public velmora_test::ConsoleWindowTest
{
protected:
    void consoleOpened() override
    {
        console->getMidiRecorder().setClock([this] { return seconds; });
        // Messages are gathered as "title: text" in place of being shown, so no box waits for an
        // answer and a test can check the exact wording.
        console->showMessage = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
            messages.add(title + ": " + text);
        };
        // The window is fetched after the menu command has run, and the check below it keeps a
        // null pointer from the calls that follow.
        ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::recording));
        dialog = console->getRecordingWindow();
        ASSERT_NE(dialog, nullptr);
        // Beside the console's tabs: a window on top takes the clicks meant for what it covers.
        dialog->setTopLeftPosition(1040, 300);
        ASSERT_TRUE(waitFor([this] { return dialog->isShowing() && dialog->getPeer() != nullptr; }));
        // The result is dropped on purpose: notes from before the test must not count in it.
        takeNotes();
    }

    RecordingControlComponent& panel() { return dialog->getPanel(); }
    MidiRecorder& recorder() { return console->getMidiRecorder(); }

    // Plays on the first manual's key state, on channel 1. The velocity 100/127 is what the take
    // must give back as 100. The notes follow each other without the message loop running between
    // them and with the clock still, so they share one recorded time.
    void pressChord(std::initializer_list<int> notes, bool down)
    {
        for (int note : notes)
            if (down)
                console->getKeyState(0).noteOn(1, note, 100.0f / 127.0f);
            else
                console->getKeyState(0).noteOff(1, note, 0.0f);
    }

    // Compares descriptions, which hold the note, velocity and channel but not the time. A note
    // recorded by two routes gives 2 here.
    int countIn(const std::vector<MidiRecorder::RecordedEvent>& take, const juce::MidiMessage& wanted)
    {
        int n = 0;
        for (const auto& e : take)
            n += e.message.getDescription() == wanted.getDescription() ? 1 : 0;
        return n;
    }

    bool anyKeyDown()
    {
        // The mask 0xffff covers all 16 channels, so a key held on an unexpected channel is found
        // as well.
        for (int manual = 0; manual < 3; ++manual)
            for (int note = 0; note < 128; ++note)
                if (console->getKeyState(manual).isNoteOnForChannels(0xffff, note))
                    return true;
        return false;
    }

    // The clock of the MIDI take. Until a test adds to it, playback stays at the same point
    // however long a wait lasts.
    double seconds = 1000.0;
    RecordingControlDialog* dialog = nullptr;
    juce::StringArray messages;
};
} // namespace

TEST_F(RecordingPanelTest, ATakeHoldsEachNoteOnceAndPlaysBackAsAChordAtAnotherTempo)
{
    ASSERT_TRUE(velmora_test::saveSnapshot(panel(), "recording_panel.png"));
    EXPECT_FALSE(panel().midiPlay.isEnabled()) << "nothing to play yet";
    EXPECT_FALSE(panel().midiStop.isEnabled());
    peerClick(panel().saveMidi);
    EXPECT_TRUE(messages.isEmpty()) << "Save is disabled while the take is empty";

    peerClick(panel().midiRec);
    ASSERT_TRUE(recorder().isRecording());
    // The recorder answers the click at once, but the buttons follow later, so their state is
    // waited for and not read directly.
    ASSERT_TRUE(waitFor([this] { return !panel().midiRec.isEnabled() && panel().midiStop.isEnabled(); }));
    pressChord({ 60, 64, 67 }, true);
    // A key of a MIDI keyboard: the device plays it and the key lights, one note in the take.
    console->getMidiInputManager().handleMessageFromDevice("test-device", "Test Keyboard",
                                                           juce::MidiMessage::noteOn(1, 72, (juce::uint8) 100));
    // Posted messages run before the clock moves on, so whatever the device's note leaves to them
    // still gets the time of the press and not one 0.5 s later.
    ASSERT_TRUE(runPosted());
    ASSERT_TRUE(waitFor([this] { return console->getKeyState(0).isNoteOnForChannels(0xffff, 72); }));
    seconds += 0.5;
    pressChord({ 60, 64, 67 }, false);
    console->getMidiInputManager().handleMessageFromDevice("test-device", "Test Keyboard",
                                                           juce::MidiMessage::noteOff(1, 72));
    ASSERT_TRUE(runPosted());
    ASSERT_TRUE(velmora_test::saveSnapshot(panel(), "recording_panel_recording.png"));
    peerClick(panel().midiStop);
    EXPECT_FALSE(recorder().isRecording());

    const auto take = recorder().getEvents();
    // Four notes on and four off. The device's note also lights its key, and if the lit key were
    // recorded as well there would be more than eight.
    EXPECT_EQ(take.size(), 8u);
    for (int note : { 60, 64, 67, 72 })
    {
        EXPECT_EQ(countIn(take, juce::MidiMessage::noteOn(1, note, (juce::uint8) 100)), 1) << note;
        EXPECT_EQ(countIn(take, juce::MidiMessage::noteOff(1, note)), 1) << note;
    }
    ASSERT_TRUE(waitFor([this] { return panel().midiPlay.isEnabled() && panel().saveMidi.isEnabled(); }));
    EXPECT_TRUE(panel().midiStatus.getText().startsWith("READY  Events: 8  Duration: 00:00.50"))
        << panel().midiStatus.getText();

    // Double speed: the chord falls due in one step while the clock stands still.
    panel().playbackTempo.setValue(2.0, juce::sendNotificationSync);
    EXPECT_EQ(panel().playbackTempoLabel.getText(), "Tempo: 200%");
    // Empties the list of notes heard while recording, so the wait below is met by playback alone.
    takeNotes();
    peerClick(panel().midiPlay);
    ASSERT_TRUE(recorder().isPlaying());
    // Each call gives the notes since the last one, so they are gathered over the polls until the
    // whole chord has been heard.
    ASSERT_TRUE(waitFor([this] {
        const auto played = takeNotes();
        notes.addArray(played);
        return notes.contains(60) && notes.contains(64) && notes.contains(67) && notes.contains(72);
    }));
    EXPECT_TRUE(console->getKeyState(0).isNoteOnForChannels(0xffff, 64));
    EXPECT_TRUE(recorder().isPlaying()) << "the releases come 0.25 s later at double speed";
    // The releases were recorded at 0.5 s and fall due at 0.5 / 2 = 0.25 s, so 0.26 s takes the
    // clock just past them and the end of the take.
    seconds += 0.26;
    ASSERT_TRUE(waitFor([this] { return !recorder().isPlaying(); }));
    // Looks at every manual, as the releases have to reach the key the device lit as well as the
    // chord.
    EXPECT_FALSE(anyKeyDown());
    EXPECT_EQ(recorder().getNumEvents(), 8) << "a take played back while not recording stays as it was";
}

TEST_F(RecordingPanelTest, ControlChangesAreRecordedOnceAndComeBackThroughTheConsole)
{
    auto& state = console->getState();
    ASSERT_EQ(state.get(ControlId::percOnOff), 0.0);
    peerClick(panel().midiRec);
    peerClick(console->getPercOnButton());
    ASSERT_EQ(state.get(ControlId::percOnOff), 1.0);
    seconds += 0.2;
    peerClick(panel().midiStop);
    const auto take = recorder().getEvents();
    ASSERT_EQ(take.size(), 1u);
    // The switch is stored as controller 80 on channel 1, with 127 for on.
    EXPECT_EQ(take[0].message.getDescription(), juce::MidiMessage::controllerEvent(1, 80, 127).getDescription());

    // Put back to off once the recording has stopped: this change stays out of the take, and the
    // on awaited below has to come from playback.
    state.set(ControlId::percOnOff, 0.0, Origin::preset);
    peerClick(panel().midiPlay);
    // The change was recorded at 0 s, before the clock moved, so it falls due without the test
    // moving the clock again.
    ASSERT_TRUE(waitFor([&] { return state.get(ControlId::percOnOff) == 1.0; }));
    // The engine takes it at its next block.
    EXPECT_TRUE(waitFor([this] { return functionValue("percussion.enable") == 127; }));
    EXPECT_EQ(recorder().getNumEvents(), 1);
}

TEST_F(RecordingPanelTest, EveryMetronomeChangeThatEndsIsSaved)
{
    auto& tempo = panel().metronomeTempo;
    const double before = tempo.getValue();
    // The mouse wheel: no drag, so the change has ended at once.
    auto* peer = tempo.getPeer();
    ASSERT_NE(peer, nullptr);
    // The window's peer takes positions in the coordinates of its own component, so the slider's
    // centre is converted first.
    const auto at = peer->getComponent().getLocalPoint(&tempo, tempo.getLocalBounds().getCentre().toFloat());
    // The pointer is brought over the slider with no button down before the wheel turns.
    velmora_test::peerMouseAt(tempo, tempo.getLocalBounds().getCentre(), {});
    juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, at, juce::Time::currentTimeMillis(), wheel);
    ASSERT_TRUE(waitFor([&] { return tempo.getValue() != before; }));
    EXPECT_FLOAT_EQ(facade.getMetronomeBpm(), (float) tempo.getValue());
    // A fresh SettingsManager reads the value, so it must have been stored and not merely be held
    // by the panel.
    EXPECT_FLOAT_EQ(SettingsManager().loadSettings().metronomeBpm, (float) tempo.getValue());
    EXPECT_EQ(panel().metronomeTempoLabel.getText(), juce::String((int) tempo.getValue()) + " BPM");

    // A drag saves once, when it ends; the engine follows all along.
    const auto& bounds = panel().metronomeVolume.getLocalBounds();
    // A whole drag in four steps: move there, press, drag to the far end, release. Both ends lie 4
    // pixels inside the slider, which is why the volume is checked as above 0.9 and not as exactly
    // 1.
    velmora_test::peerMouseAt(panel().metronomeVolume, { bounds.getX() + 4, bounds.getCentreY() }, {});
    velmora_test::peerMouseAt(panel().metronomeVolume, { bounds.getX() + 4, bounds.getCentreY() },
                              juce::ModifierKeys::leftButtonModifier);
    velmora_test::peerMouseAt(panel().metronomeVolume, { bounds.getRight() - 4, bounds.getCentreY() },
                              juce::ModifierKeys::leftButtonModifier);
    EXPECT_GT(facade.getMetronomeVolume(), 0.9f);
    EXPECT_FLOAT_EQ(SettingsManager().loadSettings().metronomeVolume, 0.5f) << "not saved mid-drag";
    velmora_test::peerMouseAt(panel().metronomeVolume, { bounds.getRight() - 4, bounds.getCentreY() }, {});
    // The release is what saves: the same settings still read 0.5 one step earlier, while the
    // engine already had the new volume.
    EXPECT_GT(SettingsManager().loadSettings().metronomeVolume, 0.9f);

    peerClick(panel().metronomeOn);
    EXPECT_TRUE(facade.getMetronomeEnabled());
    EXPECT_TRUE(SettingsManager().loadSettings().metronomeEnabled);
    peerClick(panel().metronomeOn);
    EXPECT_FALSE(facade.getMetronomeEnabled());
}

TEST_F(RecordingPanelTest, ArmedRecordingStartsOnceForAChordAndNeverReplacesATake)
{
    peerClick(panel().autoStart);
    ASSERT_TRUE(console->isAutoRecordArmed());
    EXPECT_TRUE(SettingsManager().loadSettings().autoStartRecording);
    const auto folder = RecordingFiles::defaultFolder();
    EXPECT_EQ(panel().folderLine.getText(), "Folder: " + folder.getFullPathName());

    // All three notes arrive before the message loop runs again, so each of them could ask for a
    // start of its own.
    pressChord({ 48, 52, 55 }, true);
    ASSERT_TRUE(waitFor([&] { return facade.isRecording(); }));
    // A second start still waiting in the queue would run here, before the files are counted.
    ASSERT_TRUE(runPosted());
    ASSERT_TRUE(waitFor([&] { return panel().wavStatus.getText().contains("RECORDING"); }));
    ASSERT_TRUE(velmora_test::saveSnapshot(panel(), "recording_panel_wav.png"));
    pressChord({ 48, 52, 55 }, false);
    EXPECT_FALSE(panel().wavRec.isEnabled());
    peerClick(panel().wavStop);
    EXPECT_FALSE(facade.isRecording());
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.wav").size(), 1) << "one start for the chord";

    // Another take at once, with the REC button: a new file beside the first.
    peerClick(panel().wavRec);
    ASSERT_TRUE(facade.isRecording());
    peerClick(panel().wavStop);
    // Both takes may begin within the same second. The second name then gets " (2)" added, so the
    // count grows and the first file stays.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.wav").size(), 2);
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
    pressChord({ 48 }, true); // recording stays armed: a note starts the next take
    ASSERT_TRUE(waitFor([&] { return facade.isRecording(); }));
    pressChord({ 48 }, false);
    peerClick(panel().wavStop);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.wav").size(), 3);
}

// A finished WAV take is named on the panel, in either language, with its folder a click away.
TEST_F(RecordingPanelTest, AFinishedTakeIsNamedWithItsFolderAtHand)
{
    juce::File revealed;
    // Stands in for opening the folder on the desktop and keeps the folder the panel asked for.
    panel().revealFolder = [&](const juce::File& folder) { revealed = folder; };
    peerClick(panel().wavRec);
    ASSERT_TRUE(facade.isRecording());
    peerClick(panel().wavStop);
    // The facade still names the file after the stop, which is where the expected name and folder
    // come from.
    const juce::File take = facade.getRecordingFile();
    ASSERT_TRUE(take.existsAsFile());
    for (const auto& [code, line] : { std::pair { "en", "Saved: " }, std::pair { "fr", "Enregistré : " } })
    {
        SCOPED_TRACE(code);
        // The language changes while the finished take is on display, so the status line has to be
        // written anew with the same file name.
        ASSERT_TRUE(console->setLanguage(code));
        // The French text has accented letters, so it is decoded as UTF-8 before it is compared.
        EXPECT_TRUE(waitFor([&] { return panel().wavStatus.getText() == juce::String::fromUTF8(line) + take.getFileName(); }))
            << panel().wavStatus.getText();
    }
    ASSERT_TRUE(velmora_test::saveSnapshot(panel(), "recording_panel_take.png"));
    peerClick(panel().openFolder);
    EXPECT_EQ(revealed, take.getParentDirectory());
}

TEST_F(RecordingPanelTest, SaveLoadAndClearGoThroughTheirBoxesAndChoosers)
{
    auto& p = panel();
    juce::File answer;
    juce::StringArray asked;
    // Answers at once, inside the click, with whatever answer holds at that moment, so each step
    // below sets answer before it clicks.
    p.chooseFile = [&](const RecordingControlComponent::FileRequest& request, std::function<void(juce::File)> done) {
        asked.add(request.title + " " + request.pattern);
        done(answer);
    };
    p.askYesNo = [&](const juce::String& title, const juce::String&, std::function<void(bool)> done) {
        asked.add(title);
        done(true);
    };

    peerClick(p.midiRec);
    pressChord({ 62 }, true);
    seconds += 0.25;
    pressChord({ 62 }, false);
    peerClick(p.midiStop);
    answer = home.folder().getChildFile("take"); // the extension is added
    peerClick(p.saveMidi);
    EXPECT_EQ(messages, juce::StringArray { "Success: MIDI file saved successfully!" });
    EXPECT_TRUE(home.folder().getChildFile("take.mid").existsAsFile());

    // A refused file says why and keeps the take and the tempo.
    p.playbackTempo.setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(p.playbackTempoLabel.getText(), "Tempo: 50%");
    // A format 0 header with one track and a division of zero. The track itself is valid and holds
    // just its end marker.
    const juce::uint8 zeroDivision[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0,
                                         'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xff, 0x2f, 0 };
    answer = home.folder().getChildFile("zero.mid");
    ASSERT_TRUE(answer.replaceWithData(zeroDivision, sizeof zeroDivision));
    // Cleared so that the count below is of this load's messages alone.
    messages.clear();
    peerClick(p.loadMidi);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Error: Failed to load MIDI file.\n")) << messages[0];
    // The note and its release from before. The tempo of 0.5 must survive too, whereas a load that
    // succeeds sets it back to 1, as the next step shows.
    EXPECT_EQ(recorder().getNumEvents(), 2);
    EXPECT_FLOAT_EQ(recorder().getTempo(), 0.5f);

    answer = home.folder().getChildFile("take.mid");
    messages.clear();
    peerClick(p.loadMidi);
    EXPECT_EQ(messages, juce::StringArray { "Success: MIDI file loaded successfully!" });
    EXPECT_EQ(p.playbackTempoLabel.getText(), "Tempo: 100%");
    EXPECT_FLOAT_EQ(recorder().getTempo(), 1.0f);
    EXPECT_EQ(recorder().getNumEvents(), 2);

    peerClick(p.clearMidi);
    EXPECT_EQ(recorder().getNumEvents(), 0);
    // The order of the questions: one save, the refused load, the good load, then the confirmation
    // before clearing. A box asked twice or left out would change this list.
    EXPECT_EQ(asked, (juce::StringArray { "Save MIDI File *.mid", "Load MIDI File *.mid", "Load MIDI File *.mid",
                                          "Clear MIDI Recording" }));
}
