/*
 * Holds the fixed table behind the rotary speaker's fine tuning and the functions that apply it. A
 * Row gives limits and a default; clampToRow turns an incoming number into one the row accepts,
 * and defaults sends the table's own defaults through the same function. RotaryParameters stores
 * and compares values in that form, so a stored number and a newly clamped one can be tested for
 * plain equality. Table order matters, because row(id) indexes by position.
 */
#include "RotaryParameterTable.h"

#include <algorithm>
#include <cmath>

namespace Rotary
{
namespace
{
using R = Road;
// Limits and defaults of the "Classic Leslie 122" cabinet.
const std::array<Row, count> ROWS = { {
    { hornFilterAType, "hornFilterA", "type", true, 0, 0, 8, "Filter A Type:", 1, R::live },
    { hornFilterAFrequency, "hornFilterA", "frequency", false, 4500, 20, 20000, "Frequency A (Hz):", 1, R::live },
    { hornFilterAQ, "hornFilterA", "q", false, 2.7456, 0.1, 10, "Q A:", 0.01, R::live },
    { hornFilterAGain, "hornFilterA", "gain", false, -30, -60, 20, "Gain A (dB):", 0.1, R::live },
    { hornFilterBType, "hornFilterB", "type", true, 7, 0, 8, "Filter B Type:", 1, R::live },
    { hornFilterBFrequency, "hornFilterB", "frequency", false, 300, 20, 2000, "Frequency B (Hz):", 1, R::live },
    { hornFilterBQ, "hornFilterB", "q", false, 1.0, 0.1, 10, "Q B:", 0.01, R::live },
    { hornFilterBGain, "hornFilterB", "gain", false, -30, -60, 20, "Gain B (dB):", 0.1, R::live },
    { drumFilterType, "drumFilter", "type", true, 8, 0, 8, "Filter Type:", 1, R::live },
    { drumFilterFrequency, "drumFilter", "frequency", false, 811.9695, 20, 2000, "Frequency (Hz):", 0.1, R::live },
    { drumFilterQ, "drumFilter", "q", false, 1.6016, 0.1, 10, "Q:", 0.01, R::live },
    { drumFilterGain, "drumFilter", "gain", false, -38.9291, -60, 20, "Gain (dB):", 0.1, R::live },
    { combFeedbackA, "hornComb", "feedbackA", false, -0.55, -1, 1, "Comb A Feedback:", 0.01, R::restart },
    { combDelayA, "hornComb", "delayA", true, 38, 1, 200, "Comb A Delay (ms):", 1, R::restart },
    { combFeedbackB, "hornComb", "feedbackB", false, -0.3508, -1, 1, "Comb B Feedback:", 0.01, R::restart },
    { combDelayB, "hornComb", "delayB", true, 120, 1, 200, "Comb B Delay (ms):", 1, R::restart },
    { hornRpmSlow, "speed", "hornRpmSlow", false, 40.32, 5, 200, "Horn RPM Slow:", 0.1, R::speed },
    { hornRpmFast, "speed", "hornRpmFast", false, 423.36, 100, 900, "Horn RPM Fast:", 0.1, R::speed },
    { drumRpmSlow, "speed", "drumRpmSlow", false, 36, 5, 100, "Drum RPM Slow:", 0.1, R::speed },
    { drumRpmFast, "speed", "drumRpmFast", false, 357.3, 60, 600, "Drum RPM Fast:", 0.1, R::speed },
    { hornAcceleration, "speed", "hornAcceleration", false, 0.161, 0.05, 2, "Horn Acceleration:", 0.01, R::speed },
    { hornDeceleration, "speed", "hornDeceleration", false, 0.321, 0.05, 2, "Horn Deceleration:", 0.01, R::speed },
    { drumAcceleration, "speed", "drumAcceleration", false, 4.127, 0.5, 10, "Drum Acceleration:", 0.01, R::speed },
    { drumDeceleration, "speed", "drumDeceleration", false, 1.371, 0.5, 10, "Drum Deceleration:", 0.01, R::speed },
    { hornRadius, "spatial", "hornRadius", false, 17, 5, 50, "Horn Radius (cm):", 0.1, R::restart },
    { drumRadius, "spatial", "drumRadius", false, 22, 5, 50, "Drum Radius (cm):", 0.1, R::restart },
    { hornLevel, "spatial", "hornLevel", false, 0.7, 0, 1, "Horn Level:", 0.01, R::live },
    { hornLeak, "spatial", "hornLeak", false, 0.15, 0, 1, "Horn Leak:", 0.01, R::live },
    { drumMicWidth, "spatial", "drumMicWidth", false, 0.5, 0, 1, "Drum Mic Width:", 0.01, R::restart },
    { hornMicWidth, "spatial", "hornMicWidth", false, 0.5, 0, 1, "Horn Mic Width:", 0.01, R::restart },
} };
} // namespace

// Each row's id equals its index, so a new parameter needs its enum entry and its row at the same
// place. A missing row would still compile and leave a zeroed one at the end.
const std::array<Row, count>& rows() { return ROWS; }

double clampToRow(const Row& r, double value)
{
    // NaN compares false with everything, so it is settled here instead of depending on the
    // argument order of min and max below.
    if (std::isnan(value))
        return r.minimum;
    const double v = std::min(r.maximum, std::max(r.minimum, value));
    // Rounding comes after limiting and stays in range because integer rows have whole limits: a
    // filter type of 3.6 becomes 4, and 9 becomes 8. The trip through float drops digits a float
    // cannot hold, so clamping a result again changes nothing.
    return r.isInteger ? std::round(v) : (double) (float) v;
}

Values defaults()
{
    // Filled by id and clamped like any other value; 811.9695, for example, is kept as its nearest
    // float, the same number a later set of 811.9695 produces.
    Values v {};
    for (const Row& r : ROWS)
        v[(size_t) r.id] = clampToRow(r, r.defaultValue);
    return v;
}
} // namespace Rotary
