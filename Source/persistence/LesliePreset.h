// A rotary speaker preset (.les): name, description, version and the thirty parameters, as
// one JSON object on one line. Values read from a file are limited to their rows' ranges;
// sections missing from a file keep their defaults. juce_core only (the fuzz target).
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include "RotaryParameterTable.h"

struct LesliePreset
{
    // Preset files are a few hundred bytes; anything larger is refused unread.
    static constexpr juce::int64 maxFileBytes = 64 * 1024;

    juce::String name { "Default" };
    juce::String description { "Classic Leslie 122 default values" };
    juce::String version { "1.0" };
    Rotary::Values values = Rotary::defaults();

    double get(Rotary::Parameter p) const { return values[(size_t) p]; }
    void set(Rotary::Parameter p, double v) { values[(size_t) p] = Rotary::clampToRow(Rotary::row(p), v); }

    // False for text that is not a JSON object; otherwise the record takes what it holds.
    bool fromJson(const juce::String& text);
    juce::String toJson() const;
    // Written whole; true only when the file now holds the preset.
    bool saveToFile(const juce::File& file) const;
    void clampToLimits();

    // The preset a file holds, or the text saying why it gave none.
    static struct LesliePresetLoaded fromFile(const juce::File& file);
};

struct LesliePresetLoaded
{
    std::optional<LesliePreset> preset;
    juce::String error;
};
