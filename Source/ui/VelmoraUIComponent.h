// The organ console: the main window's content, drawn over its dark background, with
// the loading overlay that blocks it while start-up or a re-synchronisation completes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "LoadingOverlay.h"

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

    VelmoraAudioEngine& audioEngine;
    LoadingOverlay loadingOverlay;

    JUCE_DECLARE_WEAK_REFERENCEABLE(VelmoraUIComponent)
    JUCE_DECLARE_NON_COPYABLE(VelmoraUIComponent)
};
