#include "VelmoraUIComponent.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "ConsoleOutputGate.h"
#include "VelmoraAudioEngine.h"
#include "keyboards/ConsoleKeyboards.h"
#include "midi/MessageThreadMailbox.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"

namespace
{
const juce::Colour CONSOLE_BACKGROUND(0xff2a2a2a);
const juce::Colour PANIC_RED(0xff8b0000);

constexpr int RESEND_DRAWBARS_DELAY_MS = 1500;
constexpr int RESEND_CONTROLS_DELAY_MS = 2500;
constexpr int WARM_UP_DELAY_MS = 500;
constexpr int WARM_UP_NOTE_LENGTH_MS = 1000;
constexpr int DRAWBAR_PUSH_DELAY_MS = 1000;
constexpr int ROTARY_PRESET_DELAY_MS = 2000;

const char* const FOOTAGES[] = { "16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'" };
const char* const MANUAL_NAMES[] = { "Upper", "Lower", "Pedal" };
const char* const DRAWBAR_IDENTIFIERS[] = { "upperDrawbar", "lowerDrawbar", "pedalDrawbar" };
const char* const VIBRATO_TYPE_NAMES[] = { "C1", "V1", "C2", "V2", "C3", "V3" };
const char* const ROTARY_NAMES[] = { "STOP", "SLOW (Chorale)", "FAST (Tremolo)" };
// Recorder values of the vibrato selector's six positions.
constexpr int VIBRATO_TYPE_RECORDED[] = { 10, 32, 53, 74, 95, 117 };
// Recorder values of the rotary switch: STOP, SLOW, FAST.
constexpr int ROTARY_RECORDED[] = { 64, 0, 127 };

// Diagnostic lines of the console; the standard-output gate decides whether they show.
template <typename... Parts>
void log(const Parts&... parts)
{
    (std::cout << ... << parts) << std::endl;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Standard-output gate

int VelmoraUIComponent::ConditionalStreamBuf::overflow(int c)
{
    if (c != traits_type::eof() && ConsoleOutputGate::isEnabled() && target != nullptr)
        return target->sputc((char) c);
    return traits_type::not_eof(c);
}

std::streamsize VelmoraUIComponent::ConditionalStreamBuf::xsputn(const char* s, std::streamsize n)
{
    if (ConsoleOutputGate::isEnabled() && target != nullptr)
        return target->sputn(s, n);
    return n;
}

int VelmoraUIComponent::ConditionalStreamBuf::sync()
{
    return target != nullptr ? target->pubsync() : 0;
}

// ---------------------------------------------------------------------------------------------
// Construction

VelmoraUIComponent::VelmoraUIComponent(VelmoraAudioEngine& engine) : audioEngine(engine)
{
    setOpaque(true);
    // The program library (presets) is created and filled here.

    menuBar.setModel(this);
    addAndMakeVisible(menuBar);

    // Under the cabinet picture, on upperState, lowerState and pedalState.
    keyboards = std::make_unique<ConsoleKeyboards>(*this, audioEngine);
    keyboards->addManualsTo(*this);

    createWidgets();

    for (int manual = 0; manual < ManualMidiRouting::numManuals; ++manual)
        manualRouting[(size_t) manual] = ManualMidiRouting::defaultFor(manual);
    // The keyboards receive manualRouting and the channel-detection request here.

    // The MIDI recorder and the keyboards' note handlers are created here.

    installControlHandlers();

    midiLearnManager = std::make_unique<MidiLearnManager>();
    midiInputManager = std::make_unique<MidiInputManager>(*midiLearnManager, audioEngine);
    midiInputManager->setManualRouting(manualRouting.data());
    // Reads manual_config.json into the routing and takes the preset keys' MIDI.
    keyboards->connectMidi(*midiInputManager, manualRouting);
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    // Preset keys by MIDI note and program change come with the preset keyboards.
    midiInputManager->onProgramChangeForRotary = [safeThis](int channel0, int program) {
        MessageThreadMailbox::forMidi().post([safeThis, channel0, program] {
            if (safeThis != nullptr)
                safeThis->applyRotaryProgramChange(channel0, program);
        });
    };

    // The rotary parameters are created and bound to the facade here, then the language
    // manager loads the saved language and the knobs' component names follow it.
    rotorSettings = { audioEngine.getHornSlowRpm(),      audioEngine.getHornFastRpm(),
                      audioEngine.getDrumSlowRpm(),      audioEngine.getDrumFastRpm(),
                      audioEngine.getHornAcceleration(), audioEngine.getHornDeceleration(),
                      audioEngine.getDrumAcceleration(), audioEngine.getDrumDeceleration() };

    // The raw-message callback feeding the MIDI recorder is installed here.

    loadAppSettings();
    // The facade's note observer (automatic recording start) is installed here.

    previousStdoutBuffer = std::cout.rdbuf();
    stdoutGate = std::make_unique<ConditionalStreamBuf>(previousStdoutBuffer);
    std::cout.rdbuf(stdoutGate.get());
    ConsoleOutputGate::setEnabled(false);

    openMidiInputs();

    midiLearnOverlay.setInterceptsMouseClicks(false, false);
    midiLearnOverlay.onCancel = [safeThis] {
        if (safeThis == nullptr)
            return;
        safeThis->midiLearnManager->cancelLearning();
        safeThis->midiLearnOverlay.hideLearning();
    };
    addChildComponent(midiLearnOverlay);

    installMidiCallbacks();
    registerControlMouseListeners();
    midiLearnManager->attachFile(MidiLearnManager::getDefaultMappingsFile());

    juce::Timer::callAfterDelay(DRAWBAR_PUSH_DELAY_MS, [safeThis] {
        if (safeThis == nullptr || !safeThis->audioEngine.isRunning())
            return;
        safeThis->resendDrawbarValues();
        // The engine starts with its own tab, selector and rotor settings; the console's go
        // over them so that what is heard is what the console shows.
        safeThis->resendControlState();
        safeThis->audioEngine.setReverbLevel(0.10236221f);
        log("Initial Reverb set to 10%");
        safeThis->audioEngine.setPercussionEnabled(false);
        log("Initial Percussion set to OFF");
    });
    startTimer(ROTARY_PRESET_DELAY_MS);

    addChildComponent(loadingOverlay);
    juce::MessageManager::callAsync([safeThis] {
        if (safeThis != nullptr)
            safeThis->showStartupLoadingOverlay();
    });

    // The remote controller and its connection indicator are created here, with the
    // remote callbacks.

    setSize(consoleWidth, consoleHeight);
    setWantsKeyboardFocus(true);
    log("\n=== TAILLE FENETRE ===");
    log("Largeur : ", consoleWidth, " px");
    log("Hauteur : ", consoleHeight, " px");
    log("======================\n");

    juce::Timer::callAfterDelay(WARM_UP_DELAY_MS, [safeThis] {
        if (safeThis != nullptr)
            safeThis->initializeVelmora();
    });

    // Only once the console sits in a window.
    if (auto* peer = getPeer())
        peer->setTitle("VelmoraUI");
    repaint();
    resized();
}

void VelmoraUIComponent::createWidgets()
{
    addAndMakeVisible(vibUpperButton);
    addAndMakeVisible(vibLowerButton);

    keyboards->addPresetStripTo(*this);

    auto makeDrawbars = [this](auto& drawbars, bool isPedal) {
        for (size_t i = 0; i < drawbars.size(); ++i)
        {
            drawbars[i] = std::make_unique<DrawbarComponent>(FOOTAGES[i], isPedal);
            drawbars[i]->setValue(8.0, juce::sendNotificationAsync);
            addAndMakeVisible(*drawbars[i]);
        }
    };
    makeDrawbars(upperDrawbars, false);
    makeDrawbars(pedalDrawbars, true);
    makeDrawbars(lowerDrawbars, false);

    keyboards->addPresetKeyboardsTo(*this);

    for (auto* tab : { &percOnButton, &percVolumeButton, &percDecayButton, &percHarmonicButton })
        addAndMakeVisible(*tab);

    addAndMakeVisible(leslieSwitch);
    addAndMakeVisible(consoleImage);

    struct KnobStart
    {
        RotaryKnobComponent* knob;
        double value;
        juce::uint32 fill; // 0 keeps the knob's own
    };
    const KnobStart knobs[] = {
        { &vibratoTypeKnob, 0.0, 0 },        { &keyclickKnob, 64.0, 0 },          { &reverbKnob, 13.0, 0 },
        { &expressionKnob, 64.0, 0 },        { &expressionCurveKnob, 63.5, 0 },   { &eqHighKnob, 63.5, 0xffffa500 },
        { &eqMidKnob, 63.5, 0xff00ff00 },    { &eqLowKnob, 63.5, 0xff0000ff },    { &harmUpperKnob, 127.0, 0xffffd700 },
        { &harmLowerKnob, 127.0, 0xffc0c0c0 },
    };
    for (const auto& k : knobs)
    {
        if (k.fill != 0)
            k.knob->setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(k.fill));
        k.knob->setValue(k.value, juce::sendNotificationAsync);
        addAndMakeVisible(*k.knob);
    }
    panicButton.setColour(juce::TextButton::buttonColourId, PANIC_RED);
    addAndMakeVisible(panicButton);
}

void VelmoraUIComponent::loadAppSettings()
{
    const AppSettings settings = settingsManager.loadSettings();
    expressionMin = settings.expressionMin;
    expressionMax = settings.expressionMax;
    autoRecordArmed = settings.autoStartRecording;
    recordingsFolder = settings.recordingsFolder.isNotEmpty()
                           ? settings.recordingsFolder
                           : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                                 .getChildFile("Velmora Recordings")
                                 .getFullPathName();
    audioEngine.setMetronomeBpm(settings.metronomeBpm);
    audioEngine.setMetronomeBeatsPerBar(settings.metronomeBeatsPerBar);
    audioEngine.setMetronomeVolume(settings.metronomeVolume);
    if (settings.metronomeEnabled)
        audioEngine.setMetronomeEnabled(true);
}

void VelmoraUIComponent::openMidiInputs()
{
    const AppSettings settings = settingsManager.loadSettings();
    const bool chosenByHand = !settings.midiInputNames.isEmpty() || !settings.midiInputIds.isEmpty();
    if (settings.autoDetectMidi || !chosenByHand)
    {
        log("MIDI auto-detect enabled - opening all available devices...");
        midiInputManager->setAutoDetect(true);
    }
    else
    {
        const int count = juce::jmax(settings.midiInputNames.size(), settings.midiInputIds.size());
        log("Using ", count, " manually configured MIDI input(s)...");
        midiInputManager->setAutoDetect(false);
        // Names find the device, whatever place it has in today's list.
        if (settings.midiInputNames.joinIntoString({}).isNotEmpty())
            midiInputManager->openDevicesByName(settings.midiInputNames);
        else
            midiInputManager->openDevicesByIndex(settings.midiInputIds);
        for (const auto& name : midiInputManager->getOpenDeviceNames())
            log("  - ", name);
    }
    midiInputManager->onDeviceConnected = [](const juce::String& name) {
        log("New MIDI device connected: ", name);
    };
}

void VelmoraUIComponent::installMidiCallbacks()
{
    // Called on MIDI threads: everything is posted, holding a safe pointer to the console.
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    midiLearnManager->onMappedValue = [safeThis](const MidiLearnManager::MidiMapping& mapping, float value) {
        const juce::String identifier = mapping.ElementId;
        MessageThreadMailbox::forMidi().post([safeThis, identifier, value] {
            if (safeThis != nullptr)
                safeThis->updateUIFromMidi(identifier, value);
        });
    };
    midiLearnManager->onMappingLearned = [safeThis](const MidiLearnManager::MidiMapping&) {
        // The learn manager saves its attached file itself on every change.
        juce::MessageManager::callAsync([safeThis] {
            if (safeThis == nullptr)
                return;
            safeThis->midiLearnOverlay.hideLearning();
            safeThis->midiLearnOverlay.setInterceptsMouseClicks(false, false);
            // The MIDI controls page refreshes its mapping columns here.
        });
    };
    midiLearnManager->onUnmappedNote = [safeThis](int channel0, int note, int velocity) {
        // Notes arrive on channel manual + 1.
        const int manual = channel0;
        MessageThreadMailbox::forMidi().post([safeThis, manual, note, velocity] {
            if (safeThis != nullptr)
                safeThis->updateKeyboardFromMidi(manual, note, velocity, true);
        });
    };
}

void VelmoraUIComponent::registerControlMouseListeners()
{
    for (auto* drawbars : { upperDrawbars.data(), lowerDrawbars.data() })
        for (int i = 0; i < 9; ++i)
            drawbars[i]->addMouseListener(this, false);
    for (auto& drawbar : pedalDrawbars)
        drawbar->addMouseListener(this, false);
    for (juce::Component* control :
         std::initializer_list<juce::Component*> { &percOnButton, &percVolumeButton, &percDecayButton,
                                                   &percHarmonicButton, &vibUpperButton, &vibLowerButton,
                                                   &vibratoTypeKnob, &keyclickKnob, &reverbKnob, &expressionKnob,
                                                   &expressionCurveKnob, &eqHighKnob, &eqMidKnob, &eqLowKnob,
                                                   &leslieSwitch })
        control->addMouseListener(this, false);
}

// ---------------------------------------------------------------------------------------------
// Destruction

VelmoraUIComponent::~VelmoraUIComponent()
{
    // Nothing posted or scheduled may reach the console from here on.
    masterReference.clear();
    stopTimer();
    log("=== VelmoraUI Destruction ===");

    // MIDI threads first: their observers go, then the devices close (releasing held keys),
    // so no thread delivers into anything the rest of this destructor deletes.
    midiLearnManager->onMappedValue = nullptr;
    midiLearnManager->onMappingLearned = nullptr;
    midiLearnManager->onUnmappedNote = nullptr;
    midiInputManager->onProgramChangeForRotary = nullptr;
    midiInputManager->onDeviceConnected = nullptr;
    keyboards->disconnectMidi(); // also saves the manual routing
    midiInputManager.reset();
    // The facade's note observer is cleared here once the console installs one.

    if (audioEngine.isRunning())
    {
        log("Stopping audio engine...");
        audioEngine.stop();
        log("Audio engine stopped successfully");
    }
    keyboards.reset(); // the note handlers leave their key states
    log("Listeners claviers UI detaches");

    menuBar.setModel(nullptr);
    log("=== VelmoraUI Destruction COMPLETE ===");

    std::cout.flush();
    std::cout.rdbuf(previousStdoutBuffer);
    stdoutGate.reset();

    // The remote controller stops and the manual routing is saved here, then the recorder.
    loadingOverlay.setVisible(false);
    midiLearnOverlay.hideLearning();
    midiLearnManager.reset();
    // The widgets, key states and the settings manager follow as members.
}

// ---------------------------------------------------------------------------------------------
// Painting and layout

void VelmoraUIComponent::paint(juce::Graphics& g)
{
    g.fillAll(CONSOLE_BACKGROUND);
    ConsoleArtwork::drawOpeningWells(g);
}

void VelmoraUIComponent::resized()
{
    using namespace ConsoleLayout;
    menuBar.setBounds(0, 0, getWidth(), menuHeight);
    consoleImage.setBounds(getLocalBounds());

    for (int i = 0; i < 5; ++i)
    {
        RotaryKnobComponent* row[] = { &vibratoTypeKnob, &keyclickKnob, &reverbKnob, &expressionKnob,
                                       &expressionCurveKnob };
        RotaryKnobComponent* tonal[] = { &eqHighKnob, &eqMidKnob, &eqLowKnob, &harmUpperKnob, &harmLowerKnob };
        row[i]->setBounds(knobColumns[i], knobTop, knobSize, knobSize);
        tonal[i]->setBounds(tonalKnobColumns[i], knobTop, knobSize, knobSize);
    }
    panicButton.setBounds(ConsoleLayout::panicButton());

    vibUpperButton.setBounds(vibratoX, tabTop, tabWidth, tabHeight);
    vibLowerButton.setBounds(vibratoX + tabSpacing, tabTop, tabWidth, tabHeight);
    for (int i = 0; i < numUpperDrawbars; ++i)
        upperDrawbars[(size_t) i]->setBounds(upperDrawbarX + drawbarWidth * i, drawbarTop, drawbarWidth, drawbarHeight);
    for (int i = 0; i < numPedalDrawbars; ++i)
        pedalDrawbars[(size_t) i]->setBounds(pedalDrawbarX + drawbarWidth * i, drawbarTop, drawbarWidth, drawbarHeight);
    for (int i = 0; i < numLowerDrawbars; ++i)
        lowerDrawbars[(size_t) i]->setBounds(lowerDrawbarX + drawbarWidth * i, drawbarTop, drawbarWidth, drawbarHeight);
    PercussionButtonComponent* tabs[] = { &percOnButton, &percVolumeButton, &percDecayButton, &percHarmonicButton };
    for (int i = 0; i < 4; ++i)
        tabs[i]->setBounds(percussionX + tabSpacing * i, tabTop, tabWidth, tabHeight);

    keyboards->layOut();
    leslieSwitch.setBounds(ConsoleLayout::leslieSwitch());

    for (juce::Component* overlay : std::initializer_list<juce::Component*> { &midiLearnOverlay, &loadingOverlay })
    {
        overlay->setBounds(getLocalBounds());
        overlay->toFront(false);
    }
    // The connection indicator sits at ConsoleLayout::connectionIndicator(), in front.
}

juce::StringArray VelmoraUIComponent::getMenuBarNames()
{
    return {};
}

juce::PopupMenu VelmoraUIComponent::getMenuForIndex(int, const juce::String&)
{
    return {};
}

void VelmoraUIComponent::menuItemSelected(int, int) {}

// ---------------------------------------------------------------------------------------------
// Deferred start-up

void VelmoraUIComponent::initializeVelmora()
{
    if (!audioEngine.isRunning())
        return;
    audioEngine.noteOn(0, 60, 100);
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    juce::Timer::callAfterDelay(WARM_UP_NOTE_LENGTH_MS, [safeThis] {
        if (safeThis != nullptr)
            safeThis->audioEngine.noteOff(0, 60);
    });
}

void VelmoraUIComponent::timerCallback()
{
    stopTimer();
    // The last saved rotary-speaker preset is re-applied to the rotary parameters here.
}

void VelmoraUIComponent::scheduleOverlaySteps(const OverlayStep* steps, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const OverlayStep step = steps[i];
        juce::WeakReference<VelmoraUIComponent> weakSelf(this);
        juce::Timer::callAfterDelay(step.delayMs, [weakSelf, step] {
            auto* self = weakSelf.get();
            if (self == nullptr)
                return;
            if (step.status == nullptr)
                self->loadingOverlay.hide();
            else
                self->loadingOverlay.setStatus(step.status, step.progress);
        });
    }
}

void VelmoraUIComponent::showStartupLoadingOverlay()
{
    static const OverlayStep steps[] = {
        { 500, "Warming up DSP...", 0.1f },
        { 1000, "Stabilizing oscillators...", 0.2f },
        { 1500, "Initializing reverb...", 0.3f },
        { 2000, "Starting Leslie rotor...", 0.4f },
        { 2500, "Loading MIDI configuration...", 0.5f },
        { 3000, "Audio warm-up complete...", 0.6f },
        { 3500, "Fading in audio...", 0.7f },
        { 4000, "Almost ready...", 0.8f },
        { 4500, "Finalizing...", 0.9f },
        { 5000, "Ready!", 1.0f },
        { 5300, nullptr, 0.0f },
    };
    loadingOverlay.setBounds(getLocalBounds());
    loadingOverlay.show("Starting Velmora...");
    loadingOverlay.setStatus("Initializing audio engine...", 0.05f);
    scheduleOverlaySteps(steps, std::size(steps));
}

void VelmoraUIComponent::startResynchronisation()
{
    static const OverlayStep steps[] = {
        { 500, "Initializing DSP...", 0.3f },
        { RESEND_DRAWBARS_DELAY_MS, "Sending drawbar values...", 0.5f },
        { RESEND_CONTROLS_DELAY_MS, "Sending control values...", 0.7f },
        { 3500, "Finalizing...", 0.9f },
        { 4000, nullptr, 0.0f },
    };
    loadingOverlay.setBounds(getLocalBounds());
    loadingOverlay.show("Synchronizing...");
    loadingOverlay.setStatus("Waiting for audio engine...", 0.1f);
    scheduleOverlaySteps(steps, std::size(steps));

    juce::WeakReference<VelmoraUIComponent> weakSelf(this);
    juce::Timer::callAfterDelay(RESEND_DRAWBARS_DELAY_MS, [weakSelf] {
        if (auto* self = weakSelf.get(); self != nullptr && self->audioEngine.isRunning())
            self->resendDrawbarValues();
    });
    juce::Timer::callAfterDelay(RESEND_CONTROLS_DELAY_MS, [weakSelf] {
        if (auto* self = weakSelf.get(); self != nullptr && self->audioEngine.isRunning())
            self->resendControlState();
    });
}

// ---------------------------------------------------------------------------------------------
// Resend

void VelmoraUIComponent::resendDrawbarValues()
{
    for (int manual = 0; manual < 3; ++manual)
        for (int i = 0; i < drawbarCountOf(manual); ++i)
            audioEngine.setDrawbar(manual, i, (float) drawbarOf(manual, i)->getValue() / 8.0f);
}

void VelmoraUIComponent::resendControlState()
{
    if (!audioEngine.isRunning())
        return;
    audioEngine.setPercussionEnabled(percOnButton.getToggleState());
    audioEngine.setPercussionVolumeNormal(percVolumeButton.getToggleState());
    audioEngine.setPercussionDecaySlow(!percDecayButton.getToggleState());
    audioEngine.setPercussionThirdHarmonic(percHarmonicButton.getToggleState());
    audioEngine.setVibratoUpper(vibUpperButton.getToggleState());
    audioEngine.setVibratoLower(vibLowerButton.getToggleState());
    const int position = (int) leslieSwitch.position;
    audioEngine.setRotarySpeed(position == LeslieSwitch3Way::STOP ? 0 : (position == LeslieSwitch3Way::FAST ? 2 : 1));
    audioEngine.setVibratoType((int) vibratoTypeKnob.getValue());
    audioEngine.setKeyClickLevel((float) keyclickKnob.getValue() / 127.0f);
    audioEngine.setReverbLevel((float) reverbKnob.getValue() / 127.0f);
    sendExpression();
    audioEngine.setEqHigh((float) eqHighKnob.getValue() / 127.0f * 10.0f);
    audioEngine.setEqMid((float) eqMidKnob.getValue() / 127.0f * 10.0f);
    audioEngine.setEqLow((float) eqLowKnob.getValue() / 127.0f * 10.0f);

    // A new engine starts with its own amp and rotor; what the player set comes back here.
    audioEngine.setAmpGain(audioEngine.getAmpGain());
    audioEngine.setAmpBass(audioEngine.getAmpBass());
    audioEngine.setAmpMid(audioEngine.getAmpMid());
    audioEngine.setAmpTreble(audioEngine.getAmpTreble());
    audioEngine.setAmpVolume(audioEngine.getAmpVolume());
    audioEngine.setAmpCabinet(audioEngine.getAmpCabinet());
    audioEngine.setAmpEnabled(audioEngine.getAmpEnabled());
    applyRotorSettings(rotorSettings);
}

void VelmoraUIComponent::applyRotorSettings(const RotorSettings& settings)
{
    rotorSettings = settings;
    audioEngine.setHornSlowRpm(settings.hornSlowRpm);
    audioEngine.setHornFastRpm(settings.hornFastRpm);
    audioEngine.setDrumSlowRpm(settings.drumSlowRpm);
    audioEngine.setDrumFastRpm(settings.drumFastRpm);
    audioEngine.setHornAcceleration(settings.hornAcceleration);
    audioEngine.setHornDeceleration(settings.hornDeceleration);
    audioEngine.setDrumAcceleration(settings.drumAcceleration);
    audioEngine.setDrumDeceleration(settings.drumDeceleration);
}

// ---------------------------------------------------------------------------------------------
// Outbound wiring

void VelmoraUIComponent::installControlHandlers()
{
    for (int manual = 0; manual < 3; ++manual)
        for (int i = 0; i < drawbarCountOf(manual); ++i)
            drawbarOf(manual, i)->onValueChange = [this, manual, i] { drawbarChanged(manual, i); };

    struct ToggleRow
    {
        juce::Button* button;
        void (VelmoraAudioEngine::*set)(bool);
        bool inverted; // the facade takes the opposite of the tab
        int channel, controller;
        const char* text;
        const char* onWord;
        const char* offWord;
    };
    static const ToggleRow rows[] = {
        { nullptr, &VelmoraAudioEngine::setVibratoUpper, false, 1, 30, "Vibrato Upper ", "ON", "OFF" },
        { nullptr, &VelmoraAudioEngine::setVibratoLower, false, 1, 31, "Vibrato Lower ", "ON", "OFF" },
        { nullptr, &VelmoraAudioEngine::setPercussionEnabled, false, 1, 80, "Percussion ", "ON", "OFF" },
        { nullptr, &VelmoraAudioEngine::setPercussionVolumeNormal, false, 1, 81, "Percussion Volume ", "NORMAL", "SOFT" },
        { nullptr, &VelmoraAudioEngine::setPercussionDecaySlow, true, 1, 82, "Percussion Decay ", "FAST", "SLOW" },
        { nullptr, &VelmoraAudioEngine::setPercussionThirdHarmonic, false, 1, 83, "Percussion Harmonic ", "3RD", "2ND" },
    };
    juce::Button* buttons[] = { &vibUpperButton, &vibLowerButton, &percOnButton, &percVolumeButton, &percDecayButton,
                                &percHarmonicButton };
    for (size_t r = 0; r < std::size(rows); ++r)
    {
        const ToggleRow* row = &rows[r];
        juce::Button* button = buttons[r];
        button->onClick = [this, row, button] {
            if (!audioEngine.isRunning())
                return;
            const bool t = button->getToggleState();
            (audioEngine.*(row->set))(row->inverted ? !t : t);
            log(row->text, t ? row->onWord : row->offWord);
            recordControlChange(row->channel, row->controller, t ? 127 : 0);
        };
    }

    vibratoTypeKnob.onValueChange = [this] {
        if (!audioEngine.isRunning())
            return;
        const int n = juce::jlimit(0, 5, (int) vibratoTypeKnob.getValue());
        // The facade's selector has all six positions: the one shown is the one heard.
        audioEngine.setVibratoType(n);
        log("Vibrato Type: ", VIBRATO_TYPE_NAMES[n]);
        recordControlChange(2, 92, VIBRATO_TYPE_RECORDED[n]);
    };
    keyclickKnob.onValueChange = [this] {
        if (!audioEngine.isRunning())
            return;
        const float level = (float) keyclickKnob.getValue() / 127.0f;
        audioEngine.setKeyClickLevel(level);
        log("Keyclick Level: ", (int) (level * 100.0f), "%");
        recordControlChange(2, 80, (int) keyclickKnob.getValue());
    };
    reverbKnob.onValueChange = [this] {
        if (!audioEngine.isRunning())
            return;
        const float level = (float) reverbKnob.getValue() / 127.0f;
        audioEngine.setReverbLevel(level);
        log("Reverb: ", level);
        recordControlChange(2, 91, (int) reverbKnob.getValue());
    };
    expressionKnob.onValueChange = [this] {
        if (!audioEngine.isRunning())
            return;
        sendExpression();
        log("Expression: raw=", expressionKnob.getValue(), " gamma=", audioEngine.getExpression(),
            " (k=", expressionCurveK, ")");
        recordControlChange(2, 11, (int) expressionKnob.getValue());
    };
    expressionCurveKnob.onValueChange = [this] {
        // The curve constant follows the knob even while the engine is stopped.
        expressionCurveK = VelmoraAudioEngine::expressionCurveConstant((float) expressionCurveKnob.getValue());
        if (!audioEngine.isRunning())
            return;
        sendExpression();
        log("Expression Curve K: ", expressionCurveK, " (processed value: ", audioEngine.getExpression(), ")");
    };

    struct EqRow
    {
        RotaryKnobComponent* knob;
        void (VelmoraAudioEngine::*set)(float);
        const char* text;
        float dbPerStep;
    };
    const EqRow eqRows[] = {
        { &eqHighKnob, &VelmoraAudioEngine::setEqHigh, "EQ High: ", 3.0f },
        { &eqMidKnob, &VelmoraAudioEngine::setEqMid, "EQ Mid: ", 2.0f },
        { &eqLowKnob, &VelmoraAudioEngine::setEqLow, "EQ Low: ", 3.0f },
    };
    for (const auto& row : eqRows)
        row.knob->onValueChange = [this, row] {
            if (!audioEngine.isRunning())
                return;
            const float x = (float) row.knob->getValue() / 127.0f * 10.0f;
            (audioEngine.*(row.set))(x);
            log(row.text, x, " (", (x - 5.0f) * row.dbPerStep, " dB)");
        };

    for (int manual = 0; manual < 2; ++manual)
    {
        RotaryKnobComponent* knob = manual == 0 ? &harmUpperKnob : &harmLowerKnob;
        knob->onValueChange = [this, manual, knob] {
            if (!audioEngine.isRunning())
                return;
            const float level = (float) knob->getValue() / 127.0f;
            audioEngine.setHarmonicAttenuation(manual, level);
            log("Harmonic attenuation ", MANUAL_NAMES[manual], ": ", (int) (level * 100.0f), "%");
        };
    }

    leslieSwitch.onPositionChanged = [this](int s) {
        if (s < 0 || s > 2 || !audioEngine.isRunning())
            return;
        audioEngine.setRotarySpeed(s);
        log("Leslie Rotary ", ROTARY_NAMES[s]);
        recordControlChange(1, 1, ROTARY_RECORDED[s]);
    };
    panicButton.onClick = [this] { panic(); };
}

void VelmoraUIComponent::drawbarChanged(int manual, int index)
{
    if (!audioEngine.isRunning())
        return;
    const double position = drawbarOf(manual, index)->getValue();
    const float level = (float) position / 8.0f;
    audioEngine.setDrawbar(manual, index, level);
    log("Drawbar ", MANUAL_NAMES[manual], "[", index, "] value=", level);
    recordControlChange(manual + 1, 70 + index, (int) (position / 8.0 * 127.0));
}

void VelmoraUIComponent::recordControlChange(int channel, int controller, int value)
{
    if (onControlChangeForRecorder)
        onControlChangeForRecorder(juce::MidiMessage::controllerEvent(channel, controller, value));
}

void VelmoraUIComponent::sendExpression()
{
    audioEngine.setExpression(
        VelmoraAudioEngine::expressionCurve((float) expressionKnob.getValue() / 127.0f, expressionCurveK));
}

void VelmoraUIComponent::panic()
{
    if (audioEngine.isRunning())
    {
        audioEngine.allNotesOff();
        for (auto* state : { &upperState, &lowerState, &pedalState })
            state->allNotesOff(0); // every channel, the keys lit by MIDI inputs too
    }
    log("PANIC: All Notes Off");
    for (int channel = 1; channel <= 3; ++channel)
        recordControlChange(channel, 123, 0);
}

void VelmoraUIComponent::setRotaryPosition(int position)
{
    leslieSwitch.position = (LeslieSwitch3Way::Position) juce::jlimit(0, 2, position);
    leslieSwitch.repaint();
    if (audioEngine.isRunning())
        audioEngine.setRotarySpeed((int) leslieSwitch.position);
}

// ---------------------------------------------------------------------------------------------
// Keyboard and mouse

bool VelmoraUIComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::F1Key)
    {
        // The help window opens here.
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        toggleRotarySpeed();
        return true;
    }
    return false;
}

void VelmoraUIComponent::toggleRotarySpeed()
{
    const bool nowFast = leslieSwitch.position != LeslieSwitch3Way::FAST;
    setRotaryPosition(nowFast ? LeslieSwitch3Way::FAST : LeslieSwitch3Way::SLOW);
    recordControlChange(1, 1, nowFast ? 127 : 0);
}

void VelmoraUIComponent::mouseDown(const juce::MouseEvent& event)
{
    if (!event.mods.isPopupMenu() || event.eventComponent == this)
        return;
    const juce::String identifier = getControlIdentifier(event.eventComponent);
    if (identifier.isNotEmpty())
        showMidiLearnContextMenu(*event.eventComponent, identifier);
}

juce::String VelmoraUIComponent::getControlIdentifier(const juce::Component* component) const
{
    if (component == nullptr)
        return {};
    for (int manual = 0; manual < 3; ++manual)
        for (int i = 0; i < drawbarCountOf(manual); ++i)
            if (component == const_cast<VelmoraUIComponent*>(this)->drawbarOf(manual, i))
                return DRAWBAR_IDENTIFIERS[manual] + juce::String(i);
    const std::pair<const juce::Component*, const char*> named[] = {
        { &percOnButton, "percOnOff" },     { &percVolumeButton, "percVol" },
        { &percDecayButton, "percDecay" },  { &percHarmonicButton, "percHarm" },
        { &vibUpperButton, "vibUpper" },    { &vibLowerButton, "vibLower" },
        { &vibratoTypeKnob, "vibratoType" }, { &keyclickKnob, "keyclick" },
        { &reverbKnob, "reverb" },          { &expressionKnob, "expression" },
        { &expressionCurveKnob, "expressionCurve" }, { &eqHighKnob, "eqHigh" },
        { &eqMidKnob, "eqMid" },            { &eqLowKnob, "eqLow" },
        { &leslieSwitch, "leslie" },
    };
    for (const auto& [control, identifier] : named)
        if (component == control)
            return identifier;
    return {};
}

void VelmoraUIComponent::showMidiLearnContextMenu(juce::Component& component, const juce::String& identifier)
{
    if (midiLearnManager == nullptr)
        return;
    const juce::String displayName = MidiLearnManager::getDisplayName(identifier);
    const bool hasMapping = midiLearnManager->getMapping(identifier).has_value();
    const bool hasDefault = MidiLearnManager::getDefaultMapping(identifier).ElementId.isNotEmpty();

    juce::PopupMenu menu;
    menu.addSectionHeader("MIDI Learn - " + displayName);
    menu.addSeparator();
    menu.addItem(1, "Learn MIDI Controller...");
    // Item 2, the mapping editor, comes with the console's dialogs.
    menu.addItem(3, "Clear Mapping", hasMapping);
    menu.addSeparator();
    menu.addItem(4, "Reset to Default", hasDefault);
    // Items 5 and 6 (expression range and expression-to-EQ) come with their dialogs.
    if (identifier == "leslie")
    {
        menu.addSeparator();
        menu.addItem(7, "Mode Controle Velmora", true, rotaryProgramChangeMode);
    }

    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&component).withMousePosition(),
                       [safeThis, identifier, displayName](int result) {
                           if (safeThis == nullptr || safeThis->midiLearnManager == nullptr)
                               return;
                           auto& self = *safeThis;
                           switch (result)
                           {
                               case 1:
                                   self.midiLearnManager->startLearning(identifier);
                                   self.midiLearnOverlay.showLearning(displayName);
                                   self.midiLearnOverlay.setInterceptsMouseClicks(true, true);
                                   self.midiLearnOverlay.toFront(false);
                                   break;
                               case 3: self.midiLearnManager->removeMapping(identifier); break;
                               case 4:
                                   self.midiLearnManager->assignMapping(MidiLearnManager::getDefaultMapping(identifier));
                                   break;
                               case 7: self.setRotaryProgramChangeMode(!self.rotaryProgramChangeMode); break;
                               default: break;
                           }
                       });
}

// ---------------------------------------------------------------------------------------------
// Inbound: MIDI learn values, keys, program changes

void VelmoraUIComponent::updateUIFromMidi(const juce::String& identifier, float value)
{
    // Outside values are held at the ends: a drawbar at 9 must not wrap into a loud setting.
    value = std::isfinite(value) ? juce::jlimit(0.0f, 1.0f, value) : 0.0f;
    const bool running = audioEngine.isRunning();

    for (int manual = 0; manual < 3; ++manual)
        if (identifier.startsWith(DRAWBAR_IDENTIFIERS[manual]))
        {
            const juce::String digits = identifier.substring((int) std::strlen(DRAWBAR_IDENTIFIERS[manual]));
            if (digits.isEmpty() || !digits.containsOnly("0123456789"))
                return;
            const int index = digits.getIntValue();
            if (index < 0 || index >= drawbarCountOf(manual))
                return;
            auto* drawbar = drawbarOf(manual, index);
            drawbar->setValue(MidiLearnValues::drawbarSetting(value), juce::sendNotificationAsync);
            if (running)
                audioEngine.setDrawbar(manual, index, (float) drawbar->getValue() / 8.0f);
            return;
        }

    struct ToggleTarget
    {
        const char* identifier;
        juce::Button* button;
        void (VelmoraAudioEngine::*set)(bool);
        bool inverted;
    };
    const ToggleTarget toggles[] = {
        { "percOnOff", &percOnButton, &VelmoraAudioEngine::setPercussionEnabled, false },
        { "percVol", &percVolumeButton, &VelmoraAudioEngine::setPercussionVolumeNormal, false },
        { "percDecay", &percDecayButton, &VelmoraAudioEngine::setPercussionDecaySlow, true },
        { "percHarm", &percHarmonicButton, &VelmoraAudioEngine::setPercussionThirdHarmonic, false },
        { "vibUpper", &vibUpperButton, &VelmoraAudioEngine::setVibratoUpper, false },
        { "vibLower", &vibLowerButton, &VelmoraAudioEngine::setVibratoLower, false },
    };
    for (const auto& t : toggles)
        if (identifier == t.identifier)
        {
            const bool on = MidiLearnValues::isOn(value);
            t.button->setToggleState(on, juce::dontSendNotification);
            if (running)
                (audioEngine.*(t.set))(t.inverted ? !on : on);
            return;
        }

    if (identifier == "vibratoType")
    {
        const int n = MidiLearnValues::vibratoPosition(value);
        vibratoTypeKnob.setValue(n, juce::sendNotificationAsync);
        if (running)
            audioEngine.setVibratoType(n);
    }
    else if (identifier == "keyclick" || identifier == "reverb")
    {
        auto& knob = identifier == "keyclick" ? keyclickKnob : reverbKnob;
        knob.setValue(MidiLearnValues::knobValue(value), juce::sendNotificationAsync);
        if (running)
            (identifier == "keyclick" ? audioEngine.setKeyClickLevel(value) : audioEngine.setReverbLevel(value));
    }
    else if (identifier == "expression")
    {
        expressionKnob.setValue(MidiLearnValues::knobValue(value), juce::sendNotificationAsync);
        if (!running)
            return;
        audioEngine.setExpression(VelmoraAudioEngine::expressionCurve(value, expressionCurveK));
        // The pedal also sweeps the treble and middle bands between their set ends.
        struct Link
        {
            bool on;
            float minimum, maximum;
            RotaryKnobComponent* knob;
            void (VelmoraAudioEngine::*set)(float);
        };
        const Link links[] = { { trebleLinkOn, trebleMin, trebleMax, &eqHighKnob, &VelmoraAudioEngine::setEqHigh },
                               { middleLinkOn, middleMin, middleMax, &eqMidKnob, &VelmoraAudioEngine::setEqMid } };
        for (const auto& link : links)
            if (link.on)
            {
                const float e = juce::jlimit(0.0f, 10.0f, link.minimum + (link.maximum - link.minimum) * value);
                (audioEngine.*(link.set))(e);
                link.knob->setValue(e / 10.0f * 127.0f, juce::sendNotificationAsync);
            }
    }
    else if (identifier == "expressionCurve")
    {
        expressionCurveKnob.setValue(MidiLearnValues::knobValue(value), juce::sendNotificationAsync);
        expressionCurveK = VelmoraAudioEngine::expressionCurveConstant(value * 127.0f);
        if (running)
            sendExpression();
    }
    else if (identifier == "leslie")
    {
        setRotaryPosition(MidiLearnValues::rotarySpeed(value));
    }
}

void VelmoraUIComponent::updateKeyboardFromMidi(int manual, int note, int velocity, bool alreadyPlayed)
{
    if (manual < 0 || manual > 2 || note < 0 || note > 127)
        return;
    auto& state = getKeyState(manual);
    const int channel = alreadyPlayed ? UIKeyboardNoteHandler::displayOnlyChannel : 1;
    if (velocity > 0)
        state.noteOn(channel, note, (float) juce::jmin(velocity, 127) / 127.0f);
    else
        state.noteOff(channel, note, 0.0f);
}

void VelmoraUIComponent::exportCurrentBank() { keyboards->exportCurrentBank(); }
void VelmoraUIComponent::importBankToCurrentSlot() { keyboards->importBankToCurrentSlot(); }
void VelmoraUIComponent::showNewBankDialog() { keyboards->showNewBankDialog(); }
void VelmoraUIComponent::showPresetOptionsMenu() { keyboards->showPresetOptionsMenu(); }
void VelmoraUIComponent::showSaveConfigDialog() { keyboards->showSaveConfigDialog(); }
void VelmoraUIComponent::showLoadConfigDialog() { keyboards->showLoadConfigDialog(); }
bool VelmoraUIComponent::saveConfiguration(const juce::File& file) { return keyboards->saveConfiguration(file); }
bool VelmoraUIComponent::loadConfiguration(const juce::File& file) { return keyboards->loadConfiguration(file); }

void VelmoraUIComponent::applyRotaryProgramChange(int channel0, int program)
{
    if (!rotaryProgramChangeMode || channel0 != 0 || program < 52 || program > 54)
        return;
    setRotaryPosition(program - 52); // 52 STOP, 53 SLOW, 54 FAST
}

// ---------------------------------------------------------------------------------------------

juce::MidiKeyboardState& VelmoraUIComponent::getKeyState(int manual)
{
    return manual == 0 ? upperState : (manual == 1 ? lowerState : pedalState);
}

DrawbarComponent* VelmoraUIComponent::drawbarOf(int manual, int index)
{
    if (index < 0 || index >= drawbarCountOf(manual))
        return nullptr;
    if (manual == 0)
        return upperDrawbars[(size_t) index].get();
    if (manual == 1)
        return lowerDrawbars[(size_t) index].get();
    return pedalDrawbars[(size_t) index].get();
}

int VelmoraUIComponent::drawbarCountOf(int manual) const
{
    switch (manual)
    {
        case 0: return numUpperDrawbars;
        case 1: return numLowerDrawbars;
        case 2: return numPedalDrawbars;
        default: return 0;
    }
}
