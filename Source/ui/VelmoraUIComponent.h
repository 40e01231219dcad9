// The organ console: the main window's content, drawn over its dark background, with
// the loading overlay that blocks it while start-up or a re-synchronisation completes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "LoadingOverlay.h"
#include "midi/ManualMidiRouting.h"
#include "midi/MidiLearnComponent.h"

class MidiInputManager;
class MidiLearnManager;

class VelmoraAudioEngine;

class VelmoraUIComponent : public juce::Component
{
public:
    static constexpr int consoleWidth = 1200;
    static constexpr int consoleHeight = 690;

    explicit VelmoraUIComponent(VelmoraAudioEngine& engine);
    ~VelmoraUIComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Start-up overlay sequence: 5.3 s of progress steps, then the overlay hides.
    void showStartupLoadingOverlay();
    // After the audio settings changed: shows the overlay and resends the console's state
    // to the new engine.
    void startResynchronisation();

    LoadingOverlay& getLoadingOverlay() { return loadingOverlay; }
    MidiLearnManager& getMidiLearnManager() { return *midiLearnManager; }
    MidiInputManager& getMidiInputManager() { return *midiInputManager; }

private:
    struct OverlayStep
    {
        int delayMs;
        const char* status; // null hides the overlay
        float progress;
    };
    void scheduleOverlaySteps(const OverlayStep* steps, size_t count);

    // Every drawbar's setting, upper then lower then pedal, to the facade.
    void resendDrawbarValues();
    // The switches' states to the facade (percussion, vibrato, rotary).
    void resendControlState();
    // Opens the MIDI inputs as the settings say: every device, or the ones chosen by hand.
    void openMidiInputs();

    VelmoraAudioEngine& audioEngine;
    // Shared with the MIDI input manager, which reads it on MIDI threads under its lock.
    std::array<ManualMidiRouting, ManualMidiRouting::numManuals> manualRouting;
    std::unique_ptr<MidiLearnManager> midiLearnManager;
    std::unique_ptr<MidiInputManager> midiInputManager;
    MidiLearnComponent midiLearnOverlay;
    LoadingOverlay loadingOverlay;

    JUCE_DECLARE_WEAK_REFERENCEABLE(VelmoraUIComponent)
    JUCE_DECLARE_NON_COPYABLE(VelmoraUIComponent)
};
