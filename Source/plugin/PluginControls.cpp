/*
 * Builds one table of controls, the console's rows and then the two overdrive controls, and uses
 * it to clamp, convert, save and load values. A control's number is its index in both the table
 * and Values. Both write and read pass values through clampTo, so the saved text and what is
 * loaded from it keep to the same ranges. Values and the saved text hold console units; host units
 * come in only through toHost and fromHost.
 */
#include "PluginControls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace PluginControls
{
namespace
{
constexpr const char* HEADER = "velmora-plugin-state 1";
constexpr std::size_t MAX_LINE = 200;

// Console rows the plugin keeps in its state but does not offer to the host: settings more
// than gestures.
bool isHostParameter(ControlId id)
{
    return id != ControlId::expressionCurve && id != ControlId::harmUpper && id != ControlId::harmLower;
}

std::array<Info, count> build()
{
    std::array<Info, count> table {};
    for (const Controls::Row& r : Controls::rows())
    {
        // Knobs keep their default between steps: the EQ is flat at 63.5, as on the console.
        const double initial = r.kind == Controls::Kind::drawbar ? defaultDrawbar(r.manual, r.index)
                               : r.kind == Controls::Kind::knob  ? r.defaultValue
                                                                 : Controls::clampToRow(r, r.defaultValue);
        table[(std::size_t) r.id] = Info { (int) r.id, r.key, r.displayName, r.kind, r.minimum, r.maximum, initial,
                                           isHostParameter(r.id), r.caption, r.subCaption };
    }
    table[overdrive] = Info { overdrive, "overdrive", "Overdrive", Controls::Kind::toggle, 0, 1, 0, true,
                              "Drive", "On/Off" };
    // 0 is the preamp's own character when it starts.
    table[overdriveCharacter] = Info { overdriveCharacter, "overdriveCharacter", "Overdrive Character",
                                       Controls::Kind::knob, 0, 127, 0, true, "Character", "" };
    return table;
}
} // namespace

// Built on the first call and kept for the life of the program, so pointers to its entries stay
// valid; the editor's slider callbacks hold such pointers.
const std::array<Info, count>& all()
{
    static const std::array<Info, count> table = build();
    return table;
}

double defaultDrawbar(int manual, int index)
{
    // The engine's own starting registration, in console values.
    if (manual == 2)
        return index < 2 ? 0.0 : 8.0;
    return index < 3 ? 0.0 : 8.0;
}

Values defaults()
{
    Values v {};
    for (const Info& info : all())
        v[(std::size_t) info.number] = info.defaultValue;
    return v;
}

double clampTo(const Info& info, double value)
{
    // Tested first because fmin and fmax ignore a NaN operand: it would otherwise come out as the
    // minimum, not the default.
    if (std::isnan(value))
        return info.defaultValue;
    const double v = std::fmin(info.maximum, std::fmax(info.minimum, value));
    if (info.kind == Controls::Kind::knob)
        return v; // the host moves knobs continuously
    // A toggle at exactly 0.5 is off. The stepped kinds round halves away from zero, so 2.5 gives
    // 3.
    return info.kind == Controls::Kind::toggle ? (v > 0.5 ? 1.0 : 0.0) : std::round(v);
}

double toHost(const Info& info, double consoleValue)
{
    // Mirrors a drawbar within its range: with limits 0 and 8, console 3 becomes 8 + 0 - 3 = 5.
    // Mirroring 5 gives 3 again, which is why fromHost can use the same sum.
    return info.kind == Controls::Kind::drawbar ? info.maximum + info.minimum - consoleValue : consoleValue;
}

double fromHost(const Info& info, double hostValue) { return toHost(info, hostValue); }

std::string write(const Values& values)
{
    std::string text = HEADER;
    text += '\n';
    for (const Info& info : all())
    {
        char line[MAX_LINE];
        // Seventeen significant digits bring a double back exactly. Clamping first also replaces a
        // NaN, whose text read would skip.
        std::snprintf(line, sizeof line, "%s %.17g\n", info.key, clampTo(info, values[(std::size_t) info.number]));
        text += line;
    }
    return text;
}

std::optional<Values> read(const char* data, std::size_t size, const Values& base)
{
    const std::size_t headerLength = std::strlen(HEADER);
    // The header must end at a newline or at the end of the data, so a first line such as
    // "velmora-plugin-state 12" is refused and not taken for format 1.
    if (data == nullptr || size > maxStateBytes || size < headerLength || std::memcmp(data, HEADER, headerLength) != 0
        || (size > headerLength && data[headerLength] != '\n'))
        return std::nullopt;
    Values values = base;
    std::size_t pos = headerLength;
    while (pos < size)
    {
        std::size_t end = pos;
        while (end < size && data[end] != '\n')
            ++end;
        const std::size_t length = end - pos;
        // Longer lines are passed over whole; the limit leaves room for the terminator that strchr
        // and strtod need, as data itself need not have one.
        if (length > 0 && length < MAX_LINE)
        {
            char line[MAX_LINE];
            std::memcpy(line, data + pos, length);
            line[length] = '\0';
            char* space = std::strchr(line, ' ');
            if (space != nullptr)
            {
                *space = '\0';
                char* after = nullptr;
                const double v = std::strtod(space + 1, &after);
                // The number must fill the rest of the line: "3x", an empty value and "inf" all
                // leave the control as it was.
                const bool whole = after != space + 1 && *after == '\0' && std::isfinite(v);
                // When a key comes twice the later line wins; a control without a line keeps its
                // value from base.
                for (const Info& info : all())
                    if (whole && std::strcmp(info.key, line) == 0)
                        values[(std::size_t) info.number] = clampTo(info, v);
            }
        }
        pos = end + 1;
    }
    return values;
}
} // namespace PluginControls
