#include "VelmoraPlugin.h"

#include "PluginEditor.h"

#include <cmath>
#include <cstdio>

namespace
{
using Controls::Kind;
using Controls::Route;

constexpr int DIRECT_POLL_MS = 30;
constexpr int STEREO = 2;

// The engine reads the process-wide sample rate while it is created.
std::mutex& creationLock()
{
    static std::mutex lock;
    return lock;
}

bool isDirect(int number)
{
    if (number >= Controls::count)
        return false;
    switch (Controls::rows()[(size_t) number].route)
    {
        case Route::keyClick:
        case Route::eqHigh:
        case Route::eqMid:
        case Route::eqLow:
        case Route::harmonicAttenuation: return true;
        case Route::drawbar:
        case Route::percussionEnabled:
        case Route::percussionVolume:
        case Route::percussionDecay:
        case Route::percussionHarmonic:
        case Route::vibratoUpper:
        case Route::vibratoLower:
        case Route::vibratoType:
        case Route::reverb:
        case Route::expression:
        case Route::rotarySpeed: return false;
    }
    return false;
}

juce::StringArray vibratoPositions() { return { "C1", "V1", "C2", "V2", "C3", "V3" }; }
juce::StringArray rotarySpeeds() { return { "STOP", "SLOW (Chorale)", "FAST (Tremolo)" }; }

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const PluginControls::Info& info)
{
    const juce::ParameterID id { info.key, 1 };
    const int initial = (int) PluginControls::toHost(info, info.defaultValue);
    switch (info.kind)
    {
        case Kind::toggle: return std::make_unique<juce::AudioParameterBool>(id, info.displayName, initial != 0);
        case Kind::selector:
            return std::make_unique<juce::AudioParameterChoice>(id, info.displayName, vibratoPositions(), initial);
        case Kind::rotary:
            return std::make_unique<juce::AudioParameterChoice>(id, info.displayName, rotarySpeeds(), initial);
        // Continuous, so that a knob can rest where the console's does: the EQ is flat at 63.5.
        case Kind::knob:
            return std::make_unique<juce::AudioParameterFloat>(
                id, info.displayName, juce::NormalisableRange<float>((float) info.minimum, (float) info.maximum),
                (float) info.defaultValue);
        case Kind::drawbar: break;
    }
    return std::make_unique<juce::AudioParameterInt>(id, info.displayName, (int) info.minimum, (int) info.maximum,
                                                     initial);
}
// A parameter's value as its own atomic holds it (the kinds of makeParameter), without the
// framework's conversion to 0..1 and back.
double rawValueOf(const PluginControls::Info& info, const juce::RangedAudioParameter* parameter)
{
    switch (info.kind)
    {
        case Kind::toggle: return static_cast<const juce::AudioParameterBool*>(parameter)->get() ? 1.0 : 0.0;
        case Kind::selector:
        case Kind::rotary: return static_cast<const juce::AudioParameterChoice*>(parameter)->getIndex();
        case Kind::knob: return static_cast<const juce::AudioParameterFloat*>(parameter)->get();
        case Kind::drawbar: break;
    }
    return static_cast<const juce::AudioParameterInt*>(parameter)->get();
}
} // namespace

VelmoraPlugin::VelmoraPlugin()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    for (const auto& info : PluginControls::all())
    {
        settings[(size_t) info.number].store(info.defaultValue);
        appliedDirect[(size_t) info.number] = std::nan("");
        sentController[(size_t) info.number] = -1;
        if (!info.automatable)
            continue;
        auto parameter = makeParameter(info);
        parameters[(size_t) info.number] = parameter.get();
        addParameter(parameter.release());
    }
    startTimer(DIRECT_POLL_MS);
}

VelmoraPlugin::~VelmoraPlugin()
{
    {
        // Hosts delete instances from threads of their own: holding the message thread makes sure
        // no timer callback is still under way once the timer is stopped.
        const juce::MessageManagerLock holdMessages;
        stopTimer();
    }
    destroyEngine();
}

bool VelmoraPlugin::isSupportedRate(double sampleRate) { return sampleRate == 44100.0 || sampleRate == 48000.0; }

juce::String VelmoraPlugin::getStatusText() const
{
    const double rate = hostRate.load();
    if (rate <= 0.0 || isSupportedRate(rate))
        return {};
    return "Velmora plays at 44100 Hz or 48000 Hz only. The host runs at " + juce::String((int) std::lround(rate))
        + " Hz, so the organ stays silent: set the session to 44100 Hz or 48000 Hz.";
}

double VelmoraPlugin::valueOf(int number) const
{
    const auto* parameter = parameters[(size_t) number];
    if (parameter == nullptr)
        return settings[(size_t) number].load(std::memory_order_relaxed);
    // The parameter's own atomic value: no lock, no allocation.
    return PluginControls::fromHost(PluginControls::all()[(size_t) number],
                                    (double) parameter->convertFrom0to1(parameter->getValue()));
}

// ---------------------------------------------------------------------------------------------
// Engine lifecycle (never while the audio runs)

void VelmoraPlugin::prepareToPlay(double sampleRate, int)
{
    destroyEngine();
    hostRate.store(sampleRate);
    if (!isSupportedRate(sampleRate))
    {
        std::fprintf(stderr, "[Velmora] %s\n", getStatusText().toRawUTF8());
        return;
    }
    createEngine(sampleRate);
}

void VelmoraPlugin::releaseResources() { destroyEngine(); }

void VelmoraPlugin::createEngine(double sampleRate)
{
    velmora_engine_config_t config {};
    velmora_engine_default_config(&config);
    config.sample_rate = (uint32_t) sampleRate;
    config.buffer_size = (uint32_t) VELMORA_SUB_BLOCK_FRAMES;
    velmora_engine_t* created = nullptr;
    {
        std::lock_guard<std::mutex> hold(creationLock());
        created = velmora_engine_create_offline(&config);
    }
    {
        std::lock_guard<std::mutex> hold(engineLock);
        engine = created;
    }
    // A new engine hears every control once: the controllers with its first block, the direct
    // values now.
    sentController.fill(-1);
    seenRaw.fill(std::nan(""));
    queuedEvents = 0;
    stepTaken = VELMORA_SUB_BLOCK_FRAMES;
    applyDirectControls(true);
}

void VelmoraPlugin::destroyEngine()
{
    velmora_engine_t* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(engineLock);
        std::swap(old, engine);
    }
    velmora_engine_destroy(old);
}

// ---------------------------------------------------------------------------------------------
// Controls

void VelmoraPlugin::timerCallback() { applyDirectControls(false); }

void VelmoraPlugin::applyDirectControls(bool force)
{
    std::lock_guard<std::mutex> hold(engineLock);
    if (engine == nullptr)
        return;
    for (const auto& info : PluginControls::all())
    {
        const int n = info.number;
        if (!isDirect(n))
            continue;
        const double v = valueOf(n);
        if (!force && v == appliedDirect[(size_t) n])
            continue;
        appliedDirect[(size_t) n] = v;
        const auto& row = Controls::rows()[(size_t) n];
        const float knob = (float) v / 127.0f;
        switch (row.route)
        {
            case Route::keyClick: velmora_engine_set_keyclick_gain(engine, EngineRoutes::keyClickGain(knob)); break;
            case Route::eqHigh: velmora_engine_set_eq_high(engine, knob * 10.0f); break;
            case Route::eqMid: velmora_engine_set_eq_mid(engine, knob * 10.0f); break;
            case Route::eqLow: velmora_engine_set_eq_low(engine, knob * 10.0f); break;
            case Route::harmonicAttenuation: velmora_engine_set_harmonic_attenuation(engine, row.manual, knob); break;
            default: break;
        }
    }
}

// The engine takes a bounded number of events per render: a render of no frames lets it take
// those queued before more follow at the same frame.
void VelmoraPlugin::makeRoom()
{
    if (queuedEvents >= VELMORA_MAX_EVENTS_PER_CALLBACK)
    {
        velmora_engine_render(engine, step.data(), 0);
        queuedEvents = 0;
    }
}

void VelmoraPlugin::push(const EngineRoutes::ControlChange& change)
{
    makeRoom();
    velmora_engine_control_change(engine, change.channel, change.controller, change.value);
    ++queuedEvents;
}

// One load per control: working out every controller's value, block after block, cost more
// than a tenth of the organ itself while nothing moved.
bool VelmoraPlugin::controlsMoved()
{
    bool moved = false;
    for (const auto& info : PluginControls::all())
    {
        const auto n = (size_t) info.number;
        const double raw = parameters[n] != nullptr ? rawValueOf(info, parameters[n])
                                                    : settings[n].load(std::memory_order_relaxed);
        if (raw != seenRaw[n]) // a NaN never equals: the first look always moves
        {
            seenRaw[n] = raw;
            moved = true;
        }
    }
    return moved;
}

// Every control travelling as a controller whose value changed since it was last sent.
void VelmoraPlugin::sendControllers()
{
    const auto on = [this](int number) { return valueOf(number) > 0.5; };
    const auto knob = [this](int number) { return (float) valueOf(number) / 127.0f; };
    for (const auto& info : PluginControls::all())
    {
        const int n = info.number;
        if (isDirect(n) || n == (int) ControlId::expressionCurve) // the expression carries the curve
            continue;
        EngineRoutes::ControlChange change {};
        if (n == PluginControls::overdrive)
            change = EngineRoutes::overdriveEnabled(on(n));
        else if (n == PluginControls::overdriveCharacter)
            change = EngineRoutes::overdriveCharacter((int) valueOf(n));
        else
        {
            const auto& row = Controls::rows()[(size_t) n];
            const double v = valueOf(n);
            switch (row.route)
            {
                case Route::drawbar: change = EngineRoutes::drawbar(row.manual, row.index, (float) v / 8.0f); break;
                case Route::percussionEnabled: change = EngineRoutes::percussionEnabled(on(n)); break;
                case Route::percussionVolume: change = EngineRoutes::percussionVolumeNormal(on(n)); break;
                // The tab shows FAST.
                case Route::percussionDecay: change = EngineRoutes::percussionDecaySlow(!on(n)); break;
                case Route::percussionHarmonic: change = EngineRoutes::percussionThirdHarmonic(on(n)); break;
                case Route::vibratoUpper: change = EngineRoutes::vibratoUpper(on(n)); break;
                case Route::vibratoLower: change = EngineRoutes::vibratoLower(on(n)); break;
                case Route::vibratoType: change = EngineRoutes::vibratoType((int) v); break;
                case Route::reverb: change = EngineRoutes::reverb(knob(n)); break;
                case Route::rotarySpeed: change = EngineRoutes::rotarySpeed((int) v); break;
                case Route::expression:
                {
                    const float curve = EngineRoutes::expressionCurveConstant(
                        (float) valueOf((int) ControlId::expressionCurve));
                    change = EngineRoutes::expression(EngineRoutes::expressionCurve(knob(n), curve));
                    break;
                }
                default: continue;
            }
        }
        if (change.value == sentController[(size_t) n])
            continue;
        sentController[(size_t) n] = change.value;
        push(change);
    }
}

void VelmoraPlugin::pushMidi(const juce::uint8* data, int size)
{
    if (size < 2 || size > 3)
        return;
    const int status = data[0] & 0xF0, channel = data[0] & 0x0F;
    const int data1 = data[1] & 0x7F, data2 = size == 3 ? data[2] & 0x7F : 0;
    if (status == 0xC0)
    {
        makeRoom();
        velmora_engine_program_change(engine, channel, data1);
        ++queuedEvents;
        return;
    }
    if (size != 3)
        return;
    if (status == 0x90 || status == 0x80)
    {
        makeRoom();
        if (status == 0x90)
            velmora_engine_note_on(engine, channel, data1, data2);
        else
            velmora_engine_note_off(engine, channel, data1);
        ++queuedEvents;
    }
    else if (status == 0xB0)
        push({ channel, data1, data2 });
}

// ---------------------------------------------------------------------------------------------
// Audio

bool VelmoraPlugin::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet().isDisabled()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void VelmoraPlugin::renderStep()
{
    // Rendering takes the queued events first: they act from the step's first frame.
    velmora_engine_render(engine, step.data(), VELMORA_SUB_BLOCK_FRAMES);
    queuedEvents = 0;
    stepTaken = 0;
}

// Events act at the first step that starts at or after their frame. A key would start there
// anyway (the tone generator takes keys at its steps); a controller acts up to one step late.
// So the rest of a step can be rendered before the host's next block, whose events cannot
// reach it.
void VelmoraPlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int frames = buffer.getNumSamples();
    if (engine == nullptr || buffer.getNumChannels() < 1)
    {
        buffer.clear();
        return;
    }
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;

    // Parameters move at the block's start: with the next step.
    if (controlsMoved())
        sendControllers();
    auto event = midi.cbegin();
    const auto end = midi.cend();
    int done = 0;
    while (done < frames)
    {
        if (stepTaken == VELMORA_SUB_BLOCK_FRAMES)
        {
            // The step starting at this frame takes the events up to this frame.
            for (; event != end && (*event).samplePosition <= done; ++event)
                pushMidi((*event).data, (*event).numBytes);
            renderStep();
        }
        const int n = std::min(frames - done, VELMORA_SUB_BLOCK_FRAMES - stepTaken);
        for (int i = 0; i < n; ++i)
        {
            left[done + i] = step[(size_t) (STEREO * (stepTaken + i))];
            if (right != nullptr)
                right[done + i] = step[(size_t) (STEREO * (stepTaken + i) + 1)];
        }
        stepTaken += n;
        done += n;
    }
    // The rest go with the next step, in the host's next block.
    for (; event != end; ++event)
        pushMidi((*event).data, (*event).numBytes);
}

// ---------------------------------------------------------------------------------------------
// State

void VelmoraPlugin::getStateInformation(juce::MemoryBlock& destination)
{
    PluginControls::Values values {};
    for (const auto& info : PluginControls::all())
        values[(size_t) info.number] = valueOf(info.number);
    const std::string text = PluginControls::write(values);
    destination.replaceAll(text.data(), text.size());
}

void VelmoraPlugin::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    PluginControls::Values current {};
    for (const auto& info : PluginControls::all())
        current[(size_t) info.number] = valueOf(info.number);
    const auto restored = PluginControls::read(static_cast<const char*>(data), (size_t) sizeInBytes, current);
    if (!restored)
    {
        std::fprintf(stderr, "[Velmora] The saved plugin state is not one Velmora wrote; the controls stay as they are\n");
        return;
    }
    for (const auto& info : PluginControls::all())
    {
        const double v = (*restored)[(size_t) info.number];
        if (auto* parameter = parameters[(size_t) info.number])
            parameter->setValueNotifyingHost(parameter->convertTo0to1((float) PluginControls::toHost(info, v)));
        else
            settings[(size_t) info.number].store(v);
    }
    // The direct values take effect before the next block rather than at the next poll.
    applyDirectControls(false);
}

juce::AudioProcessorEditor* VelmoraPlugin::createEditor() { return new PluginEditor(*this); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VelmoraPlugin(); }
