// One octave of preset keys left of a manual: cancel (C), presets 1..9 (C# to A), drawbar
// pages A and B (A#, B), with lamps and a save mode. Owns the manual's preset banks; MIDI
// notes and program changes reach it through the console, on the message thread.
#pragma once

#include "OrganKeysComponent.h"
#include "PresetBanks.h"
#include "UserMessages.h"

class ProgramLibrary;

class PresetKeyboard : public juce::Component, public juce::MidiKeyboardState::Listener
{
public:
    static constexpr int cancelKey = 0, pageAKey = 10, pageBKey = 11;
    static constexpr int lowestVisibleKey = 60;
    static constexpr float keyWidth = 23.0f;

    explicit PresetKeyboard(ManualType manual, ProgramLibrary* programLibrary = nullptr);
    ~PresetKeyboard() override;

    // Console callbacks.
    std::function<PresetData(ManualType)> getCurrentState;
    std::function<void(ManualType, const PresetData&)> onApplyPreset;
    std::function<void(ManualType)> onCancel;
    // Drawbar pages: keep the manual's drawbars as page 0 / 1, and bring a page's back.
    std::function<void(ManualType, int page)> onStoreDrawbarPage;
    std::function<void(ManualType, int page)> onRecallDrawbarPage;
    std::function<void()> onSaveModeFinished;
    std::function<void()> onBankListChanged;
    ShowMessageFunction showMessage = defaultShowMessage();

    ManualType getManual() const { return manual; }
    PresetBanks& getBanks() { return banks; }
    const PresetBanks& getBanks() const { return banks; }

    // Preset store operations.
    void loadPresetBanks() { banks.loadPresetBanks(); repaint(); }
    void setBank(int bank) { banks.setBank(bank); selectedKey = -1; repaint(); }
    juce::StringArray getBankNames() const { return banks.getBankNames(); }
    // Stores the manual's current registration as "Preset k"; says so, or says why not.
    void saveCurrentToPreset(int key);

    void setSaveArmed(bool armed) { saveArmed = armed; repaint(); }
    bool isSaveArmed() const { return saveArmed; }
    int getSelectedKey() const { return selectedKey; }
    int getCurrentPage() const { return currentPage; }

    // MIDI reception (in memory only).
    bool receiveNotes = true;
    bool receiveProgramChange = false;
    int midiChannel = -1; // 0..15, -1 the manual's own (Upper 0, Lower 1)
    int noteMin = 24, noteMax = 35;
    int getMidiChannel() const;
    // min limited to 0..127; max to min..min + 11 and at most 127 (min when below it).
    void setNoteRange(int newMin, int newMax);

    // A note on channel 0..15: presses the key it maps to; true when taken.
    bool handleMidiNote(int channel, int note, int velocity);
    bool handleProgramChange(int channel, int program);
    void pressKey(int key, float velocity = 1.0f);

    juce::MidiKeyboardState& getKeyState() { return keyState; }
    juce::Component& getKeysComponent();

    void resized() override;
    void paintOverChildren(juce::Graphics& g) override;

    void handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}

private:
    class Keys;
    friend class Keys;

    ManualType manual;
    ProgramLibrary* programLibrary;
    PresetBanks banks;
    bool saveArmed = false;
    int selectedKey = -1;
    int currentPage = 0;
    // The drawbars show the current page (no preset or cancel since it was chosen).
    bool showingPage = true;
    juce::MidiKeyboardState keyState;
    std::unique_ptr<Keys> keys;
};

// The "..." menu of the console: both preset keyboards' reception settings.
namespace PresetOptionsMenu
{
juce::PopupMenu build(const PresetKeyboard& upper, const PresetKeyboard& lower);
// Applies an id; 7 / 107 (custom range) calls onCustomRange with the keyboard and its name.
void apply(int id, PresetKeyboard& upper, PresetKeyboard& lower,
           const std::function<void(PresetKeyboard&, const juce::String&)>& onCustomRange);
} // namespace PresetOptionsMenu
