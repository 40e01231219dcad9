// The organ console: the main window's content. It shows the console's state in the drawbars,
// tabs, knobs and rotary switch drawn under the cabinet picture, turns gestures into changes of
// that state, owns the managers that live as long as the window, and takes what other threads
// send through its inbox.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <streambuf>

#include "ConsoleLayout.h"
#include "ConsoleLookAndFeel.h"
#include "ConsoleMenus.h"
#include "LoadingOverlay.h"
#include "ManualMidiRouting.h"
#include "SettingsManager.h"
#include "console/ConsoleState.h"
#include "console/ControlInbox.h"
#include "dialogs/AudioMidiSettings.h"
#include "dialogs/ControlsPage.h"
#include "dialogs/HelpWindow.h"
#include "dialogs/MidiEditDialog.h"
#include "dialogs/WindowSlot.h"
#include "i18n/LanguageManager.h"
#include "keyboards/KeyStates.h"
#include "keyboards/UserMessages.h"
#include "midi/MidiLearnComponent.h"
#include "widgets/ConsoleWidgets.h"

class AudioStatus;
class ConsoleDialogs;
class ConsoleKeyboards;
class ConsoleRemote;
class ConsoleStateSaver;
class EngineBinding;
class MidiInputManager;
class MidiLearnManager;
class MidiRecorder;
class RecordingControlDialog;
class VelmoraAudioEngine;

class VelmoraUIComponent : public juce::Component, private ConsoleState::Listener
{
public:
    static constexpr int consoleWidth = ConsoleLayout::width;
    static constexpr int consoleHeight = ConsoleLayout::height;

    explicit VelmoraUIComponent(VelmoraAudioEngine& engine);
    ~VelmoraUIComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    // Right-button presses on the controls (the console listens to them).
    void mouseDown(const juce::MouseEvent& event) override;

    // The menu bar's menus and what their items do.
    ConsoleMenus& getMenus() { return menus; }

    // Seams for what the console says and opens, each with a real default.
    ShowMessageFunction showMessage = defaultShowMessage();
    // Opens a file with the system's default application; false when that cannot be done.
    std::function<bool(const juce::File&)> openWithSystem;
    // The user manual the Help menu opens.
    juce::File userManual;
    // The mapping editor's box; tests answer it.
    MidiEditPrompt midiEditPrompt = defaultMidiEditPrompt();

    // The windows the menus open (null while closed), for tests.
    ControlsWindow* getControlsWindow() const { return dynamic_cast<ControlsWindow*>(controlsWindow.get()); }
    HelpWindow* getHelpWindow() const { return dynamic_cast<HelpWindow*>(helpWindow.get()); }
    AudioMidiSettingsDialog* getAudioMidiWindow() const
    {
        return dynamic_cast<AudioMidiSettingsDialog*>(audioMidiWindow.get());
    }

    // The user's language; a change retranslates the console's captions in place.
    LanguageManager& getLanguageManager() { return *languageManager; }
    bool setLanguage(const juce::String& code);
    // Every caption from the control table, through the language.
    void retranslate();

    // What every control shows and the engine plays; message thread.
    ConsoleState& getState() { return state; }
    // Where other threads post control values, keys and program changes for the console.
    const std::shared_ptr<ControlInbox>& getInbox() const { return inbox; }

    // Start-up overlay sequence: 5.3 s of progress steps, then the overlay hides.
    void showStartupLoadingOverlay();
    // After the audio settings changed: the whole state to the engine at once, with the
    // synchronising overlay. A sequence started while another runs replaces it.
    void startResynchronisation();
    // Every control and setting to the engine (the drawbars are part of it).
    void resendDrawbarValues();
    void resendControlState();

    // A value 0..1 for the control an identifier names (MIDI learn); values outside 0..1 are
    // held at the ends, unknown identifiers ignored.
    void updateUIFromMidi(const juce::String& identifier, float value);
    // Plays or releases a key of a manual's key state (0 upper, 1 lower, 2 pedal). A note
    // already sounding through the MIDI inputs only lights its key.
    void updateKeyboardFromMidi(int manual, int note, int velocity, bool alreadyPlayed = false);

    // Presets and configuration snapshots (the keyboards do the work).
    void exportCurrentBank();
    void importBankToCurrentSlot();
    void showNewBankDialog();
    void showPresetOptionsMenu();
    void showSaveConfigDialog();
    void showLoadConfigDialog();
    bool saveConfiguration(const juce::File& file);
    bool loadConfiguration(const juce::File& file);
    ConsoleKeyboards& getKeyboards() { return *keyboards; }
    // The phone remote: its server, lamp and pairing dialog.
    ConsoleRemote& getRemote() { return *remote; }
    // The settings dialogs (rotary, amp, tuning, expression) and the rotary parameters.
    ConsoleDialogs& getDialogs() { return *dialogs; }

    // Right-click menu of a control: learn, clear or reset its MIDI mapping.
    void showMidiLearnContextMenu(juce::Component& component, const juce::String& identifier);
    // That menu's items for a control (ids as the menu's results).
    juce::PopupMenu midiLearnMenu(const juce::String& identifier);
    // The MIDI-learn identifier of a control, or empty for one without.
    juce::String getControlIdentifier(const juce::Component* component) const;

    using RotorSettings = ConsoleState::RotorSettings;
    void applyRotorSettings(const RotorSettings& settings) { state.setRotor(settings, Origin::dialog); }
    RotorSettings getRotorSettings() const { return state.getRotor(); }

    // The MIDI take every played note and control change goes to, and the recording panel.
    MidiRecorder& getMidiRecorder() { return *midiRecorder; }
    RecordingControlDialog* getRecordingWindow() const;
    void showRecordingPanel();
    // A control change of a take played back (manual 0..15, 7-bit controller and value).
    void playBackControl(int manual, int controller, int value);
    // Starts a WAV recording with the first note while this is on.
    void setAutoRecordArmed(bool armed) { autoRecordArmed = armed; }
    bool isAutoRecordArmed() const { return autoRecordArmed.load(); }
    juce::File getRecordingsFolder() const { return recordingsFolder; }

    // Where each control's change goes for the MIDI recorder (a MIDI control change, channels
    // 1..16): every origin but playback and restore, while the engine runs. Message thread.
    std::function<void(const juce::MidiMessage&)> onControlChangeForRecorder;

    // The widget of a control, and typed views of it, for tests.
    juce::Component& getWidget(ControlId id) { return *widgets[(size_t) id]; }
    DrawbarComponent& getUpperDrawbar(int i) { return drawbar(0, i); }
    DrawbarComponent& getLowerDrawbar(int i) { return drawbar(1, i); }
    DrawbarComponent& getPedalDrawbar(int i) { return drawbar(2, i); }
    PercussionButtonComponent& getPercOnButton() { return widget<PercussionButtonComponent>(ControlId::percOnOff); }
    PercussionButtonComponent& getPercVolumeButton() { return widget<PercussionButtonComponent>(ControlId::percVol); }
    PercussionButtonComponent& getPercDecayButton() { return widget<PercussionButtonComponent>(ControlId::percDecay); }
    PercussionButtonComponent& getPercHarmonicButton() { return widget<PercussionButtonComponent>(ControlId::percHarm); }
    VibButtonComponent& getVibUpperButton() { return widget<VibButtonComponent>(ControlId::vibUpper); }
    VibButtonComponent& getVibLowerButton() { return widget<VibButtonComponent>(ControlId::vibLower); }
    LeslieSwitch3Way& getLeslieSwitch() { return widget<LeslieSwitch3Way>(ControlId::leslie); }
    VibratoTypeKnob& getVibratoTypeKnob() { return widget<VibratoTypeKnob>(ControlId::vibratoType); }
    RotaryKnobComponent& getKeyclickKnob() { return widget<RotaryKnobComponent>(ControlId::keyclick); }
    RotaryKnobComponent& getReverbKnob() { return widget<RotaryKnobComponent>(ControlId::reverb); }
    RotaryKnobComponent& getExpressionKnob() { return widget<RotaryKnobComponent>(ControlId::expression); }
    RotaryKnobComponent& getExpressionCurveKnob() { return widget<RotaryKnobComponent>(ControlId::expressionCurve); }
    RotaryKnobComponent& getEqHighKnob() { return widget<RotaryKnobComponent>(ControlId::eqHigh); }
    RotaryKnobComponent& getEqMidKnob() { return widget<RotaryKnobComponent>(ControlId::eqMid); }
    RotaryKnobComponent& getEqLowKnob() { return widget<RotaryKnobComponent>(ControlId::eqLow); }
    RotaryKnobComponent& getHarmUpperKnob() { return widget<RotaryKnobComponent>(ControlId::harmUpper); }
    RotaryKnobComponent& getHarmLowerKnob() { return widget<RotaryKnobComponent>(ControlId::harmLower); }
    juce::TextButton& getPanicButton() { return panicButton; }
    ConsoleImageComponent& getConsoleImage() { return consoleImage; }
    juce::MenuBarComponent& getMenuBar() { return menuBar; }
    juce::MidiKeyboardState& getKeyState(int manual) { return keyStates.of(manual); }
    float getExpressionCurveK() const { return state.expressionCurveConstant(); }
    bool isRotaryProgramChangeMode() const { return state.isRotaryProgramChangeMode(); }
    // The rotary switch follows program changes 52, 53, 54 on MIDI channel 1 while this is on.
    void setRotaryProgramChangeMode(bool on) { state.setRotaryProgramChangeMode(on, Origin::mouse); }

    LoadingOverlay& getLoadingOverlay() { return loadingOverlay; }
    AudioStatus& getAudioStatus() { return *audioStatus; }
    MidiLearnComponent& getMidiLearnOverlay() { return midiLearnOverlay; }
    MidiLearnManager& getMidiLearnManager() { return *midiLearnManager; }
    MidiInputManager& getMidiInputManager() { return *midiInputManager; }

private:
    struct OverlayStep
    {
        int delayMs;
        const char* status; // null hides the overlay
        float progress;
    };
    void scheduleOverlaySteps(const OverlayStep* steps, size_t count);

    // Standard output passes through here; it lets text out only while the process-wide
    // console-output flag is set.
    class ConditionalStreamBuf : public std::streambuf
    {
    public:
        explicit ConditionalStreamBuf(std::streambuf* destination) : target(destination) {}

    protected:
        int overflow(int c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        std::streambuf* target;
    };

    template <typename Widget>
    Widget& widget(ControlId id)
    {
        return static_cast<Widget&>(*widgets[(size_t) id]);
    }
    DrawbarComponent& drawbar(int manual, int index);

    void createWidgets();
    void showValue(ControlId id);
    void installMidiCallbacks();
    void openMidiInputs(const AppSettings& settings);
    void loadAppSettings(const AppSettings& settings);
    void consoleStateChanged(const ConsoleState::Change& change) override;
    void takeDelivery(const std::vector<ControlInbox::Item>& items);

    void installMenuActions();
    void showAbout();
    void leaveSafeMode();
    void showControlsPage();
    void showHelp();
    void showAudioMidiSettings();
    // The pairing dialog (and with it the remote server), unless safe mode keeps the network off.
    void showPairing();
    void startLearning(const juce::String& identifier, const juce::String& displayName);
    void editMapping(const juce::String& identifier, const juce::String& displayName);
    // The controls page shows mappings changed elsewhere.
    void refreshControlsPage();
    void openUserManual();
    void panic();
    void toggleRotarySpeed();
    void applyRotaryProgramChange(int channel0, int program);
    // Recording: the feeds of the MIDI take and the automatic WAV start.
    void connectRecorders(const AppSettings& settings);
    void disconnectRecorders();
    void startAutomaticRecording();
    void releaseAllKeys();

    // Members in the order of their roles; destruction is spelled out in the destructor.
    // First, so it outlives every child drawn with it.
    ConsoleLookAndFeel look;
    SettingsManager settingsManager;
    VelmoraAudioEngine& audioEngine;
    ConsoleState state;
    std::unique_ptr<LanguageManager> languageManager;
    std::shared_ptr<ControlInbox> inbox;
    ConsoleMenus menus;
    juce::MenuBarComponent menuBar;
    WindowSlot controlsWindow, helpWindow;
    // The Audio/MIDI settings dialog; it holds the MIDI monitor, which observes the MIDI inputs.
    WindowSlot audioMidiWindow;
    KeyStates keyStates;
    // One widget per control, made from the table.
    std::array<std::unique_ptr<juce::Component>, Controls::count> widgets;
    juce::TextButton panicButton { "Panic!" };
    ConsoleImageComponent consoleImage;
    std::unique_ptr<MidiLearnManager> midiLearnManager;
    std::unique_ptr<MidiInputManager> midiInputManager;
    MidiLearnComponent midiLearnOverlay;
    // Shared with the MIDI input manager, which reads it on MIDI threads under its lock.
    std::array<ManualMidiRouting, ManualMidiRouting::numManuals> manualRouting;
    LoadingOverlay loadingOverlay;
    // Counts overlay sequences: the steps of a replaced one find they are no longer current.
    int overlaySequence = 0;
    // Manuals, pedalboard, preset strips and their files; made before the widgets it sits under.
    std::unique_ptr<ConsoleKeyboards> keyboards;
    std::unique_ptr<EngineBinding> engineBinding;
    std::unique_ptr<ConsoleStateSaver> stateSaver;
    std::unique_ptr<ConsoleRemote> remote;
    // The take and the recording state; the recording window works on them.
    std::unique_ptr<MidiRecorder> midiRecorder;
    WindowSlot recordingWindow;
    std::atomic<bool> autoRecordArmed { false };
    // From the posting of an automatic start until it has run: a chord starts one recording.
    std::atomic<bool> autoRecordPending { false };
    juce::File recordingsFolder;
    std::unique_ptr<ConsoleDialogs> dialogs;
    std::unique_ptr<AudioStatus> audioStatus;
    std::streambuf* previousStdoutBuffer = nullptr;
    std::unique_ptr<ConditionalStreamBuf> stdoutGate;

    JUCE_DECLARE_WEAK_REFERENCEABLE(VelmoraUIComponent)
    JUCE_DECLARE_NON_COPYABLE(VelmoraUIComponent)
};
