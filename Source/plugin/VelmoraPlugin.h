// The organ as an instrument plugin: the host's MIDI and parameters drive one offline engine,
// which renders straight into the host's buffers.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EngineRoutes.h"
#include "PluginControls.h"
#include "velmora_engine.h"

#include <array>
#include <atomic>
#include <mutex>

class VelmoraPlugin : public juce::AudioProcessor, private juce::Timer
{
public:
    VelmoraPlugin();
    ~VelmoraPlugin() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Velmora"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 2.0; }

    // No programs: a host lists no preset (the registration travels in the saved state).
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Empty while the engine plays; otherwise why the plugin is silent.
    juce::String getStatusText() const;
    static bool isSupportedRate(double sampleRate);

    // The parameter of a control, null for the controls kept in the state only.
    juce::RangedAudioParameter* parameterFor(int number) const { return parameters[(size_t) number]; }
    // A control's console value: its parameter's, or the stored setting.
    double valueOf(int number) const;

private:
    void timerCallback() override;
    void createEngine(double sampleRate);
    void destroyEngine();
    // Message thread (or with the audio stopped): the direct engine calls of the knobs that are
    // not controllers. Under engineLock.
    void applyDirectControls(bool force);
    void sendControllers();
    // Whether any control's parameter or setting moved since the last look.
    bool controlsMoved();
    void makeRoom();
    void push(const EngineRoutes::ControlChange& change);
    void pushMidi(const juce::uint8* data, int size);
    // Renders the next step of the engine, whole, into `step`.
    void renderStep();

    std::array<juce::RangedAudioParameter*, PluginControls::count> parameters {};
    // Controls without a parameter, in console units.
    std::array<std::atomic<double>, PluginControls::count> settings;

    // Created and destroyed with the audio stopped; the timer's direct calls hold engineLock.
    velmora_engine_t* engine = nullptr;
    std::mutex engineLock;
    std::atomic<double> hostRate { 0.0 };

    // Audio thread. The engine always renders whole steps of VELMORA_SUB_BLOCK_FRAMES frames,
    // counted from the first frame: whatever the host's block, every stage runs on the same
    // pieces of audio, so the sound does not depend on how the host cuts its blocks. The part
    // of the last step the host has not taken yet waits in `step`.
    std::array<int, PluginControls::count> sentController {}; // -1 = not sent yet
    std::array<double, PluginControls::count> seenRaw {};     // parameter or setting as last seen; NaN = not yet
    int queuedEvents = 0;                                      // since the engine last took its events
    std::array<float, 2 * VELMORA_SUB_BLOCK_FRAMES> step {};   // interleaved
    int stepTaken = VELMORA_SUB_BLOCK_FRAMES;                  // frames of `step` already output

    // Message thread: the direct values last applied (NaN = none yet).
    std::array<double, PluginControls::count> appliedDirect {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraPlugin)
};
