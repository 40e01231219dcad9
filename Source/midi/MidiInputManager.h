// MIDI inputs: opens the computer's MIDI devices and distributes what they send. Notes and
// program changes play the three manuals through the engine facade as the routing table
// says; every message is offered to MIDI learn and to the console's observers.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "LockedObserver.h"
#include "ManualMidiRouting.h"

class MidiLearnManager;
class VelmoraAudioEngine;

class MidiInputManager : public juce::MidiInputCallback, private juce::Timer
{
public:
    static constexpr int firstScanDelayMs = 1500;
    // Drivers are not asked to open several ports at once.
    static constexpr int firstOpenDelayMs = 50;
    static constexpr int openSpacingMs = 150;
    static constexpr int channelDetectTimeoutMs = 15000;

    // Velmora's own JACK MIDI port, listed beside the system's inputs while a JACK server runs.
    static const char* const jackInputIdentifier;
    static const char* const jackInputName;

    // An open device: it delivers messages until it is destroyed.
    struct OpenedDevice
    {
        virtual ~OpenedDevice() = default;
    };

    struct RoutedNote
    {
        int manual; // 0 Upper, 1 Lower, 2 Pedal
        int note;   // the note the manual plays
        bool operator==(const RoutedNote& other) const { return manual == other.manual && note == other.note; }
    };

    MidiInputManager(MidiLearnManager& learnManager, VelmoraAudioEngine& engine);
    ~MidiInputManager() override;

    // The devices there are and how one is opened (null when it cannot be); the defaults
    // ask JUCE. Replaced before the first scan only.
    std::function<juce::Array<juce::MidiDeviceInfo>()> listDevices;
    std::function<std::unique_ptr<OpenedDevice>(const juce::MidiDeviceInfo&)> openInput;
    // Runs a job on the message thread after a delay; the default is a JUCE timer.
    std::function<void(int delayMs, std::function<void()> job)> scheduleAfterDelay;

    // Observers: the MIDI thread calls all but the last three, which run on the message
    // thread. channel0 is 0..15, channel 1..16.
    LockedObserver<const juce::MidiMessage&> onMidiMessage;
    LockedObserver<int, int, int> onNoteOnReceived; // channel0, note, velocity
    LockedObserver<int, int> onProgramChangeForPresets; // channel0, program
    LockedObserver<int, int> onProgramChangeForRotary;  // channel0, program
    LockedObserver<const juce::String&, const juce::MidiMessage&> onMonitorMessage;
    LockedObserver<const juce::String&> onDeviceConnected;
    LockedObserver<const juce::String&, int> onChannelDetected;
    LockedObserver<> onChannelDetectTimeout;

    // Message thread. Looks at the device list and, when it changed, closes the devices
    // that left and opens the others one after another.
    void detectAndOpenAllMidiDevices();
    // On: scans open every device but "Midi Through" ports. Off: scans open only devices
    // chosen by hand, and close those that left.
    void setAutoDetect(bool enabled);
    bool isAutoDetect() const;
    // Closes every input, then opens the devices at these places of the current list.
    void openDevicesByIndex(const juce::Array<int>& indices);
    // Closes every input, then opens every device carrying one of these names.
    void openDevicesByName(const juce::StringArray& names);
    juce::StringArray getOpenDeviceNames() const;
    juce::StringArray getOpenDeviceIdentifiers() const;
    // The JACK port's full name while it is open ("client:port"), else empty.
    juce::String getJackPortName() const;
    // The JUCE inputs, and the JACK port when a server answers.
    static juce::Array<juce::MidiDeviceInfo> availableDevices();

    // The console's table of three records (not owned). Change a record only while holding
    // getRoutingLock(); notes already sounding are released as they were pressed.
    void setManualRouting(ManualMidiRouting* table);
    const juce::CriticalSection& getRoutingLock() const { return routingLock; }
    // Manuals and played notes of a note (or, for a program change, of note 60).
    juce::Array<RoutedNote> routeToManuals(int channel, const juce::String& deviceName, int note) const;

    void setInvertControllers(bool shouldInvert);
    bool getInvertControllers() const;

    // The next note-on reports its channel through onChannelDetected; without one within
    // the timeout, onChannelDetectTimeout. Install both first.
    void armChannelDetect();

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    // Everything a device delivers passes here, on that device's thread.
    void handleMessageFromDevice(const juce::String& identifier, const juce::String& deviceName,
                                 const juce::MidiMessage& message);

private:
    struct OpenInput
    {
        juce::MidiDeviceInfo info;
        std::unique_ptr<OpenedDevice> device;
    };
    // A key of a device as it was pressed: identifier, channel 1..16, incoming note.
    using HeldKey = std::tuple<juce::String, int, int>;

    void timerCallback() override {}
    void scan(bool evenIfUnchanged);
    void processDeviceChanges(const juce::Array<juce::MidiDeviceInfo>& devices);
    void openDevice(const juce::MidiDeviceInfo& info, bool isNew);
    bool shouldOpenOnScan(const juce::MidiDeviceInfo& info) const;
    bool isOpen(const juce::String& identifier) const;
    void closeInput(size_t index);
    void closeAllInputs();
    // A device that went away by itself (the JACK server stopped): closed now, and forgotten
    // so that the next scan that finds it opens it again.
    void dropDevice(const juce::String& identifier);
    std::unique_ptr<OpenedDevice> openJackInput();
    void openMatching(const std::function<bool(int index, const juce::MidiDeviceInfo&)>& chosen);

    void pressKey(const juce::String& identifier, const juce::String& deviceName, int channel, int note, int velocity);
    void releaseKey(const juce::String& identifier, int channel, int note);
    void releaseNotes(const juce::Array<RoutedNote>& notes);
    void releaseDevice(const juce::String& identifier);
    void handleController(const juce::MidiMessage& message);
    void handleProgramChange(const juce::String& deviceName, const juce::MidiMessage& message);

    MidiLearnManager& learnManager;
    VelmoraAudioEngine& engine;

    // Written on the message thread under routingLock; read by MIDI threads under it.
    ManualMidiRouting* routing = nullptr;
    juce::CriticalSection routingLock;

    // Message thread, under deviceLock.
    std::vector<OpenInput> openInputs;
    juce::StringArray knownIdentifiers;
    juce::StringArray chosenNames; // devices opened by hand, reopened by scans
    mutable juce::CriticalSection deviceLock;

    std::atomic<bool> autoDetect { true };
    std::atomic<bool> invertControllers { false };
    std::atomic<bool> channelDetectArmed { false };
    // Each arming counts: a timeout belonging to an earlier arming does nothing.
    std::atomic<int> channelDetectGeneration { 0 };

    // What each held key became, so that its release reaches exactly those notes whatever
    // happened to the routing since. MIDI threads and the message thread, under heldLock.
    std::map<HeldKey, juce::Array<RoutedNote>> heldNotes;
    juce::CriticalSection heldLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiInputManager)
    // Made at construction so that MIDI threads only copy it.
    juce::WeakReference<MidiInputManager> weakSelf;

    JUCE_DECLARE_NON_COPYABLE(MidiInputManager)
};
