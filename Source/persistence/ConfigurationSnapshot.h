// Configuration snapshots (*.dmd): the whole registration of the console in one XML file,
// saved and loaded by hand. Each section is optional on reading; a missing one changes nothing.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>

struct ConfigurationSnapshot
{
    static constexpr int numDrawbars = 9, numPedalDrawbars = 3;

    // Per drawbar 0..8, or absent.
    std::array<std::optional<int>, numDrawbars> upperDrawbars, lowerDrawbars;
    std::array<std::optional<int>, numPedalDrawbars> pedalDrawbars;

    struct Percussion
    {
        bool onOff = false, volumeNormal = false, decayFast = false, thirdHarmonic = false;
    };
    std::optional<Percussion> percussion;

    struct Vibrato
    {
        bool upper = false, lower = false;
        int position = 0; // selector 0..5, C1, V1, C2, V2, C3, V3
    };
    std::optional<Vibrato> vibrato;

    struct Knobs
    {
        int keyclick = 0, reverb = 0, expression = 127; // 0..127
    };
    std::optional<Knobs> knobs;

    // Facade speed 0 STOP, 1 SLOW, 2 FAST.
    std::optional<int> rotarySpeed;

    std::unique_ptr<juce::XmlElement> toXml(juce::Time when) const;
    // Null unless the text is XML with the root VelmoraConfiguration. Values are clamped.
    static std::optional<ConfigurationSnapshot> fromXml(const juce::String& text);

    // Whole or nothing; false when the write failed.
    bool save(const juce::File& file, juce::Time when = juce::Time::getCurrentTime()) const;
    // Null when the file is missing, too large, unreadable or not a snapshot.
    static std::optional<ConfigurationSnapshot> load(const juce::File& file);
};
