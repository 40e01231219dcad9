// The console's keyboards and everything that hangs off them: the two manuals and the
// pedalboard with their note handlers and routing menus, the preset strips with the save
// button, bank selector and "..." options, recall and save of presets, drawbar pages, bank
// export, import and creation, configuration snapshots and the manual routing file. Works on
// the console's state and key states. Message thread; the console owns it and lays it out.
#pragma once

#include "i18n/Texts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

#include "ConfigurationSnapshot.h"
#include "CustomMidiKeyboard.h"
#include "KeyStates.h"
#include "PedalBarKeyboard.h"
#include "PresetKeyboard.h"
#include "ProgramLibrary.h"
#include "UIKeyboardNoteHandler.h"
#include "UserMessages.h"
#include "console/ConsoleState.h"

class ControlInbox;
class VelmoraAudioEngine;
class MidiInputManager;

class ConsoleKeyboards
{
public:
    static constexpr int newBankId = 100, exportBankId = 101, importBankId = 102;

    ConsoleKeyboards(ConsoleState& state, KeyStates& keys, VelmoraAudioEngine& facade);
    ~ConsoleKeyboards();

    // Seams for dialogs, each with a real default.
    struct FileRequest
    {
        juce::String title;
        juce::File start;
        juce::String pattern;
        bool saving;
    };
    ShowMessageFunction showMessage = defaultShowMessage();
    // Calls back with the chosen file, or File() when cancelled.
    std::function<void(const FileRequest&, std::function<void(juce::File)>)> chooseFile;
    // Calls back with true to replace the existing file.
    std::function<void(const juce::File&, std::function<void(bool)>)> askToReplace;
    // Calls back with true to let an import replace the presets a bank holds.
    std::function<void(const juce::String& bankName, int presetsHeld, std::function<void(bool)>)> askToReplacePresets;
    // Calls back with the entered name, or nothing when cancelled.
    std::function<void(std::function<void(juce::String)>)> askBankName;

    // Children of the console, in its painting order.
    void addManualsTo(juce::Component& parent);
    void addPresetStripTo(juce::Component& parent);
    void addPresetKeyboardsTo(juce::Component& parent);
    void layOut();

    // MIDI: notes and program changes for the preset keys go to the inbox, which hands them
    // back on the message thread; and channel detection.
    void connectMidi(MidiInputManager& inputs, std::array<ManualMidiRouting, ManualMidiRouting::numManuals>& routing,
                     const std::shared_ptr<ControlInbox>& inbox);
    void disconnectMidi();
    void detectChannel(int manual);
    // Both preset keyboards, upper first (channel 0..15).
    void handlePresetNote(int channel0, int note, int velocity);
    void handlePresetProgram(int channel0, int program);

    // Presets.
    void setSaveMode(bool armed);
    void selectBank(int id); // the bank selector's ids
    int getCurrentBankId() const { return currentBankId; }
    void exportCurrentBank();
    void importBankToCurrentSlot();
    void showNewBankDialog();
    void showPresetOptionsMenu();
    void showCustomNoteRangeDialog(PresetKeyboard* keyboard, const juce::String& manualName);
    void rebuildBankSelector();
    // The preset strip's button and bank list in the current language.
    void retranslate();

    PresetData captureState(ManualType manual) const;
    void applyPreset(ManualType manual, const PresetData& preset);
    void cancelPreset(ManualType manual);
    // Drawbar pages A and B (0, 1) of the upper and lower manuals.
    void storeDrawbarPage(ManualType manual, int page);
    void recallDrawbarPage(ManualType manual, int page);

    // Snapshots.
    bool saveConfiguration(const juce::File& file) const;
    bool loadConfiguration(const juce::File& file);
    ConfigurationSnapshot captureSnapshot() const;
    void applySnapshot(const ConfigurationSnapshot& snapshot);
    void showSaveConfigDialog();
    void showLoadConfigDialog();

    // Export and import with the file already chosen (what the dialogs call).
    void exportBankTo(const juce::File& chosen);
    void importBankFrom(const juce::File& file);

    CustomMidiKeyboard& getUpperKeyboard() { return upperKeyboard; }
    CustomMidiKeyboard& getLowerKeyboard() { return lowerKeyboard; }
    PedalBarKeyboard& getPedalKeyboard() { return pedalKeyboard; }
    PresetKeyboard& getUpperPresetKeyboard() { return upperPresetKeyboard; }
    PresetKeyboard& getLowerPresetKeyboard() { return lowerPresetKeyboard; }
    juce::TextButton& getSaveButton() { return saveButton; }
    juce::ComboBox& getBankSelector() { return bankSelector; }
    juce::TextButton& getPresetOptionsButton() { return presetOptionsButton; }
    ProgramLibrary& getProgramLibrary() { return programLibrary; }

private:
    void writeWhenAllowed(const juce::File& file, std::function<void(const juce::File&)> write);
    void importBank(const PresetJson::BankExport& bank, int target);
    void commitRouting(int manual, const ManualMidiRouting& routing);
    KeyboardRoutingMenu::Access routingAccess();
    void saveModeFinished(PresetKeyboard& finished);

    ConsoleState& state;
    KeyStates& keyStates;
    ProgramLibrary programLibrary;
    CustomMidiKeyboard upperKeyboard, lowerKeyboard;
    PedalBarKeyboard pedalKeyboard;
    UIKeyboardNoteHandler upperNoteHandler, lowerNoteHandler, pedalNoteHandler;
    juce::TextButton saveButton;
    juce::ComboBox bankSelector { "Bank Selector" };
    juce::TextButton presetOptionsButton { "..." };
    PresetKeyboard upperPresetKeyboard, lowerPresetKeyboard;
    int currentBankId = 1;
    // Pages A and B of the upper and lower drawbars: every drawbar pushed in until stored.
    std::array<std::array<std::array<int, PresetData::numDrawbars>, 2>, 2> drawbarPages;

    MidiInputManager* midiInputs = nullptr;
    std::array<ManualMidiRouting, ManualMidiRouting::numManuals>* manualRouting = nullptr;
    std::unique_ptr<juce::FileChooser> activeChooser;
    Texts::Follower languageFollower { [this] { retranslate(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE(ConsoleKeyboards)
};
