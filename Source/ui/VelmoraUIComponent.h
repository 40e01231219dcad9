// The organ console: the main window's content. It holds the drawbars, tabs, knobs and the
// rotary switch drawn under the cabinet picture, owns the managers that live as long as the
// window, turns every gesture into a facade call, and applies what MIDI sends back to it.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <streambuf>

#include "LoadingOverlay.h"
#include "SettingsManager.h"
#include "midi/ManualMidiRouting.h"
#include "midi/MidiLearnComponent.h"
#include "widgets/ConsoleWidgets.h"

class ConsoleKeyboards;
class MidiInputManager;
class MidiLearnManager;

class VelmoraAudioEngine;

// Where every child sits on the 1200 x 690 console.
namespace ConsoleLayout
{
constexpr int width = 1200, height = 690;
constexpr int menuHeight = 25;
constexpr int drawbarWidth = 26; // the drawbar picture scaled to 100 pixels high, truncated
constexpr int drawbarTop = 100, drawbarHeight = 220;
constexpr int knobTop = 70, knobSize = 55;
constexpr int tabTop = 215, tabWidth = 30, tabHeight = 60, tabSpacing = 33;

// The drawbar band: a 69-pixel column before the upper drawbars, 20 between the groups,
// then the percussion tabs.
constexpr int bandColumn = 69, groupGap = 20, bandTail = 138;
constexpr int bandWidth = bandColumn + 9 * drawbarWidth + groupGap + 3 * drawbarWidth + groupGap + 9 * drawbarWidth
                          + bandTail;
constexpr int bandStart = (width - bandWidth) / 2 + 23;
constexpr int upperDrawbarX = bandStart + bandColumn;
constexpr int pedalDrawbarX = upperDrawbarX + 9 * drawbarWidth + groupGap;
constexpr int lowerDrawbarX = pedalDrawbarX + 3 * drawbarWidth + groupGap;
constexpr int percussionX = lowerDrawbarX + 9 * drawbarWidth + 66;
constexpr int vibratoX = bandStart - 57;

constexpr int knobColumns[5] = { 325, 395, 465, 535, 605 };
constexpr int tonalKnobColumns[5] = { 750, 820, 890, 960, 1030 };

// Slots of the preset strips and keyboards (added by their own components).
inline juce::Rectangle<int> saveButton() { return { 118, 305, 35, 20 }; }
inline juce::Rectangle<int> bankSelector() { return { 158, 305, 80, 20 }; }
inline juce::Rectangle<int> presetOptionsButton() { return { 243, 305, 25, 20 }; }
inline juce::Rectangle<int> upperPresetKeyboard() { return { 118, 330, 161, 120 }; }
inline juce::Rectangle<int> upperKeyboard() { return { 284, 330, 800, 120 }; }
inline juce::Rectangle<int> lowerPresetKeyboard() { return { 118, 455, 161, 120 }; }
inline juce::Rectangle<int> lowerKeyboard() { return { 284, 455, 800, 120 }; }
inline juce::Rectangle<int> pedalKeyboard() { return { 438, 610, 492, 80 }; }
inline juce::Rectangle<int> leslieSwitch() { return { 294, 585, 120, 20 }; }
inline juce::Rectangle<int> panicButton() { return { 675, 82, 60, 30 }; }
inline juce::Rectangle<int> connectionIndicator() { return { 1175, 5, 20, 20 }; }
} // namespace ConsoleLayout

class VelmoraUIComponent : public juce::Component, public juce::MenuBarModel, private juce::Timer
{
public:
    static constexpr int consoleWidth = ConsoleLayout::width;
    static constexpr int consoleHeight = ConsoleLayout::height;
    static constexpr int numUpperDrawbars = 9, numLowerDrawbars = 9, numPedalDrawbars = 3;

    explicit VelmoraUIComponent(VelmoraAudioEngine& engine);
    ~VelmoraUIComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    // Right-button presses on the controls (the console listens to them).
    void mouseDown(const juce::MouseEvent& event) override;

    // Menu bar: its menus come with the console's dialogs.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    // Start-up overlay sequence: 5.3 s of progress steps, then the overlay hides.
    void showStartupLoadingOverlay();
    // After the audio settings changed: shows the overlay and resends the console's state
    // to the new engine.
    void startResynchronisation();
    // Every drawbar's setting, upper then lower then pedal, to the facade.
    void resendDrawbarValues();
    // Everything else the console shows, to the facade: tabs, switches, knobs, then the amp
    // and the rotor, so that a re-created engine sounds as the console looks.
    void resendControlState();

    // A value 0..1 for the control an identifier names (MIDI learn, playback); values
    // outside 0..1 are held at the ends.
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

    // Right-click menu of a control: learn, clear or reset its MIDI mapping.
    void showMidiLearnContextMenu(juce::Component& component, const juce::String& identifier);
    // The MIDI-learn identifier of a control, or empty for one without.
    juce::String getControlIdentifier(const juce::Component* component) const;

    // The rotor speeds (rpm) and time constants (s) the console keeps for the engine.
    struct RotorSettings
    {
        double hornSlowRpm, hornFastRpm, drumSlowRpm, drumFastRpm;
        double hornAcceleration, hornDeceleration, drumAcceleration, drumDeceleration;
    };
    // Sends the rotor settings and keeps them for every later resend.
    void applyRotorSettings(const RotorSettings& settings);
    RotorSettings getRotorSettings() const { return rotorSettings; }

    // Where each control's change goes for the MIDI recorder (a MIDI control change, channels
    // 1..16); the recorder connects here. Message thread.
    std::function<void(const juce::MidiMessage&)> onControlChangeForRecorder;

    // Widgets, for the console's other parts and for tests.
    DrawbarComponent& getUpperDrawbar(int i) { return *upperDrawbars[(size_t) i]; }
    DrawbarComponent& getLowerDrawbar(int i) { return *lowerDrawbars[(size_t) i]; }
    DrawbarComponent& getPedalDrawbar(int i) { return *pedalDrawbars[(size_t) i]; }
    PercussionButtonComponent& getPercOnButton() { return percOnButton; }
    PercussionButtonComponent& getPercVolumeButton() { return percVolumeButton; }
    PercussionButtonComponent& getPercDecayButton() { return percDecayButton; }
    PercussionButtonComponent& getPercHarmonicButton() { return percHarmonicButton; }
    VibButtonComponent& getVibUpperButton() { return vibUpperButton; }
    VibButtonComponent& getVibLowerButton() { return vibLowerButton; }
    LeslieSwitch3Way& getLeslieSwitch() { return leslieSwitch; }
    VibratoTypeKnob& getVibratoTypeKnob() { return vibratoTypeKnob; }
    RotaryKnobComponent& getKeyclickKnob() { return keyclickKnob; }
    RotaryKnobComponent& getReverbKnob() { return reverbKnob; }
    RotaryKnobComponent& getExpressionKnob() { return expressionKnob; }
    RotaryKnobComponent& getExpressionCurveKnob() { return expressionCurveKnob; }
    RotaryKnobComponent& getEqHighKnob() { return eqHighKnob; }
    RotaryKnobComponent& getEqMidKnob() { return eqMidKnob; }
    RotaryKnobComponent& getEqLowKnob() { return eqLowKnob; }
    RotaryKnobComponent& getHarmUpperKnob() { return harmUpperKnob; }
    RotaryKnobComponent& getHarmLowerKnob() { return harmLowerKnob; }
    juce::TextButton& getPanicButton() { return panicButton; }
    ConsoleImageComponent& getConsoleImage() { return consoleImage; }
    juce::MenuBarComponent& getMenuBar() { return menuBar; }
    juce::MidiKeyboardState& getKeyState(int manual);
    float getExpressionCurveK() const { return expressionCurveK; }
    bool isRotaryProgramChangeMode() const { return rotaryProgramChangeMode; }
    // The rotary switch follows program changes 52, 53, 54 on MIDI channel 1 while this is on.
    void setRotaryProgramChangeMode(bool on) { rotaryProgramChangeMode = on; }

    LoadingOverlay& getLoadingOverlay() { return loadingOverlay; }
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

    void createWidgets();
    void installControlHandlers();
    void installMidiCallbacks();
    void openMidiInputs();
    void loadAppSettings();
    void registerControlMouseListeners();
    void initializeVelmora();
    void timerCallback() override;

    // Outbound wiring: the control's facade call, then its recorder message.
    void drawbarChanged(int manual, int index);
    void recordControlChange(int channel, int controller, int value);
    void sendExpression();
    void sendVibratoType();
    void setRotaryPosition(int position); // switch moved without its callback, then the facade
    void panic();
    void toggleRotarySpeed();
    void applyRotaryProgramChange(int channel0, int program);

    DrawbarComponent* drawbarOf(int manual, int index);
    int drawbarCountOf(int manual) const;

    // Members in the order of their roles; destruction is spelled out in the destructor.
    SettingsManager settingsManager;
    VelmoraAudioEngine& audioEngine;
    // Places of members that come with their own parts of the console: the rotary
    // parameters, the language manager, the program library, the preset keyboards, the
    // dialog windows, the help window, the remote controller and its indicator, the
    // drawbar pages and the MIDI recorder.
    juce::String recordingsFolder;
    bool autoRecordArmed = false;
    std::atomic<bool> autoRecordPending { false };
    juce::MenuBarComponent menuBar;
    // Expression-to-EQ link: treble and middle links, each with its minimum and maximum.
    bool trebleLinkOn = false, middleLinkOn = false;
    float trebleMin = 5.0f, trebleMax = 5.0f, middleMin = 5.0f, middleMax = 5.0f;
    juce::MidiKeyboardState upperState, lowerState, pedalState;
    VibButtonComponent vibUpperButton { "Vib", "Upper" };
    VibButtonComponent vibLowerButton { "Vib", "Lower" };
    int currentBankId = 1;
    bool rotaryProgramChangeMode = false;
    std::array<std::unique_ptr<DrawbarComponent>, numUpperDrawbars> upperDrawbars;
    std::array<std::unique_ptr<DrawbarComponent>, numPedalDrawbars> pedalDrawbars;
    std::array<std::unique_ptr<DrawbarComponent>, numLowerDrawbars> lowerDrawbars;
    PercussionButtonComponent percOnButton { "Perc", "On/Off" };
    PercussionButtonComponent percVolumeButton { "Vol", "N/S" };
    PercussionButtonComponent percDecayButton { "Decay", "F/S" };
    PercussionButtonComponent percHarmonicButton { "Harm", "2/3" };
    LeslieSwitch3Way leslieSwitch;
    VibratoTypeKnob vibratoTypeKnob { "Vib Type" };
    RotaryKnobComponent keyclickKnob { "Keyclick" }, reverbKnob { "Reverb" }, expressionKnob { "Expression" },
        expressionCurveKnob { "Exp Curve" };
    float expressionCurveK = 0.0f;
    RotaryKnobComponent eqHighKnob { "High" }, eqMidKnob { "Mid" }, eqLowKnob { "Low" }, harmUpperKnob { "Harm Up" },
        harmLowerKnob { "Harm Lo" };
    int expressionMin = 0, expressionMax = 127;
    juce::TextButton panicButton { "Panic!" };
    ConsoleImageComponent consoleImage;
    std::unique_ptr<MidiLearnManager> midiLearnManager;
    std::unique_ptr<MidiInputManager> midiInputManager;
    MidiLearnComponent midiLearnOverlay;
    // Shared with the MIDI input manager, which reads it on MIDI threads under its lock.
    std::array<ManualMidiRouting, ManualMidiRouting::numManuals> manualRouting;
    LoadingOverlay loadingOverlay;
    RotorSettings rotorSettings;
    // Manuals, pedalboard, preset strips and their files; made before the widgets it sits under.
    std::unique_ptr<ConsoleKeyboards> keyboards;
    std::streambuf* previousStdoutBuffer = nullptr;
    std::unique_ptr<ConditionalStreamBuf> stdoutGate;

    JUCE_DECLARE_WEAK_REFERENCEABLE(VelmoraUIComponent)
    JUCE_DECLARE_NON_COPYABLE(VelmoraUIComponent)
};
