/*
 * Builds the panel that records, plays, saves and loads a MIDI take, records audio to WAV files
 * and sets the metronome, plus the window around it. The recorder and the engine hold the real
 * state; the refresh methods read it back and set texts, colours and enabled buttons from it.
 * step() repeats those refreshes and also sends out the playback events that have come due. File
 * and question dialogs answer later through callbacks, which check a weak reference before they
 * touch the panel. Settings are changed by loading them, altering a few fields and saving the
 * whole again.
 */
#include "RecordingPanel.h"

#include <cmath>
#include <tuple>

#include "VelmoraAudioEngine.h"
#include "i18n/LanguageManager.h"
#include "recording/MidiRecorder.h"
#include "recording/RecordingFiles.h"

namespace
{
const Texts::Section text { "recording_panel" };
const juce::Colour PAGE(0xff262321);
const juce::Colour SECTION_FILL(0xff34302c);
const juce::Colour SECTION_EDGE(0xff6b5a45);
const juce::Colour HEADING(0xffffc870);
const juce::Colour TEXT(0xfff6efdc);
const juce::Colour DIM_TEXT(0xffb8ad98);
const juce::Colour BUTTON(0xff4a4038);
const juce::Colour REC_IDLE(0xffb03030);
const juce::Colour REC_ACTIVE(0xff8a2020);
const juce::Colour RECORDING_RED(0xffff5a4a);
const juce::Colour READY_GREEN(0xff9fd08a);

// paint() draws the section boxes from these numbers and resized() places the controls inside
// them, so a change here moves both. The boxes end at 214, 420 and 600, which leaves a gap of 10
// before the next one.
constexpr int MARGIN = 14;
constexpr int MIDI_TOP = 10, MIDI_HEIGHT = 204;
constexpr int WAV_TOP = 224, WAV_HEIGHT = 196;
constexpr int METRONOME_TOP = 430, METRONOME_HEIGHT = 170;
constexpr int HEADING_HEIGHT = 26;

// These are raw UTF-8 bytes and have to go through String::fromUTF8, since the plain juce::String
// constructor expects ASCII.
const char* const RECORD_DOT = "\xe2\x97\x8f"; // ●
const char* const STOP_SQUARE = "\xe2\x96\xa0"; // ■

// Rounds down and treats negative times as 0. Minutes do not roll over into hours: 3725 s gives
// 3725 / 60 = 62 and 3725 % 60 = 5, so "62:05".
juce::String minutesSeconds(double seconds)
{
    const int whole = (int) std::floor(juce::jmax(0.0, seconds));
    return juce::String::formatted("%02d:%02d", whole / 60, whole % 60);
}

// Works in whole hundredths, rounded down: 83.456 s becomes 8345, which splits into 8345 / 6000 =
// 1 minute, 83 % 60 = 23 seconds and 45 hundredths, "01:23.45".
juce::String withHundredths(double seconds)
{
    const int hundredths = (int) std::floor(juce::jmax(0.0, seconds) * 100.0);
    return juce::String::formatted("%02d:%02d.%02d", hundredths / 6000, (hundredths / 100) % 60, hundredths % 100);
}

void styleButton(juce::TextButton& b, juce::Colour colour = BUTTON)
{
    b.setColour(juce::TextButton::buttonColourId, colour);
    b.setColour(juce::TextButton::textColourOffId, TEXT);
}

void styleLabel(juce::Label& l, juce::Colour colour = TEXT, float height = 15.0f)
{
    l.setColour(juce::Label::textColourId, colour);
    l.setFont(juce::Font(height));
}

// The sliders carry no text box; their values are shown by separate labels that the callers keep
// up to date.
void styleSlider(juce::Slider& s, double minimum, double maximum, double interval)
{
    s.setSliderStyle(juce::Slider::LinearHorizontal);
    s.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    s.setRange(minimum, maximum, interval);
    s.setColour(juce::Slider::trackColourId, juce::Colour(0xffc08040));
    s.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff1a1816));
    s.setColour(juce::Slider::thumbColourId, juce::Colour(0xfff0d8a8));
}

void styleToggle(juce::ToggleButton& t)
{
    t.setColour(juce::ToggleButton::textColourId, TEXT);
    t.setColour(juce::ToggleButton::tickColourId, HEADING);
    t.setColour(juce::ToggleButton::tickDisabledColourId, DIM_TEXT);
}
} // namespace

RecordingControlComponent::RecordingControlComponent(MidiRecorder& midiRecorder, VelmoraAudioEngine& engine,
                                                     SettingsManager& settings)
    : recorder(midiRecorder), facade(engine), settingsManager(settings)
{
    setOpaque(true);
    // The chooser functions below hold the panel only weakly, so a call made after it has gone
    // returns without opening anything.
    juce::WeakReference<RecordingControlComponent> weakThis(this);
    // The parameter named text hides the file's own text lookup here, which is why the captions
    // are fetched through Texts::get.
    askYesNo = [](const juce::String& title, const juce::String& text, std::function<void(bool)> done) {
        juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, text,
                                           Texts::get("recording_panel", "yes"), Texts::get("messages", "cancelButton"),
                                           nullptr, juce::ModalCallbackFunction::create([done](int result) {
                                               // JUCE reports 0 for Cancel, so only the OK button
                                               // passes true on.
                                               done(result != 0);
                                           }));
    };
    chooseFile = [weakThis](const FileRequest& request, std::function<void(juce::File)> done) {
        if (weakThis == nullptr)
            return;
        // An asynchronous FileChooser must outlive the call that launches it, so the panel keeps
        // it as a member. A new request replaces the chooser of the one before.
        auto& chooser = weakThis->activeChooser;
        chooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.pattern);
        const int flags = (request.saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                          : juce::FileBrowserComponent::openMode)
                          | juce::FileBrowserComponent::canSelectFiles;
        // launchAsync returns at once and done runs when the user has finished. A cancelled dialog
        // yields an empty juce::File, which the callers test for.
        chooser->launchAsync(flags, [done](const juce::FileChooser& c) { done(c.getResult()); });
    };
    chooseFolder = [weakThis](const juce::File& start, std::function<void(juce::File)> done) {
        if (weakThis == nullptr)
            return;
        auto& chooser = weakThis->activeChooser;
        chooser = std::make_unique<juce::FileChooser>(text("chooseFolder"), start);
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [done](const juce::FileChooser& c) { done(c.getResult()); });
    };
    // Starting a folder as a process opens it in the system's file browser.
    revealFolder = [](const juce::File& folder) { folder.startAsProcess(); };

    const AppSettings stored = settingsManager.loadSettings();
    recordingsFolder = RecordingFiles::folderFor(stored.recordingsFolder);

    // MIDI recorder
    for (auto* b : { &midiRec, &midiStop, &midiPlay, &saveMidi, &loadMidi, &clearMidi })
    {
        styleButton(*b);
        addAndMakeVisible(*b);
    }
    // This has to follow the loop, which gives every button the default colour. The same goes for
    // wavRec further down.
    styleButton(midiRec, REC_IDLE);
    midiRec.onClick = [this] { startMidiRecording(); };
    midiStop.onClick = [this] { stopMidi(); };
    midiPlay.onClick = [this] { recorder.startPlayback(); refreshMidiSection(); };
    saveMidi.onClick = [this] { saveTake(); };
    loadMidi.onClick = [this] { loadTake(); };
    clearMidi.onClick = [this] { askToClear(); };
    // The slider holds a factor, not a percentage: 1.0 is the original speed and one step is 0.05.
    styleSlider(playbackTempo, MidiRecorder::minTempo, MidiRecorder::maxTempo, 0.05);
    playbackTempo.setValue(1.0, juce::dontSendNotification);
    playbackTempo.onValueChange = [this] { setPlaybackTempo(playbackTempo.getValue()); };
    addAndMakeVisible(playbackTempo);
    styleLabel(playbackTempoLabel);
    addAndMakeVisible(playbackTempoLabel);
    styleLabel(midiStatus, READY_GREEN);
    addAndMakeVisible(midiStatus);
    setPlaybackTempo(recorder.getTempo());

    // WAV recorder
    for (auto* b : { &wavRec, &wavStop, &changeFolder, &openFolder, &closeButton })
    {
        styleButton(*b);
        addAndMakeVisible(*b);
    }
    styleButton(wavRec, REC_IDLE);
    wavRec.onClick = [this] { startWavRecording(); };
    wavStop.onClick = [this] {
        facade.stopRecording();
        refreshWavSection();
    };
    styleToggle(autoStart);
    autoStart.setToggleState(stored.autoStartRecording, juce::dontSendNotification);
    autoStart.onClick = [this] {
        // The settings are loaded afresh rather than taken from the constructor's copy, so fields
        // saved elsewhere in the meantime are not overwritten with old values.
        auto s = settingsManager.loadSettings();
        s.autoStartRecording = autoStart.getToggleState();
        settingsManager.saveSettings(s);
        if (onAutoStartChanged)
            onAutoStartChanged(autoStart.getToggleState());
    };
    addAndMakeVisible(autoStart);
    changeFolder.onClick = [this] {
        // chooseFolder may answer long after this click, so the callback must not rely on the
        // panel still being there.
        juce::WeakReference<RecordingControlComponent> safe(this);
        chooseFolder(recordingsFolder, [safe](juce::File chosen) {
            // A path that does not exist yet is accepted: it is made at the first recording.
            if (safe != nullptr && chosen != juce::File() && !chosen.existsAsFile())
                safe->setFolder(chosen);
        });
    };
    openFolder.onClick = [this] {
        // The folder may not have been made yet, and there must be something to open. An existing
        // folder is left as it is.
        recordingsFolder.createDirectory();
        revealFolder(recordingsFolder);
    };
    styleLabel(wavStatus, READY_GREEN);
    styleLabel(folderLine, DIM_TEXT, 13.0f);
    // A long path is squeezed down to 60 % of its normal width before the label cuts it short.
    folderLine.setMinimumHorizontalScale(0.6f);
    addAndMakeVisible(wavStatus);
    addAndMakeVisible(folderLine);

    // Metronome
    styleToggle(metronomeOn);
    // The metronome controls start from the engine's current values, not from the stored settings.
    // Setting them without notification keeps the opening of the panel from writing anything back.
    metronomeOn.setToggleState(facade.getMetronomeEnabled(), juce::dontSendNotification);
    metronomeOn.onClick = [this] {
        facade.setMetronomeEnabled(metronomeOn.getToggleState());
        saveMetronomeSettings();
    };
    addAndMakeVisible(metronomeOn);
    styleSlider(metronomeTempo, 20.0, 300.0, 1.0);
    styleSlider(metronomeBeats, 1.0, 12.0, 1.0);
    styleSlider(metronomeVolume, 0.0, 100.0, 1.0);
    metronomeTempo.setValue(juce::jlimit(20.0, 300.0, (double) facade.getMetronomeBpm()), juce::dontSendNotification);
    metronomeBeats.setValue(juce::jlimit(1, 12, facade.getMetronomeBeatsPerBar()), juce::dontSendNotification);
    // The engine's volume runs from 0 to 1 and the slider from 0 to 100 in whole steps: 0.256
    // becomes 25.6 and is rounded to 26.
    metronomeVolume.setValue(std::round(juce::jlimit(0.0f, 1.0f, facade.getMetronomeVolume()) * 100.0f),
                             juce::dontSendNotification);
    metronomeTempo.onValueChange = [this] { facade.setMetronomeBpm((float) metronomeTempo.getValue()); };
    metronomeBeats.onValueChange = [this] { facade.setMetronomeBeatsPerBar((int) metronomeBeats.getValue()); };
    metronomeVolume.onValueChange = [this] { facade.setMetronomeVolume((float) metronomeVolume.getValue() / 100.0f); };
    for (auto* s : { &metronomeTempo, &metronomeBeats, &metronomeVolume })
    {
        // Each slider's own handler is copied before it is replaced, and the new one calls the
        // copy first. A value therefore reaches the engine before the labels are refreshed and the
        // settings saved. Capturing apply by value matters, because the assignment below discards
        // the original handler.
        const auto apply = s->onValueChange;
        s->onValueChange = [this, apply] {
            apply();
            refreshMetronomeLabels();
            // Keys and the mouse wheel change the value without a drag: that change has ended.
            if (!metronomeDragging)
                saveMetronomeSettings();
        };
        // During a drag the engine follows every movement, but the settings wait for the end. One
        // flag serves all three sliders.
        s->onDragStart = [this] { metronomeDragging = true; };
        // The flag is cleared before the save, so later changes by key or wheel are saved at once
        // again.
        s->onDragEnd = [this] {
            metronomeDragging = false;
            saveMetronomeSettings();
        };
        addAndMakeVisible(*s);
    }
    for (auto* l : { &tempoCaption, &beatsCaption, &volumeCaption, &metronomeTempoLabel, &metronomeBeatsLabel,
                     &metronomeVolumeLabel })
    {
        styleLabel(*l);
        addAndMakeVisible(*l);
    }
    refreshMetronomeLabels();

    closeButton.onClick = [this] {
        if (onCloseRequested)
            onCloseRequested();
    };

    // Setting the size runs resized(), which places the controls. The captions are filled in next,
    // and the timer starts last, when the panel is complete.
    setSize(defaultWidth, defaultHeight);
    retranslate();
    startTimer(timerMs);
}

RecordingControlComponent::~RecordingControlComponent()
{
    // No further tick may arrive once the members begin to go.
    stopTimer();
}

// ---------------------------------------------------------------------------------------------
// Drawing and layout

void RecordingControlComponent::paint(juce::Graphics& g)
{
    // The constructor declares the panel opaque, so JUCE does not draw what lies behind it; this
    // fill must cover the whole area.
    g.fillAll(PAGE);
    // Draws one section box with its title and the line beneath it. Only the height is fixed by
    // the caller; the width follows the panel, less a margin on both sides.
    const auto section = [&](int top, int height, const juce::String& title) {
        const auto area = juce::Rectangle<float>((float) MARGIN, (float) top, (float) (getWidth() - 2 * MARGIN),
                                                 (float) height);
        g.setGradientFill(juce::ColourGradient(SECTION_FILL.brighter(0.08f), area.getX(), area.getY(),
                                               SECTION_FILL.darker(0.2f), area.getX(), area.getBottom(), false));
        g.fillRoundedRectangle(area, 8.0f);
        g.setColour(SECTION_EDGE);
        g.drawRoundedRectangle(area.reduced(0.5f), 8.0f, 1.2f);
        g.setColour(HEADING);
        g.setFont(juce::Font(15.0f, juce::Font::bold));
        g.drawText(title, area.withHeight((float) HEADING_HEIGHT).reduced(12.0f, 0.0f).translated(0.0f, 3.0f),
                   juce::Justification::centredLeft);
        g.setColour(SECTION_EDGE.withAlpha(0.6f));
        g.drawHorizontalLine(top + HEADING_HEIGHT + 2, area.getX() + 10.0f, area.getRight() - 10.0f);
    };
    // The titles are looked up at each painting, so after a change of language a repaint is enough
    // to renew them.
    section(MIDI_TOP, MIDI_HEIGHT, text("midiSection"));
    section(WAV_TOP, WAV_HEIGHT, text("wavSection"));
    section(METRONOME_TOP, METRONOME_HEIGHT, text("metronomeSection"));
}

void RecordingControlComponent::resized()
{
    // The controls are inset 14 further than the boxes. For a width of 500 this gives left = 28
    // and inner = 444, and three buttons of (444 - 20) / 3 = 141 with gaps of 10.
    const int left = MARGIN + 14;
    const int inner = getWidth() - 2 * left;
    const int buttonWidth = (inner - 2 * 10) / 3;
    // Places up to three parts side by side in equal columns, from left to right in the order
    // given.
    const auto row = [&](int y, std::initializer_list<juce::Component*> parts, int height = 30) {
        int x = left;
        for (auto* part : parts)
        {
            part->setBounds(x, y, buttonWidth, height);
            x += buttonWidth + 10;
        }
    };

    // y starts anew from each section's top, so spacing changed in one section does not shift the
    // next. Here the rows lie at 48, 90, 124 and 162, and the last one ends at 186, inside the box
    // that ends at 214.
    int y = MIDI_TOP + HEADING_HEIGHT + 12;
    row(y, { &midiRec, &midiStop, &midiPlay });
    y += 42;
    playbackTempoLabel.setBounds(left, y, 120, 24);
    playbackTempo.setBounds(left + 125, y, inner - 125, 24);
    y += 34;
    row(y, { &saveMidi, &loadMidi, &clearMidi });
    y += 38;
    midiStatus.setBounds(left, y, inner, 24);

    // The two-column rows start at 262 and 330, and the folder line ends at 408, inside the box
    // that ends at 420. A further row needs a larger WAV_HEIGHT and lower tops below it.
    y = WAV_TOP + HEADING_HEIGHT + 12;
    wavRec.setBounds(left, y, (inner - 10) / 2, 30);
    wavStop.setBounds(left + (inner - 10) / 2 + 10, y, (inner - 10) / 2, 30);
    y += 38;
    autoStart.setBounds(left, y, inner, 24);
    y += 30;
    changeFolder.setBounds(left, y, (inner - 10) / 2, 28);
    openFolder.setBounds(left + (inner - 10) / 2 + 10, y, (inner - 10) / 2, 28);
    y += 36;
    wavStatus.setBounds(left, y, inner, 22);
    y += 22;
    folderLine.setBounds(left, y, inner, 20);

    y = METRONOME_TOP + HEADING_HEIGHT + 8;
    metronomeOn.setBounds(left, y, inner, 24);
    y += 30;
    const int captionWidth = 130, valueWidth = 80;
    // Each row is a caption, a slider and a value label. The outer two have fixed widths and the
    // slider takes what remains. The last row ends at 590, ten above the lower edge of the box.
    for (auto [caption, slider, value] : { std::tuple { &tempoCaption, &metronomeTempo, &metronomeTempoLabel },
                                           std::tuple { &beatsCaption, &metronomeBeats, &metronomeBeatsLabel },
                                           std::tuple { &volumeCaption, &metronomeVolume, &metronomeVolumeLabel } })
    {
        caption->setBounds(left, y, captionWidth, 28);
        slider->setBounds(left + captionWidth, y, inner - captionWidth - valueWidth, 28);
        value->setBounds(left + inner - valueWidth + 6, y, valueWidth - 6, 28);
        y += 34;
    }

    // This button is placed from the bottom edge, unlike the rest, so it moves with the panel's
    // height.
    closeButton.setBounds(getWidth() / 2 - 60, getHeight() - 46, 120, 32);
}

// ---------------------------------------------------------------------------------------------
// Refreshing

void RecordingControlComponent::step()
{
    refreshMidiSection();
    refreshWavSection();

    bool reachedEnd = false;
    // Due events are dispatched even when the end was reached in the same step. They must go out
    // before allNotesOff() below, or a late note-on could go on sounding.
    const auto due = recorder.collectDueEvents(&reachedEnd);
    MidiRecorder::dispatch(due, onPlayedNote, onPlayedControl);
    if (reachedEnd)
    {
        // The end of a take lets go of everything, as the stop button does.
        facade.allNotesOff();
        if (onPlaybackStopped)
            onPlaybackStopped();
        // The refresh at the top ran before the end was noticed, so the section is brought up to
        // date now instead of one tick later.
        refreshMidiSection();
    }
}

// Derives the whole MIDI section from the recorder, so it can be called at any time and as often
// as needed. While recording or playing only Stop is enabled; Play and Save also need at least one
// event.
void RecordingControlComponent::refreshMidiSection()
{
    const bool isRecording = recorder.isRecording();
    const bool isPlaying = recorder.isPlaying();
    const bool busy = isRecording || isPlaying;
    const bool hasEvents = recorder.getNumEvents() > 0;
    // Recording is tested first and wins over playing, here and in the colour below.
    const juce::String state = text(isRecording ? "recordingState" : isPlaying ? "playingState" : "readyState");
    midiStatus.setText(state + "  " + text("events") + " " + juce::String(recorder.getNumEvents()) + "  "
                           + text("duration") + " " + withHundredths(recorder.getDuration()),
                       juce::dontSendNotification);
    midiStatus.setColour(juce::Label::textColourId, isRecording ? RECORDING_RED : isPlaying ? HEADING : READY_GREEN);
    midiRec.setEnabled(!busy);
    midiStop.setEnabled(busy);
    midiPlay.setEnabled(!busy && hasEvents);
    saveMidi.setEnabled(!busy && hasEvents);
    loadMidi.setEnabled(!busy);
    clearMidi.setEnabled(!busy);
    midiRec.setColour(juce::TextButton::buttonColourId, isRecording ? REC_ACTIVE : REC_IDLE);
}

void RecordingControlComponent::refreshWavSection()
{
    const bool isRecording = facade.isRecording();
    // An empty file means that there is no take to name, so the ready text is shown.
    const juce::File take = facade.getRecordingFile();
    juce::String status;
    if (isRecording)
        status = juce::String::fromUTF8(RECORD_DOT) + " " + text("wavRecording") + "  "
                 + minutesSeconds(facade.getRecordingSeconds());
    else if (take == juce::File())
        status = text("wavReady");
    else // the session's last take, by its name when it is in the folder shown
        status = text("take_saved").replace("{file}", take.getParentDirectory() == recordingsFolder
                                                          ? take.getFileName()
                                                          : take.getFullPathName());
    // The status is written only when its text differs, and the colour is set in the same branch.
    // A new state that needs another colour must therefore also change the text.
    if (wavStatus.getText() != status)
    {
        wavStatus.setText(status, juce::dontSendNotification);
        wavStatus.setColour(juce::Label::textColourId, isRecording ? RECORDING_RED : READY_GREEN);
    }
    folderLine.setText(text("folder") + " " + recordingsFolder.getFullPathName(), juce::dontSendNotification);
    wavRec.setEnabled(!isRecording);
    wavStop.setEnabled(isRecording);
    wavRec.setColour(juce::TextButton::buttonColourId, isRecording ? REC_ACTIVE : REC_IDLE);
}

// The casts drop any fraction, which loses nothing because the three sliders move in whole steps.
void RecordingControlComponent::refreshMetronomeLabels()
{
    metronomeTempoLabel.setText(juce::String((int) metronomeTempo.getValue()) + " BPM", juce::dontSendNotification);
    metronomeBeatsLabel.setText(juce::String((int) metronomeBeats.getValue()) + " " + text("perBar"), juce::dontSendNotification);
    metronomeVolumeLabel.setText(juce::String((int) metronomeVolume.getValue()) + " %", juce::dontSendNotification);
}

// Takes the values from the controls and leaves the engine alone, so handlers must have applied a
// change themselves. The volume is stored as a fraction: 35 on the slider is saved as 0.35.
void RecordingControlComponent::saveMetronomeSettings()
{
    auto s = settingsManager.loadSettings();
    s.metronomeEnabled = metronomeOn.getToggleState();
    s.metronomeBpm = (float) metronomeTempo.getValue();
    s.metronomeBeatsPerBar = (int) metronomeBeats.getValue();
    s.metronomeVolume = (float) metronomeVolume.getValue() / 100.0f;
    settingsManager.saveSettings(s);
}

// Stores the folder and tells the listener but does not create it; that happens when it is opened
// or a recording starts. The refresh comes last because the last take is shown by name or by full
// path depending on this folder.
void RecordingControlComponent::setFolder(const juce::File& folder)
{
    recordingsFolder = folder;
    auto s = settingsManager.loadSettings();
    s.recordingsFolder = folder.getFullPathName();
    settingsManager.saveSettings(s);
    if (onFolderChanged)
        onFolderChanged(folder);
    refreshWavSection();
}

// Sets every text that depends on the language. The constructor also relies on it for the first
// captions, so a new control needs its entry here.
void RecordingControlComponent::retranslate()
{
    const std::pair<juce::Button*, juce::String> buttons[] = {
        { &midiRec, text("rec") },
        { &midiStop, text("stop") },
        { &midiPlay, text("play") },
        { &saveMidi, text("saveMidi") },
        { &loadMidi, text("loadMidi") },
        { &clearMidi, text("clear") },
        { &wavRec, juce::String::fromUTF8(RECORD_DOT) + " " + text("rec") },
        { &wavStop, juce::String::fromUTF8(STOP_SQUARE) + " " + text("stop") },
        { &autoStart, text("autoStart") },
        { &changeFolder, text("changeFolder") },
        { &openFolder, text("openFolder") },
        { &metronomeOn, text("metronomeOn") },
        { &closeButton, text("close") },
    };
    for (auto& [button, caption] : buttons)
        button->setButtonText(caption);
    tempoCaption.setText(text("tempo"), juce::dontSendNotification);
    beatsCaption.setText(text("beats"), juce::dontSendNotification);
    volumeCaption.setText(text("volume"), juce::dontSendNotification);
    // Hands the recorder its own tempo back, which leaves playback as it is but rebuilds the label
    // with the translated word.
    setPlaybackTempo(recorder.getTempo());
    refreshMidiSection();
    // With the old status gone, the comparison in refreshWavSection() finds a difference and sets
    // text and colour again.
    wavStatus.setText({}, juce::dontSendNotification);
    refreshWavSection();
    refreshMetronomeLabels();
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Actions

void RecordingControlComponent::setPlaybackTempo(double value)
{
    // The recorder and the label are updated together here, but not the slider; a caller that
    // wants it moved must do so itself.
    recorder.setTempo((float) value);
    // The cast cuts off fractions, and 1.15 * 100.0 comes out just below 115 in binary. The tiny
    // addition lifts it over, so 115% is shown and not 114%.
    playbackTempoLabel.setText(text("tempo") + " " + juce::String((int) (value * 100.0 + 1e-6)) + "%", juce::dontSendNotification);
}

void RecordingControlComponent::startMidiRecording()
{
    recorder.startRecording();
    refreshMidiSection();
}

// One button ends both recording and playback, so both are stopped without asking which was
// running.
void RecordingControlComponent::stopMidi()
{
    recorder.stopRecording();
    // Only a stop that ended a playback releases the notes: the note-offs that were still to come
    // will not be sent, and held notes would go on sounding.
    if (recorder.stopPlayback())
    {
        facade.allNotesOff();
        if (onPlaybackStopped)
            onPlaybackStopped();
    }
    refreshMidiSection();
}

void RecordingControlComponent::saveTake()
{
    if (recorder.getNumEvents() == 0)
    {
        showMessage(juce::MessageBoxIconType::InfoIcon, text("noRecordingTitle"), text("noRecordingText"));
        return;
    }
    // The callback captures nothing but this weak reference; the text lookup is a constant of the
    // file and needs no capture.
    juce::WeakReference<RecordingControlComponent> safe(this);
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    chooseFile({ text("saveMidiTitle"), documents, "*.mid", true }, [safe](juce::File chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;
        // Adds or replaces the ending, so "take" and "take.txt" both become "take.mid". The test
        // ignores case, and "take.MID" keeps its name.
        if (!chosen.hasFileExtension("mid"))
            chosen = chosen.withFileExtension("mid");
        if (safe->recorder.saveToFile(chosen))
            safe->showMessage(juce::MessageBoxIconType::InfoIcon, text("successTitle"), text("saved"));
        else
            safe->showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"), text("saveFailed"));
    });
}

void RecordingControlComponent::loadTake()
{
    juce::WeakReference<RecordingControlComponent> safe(this);
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    chooseFile({ text("loadMidiTitle"), documents, "*.mid", false }, [safe](juce::File chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;
        const auto result = safe->recorder.loadFromFile(chosen);
        // A failed load returns before the tempo is reset, and the message carries the recorder's
        // own error text.
        if (!result.ok)
        {
            safe->showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                              text("loadFailed") + "\n" + result.error);
            return;
        }
        // A loaded take starts at normal speed. The slider is moved without notification, so its
        // handler does not run and setPlaybackTempo() has to set the recorder and the label.
        safe->playbackTempo.setValue(1.0, juce::dontSendNotification);
        safe->setPlaybackTempo(1.0);
        safe->refreshMidiSection();
        safe->showMessage(juce::MessageBoxIconType::InfoIcon, text("successTitle"), text("loaded"));
    });
}

void RecordingControlComponent::askToClear()
{
    juce::WeakReference<RecordingControlComponent> safe(this);
    // Nothing is cleared until the answer arrives. No, or a panel that has since gone, leaves the
    // take untouched.
    askYesNo(text("clearTitle"), text("clearQuestion"), [safe](bool yes) {
        if (safe == nullptr || !yes)
            return;
        safe->recorder.clear();
        safe->refreshMidiSection();
    });
}

void RecordingControlComponent::startWavRecording()
{
    // The button reflects the last refresh only, so a recording may already be running when the
    // click arrives; it must not be started twice.
    if (facade.isRecording())
        return;
    // A chosen folder need not exist before its first recording, so it is made before a file name
    // in it is worked out.
    recordingsFolder.createDirectory();
    if (!facade.startRecording(RecordingFiles::uniqueFile(recordingsFolder, juce::Time::getCurrentTime())))
        showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"), text("wavFailed"));
    // Runs after a failure too, so the buttons show what the engine really does.
    refreshWavSection();
}

// ---------------------------------------------------------------------------------------------
// Window

RecordingControlDialog::RecordingControlDialog(MidiRecorder& recorder, VelmoraAudioEngine& facade,
                                               SettingsManager& settings)
    : juce::DocumentWindow(Texts::get("recording_panel", "title"), PAGE, juce::DocumentWindow::closeButton, true),
      panel(recorder, facade, settings)
{
    setUsingNativeTitleBar(true);
    // The panel is a member of the window, so the window must not delete it. The second argument
    // fits the window to the size the panel set in its constructor, and the centring below uses
    // that result.
    setContentNonOwned(&panel, true);
    // The panel's button takes the same path as the one in the title bar, so both end in the same
    // way.
    panel.onCloseRequested = [this] { closeButtonPressed(); };
    centreWithSize(getWidth(), getHeight());
}

// Leaves the closing to the owner if it has set a callback. Without one the window only hides, and
// the panel with its timer stays alive.
void RecordingControlDialog::closeButtonPressed()
{
    if (onCloseRequested)
        onCloseRequested();
    else
        setVisible(false);
}
