// How each control travels to the engine as a controller message: channel, controller number and
// value. Shared by the facade and the plugin so that both front ends reach the organ the same way.
// Plain values, no allocation, no lock: callable from the audio thread.
#pragma once

#include <algorithm>
#include <cmath>

namespace EngineRoutes
{
// Controllers of the engine's default controller map that the controls travel on.
enum : int
{
    ccRotarySpeed = 1,
    ccExpression = 11,
    ccVibratoUpper = 30,
    ccVibratoLower = 31,
    ccOverdriveEnable = 65,
    ccDrawbarFirst = 70,
    ccPercussionEnable = 80,
    ccPercussionVolume = 81,
    ccPercussionDecay = 82,
    ccPercussionHarmonic = 83,
    ccReverb = 91,
    ccVibratoKnob = 92,
    ccOverdriveCharacter = 93,
};

constexpr int numVibratoPositions = 6;

struct ControlChange
{
    int channel, controller, value;
};

inline int levelToController(float level) { return (int) (std::clamp(level, 0.0f, 1.0f) * 127.0f); }
inline int switchValue(bool on) { return on ? 127 : 0; }

// The engine's knob splits 0..127 into V1, C1, V2, C2, V3, C3; the value sent is the centre of
// the range of the mode the selector position (C1, V1, C2, V2, C3, V3) is labelled with.
inline int vibratoKnobValue(int position)
{
    static constexpr int CENTRE_OF_POSITION[numVibratoPositions] = {
        34,  // C1: 23..45
        11,  // V1: 0..22
        80,  // C2: 69..91
        57,  // V2: 46..68
        121, // C3: 115..127
        103, // V3: 92..114
    };
    return CENTRE_OF_POSITION[std::clamp(position, 0, numVibratoPositions - 1)];
}

// Level 0..1; the drawbar's channel is its manual's.
inline ControlChange drawbar(int manual, int index, float level)
{
    return { manual, ccDrawbarFirst + index, levelToController(level) };
}
inline ControlChange percussionEnabled(bool on) { return { 0, ccPercussionEnable, switchValue(on) }; }
// The engine plays soft at 127.
inline ControlChange percussionVolumeNormal(bool normal) { return { 0, ccPercussionVolume, switchValue(!normal) }; }
inline ControlChange percussionDecaySlow(bool slow) { return { 0, ccPercussionDecay, switchValue(!slow) }; }
// The engine plays the second harmonic at 127.
inline ControlChange percussionThirdHarmonic(bool third) { return { 0, ccPercussionHarmonic, switchValue(!third) }; }
inline ControlChange vibratoUpper(bool on) { return { 0, ccVibratoUpper, switchValue(on) }; }
inline ControlChange vibratoLower(bool on) { return { 0, ccVibratoLower, switchValue(on) }; }
inline ControlChange vibratoType(int position) { return { 0, ccVibratoKnob, vibratoKnobValue(position) }; }
// 0 STOP, 1 SLOW, 2 FAST; callers refuse other values.
inline ControlChange rotarySpeed(int speed)
{
    static constexpr int VALUE_OF_SPEED[3] = { 64, 0, 127 };
    return { 0, ccRotarySpeed, VALUE_OF_SPEED[std::clamp(speed, 0, 2)] };
}
inline ControlChange reverb(float level) { return { 0, ccReverb, levelToController(level) }; }
inline ControlChange expression(float level) { return { 0, ccExpression, levelToController(level) }; }
inline ControlChange overdriveEnabled(bool on) { return { 0, ccOverdriveEnable, switchValue(on) }; }
inline ControlChange overdriveCharacter(int value) { return { 0, ccOverdriveCharacter, std::clamp(value, 0, 127) }; }

// The expression pedal's level from its raw position 0..1 and the curve constant.
inline float expressionCurve(float raw, float curveConstant)
{
    if (!(raw > 0.0f)) // NaN reads as silence too
        return 0.0f;
    if (raw >= 1.0f)
        return 1.0f;
    const float shaped = std::pow(raw, std::exp(-curveConstant));
    return std::clamp(shaped, 0.0f, 1.0f);
}

// Curve constant of the curve knob (0..127): -1.5..1.5, linear at the centre.
inline float expressionCurveConstant(float knobValue) { return (knobValue - 63.5f) / 63.5f * 1.5f; }

// The key click knob's level 0..1 as the tone generator's gain, which is how far an onset is
// smoothed (1 leaves no click).
inline float keyClickGain(float level) { return 1.0f - std::clamp(level, 0.0f, 1.0f); }
} // namespace EngineRoutes
