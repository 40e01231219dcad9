// The Audio/MIDI settings dialog: output device type, device, rate, buffer size and latency,
// the MIDI inputs to open, and the MIDI monitor. Apply reopens the MIDI inputs and, when the
// audio part changed, restarts the engine on the new device; the settings are saved only once
// the engine plays on them.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>

#include "SettingsManager.h"
#include "WindowSlot.h"
#include "i18n/Texts.h"
#include "keyboards/UserMessages.h"

class MidiInputManager;
class VelmoraAudioEngine;

// The audio part of the dialog's choice.
struct AudioChoice
{
    int sampleRate = 48000;
    int bufferSize = 512;
    juce::String deviceName, deviceType;
    bool exclusive = false;
    int latencyMs = 10;

    bool operator==(const AudioChoice& other) const
    {
        return sampleRate == other.sampleRate && bufferSize == other.bufferSize && deviceName == other.deviceName
            && deviceType == other.deviceType && exclusive == other.exclusive && latencyMs == other.latencyMs;
    }
    bool operator!=(const AudioChoice& other) const { return !(*this == other); }
};

// The rows of the MIDI input check list.
class MidiInputListBoxModel : public juce::ListBoxModel
{
public:
    static constexpr int rowHeight = 24;

    juce::Array<juce::MidiDeviceInfo> devices;
    std::set<int> checked;
    std::function<void()> onChanged;

    int getNumRows() override { return devices.size(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
};

class AudioMidiSettingsComponent : public juce::Component
{
public:
    static constexpr int defaultWidth = 500, defaultHeight = 700;

    AudioMidiSettingsComponent(VelmoraAudioEngine& engine, MidiInputManager& inputs);
    ~AudioMidiSettingsComponent() override;

    // Set by the console: the engine restarted on new settings; the dialog is done.
    std::function<void()> onAudioRestarted, onCloseRequested;
    // The dialog's boxes; tests answer them.
    ShowMessageFunction showMessage = defaultShowMessage();
    // Restarts the engine on a choice; true when it runs. The default asks the facade.
    std::function<bool(const AudioChoice&)> restartEngine;

    // The audio part as the controls show it now.
    AudioChoice readAudioChoice() const;
    // Reads the controls and applies them (the Apply button).
    void apply();
    // Re-reads the MIDI inputs and rescans them (the refresh button).
    void refreshMidiDevices();
    void openMonitor();

    juce::ComboBox& getSampleRateBox() { return sampleRateBox; }
    juce::ComboBox& getBufferSizeBox() { return bufferSizeBox; }
    juce::ComboBox& getDeviceBox() { return deviceBox; }
    juce::ComboBox& getTypeBox() { return typeBox; }
    juce::ToggleButton& getExclusiveToggle() { return exclusiveToggle; }
    juce::Slider& getLatencySlider() { return latencySlider; }
    juce::Label& getInfoLabel() { return infoLabel; }
    juce::ListBox& getMidiList() { return midiList; }
    MidiInputListBoxModel& getMidiListModel() { return midiModel; }
    juce::TextButton& getRefreshButton() { return refreshButton; }
    juce::TextButton& getMonitorButton() { return monitorButton; }
    juce::TextButton& getApplyButton() { return applyButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    // The monitor's window while it is open, else null.
    juce::Component* getMonitorWindow() const { return monitorWindow.get(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void typeChanged();
    void selectType(const juce::String& type);
    void loadChoice(const AudioChoice& choice);
    void loadMidiChoice(const AppSettings& settings);
    void updateLatencyLabel();
    // Every label, button and list item in the current language.
    void retranslate();

    VelmoraAudioEngine& engine;
    MidiInputManager& inputManager;
    SettingsManager settingsManager;
    // What the controls showed when the dialog opened: Apply restarts only when it differs.
    AudioChoice opened;

    juce::Label title, audioSection;
    juce::Label sampleRateLabel, bufferSizeLabel, deviceLabel, typeLabel, latencyLabel, latencyValue { {}, "10 ms" },
        infoLabel, midiSection;
    juce::ComboBox sampleRateBox, bufferSizeBox, deviceBox, typeBox;
    juce::ToggleButton exclusiveToggle;
    juce::Slider latencySlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    MidiInputListBoxModel midiModel;
    juce::ListBox midiList { "MIDI inputs", &midiModel };
    juce::TextButton refreshButton, monitorButton, applyButton, cancelButton;
    WindowSlot monitorWindow;
    Texts::Follower languageFollower { [this] { retranslate(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioMidiSettingsComponent)
};

// The dialog's window: close button only, which asks the owner to delete it.
class AudioMidiSettingsDialog : public juce::DocumentWindow
{
public:
    AudioMidiSettingsDialog(VelmoraAudioEngine& engine, MidiInputManager& inputs);

    AudioMidiSettingsComponent& getSettings() { return *settings; }
    std::function<void()> onCloseRequested;
    void closeButtonPressed() override;

private:
    AudioMidiSettingsComponent* settings; // owned as the window's content
};
