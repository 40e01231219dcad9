// The one object through which the application drives the organ engine: owns the engine
// handle, mirrors every console control and turns each into a queued controller or a
// direct engine call.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "EngineRoutes.h"
#include "RotorSettings.h"
#include "midi/LockedObserver.h"
#include "velmora_engine.h"

class VelmoraAudioEngine : private juce::Timer, private juce::AsyncUpdater
{
public:
    struct OutputDeviceEntry
    {
        int index = -1; // the engine's device index
        juce::String name;
        juce::String hostApi;
    };

    using RotorSettings = ::RotorSettings;

    static constexpr int numManuals = 3;
    static constexpr int numDrawbarLevels = 21; // upper 9, lower 9, pedal 3
    static constexpr int numVibratoPositions = 6;

    VelmoraAudioEngine();
    ~VelmoraAudioEngine();

    VelmoraAudioEngine(const VelmoraAudioEngine&) = delete;
    VelmoraAudioEngine& operator=(const VelmoraAudioEngine&) = delete;

    // Called by noteOn on the calling thread, before the note is queued.
    std::function<void(int channel, int note, int velocity)> onNoteOn;
    // Message thread: an engine (new or stopped before) has just started running, with only
    // the defaults and the few mirrors initialize hands it.
    std::function<void()> onEngineStarted;
    // Every note the engine is handed, once, from the thread that plays it: manual 0..2,
    // velocity 0 for a release. The MIDI recorder and the automatic WAV start listen here.
    LockedObserver<int, int, int> onNotePlayed;
    // Message thread: a WAV recording ended without being asked to (a failed write, the audio
    // device replaced); the text says why and where the file is.
    std::function<void(const juce::String& reason)> onRecordingInterrupted;
    // Message thread: the device stopped under the running engine (a JACK server went away);
    // the engine, its sound and every mirror are kept, and it is tried again every second.
    std::function<void()> onDeviceLost;
    // Message thread: the device plays again after a loss.
    std::function<void()> onDeviceBack;
    // Message thread: an initialize or start failed (getLastError says why).
    std::function<void()> onStartFailed;
    // Message thread: a WAV recording started (true) or ended (false).
    std::function<void(bool recording)> onRecordingChanged;

    // The JACK names: the MIDI input's client, and the audio output's client (ports out_left
    // and out_right). A test sets VELMORA_JACK_CLIENT_NAME for names of its own.
    static juce::String jackClientName();
    static juce::String jackAudioClientName() { return jackClientName() + " Audio"; }

    // Lifecycle and audio device (message thread).
    void setAdvancedSynthSettingsQuiet(double tuning, double compartment, double transformer,
                                       double terminalStrip, double wiring);
    bool initialize(int sampleRate, int bufferSize, const juce::String& deviceName,
                    const juce::String& deviceType, bool exclusive, int latencyMs);
    bool reinitialize(int sampleRate, int bufferSize, const juce::String& deviceName,
                      const juce::String& deviceType, bool exclusive, int latencyMs);
    bool applyTuningAndCrosstalk(double tuning, double compartment, double transformer,
                                 double terminalStrip, double wiring);
    void start();
    void stop();
    bool isRunning() const;
    bool hasEngine() const;
    // initialize and start; when the device refuses the rate or the buffer size, the rate the
    // device runs at (a JACK server's own) and then the nearest buffer size it accepts.
    bool startFitting(int sampleRate, int bufferSize, const juce::String& deviceName,
                      const juce::String& deviceType, bool exclusive, int latencyMs);
    // Why the last initialize or start failed (empty before any failure), and on which device
    // (empty: the default output); after a loss, the device that went away.
    juce::String getLastError() const { return lastError; }
    juce::String getLastDevice() const { return lastDevice; }
    // Waiting for a lost device to come back.
    bool isWaitingForDevice() const { return waitingForDevice; }

    // What plays: rate, frames per device callback, device and its host API.
    struct RunningOutput
    {
        int sampleRate = 0, bufferSize = 0;
        juce::String device, hostApi;
    };
    std::optional<RunningOutput> getRunningOutput() const;

    juce::Array<OutputDeviceEntry> listOutputDevices() const;
    juce::StringArray getDeviceTypes() const;
    int findOutputDevice(const juce::String& name, const juce::String& type) const;
    bool isFormatSupported(int deviceIndex, int sampleRate) const;
    // The matching behind findOutputDevice, over any list: the entry's index, or -1.
    static int findOutputDeviceIn(const juce::Array<OutputDeviceEntry>& devices,
                                  const juce::String& name, const juce::String& type);

    // Notes and events (any thread).
    void noteOn(int channel, int note, int velocity);
    void noteOff(int channel, int note);
    void programChange(int channel, int program);
    void allNotesOff();

    // Controls (message thread): clamp, mirror, forward when an engine exists.
    void setDrawbar(int manual, int index, float level);
    void setPercussionEnabled(bool on);
    void setPercussionVolumeNormal(bool normal);
    void setPercussionDecaySlow(bool slow);
    void setPercussionThirdHarmonic(bool third);
    void setVibratoUpper(bool on);
    void setVibratoLower(bool on);
    // Six-position selector 0..5 in console order C1, V1, C2, V2, C3, V3.
    void setVibratoType(int position);
    void setRotarySpeed(int speed);
    void setKeyClickLevel(float level);
    void setReverbLevel(float level);
    void setExpression(float level);
    void setHarmonicAttenuation(int manual, float level);
    void setEqLow(float value);
    void setEqMid(float value);
    void setEqHigh(float value);
    void setAmpEnabled(bool on);
    void setAmpGain(float value);
    void setAmpBass(float value);
    void setAmpMid(float value);
    void setAmpTreble(float value);
    void setAmpVolume(float value);
    void setAmpCabinet(int index);
    void setHornSlowRpm(double rpm);
    void setHornFastRpm(double rpm);
    void setDrumSlowRpm(double rpm);
    void setDrumFastRpm(double rpm);
    void setHornAcceleration(double seconds);
    void setHornDeceleration(double seconds);
    void setDrumAcceleration(double seconds);
    void setDrumDeceleration(double seconds);
    // The rotary speaker's filters, level and leak reach the running engine at once; its
    // radii, combs and microphone widths are built into the next engine (a restart).
    void setRotaryVoicing(const velmora_rotary_voicing_t& voicing);
    // What was last set, if anything (the rotary speaker's own voicing otherwise).
    const std::optional<velmora_rotary_voicing_t>& getRotaryVoicing() const { return rotaryVoicing; }
    void setMetronomeEnabled(bool on);
    void setMetronomeBpm(float bpm);
    void setMetronomeBeatsPerBar(int beats);
    void setMetronomeVolume(float volume);

    // WAV recording of the engine's output (message thread; isRecording from any thread). A
    // file that exists already is never replaced: the start is refused.
    bool startRecording(const juce::File& file);
    // The same into any stream (the writer owns it from a successful start).
    bool startRecording(std::unique_ptr<juce::OutputStream> stream, const juce::File& file);
    // Capture off, the last captured frames written, the file completed.
    void stopRecording();
    bool isRecording() const { return recordingFlag.load(); }
    double getRecordingSeconds() const;
    juce::File getRecordingFile() const { return recordingFile; }

    // Mirrors: what the facade was last told.
    int getSampleRate() const { return sampleRate; }
    int getBufferSize() const { return bufferSize; }
    juce::String getOutputDeviceName() const { return outputDeviceName; }
    juce::String getDeviceType() const { return deviceType; }
    bool getExclusiveMode() const { return exclusiveMode; }
    int getLatencyMs() const { return latencyMs; }
    double getTuning() const { return tuning; }
    double getCompartmentCrosstalk() const { return compartmentCrosstalk; }
    double getTransformerCrosstalk() const { return transformerCrosstalk; }
    double getTerminalStripCrosstalk() const { return terminalStripCrosstalk; }
    double getWiringCrosstalk() const { return wiringCrosstalk; }
    float getDrawbarLevel(int manual, int index) const;
    bool getPercussionEnabled() const { return percussionEnabled; }
    bool getPercussionVolumeNormal() const { return percussionVolumeNormal != 0; }
    bool getPercussionDecaySlow() const { return percussionDecaySlow != 0; }
    bool getPercussionThirdHarmonic() const { return percussionThirdHarmonic != 0; }
    bool getVibratoUpper() const { return vibratoUpper; }
    bool getVibratoLower() const { return vibratoLower; }
    int getVibratoType() const { return vibratoType; }
    int getRotarySpeed() const { return rotarySpeed; }
    float getKeyClickLevel() const { return keyClickLevel; }
    float getReverbLevel() const { return reverbLevel; }
    float getExpression() const { return expression; }
    float getHarmonicAttenuation(int manual) const;
    bool getAmpEnabled() const { return ampEnabled; }
    float getAmpGain() const { return ampGain; }
    float getAmpBass() const { return ampBass; }
    float getAmpMid() const { return ampMid; }
    float getAmpTreble() const { return ampTreble; }
    float getAmpVolume() const { return ampVolume; }
    int getAmpCabinet() const { return ampCabinet; }
    float getEqLow() const { return eqLow; }
    float getEqMid() const { return eqMid; }
    float getEqHigh() const { return eqHigh; }
    bool getMetronomeEnabled() const { return metronomeEnabled; }
    float getMetronomeBpm() const { return metronomeBpm; }
    int getMetronomeBeatsPerBar() const { return metronomeBeatsPerBar; }
    float getMetronomeVolume() const { return metronomeVolume; }
    // Rotor speeds (rpm) and time constants (s) last handed to the current engine.
    double getHornSlowRpm() const { return rotor.hornSlowRpm; }
    double getHornFastRpm() const { return rotor.hornFastRpm; }
    double getDrumSlowRpm() const { return rotor.drumSlowRpm; }
    double getDrumFastRpm() const { return rotor.drumFastRpm; }
    double getHornAcceleration() const { return rotor.hornAccelerationS; }
    double getHornDeceleration() const { return rotor.hornDecelerationS; }
    double getDrumAcceleration() const { return rotor.drumAccelerationS; }
    double getDrumDeceleration() const { return rotor.drumDecelerationS; }

    // The engine handle, for offline rendering and inspection; null without an engine.
    velmora_engine_t* getEngineHandle() const { return engine; }
    // Raised by every engine creation: a new engine may well reuse the old one's address,
    // so this, not the handle, tells whether the engine was re-created.
    int getEngineGeneration() const { return engineGeneration; }

    // Expression curve shared by every path that turns a raw pedal value 0..1 into a level.
    static float expressionCurve(float raw, float curveConstant);
    // Curve constant of the curve knob (0..127): -1.5..1.5, linear at the centre.
    static float expressionCurveConstant(float knobValue);
    // Controller value that selects a vibrato selector position in the engine.
    static int vibratoKnobValue(int position);

private:
    class RecordingThread;
    friend class RecordingThread;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void finishRecordingAndTell(const juce::String& reason);


    void pushControlChange(const EngineRoutes::ControlChange& change);
    void sendRotorSpeeds();
    void sendRotorTimeConstants();
    void destroyEngine();
    void noteFailure();
    void watchDevice();

    // Replaced only on the message thread, under engineLock; pushes from other threads read
    // it under the same lock. The direct controls and the lifecycle calls share the message
    // thread with its replacement and read it without the lock.
    velmora_engine_t* engine = nullptr;
    int engineGeneration = 0;

    // Mirrors: written and read on the message thread.
    int sampleRate = 48000;
    int bufferSize = 256;
    juce::String outputDeviceName;
    juce::String deviceType;
    bool exclusiveMode = false;
    int latencyMs = 0;
    float harmonicAttenuationUpper = 1.0f;
    float harmonicAttenuationLower = 1.0f;
    double tuning = VELMORA_DEFAULT_TUNING_HZ;
    double compartmentCrosstalk = VELMORA_DEFAULT_CROSSTALK;
    double transformerCrosstalk = 0.0;
    double terminalStripCrosstalk = VELMORA_DEFAULT_CROSSTALK;
    double wiringCrosstalk = VELMORA_DEFAULT_CROSSTALK;
    float drawbarLevels[numDrawbarLevels];
    bool percussionEnabled = false;
    int percussionVolumeNormal = 1;
    int percussionDecaySlow = 1;
    int percussionThirdHarmonic = 1;
    bool vibratoUpper = false;
    bool vibratoLower = false;
    int vibratoType = 0;
    int rotarySpeed = 1;
    float keyClickLevel = 0.5f;
    float reverbLevel = 0.0f;
    float expression = 1.0f;
    bool ampEnabled = false;
    float ampGain = 5.0f, ampBass = 5.0f, ampMid = 5.0f, ampTreble = 5.0f, ampVolume = 5.0f;
    int ampCabinet = 0;
    float eqLow = 5.0f, eqMid = 5.0f, eqHigh = 5.0f;
    bool metronomeEnabled = false;
    float metronomeBpm = 100.0f;
    int metronomeBeatsPerBar = 4;
    float metronomeVolume = 0.5f;

    // The rotor values in force in the current engine: the engine takes the four speeds (and
    // the four time constants) together, so one setter must resend its three companions.
    // Back to the engine's own defaults whenever a new engine is created.
    RotorSettings rotor;
    // Handed to every new engine once set; message thread.
    std::optional<velmora_rotary_voicing_t> rotaryVoicing;

    // Serialises every push into the engine's single-producer event ring, and the
    // replacement of the engine pointer against those pushes.
    mutable std::mutex engineLock;

    // The WAV recording: the thread object is replaced on the message thread only; MIDI
    // threads ask the flag.
    std::unique_ptr<RecordingThread> recordingThread;
    std::atomic<bool> recordingFlag { false };
    juce::File recordingFile;

    juce::String lastError, lastDevice;
    bool waitingForDevice = false;
    bool jackOutput = false; // the last engine made plays through its own JACK client
    int retryTicks = 0;
};
