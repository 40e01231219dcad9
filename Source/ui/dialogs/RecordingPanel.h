// The recording and metronome panel: the MIDI take (record, stop, play at another tempo, save,
// load, clear), the WAV recorder and the metronome in one floating window that stays open while
// playing. Its timer steps the MIDI playback.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "SettingsManager.h"
#include "keyboards/UserMessages.h"

class LanguageManager;
class MidiRecorder;
class VelmoraAudioEngine;

class RecordingControlComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int defaultWidth = 560, defaultHeight = 660;
    static constexpr int timerMs = 15;

    RecordingControlComponent(MidiRecorder& recorder, VelmoraAudioEngine& facade, SettingsManager& settings,
                              const LanguageManager& language);
    ~RecordingControlComponent() override;

    // Set by the console.
    std::function<void(int manual, int note, int velocity)> onPlayedNote;
    std::function<void(int manual, int controller, int value)> onPlayedControl;
    std::function<void()> onPlaybackStopped;
    std::function<void(bool)> onAutoStartChanged;
    std::function<void(const juce::File&)> onFolderChanged;
    std::function<void()> onCloseRequested;

    // Seams for the boxes, choosers and the file browser, each with a real default.
    struct FileRequest
    {
        juce::String title;
        juce::File start;
        juce::String pattern;
        bool saving;
    };
    ShowMessageFunction showMessage = defaultShowMessage();
    std::function<void(const juce::String& title, const juce::String& text, std::function<void(bool)>)> askYesNo;
    // Calls back with the chosen file (or folder), or File() when cancelled.
    std::function<void(const FileRequest&, std::function<void(juce::File)>)> chooseFile;
    std::function<void(const juce::File& start, std::function<void(juce::File)>)> chooseFolder;
    std::function<void(const juce::File& folder)> revealFolder;

    juce::File getRecordingsFolder() const { return recordingsFolder; }

    // One timer step, for tests that drive the clock themselves.
    void step();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The controls, for tests.
    juce::TextButton midiRec { "REC" }, midiStop { "STOP" }, midiPlay { "PLAY" };
    juce::Slider playbackTempo;
    juce::Label playbackTempoLabel;
    juce::TextButton saveMidi { "Save MIDI..." }, loadMidi { "Load MIDI..." }, clearMidi { "Clear" };
    juce::Label midiStatus;
    juce::TextButton wavRec, wavStop;
    juce::ToggleButton autoStart { "Auto-start recording when playing" };
    juce::TextButton changeFolder { "Change folder..." }, openFolder { "Open folder" };
    juce::Label wavStatus, folderLine;
    juce::ToggleButton metronomeOn { "Metronome ON" };
    juce::Slider metronomeTempo, metronomeBeats, metronomeVolume;
    juce::Label metronomeTempoLabel, metronomeBeatsLabel, metronomeVolumeLabel;
    juce::Label tempoCaption, beatsCaption, volumeCaption;
    juce::TextButton closeButton { "Close" };

private:
    void timerCallback() override { step(); }
    void refreshMidiSection();
    void refreshWavSection();
    void refreshMetronomeLabels();
    void saveMetronomeSettings();
    void setFolder(const juce::File& folder);

    void startMidiRecording();
    void stopMidi();
    void saveTake();
    void loadTake();
    void askToClear();
    void startWavRecording();
    void setPlaybackTempo(double value);

    MidiRecorder& recorder;
    VelmoraAudioEngine& facade;
    SettingsManager& settingsManager;
    const LanguageManager& language;
    juce::File recordingsFolder;
    // A slider dragged saves once, when released; other changes save at once.
    bool metronomeDragging = false;
    std::unique_ptr<juce::FileChooser> activeChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE(RecordingControlComponent)
    JUCE_DECLARE_NON_COPYABLE(RecordingControlComponent)
};

class RecordingControlDialog : public juce::DocumentWindow
{
public:
    RecordingControlDialog(MidiRecorder& recorder, VelmoraAudioEngine& facade, SettingsManager& settings,
                           const LanguageManager& language);

    // Set by the owner, which deletes the window; without it the close button only hides it.
    std::function<void()> onCloseRequested;
    RecordingControlComponent& getPanel() { return panel; }
    void closeButtonPressed() override;

private:
    RecordingControlComponent panel;
};
