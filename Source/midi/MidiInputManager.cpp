/*
 * Turns a changing set of MIDI devices into notes, program changes and controller moves for the
 * engine and MIDI learn. A scan reads the device list and posts it to the message thread, where
 * departed devices are closed and missing ones are opened after staggered delays. An open device
 * delivers on its own thread into handleMessageFromDevice, which informs the observers and sends
 * the message on by its kind. Separate locks guard the open inputs, the routing table and the keys
 * now held. Delayed and posted jobs hold a weak reference, so they do nothing once the manager is
 * gone.
 */
#include "MidiInputManager.h"

#include "JackMidiInput.h"
#include "MidiLearnManager.h"
#include "VelmoraAudioEngine.h"

namespace
{
constexpr int NOTES_PER_OCTAVE = 12;
// A program change carries no note, so the routing table is asked about this one instead.
constexpr int PROGRAM_ROUTING_NOTE = 60;
// A loopback port of the sequencer, not a keyboard.
const char* const THROUGH_PORT_NAME = "Midi Through";

// A JUCE input, started on opening and stopped before it goes.
struct JuceOpenedDevice : MidiInputManager::OpenedDevice
{
    explicit JuceOpenedDevice(std::unique_ptr<juce::MidiInput> opened) : input(std::move(opened)) { input->start(); }
    ~JuceOpenedDevice() override { input->stop(); }

    std::unique_ptr<juce::MidiInput> input;
};

// The JACK port: it delivers on its own thread from opening until it is destroyed.
struct JackOpenedDevice : MidiInputManager::OpenedDevice
{
    explicit JackOpenedDevice(std::unique_ptr<JackMidiInput> opened) : input(std::move(opened)) {}

    std::unique_ptr<JackMidiInput> input;
};

juce::StringArray identifiersOf(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray identifiers;
    for (const auto& device : devices)
        identifiers.add(device.identifier);
    return identifiers;
}

bool isTimingOrSensing(const juce::MidiMessage& message)
{
    return message.isMidiClock() || message.isMidiStart() || message.isMidiStop() || message.isActiveSense();
}
} // namespace

const char* const MidiInputManager::jackInputIdentifier = "jack:velmora-midi-in";
const char* const MidiInputManager::jackInputName = "Velmora JACK MIDI";

juce::Array<juce::MidiDeviceInfo> MidiInputManager::availableDevices()
{
    auto devices = juce::MidiInput::getAvailableDevices();
    if (JackMidiClient::isServerRunning())
        devices.add(juce::MidiDeviceInfo(jackInputName, jackInputIdentifier));
    return devices;
}

// Installs the default hooks, which may be replaced until the first scan runs 1500 ms later.
MidiInputManager::MidiInputManager(MidiLearnManager& learn, VelmoraAudioEngine& facade)
    : learnManager(learn), engine(facade), weakSelf(this)
{
    listDevices = [] { return availableDevices(); };
    openInput = [this](const juce::MidiDeviceInfo& info) -> std::unique_ptr<OpenedDevice> {
        if (info.identifier == jackInputIdentifier)
            return openJackInput();
        auto input = juce::MidiInput::openDevice(info.identifier, this);
        if (input == nullptr)
            return nullptr;
        return std::make_unique<JuceOpenedDevice>(std::move(input));
    };
    scheduleAfterDelay = [](int delayMs, std::function<void()> job) { juce::Timer::callAfterDelay(delayMs, std::move(job)); };

    juce::Timer::callAfterDelay(firstScanDelayMs, [self = weakSelf] {
        if (auto* manager = self.get())
            manager->detectAndOpenAllMidiDevices();
    });
}

MidiInputManager::~MidiInputManager()
{
    // Weak references are cleared first, so jobs still waiting find no manager. Closing the inputs
    // ends delivery on their threads and releases held notes through the engine and MIDI learn, so
    // both must still exist here. The observers go last, when no device can call them.
    masterReference.clear();
    stopTimer();
    {
        const juce::ScopedLock scoped(deviceLock);
        closeAllInputs();
    }
    onMidiMessage = nullptr;
    onNoteOnReceived = nullptr;
    onProgramChangeForPresets = nullptr;
    onProgramChangeForRotary = nullptr;
    onMonitorMessage = nullptr;
    onDeviceConnected = nullptr;
    onChannelDetected = nullptr;
    onChannelDetectTimeout = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Devices

void MidiInputManager::detectAndOpenAllMidiDevices()
{
    scan(false);
}

// Compares identifiers and hands a changed list to the message thread. An empty knownIdentifiers
// counts as changed, so the first scan goes through. The list is read before deviceLock is taken,
// so a slow device query does not hold up others who need the lock.
void MidiInputManager::scan(bool evenIfUnchanged)
{
    const auto devices = listDevices();
    {
        const juce::ScopedLock scoped(deviceLock);
        if (!evenIfUnchanged && !knownIdentifiers.isEmpty() && identifiersOf(devices) == knownIdentifiers)
            return;
    }
    juce::MessageManager::callAsync([self = weakSelf, devices] {
        if (auto* manager = self.get())
            manager->processDeviceChanges(devices);
    });
}

// Closes what left at once and schedules what is wanted but not open. The additions are worked out
// against the old knownIdentifiers, before it is overwritten.
void MidiInputManager::processDeviceChanges(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    const juce::ScopedLock scoped(deviceLock);
    const juce::StringArray identifiers = identifiersOf(devices);
    juce::StringArray added;
    for (const auto& identifier : identifiers)
        if (!knownIdentifiers.contains(identifier))
            added.add(identifier);
    knownIdentifiers = identifiers;

    for (size_t i = openInputs.size(); i-- > 0;)
        if (!identifiers.contains(openInputs[i].info.identifier))
            closeInput(i);

    // Three devices to open get 50, 200 and 350 ms. Devices skipped below take no slot, since the
    // delay grows only after scheduling.
    int delayMs = firstOpenDelayMs;
    for (const auto& device : devices)
    {
        if (isOpen(device.identifier) || !shouldOpenOnScan(device))
            continue;
        const bool isNew = added.contains(device.identifier);
        scheduleAfterDelay(delayMs, [self = weakSelf, device, isNew] {
            if (auto* manager = self.get())
                manager->openDevice(device, isNew);
        });
        delayMs += openSpacingMs;
    }
}

bool MidiInputManager::shouldOpenOnScan(const juce::MidiDeviceInfo& info) const
{
    if (!autoDetect.load())
        return chosenNames.contains(info.name);
    return !info.name.startsWithIgnoreCase(THROUGH_PORT_NAME);
}

// Runs after a delay, so another scan or a choice by hand may have opened the device meanwhile;
// the check is repeated to keep it from being opened twice.
void MidiInputManager::openDevice(const juce::MidiDeviceInfo& info, bool isNew)
{
    const juce::ScopedLock scoped(deviceLock);
    if (isOpen(info.identifier))
        return;
    // Skipped quietly when it fails: the next change of the device list tries again.
    auto device = openInput(info);
    if (device == nullptr)
        return;
    openInputs.push_back({ info, std::move(device) });
    if (isNew)
        onDeviceConnected(info.name);
}

std::unique_ptr<MidiInputManager::OpenedDevice> MidiInputManager::openJackInput()
{
    auto deliver = [this](const juce::MidiMessage& message) {
        // The port's thread, as a device's thread: the manager outlives the open input.
        handleMessageFromDevice(jackInputIdentifier, jackInputName, message);
    };
    // Called on the port's own thread, while dropping the device destroys the port, whose
    // destructor waits for that thread. The work therefore moves to the message thread, where the
    // weak reference is checked first.
    auto serverGone = [self = weakSelf] {
        juce::MessageManager::callAsync([self] {
            if (auto* manager = self.get())
                manager->dropDevice(jackInputIdentifier);
        });
    };
    auto input = JackMidiInput::open(VelmoraAudioEngine::jackClientName(), "midi_in", std::move(deliver), std::move(serverGone));
    if (input == nullptr)
        return nullptr;
    return std::make_unique<JackOpenedDevice>(std::move(input));
}

void MidiInputManager::dropDevice(const juce::String& identifier)
{
    const juce::ScopedLock scoped(deviceLock);
    knownIdentifiers.removeString(identifier);
    for (size_t i = openInputs.size(); i-- > 0;)
        if (openInputs[i].info.identifier == identifier)
            closeInput(i);
}

juce::String MidiInputManager::getJackPortName() const
{
    const juce::ScopedLock scoped(deviceLock);
    for (const auto& open : openInputs)
        if (auto* jack = dynamic_cast<JackOpenedDevice*>(open.device.get()))
            return jack->input->getPortName();
    return {};
}

bool MidiInputManager::isOpen(const juce::String& identifier) const
{
    for (const auto& open : openInputs)
        if (open.info.identifier == identifier)
            return true;
    return false;
}

void MidiInputManager::closeInput(size_t index)
{
    // Copied, since the erase below destroys the string it comes from. Notes are released only
    // after the device has stopped; otherwise a key pressed in between would sound on with no
    // device to release it.
    const juce::String identifier = openInputs[index].info.identifier;
    openInputs.erase(openInputs.begin() + (std::ptrdiff_t) index); // stops it first
    releaseDevice(identifier);
}

void MidiInputManager::closeAllInputs()
{
    while (!openInputs.empty())
        closeInput(openInputs.size() - 1);
}

void MidiInputManager::setAutoDetect(bool enabled)
{
    // exchange returns the previous mode, so setting the same mode again causes just an ordinary
    // scan. Switching off leaves open inputs open while the list is unchanged.
    const bool changed = autoDetect.exchange(enabled) != enabled;
    // Switching on must open what manual mode left closed, even on an unchanged list.
    scan(changed && enabled);
}

bool MidiInputManager::isAutoDetect() const
{
    return autoDetect.load();
}

void MidiInputManager::openMatching(const std::function<bool(int, const juce::MidiDeviceInfo&)>& chosen)
{
    const auto devices = listDevices();
    const juce::ScopedLock scoped(deviceLock);
    closeAllInputs();
    chosenNames.clear();
    for (int i = 0; i < devices.size(); ++i)
    {
        const auto& info = devices.getReference(i);
        if (!chosen(i, info) || isOpen(info.identifier))
            continue;
        // Remembered before the attempt, so a device that fails to open now can still be opened by
        // a later scan in manual mode.
        chosenNames.addIfNotAlreadyThere(info.name);
        if (auto device = openInput(info))
            openInputs.push_back({ info, std::move(device) });
    }
}

void MidiInputManager::openDevicesByIndex(const juce::Array<int>& indices)
{
    openMatching([&indices](int index, const juce::MidiDeviceInfo&) { return indices.contains(index); });
}

void MidiInputManager::openDevicesByName(const juce::StringArray& names)
{
    openMatching([&names](int, const juce::MidiDeviceInfo& info) { return names.contains(info.name); });
}

juce::StringArray MidiInputManager::getOpenDeviceNames() const
{
    const juce::ScopedLock scoped(deviceLock);
    juce::StringArray names;
    for (const auto& open : openInputs)
        names.add(open.info.name);
    return names;
}

juce::StringArray MidiInputManager::getOpenDeviceIdentifiers() const
{
    juce::Array<juce::MidiDeviceInfo> open;
    {
        const juce::ScopedLock scoped(deviceLock);
        for (const auto& input : openInputs)
            open.add(input.info);
    }
    return identifiersOf(open);
}

// ---------------------------------------------------------------------------------------------
// Routing

void MidiInputManager::setManualRouting(ManualMidiRouting* table)
{
    // routeToManuals holds this lock for its whole pass, so once this returns no thread is still
    // reading the previous table there.
    const juce::ScopedLock scoped(routingLock);
    routing = table;
}

// Tests each manual on its own, so one key can play several manuals or none. Without a table,
// channels map straight to manuals: channel 2 plays manual 1 at the incoming note.
juce::Array<MidiInputManager::RoutedNote> MidiInputManager::routeToManuals(int channel, const juce::String& deviceName,
                                                                           int note) const
{
    juce::Array<RoutedNote> routed;
    const juce::ScopedLock scoped(routingLock);
    if (routing == nullptr)
    {
        if (channel >= 1 && channel <= ManualMidiRouting::numManuals && note >= 0 && note <= 127)
            routed.add({ channel - 1, note });
        return routed;
    }
    for (int manual = 0; manual < ManualMidiRouting::numManuals; ++manual)
    {
        const ManualMidiRouting& r = routing[manual];
        if (channel != r.midiChannel)
            continue;
        if (r.midiDevice.isNotEmpty() && !deviceName.containsIgnoreCase(r.midiDevice))
            continue;
        // The limits apply to the transposed note, not to the key. Note 60 with octaveTranspose -1
        // is tested as 48; note 120 with +1 becomes 132 and is dropped.
        const int played = note + NOTES_PER_OCTAVE * r.octaveTranspose;
        if (played < r.noteMin || played > r.noteMax || played < 0 || played > 127)
            continue;
        routed.add({ manual, played });
    }
    return routed;
}

void MidiInputManager::setInvertControllers(bool shouldInvert)
{
    invertControllers.store(shouldInvert);
}

bool MidiInputManager::getInvertControllers() const
{
    return invertControllers.load();
}

// ---------------------------------------------------------------------------------------------
// Channel detection

void MidiInputManager::armChannelDetect()
{
    // Arming at 0 s and again at 10 s gives generations 1 and 2. The first job runs at 15 s, finds
    // 2 instead of its 1 and returns; the second runs at 25 s.
    const int generation = ++channelDetectGeneration;
    channelDetectArmed.store(true);
    scheduleAfterDelay(channelDetectTimeoutMs, [self = weakSelf, generation] {
        auto* manager = self.get();
        if (manager == nullptr || manager->channelDetectGeneration.load() != generation)
            return;
        // The exchange lets one side win: a note-on that has already taken the flag leaves nothing
        // to time out.
        if (manager->channelDetectArmed.exchange(false))
            manager->onChannelDetectTimeout();
    });
}

// ---------------------------------------------------------------------------------------------
// Messages

void MidiInputManager::handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message)
{
    if (source == nullptr)
        handleMessageFromDevice({}, {}, message);
    else
        handleMessageFromDevice(source->getIdentifier(), source->getName(), message);
}

void MidiInputManager::handleMessageFromDevice(const juce::String& identifier, const juce::String& deviceName,
                                               const juce::MidiMessage& message)
{
    if (isTimingOrSensing(message))
        return;
    onMidiMessage(message);
    onMonitorMessage(deviceName, message);

    const int channel = message.getChannel();
    if (message.isNoteOn())
    {
        // The plain load spares each note an atomic write while nothing is armed; the exchange
        // lets a single thread report when two devices send a note at once.
        if (channelDetectArmed.load() && channelDetectArmed.exchange(false))
            juce::MessageManager::callAsync([self = weakSelf, deviceName, channel] {
                if (auto* manager = self.get())
                    manager->onChannelDetected(deviceName, channel);
            });
        onNoteOnReceived(channel - 1, message.getNoteNumber(), message.getVelocity());
        pressKey(identifier, deviceName, channel, message.getNoteNumber(), message.getVelocity());
    }
    else if (message.isNoteOff()) // a note-on with velocity 0 included
        releaseKey(identifier, channel, message.getNoteNumber());
    else if (message.isController())
        handleController(message);
    else if (message.isProgramChange())
        handleProgramChange(deviceName, message);
    else
        learnManager.handleMidiMessage(message);
}

// Records the routed notes under the incoming key, then plays them with heldLock released. MIDI
// learn gets the routed note on the manual's channel, so manual 0 appears as channel 1.
void MidiInputManager::pressKey(const juce::String& identifier, const juce::String& deviceName, int channel, int note,
                                int velocity)
{
    const auto routed = routeToManuals(channel, deviceName, note);
    if (!routed.isEmpty())
    {
        const juce::ScopedLock scoped(heldLock);
        // A key sent again before its release adds to the same entry, so if the routing changed in
        // between, one release covers both sets of notes.
        auto& held = heldNotes[HeldKey { identifier, channel, note }];
        for (const auto& r : routed)
            held.addIfNotAlreadyThere(r);
    }
    for (const auto& r : routed)
    {
        engine.noteOn(r.manual, r.note, velocity);
        learnManager.handleMidiMessage(juce::MidiMessage::noteOn(r.manual + 1, r.note, (juce::uint8) velocity));
    }
}

// Uses the record made at the press, not the present table. Key 60 that sounded as 72 under one
// octave up still releases 72 after the transposition is set back to 0.
void MidiInputManager::releaseKey(const juce::String& identifier, int channel, int note)
{
    juce::Array<RoutedNote> released;
    {
        const juce::ScopedLock scoped(heldLock);
        const auto found = heldNotes.find(HeldKey { identifier, channel, note });
        if (found == heldNotes.end())
            return; // never sounded
        released = found->second;
        heldNotes.erase(found);
    }
    releaseNotes(released);
}

void MidiInputManager::releaseNotes(const juce::Array<RoutedNote>& notes)
{
    for (const auto& r : notes)
    {
        engine.noteOff(r.manual, r.note);
        learnManager.handleMidiMessage(juce::MidiMessage::noteOff(r.manual + 1, r.note));
    }
}

// A closed device can send no more note-offs, so its entries are gathered and released here. The
// identifier in the key leaves notes held on other devices alone.
void MidiInputManager::releaseDevice(const juce::String& identifier)
{
    juce::Array<RoutedNote> released;
    {
        const juce::ScopedLock scoped(heldLock);
        for (auto it = heldNotes.begin(); it != heldNotes.end();)
        {
            if (std::get<0>(it->first) == identifier)
            {
                released.addArray(it->second);
                it = heldNotes.erase(it);
            }
            else
                ++it;
        }
    }
    releaseNotes(released);
}

// Inverts once even when both the mapping and the global switch ask for it: a value of 100 is
// passed on as 27, and 0 as 127.
void MidiInputManager::handleController(const juce::MidiMessage& message)
{
    const int channel = message.getChannel();
    const int number = message.getControllerNumber();
    const auto mapping = learnManager.findControllerMapping(channel - 1, number);
    if ((mapping && mapping->Inverted) || invertControllers.load())
        learnManager.handleMidiMessage(
            juce::MidiMessage::controllerEvent(channel, number, 127 - message.getControllerValue()));
    else
        learnManager.handleMidiMessage(message);
}

// Both observers get the program whatever the table says, while the engine and MIDI learn receive
// it only when a manual matches. Since the table is asked about note 60, note ranges count too: a
// manual starting at 61, without transposition, gets no program changes.
void MidiInputManager::handleProgramChange(const juce::String& deviceName, const juce::MidiMessage& message)
{
    const int channel = message.getChannel();
    const int program = message.getProgramChangeNumber();
    onProgramChangeForPresets(channel - 1, program);
    onProgramChangeForRotary(channel - 1, program);
    const auto routed = routeToManuals(channel, deviceName, PROGRAM_ROUTING_NOTE);
    for (const auto& r : routed)
        engine.programChange(r.manual, program);
    if (!routed.isEmpty())
        learnManager.handleMidiMessage(message);
}
