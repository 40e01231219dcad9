// The console's thirty rotary speaker parameters (owned by the console's dialogs), and the
// remembered last preset that comes back after a start. A change of a speed or time constant
// goes out as the whole rotor settings, any other as the whole voicing; the owner passes
// them on (the rotor through the console state, the voicing to the facade). Message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "LesliePreset.h"
#include "RotaryParameterTable.h"
#include "RotorSettings.h"
#include "velmora_engine.h"

class RotaryParameters
{
public:
    RotaryParameters() = default;

    double get(Rotary::Parameter p) const { return values[(size_t) p]; }
    const Rotary::Values& getAll() const { return values; }
    // Limited to the row's range; the matching observer hears of it.
    void set(Rotary::Parameter p, double value);
    // All thirty at once (a preset): each observer hears once.
    void setAll(const Rotary::Values& all);
    // Back to the defaults, telling nobody.
    void resetToDefaults() { values = Rotary::defaults(); }
    // The rotor values as they already are elsewhere (the console state), telling nobody.
    void takeRotorQuietly(const RotorSettings& rotor);

    RotorSettings rotor() const;
    velmora_rotary_voicing_t voicing() const;

    std::function<void(const RotorSettings&)> onRotorChanged;
    std::function<void(const velmora_rotary_voicing_t&)> onVoicingChanged;

private:
    void tell(bool rotorChanged, bool voicingChanged);

    Rotary::Values values = Rotary::defaults();
};

// Where the last preset's path is kept: lastLesliePresetPath in Velmora/Velmora.settings under
// the user's data folder (a properties file).
namespace LeslieSettings
{
juce::File defaultFile();
juce::String getLastPresetPath(const juce::File& settings = defaultFile());
// Written whole at once; the file's other values stay.
bool setLastPresetPath(const juce::File& preset, const juce::File& settings = defaultFile());
// The last preset into parameters, when there is one that loads; silent otherwise.
bool applyLastPresetAtStart(RotaryParameters& parameters, const juce::File& settings = defaultFile());
} // namespace LeslieSettings
