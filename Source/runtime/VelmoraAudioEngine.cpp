// Engine facade: control mirrors, routes into the engine and the audio device lookup.
#include "VelmoraAudioEngine.h"

#include "EngineRoutes.h"
#include "persistence/TextDecoding.h"
#include "recording/RecordingThread.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Size of the array listOutputDevices fills. A device beyond the first 64 is neither listed nor
// found by name.
constexpr int MAX_LISTED_DEVICES = 64;
// Also sets the retry pace for a lost device: RETRY_TICKS x this period, 5 x 200 ms = 1000 ms, so
// changing one changes how often the device is tried.
constexpr int DIAGNOSTICS_PRINT_MS = 200;
// A lost device is tried again every this many diagnostic ticks (a second).
constexpr int RETRY_TICKS = 5;
// The sizes startFitting falls back on. Ascending order matters there: its stable sort keeps the
// smaller of two equally near sizes first.
constexpr int BUFFER_SIZES[] = { 64, 128, 256, 512, 1024, 2048, 4096 };

// Decides whether startFitting may adopt a device's own rate. A device reporting 96000, or 0,
// leaves the requested rate in place.
bool isEngineRate(uint32_t rate)
{
    return rate == 44100 || rate == 48000;
}

// JACK plays through a client of our own: when asked for by name, or as the default output
// while a server runs.
bool wantsJack(const juce::String& deviceName, const juce::String& deviceType)
{
    // The type wins over the name: with a JACK type the client is used whatever device name came
    // along.
    if (deviceType.containsIgnoreCase("JACK"))
        return true;
    // With an empty name the type is not looked at again, so a running server takes the default
    // output even if another type was given.
    return deviceName.isEmpty() && velmora_audio_jack_rate() > 0;
}
constexpr int DRAWBARS_PER_MANUAL[VelmoraAudioEngine::numManuals] = { 9, 9, 3 };
// Running sums of DRAWBARS_PER_MANUAL: 0, 0 + 9, 9 + 9. The last pedal drawbar lands at 18 + 2 =
// 20, the end of the 21 levels; both tables must change together with numDrawbarLevels.
constexpr int DRAWBAR_OFFSET[VelmoraAudioEngine::numManuals] = { 0, 9, 18 };

bool hostApiMatches(const juce::String& hostApi, const juce::String& type)
{
    // An empty type accepts any host API. Otherwise either text may contain the other, so "WASAPI"
    // matches "Windows WASAPI" and the reverse.
    return type.isEmpty() || hostApi.equalsIgnoreCase(type) || hostApi.containsIgnoreCase(type)
        || type.containsIgnoreCase(hostApi);
}
} // namespace

// No engine is made here. Until initialize succeeds, the setters only fill the mirrors and the
// handle stays null.
VelmoraAudioEngine::VelmoraAudioEngine() : rotor(RotorSettings::defaults())
{
    std::fill(std::begin(drawbarLevels), std::end(drawbarLevels), 0.5f);
}

VelmoraAudioEngine::~VelmoraAudioEngine()
{
    // First, so that no tick can find a lost device and call listeners while the object is being
    // taken down.
    stopTimer();
    // The file is completed while the engine it drains still exists.
    stopRecording();
    // After stopRecording, when the recording thread is gone and can no longer queue an update;
    // one queued earlier must not run on a destroyed object.
    cancelPendingUpdate();
    destroyEngine();
}

juce::String VelmoraAudioEngine::jackClientName()
{
    // Read afresh at each call. An unset or empty variable gives "Velmora", from which
    // jackAudioClientName makes "Velmora Audio".
    const juce::String chosen = juce::SystemStats::getEnvironmentVariable("VELMORA_JACK_CLIENT_NAME", {});
    return chosen.isNotEmpty() ? chosen : juce::String("Velmora");
}

void VelmoraAudioEngine::timerCallback()
{
    // The audio thread only notes its diagnostic lines; they reach the console from here.
    if (engine != nullptr)
        velmora_engine_print_diagnostics(engine);
    watchDevice();
}

// Two states, told apart by waitingForDevice. While the device is there, each tick only asks
// whether it was lost; after a loss, every fifth tick tries to start the same engine again.
// Nothing is re-created, so the engine generation stays as it is.
void VelmoraAudioEngine::watchDevice()
{
    if (engine == nullptr)
        return;
    if (!waitingForDevice)
    {
        if (!velmora_engine_device_lost(engine))
            return;
        // Stop only leaves the gone device; the engine keeps its sound for the next one.
        const auto running = getRunningOutput();
        // Taken from the output queried before the engine is stopped. The name asked for is the
        // fallback, and it is empty for the default output.
        lastDevice = jackOutput ? juce::String("JACK") : running ? running->device : outputDeviceName;
        // The engine call, not the facade's stop(): that one would end the timer and clear
        // waitingForDevice, and no retry would follow.
        velmora_engine_stop(engine);
        // Set before the callback, so isWaitingForDevice already answers true inside onDeviceLost.
        waitingForDevice = true;
        retryTicks = 0;
        if (onDeviceLost)
            onDeviceLost();
        return;
    }
    // Counted from 0 after the loss: ticks one to four return here, the fifth goes on to try.
    if (++retryTicks < RETRY_TICKS)
        return;
    retryTicks = 0;
    // A failed retry stays quiet: noteFailure is not called, so onStartFailed does not fire every
    // second while the device is away.
    if (!velmora_engine_start(engine))
        return;
    // Cleared before the listeners run. onEngineStarted comes before onDeviceBack, the same signal
    // an ordinary start gives.
    waitingForDevice = false;
    if (onEngineStarted)
        onEngineStarted();
    if (onDeviceBack)
        onDeviceBack();
}

void VelmoraAudioEngine::noteFailure()
{
    // Fetched at once, before another library call can put a different message in its place.
    lastError = juce::String::fromUTF8(velmora_audio_last_error());
    // Relies on initialize having set jackOutput before it creates the engine. For JACK the client
    // name is shown, as in "JACK (Velmora Audio)".
    if (jackOutput)
        lastDevice = "JACK (" + jackAudioClientName() + ")";
    else
        lastDevice = outputDeviceName; // empty: the default output
    if (onStartFailed)
        onStartFailed();
}

void VelmoraAudioEngine::destroyEngine()
{
    stopTimer();
    velmora_engine_t* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(engineLock);
        // After the swap the member is null, so a note or controller from another thread finds
        // either the whole engine or none, never one being torn down.
        std::swap(old, engine);
    }
    // Outside the lock: tearing the stream down must not hold up a MIDI thread's push.
    if (old != nullptr)
    {
        if (velmora_engine_is_running(old))
            velmora_engine_stop(old);
        velmora_engine_destroy(old);
    }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void VelmoraAudioEngine::setAdvancedSynthSettingsQuiet(double newTuning, double compartment,
                                                       double transformer, double terminalStrip,
                                                       double wiring)
{
    // Stored unclamped and not sent to a running engine: initialize reads these five when it
    // builds the next one. applyTuningAndCrosstalk does both steps.
    tuning = newTuning;
    compartmentCrosstalk = compartment;
    transformerCrosstalk = transformer;
    terminalStripCrosstalk = terminalStrip;
    wiringCrosstalk = wiring;
}

// Replaces the engine but does not start it. The old engine is destroyed before the new one is
// created, so a failure leaves no engine at all, and notes and controllers are dropped until a
// later call succeeds.
bool VelmoraAudioEngine::initialize(int newSampleRate, int newBufferSize, const juce::String& deviceName,
                                    const juce::String& newDeviceType, bool exclusive, int newLatencyMs)
{
    // Stored before anything can fail, so after a failure the getters and noteFailure speak of the
    // settings that were asked for.
    sampleRate = newSampleRate;
    bufferSize = newBufferSize;
    outputDeviceName = deviceName;
    deviceType = newDeviceType;
    exclusiveMode = exclusive;
    latencyMs = newLatencyMs;

    // A new engine starts without capture: the take so far is finished and kept.
    if (isRecording())
        finishRecordingAndTell("The audio device was restarted, so the recording was stopped.\nThe recording up to "
                               "that moment is saved in:\n" + recordingFile.getFullPathName());
    destroyEngine();
    waitingForDevice = false;

    velmora_engine_config_t config {};
    config.sample_rate = (uint32_t) sampleRate;
    config.buffer_size = (uint32_t) bufferSize;
    jackOutput = wantsJack(outputDeviceName, deviceType);
    // A name that matches no device gives the same -1 as an empty name, so the engine is handed
    // the same value for both.
    config.device_id = jackOutput ? -1 : findOutputDevice(outputDeviceName, deviceType);
    config.config_path = nullptr;
    config.exclusive_mode = exclusiveMode ? 1 : 0;
    config.latency_ms = latencyMs;
    config.tuning = tuning;
    config.compartment = compartmentCrosstalk;
    config.transformer = transformerCrosstalk;
    config.terminalstrip = terminalStripCrosstalk;
    config.wiring = wiringCrosstalk;
    // Points into the member, or is null when no voicing was ever set, which leaves the engine its
    // own.
    config.rotary_voicing = rotaryVoicing ? &*rotaryVoicing : nullptr;
    // A named local, because the config holds only a bare pointer into it: the text must live
    // until velmora_engine_create returns.
    const std::string jackName = jackAudioClientName().toStdString();
    config.jack_client_name = jackOutput ? jackName.c_str() : nullptr;

    velmora_engine_t* created = velmora_engine_create(&config);
    if (created == nullptr)
    {
        noteFailure();
        return false;
    }

    {
        // Only the pointer is published under the lock. The slow creation above ran without it, so
        // MIDI threads were not held up.
        std::lock_guard<std::mutex> lock(engineLock);
        engine = created;
    }
    // Counts successful creations only; a failed one returned before this.
    ++engineGeneration;
    rotor = RotorSettings::defaults();

    // Sent only below 1.0, the mirror's initial value. Drawbars, percussion, vibrato, rotary
    // speed, reverb, expression, key click and amp are not sent here at all: whoever wants them in
    // the new engine must set them again, for which onEngineStarted is the moment.
    if (harmonicAttenuationUpper < 1.0f)
        velmora_engine_set_harmonic_attenuation(engine, 0, harmonicAttenuationUpper);
    if (harmonicAttenuationLower < 1.0f)
        velmora_engine_set_harmonic_attenuation(engine, 1, harmonicAttenuationLower);
    velmora_engine_set_metronome_bpm(engine, metronomeBpm);
    velmora_engine_set_metronome_beats_per_bar(engine, metronomeBeatsPerBar);
    velmora_engine_set_metronome_volume(engine, metronomeVolume);
    // Switched on after tempo, bar length and volume, so it does not begin with the engine's own
    // values.
    if (metronomeEnabled)
        velmora_engine_set_metronome_enabled(engine, true);
    // The equaliser belongs to the engine now; its bands carry over to a new one as they
    // always have (a band at its current value changes nothing).
    velmora_engine_set_eq_low(engine, eqLow);
    velmora_engine_set_eq_mid(engine, eqMid);
    velmora_engine_set_eq_high(engine, eqHigh);
    return true;
}

// The result is whether the engine runs in the end. Both a failed creation and a failed start give
// false, and each has already gone through noteFailure.
bool VelmoraAudioEngine::reinitialize(int newSampleRate, int newBufferSize, const juce::String& deviceName,
                                      const juce::String& newDeviceType, bool exclusive, int newLatencyMs)
{
    stop();
    if (initialize(newSampleRate, newBufferSize, deviceName, newDeviceType, exclusive, newLatencyMs))
        start();
    return isRunning();
}

bool VelmoraAudioEngine::applyTuningAndCrosstalk(double newTuning, double compartment, double transformer,
                                                 double terminalStrip, double wiring)
{
    setAdvancedSynthSettingsQuiet(newTuning, compartment, transformer, terminalStrip, wiring);
    // Copies: initialize overwrites the members the arguments would otherwise alias.
    const juce::String name = outputDeviceName;
    const juce::String type = deviceType;
    // Goes through a full rebuild, which ends a recording in progress and starts the engine even
    // if it was stopped before.
    return reinitialize(sampleRate, bufferSize, name, type, exclusiveMode, latencyMs);
}

void VelmoraAudioEngine::start()
{
    // Nothing happens for an engine that already runs, so onEngineStarted is not raised twice for
    // one start.
    if (engine != nullptr && !velmora_engine_is_running(engine))
    {
        velmora_engine_start(engine);
        // A failed start keeps the engine. startFitting depends on this to tell a refused buffer
        // size (engine there, not running) from a failed creation (no engine).
        if (!isRunning())
            noteFailure();
        else if (onEngineStarted)
            onEngineStarted();
    }
    // Without a message loop (a bare facade) stop prints the lines instead.
    if (isRunning() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer(DIAGNOSTICS_PRINT_MS);
}

bool VelmoraAudioEngine::startFitting(int rate, int frames, const juce::String& deviceName,
                                      const juce::String& type, bool exclusive, int latency)
{
    // The device's own rate when it refuses the one asked for: a JACK server runs at one rate.
    const bool jack = wantsJack(deviceName, type);
    const uint32_t ownRate = jack ? velmora_audio_jack_rate()
                                  : velmora_audio_device_rate(findOutputDevice(deviceName, type));
    // A JACK server's rate is taken without asking; another device's only if it refuses the
    // requested one. Asked for 48000, a device that runs at 44100 and refuses 48000 gets 44100.
    if (isEngineRate(ownRate) && (jack || !isFormatSupported(findOutputDevice(deviceName, type), rate)))
        rate = (int) ownRate;
    if (initialize(rate, frames, deviceName, type, exclusive, latency))
        start();
    // Other buffer sizes are tried only when an engine was made but would not start. With JACK, or
    // with no engine, the first result is final.
    if (isRunning() || jack || engine == nullptr)
        return isRunning();

    // The buffer size: the nearest the device accepts, by factors of two.
    juce::Array<int> sizes;
    for (int size : BUFFER_SIZES)
        if (size != frames)
            sizes.add(size);
    std::stable_sort(sizes.begin(), sizes.end(), [frames](int a, int b) {
        // Distance in octaves, with the cast keeping the ratio fractional. For 256 frames, 128 and
        // 512 are both 1 away, and the stable sort keeps 128 first; for 300 the order begins 256
        // (0.23), 512 (0.77), 128 (1.23).
        return std::abs(std::log2((double) a / frames)) < std::abs(std::log2((double) b / frames));
    });
    const juce::String firstError = lastError;
    // Each attempt builds a new engine and each failure overwrites lastError and raises
    // onStartFailed, hence the copy above. On success the bufferSize mirror holds the size that
    // worked.
    for (int size : sizes)
        if (reinitialize(rate, size, deviceName, type, exclusive, latency))
            return true;
    lastError = firstError; // what the device said to the size asked for
    return false;
}

// What the engine reports as playing, which may differ from the mirrors: those hold what was asked
// for. Empty without an engine or when nothing runs.
std::optional<VelmoraAudioEngine::RunningOutput> VelmoraAudioEngine::getRunningOutput() const
{
    velmora_audio_running_t running {};
    if (engine == nullptr || !velmora_engine_get_running(engine, &running))
        return std::nullopt;
    return RunningOutput { (int) running.sample_rate, (int) running.buffer_size,
                           juce::String::fromUTF8(running.device_name), juce::String::fromUTF8(running.host_api_name) };
}

// Also gives up waiting for a lost device, so it will not be retried. The engine and a recording
// in progress are kept.
void VelmoraAudioEngine::stop()
{
    stopTimer();
    waitingForDevice = false;
    if (engine != nullptr && velmora_engine_is_running(engine))
        velmora_engine_stop(engine);
}

bool VelmoraAudioEngine::isRunning() const
{
    return engine != nullptr && velmora_engine_is_running(engine);
}

bool VelmoraAudioEngine::hasEngine() const
{
    return engine != nullptr;
}

// ---------------------------------------------------------------------------------------------
// WAV recording

bool VelmoraAudioEngine::startRecording(const juce::File& file)
{
    if (engine == nullptr || isRecording() || file.exists())
        return false;
    // Makes missing parent folders; a folder that is already there counts as success.
    if (!file.getParentDirectory().createDirectory())
        return false;
    // Opening creates the file on disk, which is why a failure further down has to delete it.
    auto stream = std::make_unique<juce::FileOutputStream>(file, RecordingThread::outputBufferBytes);
    if (!stream->openedOk())
        return false;
    // The stream is handed over, so on failure it is already destroyed and the file closed by the
    // time the file is deleted.
    if (!startRecording(std::move(stream), file))
    {
        file.deleteFile(); // the empty file this start made, nobody's recording
        return false;
    }
    return true;
}

bool VelmoraAudioEngine::startRecording(std::unique_ptr<juce::OutputStream> stream, const juce::File& file)
{
    if (engine == nullptr || isRecording() || stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), (double) sampleRate, 2, RecordingThread::bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false; // the stream is still ours and goes with it
    stream.release(); // the writer's now

    // Capture is on before the thread starts, and the flag and file are set before it runs, so
    // listeners of onRecordingChanged see the full recording state.
    velmora_engine_set_recording(engine, true);
    recordingThread = std::make_unique<RecordingThread>(*this, std::move(writer), sampleRate);
    recordingFile = file;
    recordingFlag = true;
    recordingThread->startThread();
    if (onRecordingChanged)
        onRecordingChanged(true);
    return true;
}

void VelmoraAudioEngine::stopRecording()
{
    // Makes a second call harmless: without a recording no listener is told that one ended.
    if (recordingThread == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(engineLock);
        if (engine != nullptr)
            velmora_engine_set_recording(engine, false);
    }
    // Joined without the engine lock: the thread takes it for its last reads.
    recordingThread.reset();
    // Lowered only after the thread has finished, so isRecording stays true while the last frames
    // are written.
    recordingFlag = false;
    if (onRecordingChanged)
        onRecordingChanged(false);
}

double VelmoraAudioEngine::getRecordingSeconds() const
{
    if (recordingThread == nullptr || recordingThread->getSampleRate() <= 0)
        return 0.0;
    // The cast keeps the fraction: 72000 samples at 48000 give 1.5 s.
    return (double) recordingThread->getSamplesWritten() / recordingThread->getSampleRate();
}

void VelmoraAudioEngine::finishRecordingAndTell(const juce::String& reason)
{
    // Stopped first, so the file is complete when the listener reads where it is.
    // onRecordingChanged(false) therefore arrives before the reason.
    stopRecording();
    if (onRecordingInterrupted)
        onRecordingInterrupted(reason);
}

void VelmoraAudioEngine::handleAsyncUpdate()
{
    // Checked again here because this runs later, on the message thread: the recording may have
    // been stopped since the update was queued.
    if (recordingThread != nullptr && recordingThread->hasFailed())
        finishRecordingAndTell("Writing the recording failed (is the disk full?), so it was stopped.\nWhat could be "
                               "written is in:\n" + recordingFile.getFullPathName());
}

// ---------------------------------------------------------------------------------------------
// Audio devices

juce::Array<VelmoraAudioEngine::OutputDeviceEntry> VelmoraAudioEngine::listOutputDevices() const
{
    juce::Array<OutputDeviceEntry> devices;
    velmora_audio_device_info_t infos[MAX_LISTED_DEVICES] {};
    const int walked = velmora_audio_enumerate_devices(infos, MAX_LISTED_DEVICES);
    // Keeps the loop inside the array should the library report more devices than fit.
    const int count = std::min(walked, MAX_LISTED_DEVICES);
    for (int i = 0; i < count; ++i)
    {
        const velmora_audio_device_info_t& info = infos[i];
        // Inputs and mono outputs are left out; what remains can play stereo.
        if (info.max_output_channels < 2)
            continue;
        OutputDeviceEntry entry;
        // The engine's own index, not the position in this list, which has gaps where devices were
        // skipped.
        entry.index = info.device_index;
        entry.name = TextDecoding::fromCString(info.name);
        if (entry.name.isEmpty())
            entry.name = "Device " + juce::String(info.device_index);
        entry.hostApi = TextDecoding::fromCString(info.host_api_name);
        devices.add(entry);
    }
    return devices;
}

juce::StringArray VelmoraAudioEngine::getDeviceTypes() const
{
    juce::StringArray types;
    for (const auto& entry : listOutputDevices())
        if (entry.hostApi.isNotEmpty())
            types.addIfNotAlreadyThere(entry.hostApi);
    return types;
}

int VelmoraAudioEngine::findOutputDevice(const juce::String& name, const juce::String& type) const
{
    if (name.isEmpty())
        return -1;
    return findOutputDeviceIn(listOutputDevices(), name, type);
}

// Three passes from strict to loose: exact name and matching type, exact name under any type, then
// a partial name with matching type. With "Speakers" under MME and then WASAPI, type "WASAPI"
// finds the second; type "ASIO" falls to pass two and takes the first. Merging the passes would
// let an early partial match beat a later exact one.
int VelmoraAudioEngine::findOutputDeviceIn(const juce::Array<OutputDeviceEntry>& devices,
                                           const juce::String& name, const juce::String& type)
{
    if (name.isEmpty())
        return -1;
    for (const auto& entry : devices)
        if (entry.name == name && hostApiMatches(entry.hostApi, type))
            return entry.index;
    for (const auto& entry : devices)
        if (entry.name == name)
            return entry.index;
    for (const auto& entry : devices)
        if ((entry.name.containsIgnoreCase(name) || name.containsIgnoreCase(entry.name))
            && hostApiMatches(entry.hostApi, type))
            return entry.index;
    return -1;
}

bool VelmoraAudioEngine::isFormatSupported(int deviceIndex, int rate) const
{
    return velmora_audio_is_format_supported(deviceIndex, rate);
}

// ---------------------------------------------------------------------------------------------
// Notes and events

void VelmoraAudioEngine::noteOn(int channel, int note, int velocity)
{
    if (onNoteOn)
        onNoteOn(channel, note, velocity);
    // Both listeners run before engineLock is taken. The mutex is not recursive, so a listener
    // that sent something to the engine under it would deadlock.
    onNotePlayed(channel, note, velocity);
    std::lock_guard<std::mutex> lock(engineLock);
    if (engine != nullptr)
        velmora_engine_note_on(engine, channel, note, velocity);
}

void VelmoraAudioEngine::noteOff(int channel, int note)
{
    onNotePlayed(channel, note, 0);
    std::lock_guard<std::mutex> lock(engineLock);
    if (engine != nullptr)
        velmora_engine_note_off(engine, channel, note);
}

void VelmoraAudioEngine::programChange(int channel, int program)
{
    std::lock_guard<std::mutex> lock(engineLock);
    // Stricter than notes and controllers: a program change is dropped unless the engine is
    // running.
    if (engine != nullptr && velmora_engine_is_running(engine))
        velmora_engine_program_change(engine, channel, program);
}

void VelmoraAudioEngine::allNotesOff()
{
    std::lock_guard<std::mutex> lock(engineLock);
    if (engine != nullptr)
        velmora_engine_all_notes_off(engine);
}

// The one way controllers reach the engine. Without an engine the change is dropped, while the
// caller's mirror keeps the value.
void VelmoraAudioEngine::pushControlChange(const EngineRoutes::ControlChange& change)
{
    std::lock_guard<std::mutex> lock(engineLock);
    if (engine != nullptr)
        velmora_engine_control_change(engine, change.channel, change.controller, change.value);
}

// ---------------------------------------------------------------------------------------------
// Controls travelling as controllers

void VelmoraAudioEngine::setDrawbar(int manual, int index, float level)
{
    // The limit depends on the manual: index 3 is valid on the upper and lower manuals but refused
    // on the pedals.
    if (manual < 0 || manual >= numManuals || index < 0 || index >= DRAWBARS_PER_MANUAL[manual])
        return;
    level = juce::jlimit(0.0f, 1.0f, level);
    drawbarLevels[DRAWBAR_OFFSET[manual] + index] = level;
    pushControlChange(EngineRoutes::drawbar(manual, index, level));
}

void VelmoraAudioEngine::setPercussionEnabled(bool on)
{
    percussionEnabled = on;
    pushControlChange(EngineRoutes::percussionEnabled(on));
}

void VelmoraAudioEngine::setPercussionVolumeNormal(bool normal)
{
    percussionVolumeNormal = normal ? 1 : 0;
    // The engine plays soft at 127.
    pushControlChange(EngineRoutes::percussionVolumeNormal(normal));
}

void VelmoraAudioEngine::setPercussionDecaySlow(bool slow)
{
    percussionDecaySlow = slow ? 1 : 0;
    pushControlChange(EngineRoutes::percussionDecaySlow(slow));
}

void VelmoraAudioEngine::setPercussionThirdHarmonic(bool third)
{
    percussionThirdHarmonic = third ? 1 : 0;
    // The engine plays the second harmonic at 127.
    pushControlChange(EngineRoutes::percussionThirdHarmonic(third));
}

void VelmoraAudioEngine::setVibratoUpper(bool on)
{
    vibratoUpper = on;
    pushControlChange(EngineRoutes::vibratoUpper(on));
}

void VelmoraAudioEngine::setVibratoLower(bool on)
{
    vibratoLower = on;
    pushControlChange(EngineRoutes::vibratoLower(on));
}

int VelmoraAudioEngine::vibratoKnobValue(int position)
{
    return EngineRoutes::vibratoKnobValue(position);
}

void VelmoraAudioEngine::setVibratoType(int position)
{
    // Out-of-range positions are pulled in, 9 to 5, and the clamped mirror is what gets sent, so
    // both agree.
    vibratoType = juce::jlimit(0, numVibratoPositions - 1, position);
    pushControlChange(EngineRoutes::vibratoType(vibratoType));
}

void VelmoraAudioEngine::setRotarySpeed(int speed)
{
    // Out-of-range values are refused rather than guessed at.
    if (speed < 0 || speed > 2)
        return;
    rotarySpeed = speed;
    pushControlChange(EngineRoutes::rotarySpeed(speed));
}

void VelmoraAudioEngine::setReverbLevel(float level)
{
    reverbLevel = juce::jlimit(0.0f, 1.0f, level);
    pushControlChange(EngineRoutes::reverb(reverbLevel));
}

void VelmoraAudioEngine::setExpression(float level)
{
    expression = juce::jlimit(0.0f, 1.0f, level);
    pushControlChange(EngineRoutes::expression(expression));
}

// ---------------------------------------------------------------------------------------------
// Direct controls: single stores the audio thread picks up at its next block.

void VelmoraAudioEngine::setKeyClickLevel(float level)
{
    // The mirror keeps the 0..1 control position; the gain derived from it goes only to the
    // engine.
    keyClickLevel = juce::jlimit(0.0f, 1.0f, level);
    if (engine != nullptr)
        velmora_engine_set_keyclick_gain(engine, EngineRoutes::keyClickGain(keyClickLevel));
}

void VelmoraAudioEngine::setHarmonicAttenuation(int manual, float level)
{
    // Only upper (0) and lower (1) have an attenuation; the pedals' 2 is ignored, and the getter
    // answers 1.0 for it.
    if (manual != 0 && manual != 1)
        return;
    level = juce::jlimit(0.0f, 1.0f, level);
    (manual == 0 ? harmonicAttenuationUpper : harmonicAttenuationLower) = level;
    if (engine != nullptr)
        velmora_engine_set_harmonic_attenuation(engine, manual, level);
}

float VelmoraAudioEngine::getHarmonicAttenuation(int manual) const
{
    if (manual == 0)
        return harmonicAttenuationUpper;
    if (manual == 1)
        return harmonicAttenuationLower;
    return 1.0f;
}

float VelmoraAudioEngine::getDrawbarLevel(int manual, int index) const
{
    if (manual < 0 || manual >= numManuals || index < 0 || index >= DRAWBARS_PER_MANUAL[manual])
        return 0.0f;
    return drawbarLevels[DRAWBAR_OFFSET[manual] + index];
}

void VelmoraAudioEngine::setEqLow(float value)
{
    eqLow = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_eq_low(engine, eqLow);
}

void VelmoraAudioEngine::setEqMid(float value)
{
    eqMid = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_eq_mid(engine, eqMid);
}

void VelmoraAudioEngine::setEqHigh(float value)
{
    eqHigh = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_eq_high(engine, eqHigh);
}

void VelmoraAudioEngine::setAmpEnabled(bool on)
{
    ampEnabled = on;
    // The parameter call takes floats, so the switch travels as 1.0 or 0.0 and the cabinet index
    // as a whole number.
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_ENABLED, on ? 1.0f : 0.0f);
}

void VelmoraAudioEngine::setAmpGain(float value)
{
    ampGain = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_GAIN, ampGain);
}

void VelmoraAudioEngine::setAmpBass(float value)
{
    ampBass = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_BASS, ampBass);
}

void VelmoraAudioEngine::setAmpMid(float value)
{
    ampMid = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_MID, ampMid);
}

void VelmoraAudioEngine::setAmpTreble(float value)
{
    ampTreble = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_TREBLE, ampTreble);
}

void VelmoraAudioEngine::setAmpVolume(float value)
{
    ampVolume = juce::jlimit(0.0f, 10.0f, value);
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_VOLUME, ampVolume);
}

void VelmoraAudioEngine::setAmpCabinet(int index)
{
    ampCabinet = juce::jlimit(0, 4, index);
    if (engine != nullptr)
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_CABINET, (float) ampCabinet);
}

// Without an engine the rotor values are only mirrored, and the next initialize puts the defaults
// back, so they have to be set after it.
void VelmoraAudioEngine::sendRotorSpeeds()
{
    if (engine != nullptr)
        velmora_engine_set_rotary_speeds(engine, rotor.hornSlowRpm, rotor.hornFastRpm, rotor.drumSlowRpm,
                                         rotor.drumFastRpm);
}

void VelmoraAudioEngine::sendRotorTimeConstants()
{
    if (engine != nullptr)
        velmora_engine_set_rotary_time_constants(engine, rotor.hornAccelerationS, rotor.hornDecelerationS,
                                                 rotor.drumAccelerationS, rotor.drumDecelerationS);
}

void VelmoraAudioEngine::setHornSlowRpm(double rpm)
{
    rotor.hornSlowRpm = juce::jlimit(5.0, 200.0, rpm);
    sendRotorSpeeds();
}

void VelmoraAudioEngine::setHornFastRpm(double rpm)
{
    rotor.hornFastRpm = juce::jlimit(100.0, 900.0, rpm);
    sendRotorSpeeds();
}

void VelmoraAudioEngine::setDrumSlowRpm(double rpm)
{
    rotor.drumSlowRpm = juce::jlimit(5.0, 100.0, rpm);
    sendRotorSpeeds();
}

void VelmoraAudioEngine::setDrumFastRpm(double rpm)
{
    rotor.drumFastRpm = juce::jlimit(60.0, 600.0, rpm);
    sendRotorSpeeds();
}

void VelmoraAudioEngine::setHornAcceleration(double seconds)
{
    rotor.hornAccelerationS = juce::jlimit(0.05, 2.0, seconds);
    sendRotorTimeConstants();
}

void VelmoraAudioEngine::setHornDeceleration(double seconds)
{
    rotor.hornDecelerationS = juce::jlimit(0.05, 2.0, seconds);
    sendRotorTimeConstants();
}

void VelmoraAudioEngine::setDrumAcceleration(double seconds)
{
    // The drum's range is wider and slower than the horn's 0.05..2 s: its default of 4.127 s would
    // be cut to 2.0 by the horn's limits.
    rotor.drumAccelerationS = juce::jlimit(0.5, 10.0, seconds);
    sendRotorTimeConstants();
}

void VelmoraAudioEngine::setDrumDeceleration(double seconds)
{
    rotor.drumDecelerationS = juce::jlimit(0.5, 10.0, seconds);
    sendRotorTimeConstants();
}

void VelmoraAudioEngine::setRotaryVoicing(const velmora_rotary_voicing_t& voicing)
{
    // Copied, so that initialize can hand it to every later engine after the caller's object is
    // gone.
    rotaryVoicing = voicing;
    if (engine != nullptr)
        velmora_engine_set_rotary_voicing(engine, &voicing);
}

// The engine clamps the metronome values itself.
void VelmoraAudioEngine::setMetronomeEnabled(bool on)
{
    metronomeEnabled = on;
    if (engine != nullptr)
        velmora_engine_set_metronome_enabled(engine, on);
}

void VelmoraAudioEngine::setMetronomeBpm(float bpm)
{
    // Mirrored as given, so the getter returns the value asked for even where the engine limits
    // it, and initialize sends that same value again.
    metronomeBpm = bpm;
    if (engine != nullptr)
        velmora_engine_set_metronome_bpm(engine, bpm);
}

void VelmoraAudioEngine::setMetronomeBeatsPerBar(int beats)
{
    metronomeBeatsPerBar = beats;
    if (engine != nullptr)
        velmora_engine_set_metronome_beats_per_bar(engine, beats);
}

void VelmoraAudioEngine::setMetronomeVolume(float volume)
{
    metronomeVolume = volume;
    if (engine != nullptr)
        velmora_engine_set_metronome_volume(engine, volume);
}

// ---------------------------------------------------------------------------------------------
// Expression curve

float VelmoraAudioEngine::expressionCurve(float raw, float curveConstant)
{
    // setExpression mirrors its argument without this curve, so a raw pedal value has to be shaped
    // before it is passed there.
    return EngineRoutes::expressionCurve(raw, curveConstant);
}

float VelmoraAudioEngine::expressionCurveConstant(float knobValue)
{
    return EngineRoutes::expressionCurveConstant(knobValue);
}
