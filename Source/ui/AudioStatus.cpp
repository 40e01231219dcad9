/*
 * Turns what the engine reports into the strip's picture: a lost device sets the line, its return
 * clears it, and a take starts or stops the timer that refreshes the time. A failed start goes
 * through a posted call that looks at the engine again before the message box is shown. The
 * constructor fills the engine's four observer slots and the destructor empties them, so the
 * engine must outlive this component.
 */
#include "AudioStatus.h"

#include "VelmoraAudioEngine.h"
#include "i18n/LanguageManager.h"

namespace
{
constexpr const char* SECTION = "audio_status";
// Four looks a second, so a new second shows at most about a quarter of a second late.
constexpr int TICK_MS = 250;
const juce::Colour LAMP_RED(0xffe0402a);
const juce::Colour WARM_TEXT(0xfff2d3a0);
const juce::Colour AMBER(0xffffb347);
const juce::Colour STRIP(0xcc1c1712);
} // namespace

AudioStatus::AudioStatus(VelmoraAudioEngine& e, const LanguageManager& l, ShowMessageFunction& show)
    : engine(e), language(l), showMessage(show)
{
    setInterceptsMouseClicks(false, false);
    juce::WeakReference<AudioStatus> weakThis(this);
    engine.onDeviceLost = [this] {
        setDeviceLine(text("deviceLost", "No sound: %1 went away. Velmora plays again as soon as it is back.")
                          .replace("%1", deviceName(engine.getLastDevice())));
    };
    engine.onDeviceBack = [this] {
        failureShown = false;
        setDeviceLine({});
        if (onAudioBack)
            onAudioBack();
    };
    // The posted call may run after this component is gone, hence the weak reference in place of
    // this.
    engine.onStartFailed = [weakThis] {
        // After the caller's own fallback: only a start that left no sound is reported.
        juce::MessageManager::callAsync([weakThis] {
            if (auto* self = weakThis.get())
                self->reportFailureIfSilent();
        });
    };
    engine.onRecordingChanged = [this](bool on) {
        recording = on;
        // No elapsed time equals -1, so the first tick repaints even at 0 seconds.
        shownSeconds = -1;
        if (on)
            startTimer(TICK_MS);
        else
            stopTimer();
        repaint();
    };
    // A take already running was announced before the observer was set.
    recording = engine.isRecording();
    if (recording)
        startTimer(TICK_MS);
}

AudioStatus::~AudioStatus()
{
    engine.onDeviceLost = nullptr;
    engine.onDeviceBack = nullptr;
    engine.onStartFailed = nullptr;
    engine.onRecordingChanged = nullptr;
}

juce::String AudioStatus::text(const char* id, const char* fallback) const
{
    return language.getTextOr(SECTION, id, juce::String::fromUTF8(fallback));
}

juce::String AudioStatus::deviceName(const juce::String& device) const
{
    return device.isNotEmpty() ? device : text("defaultDevice", "the default output device");
}

void AudioStatus::setDeviceLine(const juce::String& line)
{
    deviceLine = line;
    repaint();
}

void AudioStatus::reportFailureIfSilent()
{
    if (engine.isRunning())
    {
        failureShown = false;
        return;
    }
    // Without an error text there is nothing to explain, so silence alone opens no box.
    if (failureShown || engine.getLastError().isEmpty())
        return;
    failureShown = true;
    // %1 is filled in before %2, so a "%1" inside the error text stays as it is.
    showMessage(juce::MessageBoxIconType::WarningIcon, text("failedTitle", "Error"),
                text("failed", "Audio could not start on %1:\n%2\n\nChoose the device, rate and buffer size in "
                               "Options > Audio/MIDI...")
                    .replace("%1", deviceName(engine.getLastDevice()))
                    .replace("%2", engine.getLastError()));
}

juce::String AudioStatus::getElapsedText() const
{
    const int seconds = (int) engine.getRecordingSeconds();
    // Minutes do not roll over into hours: 75 seconds give 01:15 and 3725 give 62:05.
    return juce::String::formatted("%02d:%02d", seconds / 60, seconds % 60);
}

void AudioStatus::timerCallback()
{
    // Only a new second is worth a repaint.
    const int seconds = (int) engine.getRecordingSeconds();
    if (seconds != shownSeconds)
    {
        shownSeconds = seconds;
        repaint();
    }
}

void AudioStatus::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat().reduced(1.0f, 2.0f);
    if (recording)
    {
        // A lit lamp with a halo, then the take's time, at the right.
        auto lampArea = area.removeFromRight(92.0f);
        g.setColour(STRIP);
        g.fillRoundedRectangle(lampArea, 5.0f);
        // In a component 25 high the strip is 21 high: the lamp takes a 21-pixel square, shrunk to
        // 13, and 71 of the 92 pixels remain for the text.
        const auto lamp = lampArea.removeFromLeft(lampArea.getHeight()).reduced(4.0f);
        g.setColour(LAMP_RED.withAlpha(0.35f));
        g.fillEllipse(lamp.expanded(2.5f));
        g.setColour(LAMP_RED);
        g.fillEllipse(lamp);
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.fillEllipse(lamp.reduced(lamp.getWidth() * 0.3f).translated(-1.0f, -1.0f));
        g.setColour(WARM_TEXT);
        g.setFont(juce::Font(14.0f, juce::Font::bold));
        g.drawText(text("recording", "REC") + " " + getElapsedText(), lampArea, juce::Justification::centred);
        area.removeFromRight(6.0f);
    }
    if (deviceLine.isNotEmpty())
    {
        g.setFont(juce::Font(13.0f, juce::Font::bold));
        // Ten pixels of room on each side, of which eight are kept clear below; a line wider than
        // the area is fitted into what is left.
        const float width = juce::jmin(area.getWidth(), g.getCurrentFont().getStringWidthFloat(deviceLine) + 20.0f);
        const auto line = area.removeFromRight(width);
        g.setColour(STRIP);
        g.fillRoundedRectangle(line, 5.0f);
        g.setColour(AMBER);
        g.drawFittedText(deviceLine, line.toNearestInt().reduced(8, 0), juce::Justification::centredRight, 1);
    }
}
