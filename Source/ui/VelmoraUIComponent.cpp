#include "VelmoraUIComponent.h"

#include <iostream>

#include "SettingsManager.h"
#include "VelmoraAudioEngine.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"

namespace
{
const juce::Colour CONSOLE_BACKGROUND(0xff2a2a2a);

constexpr int RESEND_DRAWBARS_DELAY_MS = 1500;
constexpr int RESEND_CONTROLS_DELAY_MS = 2500;
} // namespace

VelmoraUIComponent::VelmoraUIComponent(VelmoraAudioEngine& engine) : audioEngine(engine)
{
    setOpaque(true);
    for (int manual = 0; manual < ManualMidiRouting::numManuals; ++manual)
        manualRouting[(size_t) manual] = ManualMidiRouting::defaultFor(manual);

    midiLearnManager = std::make_unique<MidiLearnManager>();
    midiInputManager = std::make_unique<MidiInputManager>(*midiLearnManager, audioEngine);
    midiInputManager->setManualRouting(manualRouting.data());
    openMidiInputs();

    midiLearnOverlay.onCancel = [this] {
        midiLearnManager->cancelLearning();
        midiLearnOverlay.hideLearning();
    };
    addChildComponent(midiLearnOverlay);
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    midiLearnManager->onMappingLearned = [safeThis](const MidiLearnManager::MidiMapping&) {
        juce::MessageManager::callAsync([safeThis] {
            if (safeThis != nullptr)
                safeThis->midiLearnOverlay.hideLearning();
        });
    };
    midiLearnManager->attachFile(MidiLearnManager::getDefaultMappingsFile());

    addChildComponent(loadingOverlay);
    setSize(consoleWidth, consoleHeight);

    // Posted so that it runs once the window is on screen.
    juce::Component::SafePointer<VelmoraUIComponent> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->showStartupLoadingOverlay();
    });
}

VelmoraUIComponent::~VelmoraUIComponent()
{
    masterReference.clear();
    // Devices close (releasing their keys) before the mappings they feed go.
    midiInputManager.reset();
    midiLearnManager.reset();
}

void VelmoraUIComponent::openMidiInputs()
{
    const AppSettings settings = SettingsManager().loadSettings();
    const bool chosenByHand = !settings.midiInputNames.isEmpty() || !settings.midiInputIds.isEmpty();
    if (settings.autoDetectMidi || !chosenByHand)
    {
        std::cout << "MIDI auto-detect enabled - opening all available devices..." << std::endl;
        midiInputManager->setAutoDetect(true);
    }
    else
    {
        const int count = juce::jmax(settings.midiInputNames.size(), settings.midiInputIds.size());
        std::cout << "Using " << count << " manually configured MIDI input(s)..." << std::endl;
        midiInputManager->setAutoDetect(false);
        // Names find the device, whatever place it has in today's list.
        if (settings.midiInputNames.joinIntoString({}).isNotEmpty())
            midiInputManager->openDevicesByName(settings.midiInputNames);
        else
            midiInputManager->openDevicesByIndex(settings.midiInputIds);
        for (const auto& name : midiInputManager->getOpenDeviceNames())
            std::cout << "  - " << name << std::endl;
    }
    midiInputManager->onDeviceConnected = [](const juce::String& name) {
        std::cout << "New MIDI device connected: " << name << std::endl;
    };
}

void VelmoraUIComponent::paint(juce::Graphics& g)
{
    g.fillAll(CONSOLE_BACKGROUND);
}

void VelmoraUIComponent::resized()
{
    midiLearnOverlay.setBounds(getLocalBounds());
    loadingOverlay.setBounds(getLocalBounds());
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

void VelmoraUIComponent::resendDrawbarValues()
{
    // The console's drawbar sliders send their settings from here once they exist.
}

void VelmoraUIComponent::resendControlState()
{
    // The console's switches send their states from here once they exist.
}
