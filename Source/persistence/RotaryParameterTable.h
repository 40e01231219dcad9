// The rotary speaker's thirty fine-tuning parameters, one row each: where the preset file
// keeps it, its default and limits, how the dialog shows it, and whether a running engine
// takes it at once or only the next engine does. Header and source use nothing but the
// standard library, so the fuzz target builds them alone.
#pragma once

#include <array>
#include <cstddef>

namespace Rotary
{
enum Parameter : int
{
    hornFilterAType, hornFilterAFrequency, hornFilterAQ, hornFilterAGain,
    hornFilterBType, hornFilterBFrequency, hornFilterBQ, hornFilterBGain,
    drumFilterType, drumFilterFrequency, drumFilterQ, drumFilterGain,
    combFeedbackA, combDelayA, combFeedbackB, combDelayB,
    hornRpmSlow, hornRpmFast, drumRpmSlow, drumRpmFast,
    hornAcceleration, hornDeceleration, drumAcceleration, drumDeceleration,
    hornRadius, drumRadius, hornLevel, hornLeak, drumMicWidth, hornMicWidth,
    count
};

enum class Road : unsigned char
{
    speed,   // the rotor speeds and time constants: live, through the console's rotor settings
    live,    // filters and levels: a running engine takes them between two blocks
    restart, // geometry, combs and microphones: built into the next engine
};

struct Row
{
    Parameter id;
    const char* section; // the preset file's object
    const char* name;    // its member
    bool isInteger;
    double defaultValue, minimum, maximum;
    const char* caption; // the dialog's English caption (the language's "leslie_dialog" id is section.name)
    double step;
    Road road;
};

const std::array<Row, count>& rows();
inline const Row& row(int id) { return rows()[(size_t) id]; }

// A value within the row's limits: integers rounded, floats kept at float precision (the
// file and the engine hold floats), NaN as the minimum.
double clampToRow(const Row& r, double value);

using Values = std::array<double, count>;
Values defaults();
} // namespace Rotary
