// The plugin's host parameters: the console controls a player automates, each one a row of the
// console's control table, plus the overdrive, which the console has no control for. Also the
// state the plugin saves with a session, written as plain text.
#pragma once

#include "console/ControlTable.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace PluginControls
{
// Controls beyond the console's table, numbered after its rows.
enum Extra : int
{
    overdrive = Controls::count,
    overdriveCharacter,
};
constexpr int count = overdriveCharacter + 1;

// What a plugin control is: its stored key, its name in the host, its console kind and range.
struct Info
{
    int number; // a ControlId below Controls::count, an Extra otherwise
    const char* key;
    const char* displayName;
    Controls::Kind kind;
    double minimum, maximum, defaultValue;
    bool automatable; // a host parameter; the others are kept in the state only
    const char* caption;    // painted on the plugin window's widget (drawbars: the footage)
    const char* subCaption; // a tab's second line
};

const std::array<Info, count>& all();

// The registration a fresh instance plays with: upper and lower 8', 5 1/3' and 16', pedal 16' and
// 5 1/3' out, everything else pushed in (console values, 0 = pulled fully out).
double defaultDrawbar(int manual, int index);

// Values by control number, in console units.
using Values = std::array<double, count>;
Values defaults();
// A value made valid for its control (clamped, whole, toggles 0 or 1); NaN gives the default.
double clampTo(const Info& info, double value);

// Host values of the drawbars count how far a drawbar is pulled out (8 = fully out, loudest), as a
// player reads drawbars; the console counts from the top. Other controls are the same for both.
double toHost(const Info& info, double consoleValue);
double fromHost(const Info& info, double hostValue);

// The saved state: a first line naming the format, then one "key value" line per control.
std::string write(const Values& values);
// What write wrote, onto a copy of base: unknown keys and bad lines are skipped, values clamped.
// Nothing for a text that is not such a state or is larger than maxStateBytes.
constexpr std::size_t maxStateBytes = 64 * 1024;
std::optional<Values> read(const char* data, std::size_t size, const Values& base);
} // namespace PluginControls
