/*
 * Turns the console state into an XML document and back, and saves or loads that text through
 * UserFiles. Writing goes from the state to a StateRecord and then to text. Reading goes from text
 * to a StateRecord, which the caller hands to ConsoleState::restore. The number fields of the
 * rotor, amp and link are driven by small tables of names and limits that both directions share,
 * so a name changed there changes for writing and reading alike.
 */
#include "ConsoleStateFile.h"

#include <cmath>
#include <iterator>

#include "UserFiles.h"

namespace ConsoleStateFile
{
namespace
{
const char* const ROOT = "VelmoraConsoleState";
constexpr juce::int64 MAX_BYTES = 64 * 1024; // a few kilobytes when written by us

// A finite number from an attribute, clamped; nothing when absent or not a number.
std::optional<double> number(const juce::XmlElement& e, const char* name, double lo, double hi)
{
    if (!e.hasAttribute(name))
        return std::nullopt;
    const juce::String text = e.getStringAttribute(name).trim();
    // The character test refuses text with other letters or units, so "12px" counts as absent
    // instead of being read as 12, and "nan" and "inf" are refused as well.
    if (text.isEmpty() || !text.containsOnly("+-0123456789.eE"))
        return std::nullopt;
    const double v = text.getDoubleValue();
    // Text such as 1e999 passes the character test but can overflow to infinity.
    if (!std::isfinite(v))
        return std::nullopt;
    // A number outside the limits is kept and pulled in: 250 with a limit of 200 gives 200.
    return juce::jlimit(lo, hi, v);
}

// One numeric attribute and the range accepted for it when reading. Entry i of a table belongs to
// pointer i of the matching function below it, so the two lists must be extended and reordered
// together.
struct Field
{
    const char* name;
    double lo, hi;
};
// Rotor limits: those the rotary speaker accepts.
const Field ROTOR_FIELDS[] = { { "hornSlowRpm", 5, 200 },     { "hornFastRpm", 100, 900 },
                               { "drumSlowRpm", 5, 100 },     { "drumFastRpm", 60, 600 },
                               { "hornAcceleration", 0.05, 2 }, { "hornDeceleration", 0.05, 2 },
                               { "drumAcceleration", 0.5, 10 }, { "drumDeceleration", 0.5, 10 } };

// The pointer leads into r itself, so writing through it changes that object and it is valid only
// as long as r lives. The index must stay below the size of ROTOR_FIELDS.
double* rotorField(RotorSettings& r, int i)
{
    double* fields[] = { &r.hornSlowRpm,       &r.hornFastRpm,       &r.drumSlowRpm,       &r.drumFastRpm,
                         &r.hornAccelerationS, &r.hornDecelerationS, &r.drumAccelerationS, &r.drumDecelerationS };
    return fields[i];
}

const Field AMP_FIELDS[] = { { "gain", 0, 10 }, { "bass", 0, 10 }, { "mid", 0, 10 }, { "treble", 0, 10 }, { "volume", 0, 10 } };

float* ampField(AmpSettings& a, int i)
{
    float* fields[] = { &a.gain, &a.bass, &a.mid, &a.treble, &a.volume };
    return fields[i];
}

const Field LINK_FIELDS[] = { { "trebleMin", 0, 10 }, { "trebleMax", 0, 10 }, { "middleMin", 0, 10 }, { "middleMax", 0, 10 } };

float* linkField(ExpressionLink& l, int i)
{
    float* fields[] = { &l.trebleMin, &l.trebleMax, &l.middleMin, &l.middleMax };
    return fields[i];
}

// Written flags are 1 or 0. Reading clamps first, so 5 counts as on; an absent attribute or a word
// such as "true" gives the fallback.
bool flag(const juce::XmlElement& e, const char* name, bool fallback)
{
    const auto v = number(e, name, 0, 1);
    return v ? *v > 0.5 : fallback;
}
} // namespace

juce::File defaultFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("console_state.xml");
}

juce::String toText(const StateRecord& record)
{
    juce::XmlElement root(ROOT);
    root.setAttribute("version", 1);
    auto* controls = root.createNewChildElement("Controls");
    for (const auto& c : record.controls)
        controls->setAttribute(Controls::row(c.id).key, c.value);

    if (record.rotor)
    {
        // A copy, because rotorField needs an object it can hand out writable pointers to and the
        // record is const. Amp and link are copied for the same reason.
        auto rotor = *record.rotor;
        auto* r = root.createNewChildElement("Rotor");
        for (int i = 0; i < (int) std::size(ROTOR_FIELDS); ++i)
            r->setAttribute(ROTOR_FIELDS[i].name, *rotorField(rotor, i));
    }
    if (record.amp)
    {
        auto amp = *record.amp;
        auto* a = root.createNewChildElement("Amp");
        a->setAttribute("enabled", amp.enabled ? 1 : 0);
        for (int i = 0; i < (int) std::size(AMP_FIELDS); ++i)
            a->setAttribute(AMP_FIELDS[i].name, *ampField(amp, i));
        a->setAttribute("cabinet", amp.cabinet);
    }
    if (record.link)
    {
        auto link = *record.link;
        auto* l = root.createNewChildElement("ExpressionLink");
        l->setAttribute("trebleOn", link.trebleOn ? 1 : 0);
        l->setAttribute("middleOn", link.middleOn ? 1 : 0);
        for (int i = 0; i < (int) std::size(LINK_FIELDS); ++i)
            l->setAttribute(LINK_FIELDS[i].name, *linkField(link, i));
    }

    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";
    return root.toString(format);
}

// Fills the record completely, with a value for each row of the table. The rotary program-change
// mode has no place in a record and is not written.
juce::String toText(const ConsoleState& state)
{
    StateRecord record;
    for (const auto& row : Controls::rows())
        record.controls.push_back({ row.id, state.get(row.id) });
    record.rotor = state.getRotor();
    record.amp = state.getAmp();
    record.link = state.getExpressionLink();
    return toText(record);
}

std::optional<StateRecord> parse(const juce::String& text)
{
    const auto root = UserFiles::parseXml(text);
    if (root == nullptr || !root->hasTagName(ROOT))
        return std::nullopt;
    StateRecord saved;
    // Walks the table and not the attributes, so the entries come out in table order and a control
    // missing from the text gets no entry.
    if (const auto* controls = root->getChildByName("Controls"))
        for (const auto& row : Controls::rows())
            if (const auto v = number(*controls, row.key, row.minimum, row.maximum))
                saved.controls.push_back({ row.id, Controls::clampToRow(row, *v) });
    if (const auto* r = root->getChildByName("Rotor"))
    {
        // Starts from the defaults, so a Rotor element that lacks an attribute resets that one to
        // its default and does not keep the console's present value. Amp and link work the same
        // way.
        auto rotor = RotorSettings::defaults();
        for (int i = 0; i < (int) std::size(ROTOR_FIELDS); ++i)
            if (const auto v = number(*r, ROTOR_FIELDS[i].name, ROTOR_FIELDS[i].lo, ROTOR_FIELDS[i].hi))
                *rotorField(rotor, i) = *v;
        saved.rotor = rotor;
    }
    if (const auto* a = root->getChildByName("Amp"))
    {
        AmpSettings amp;
        amp.enabled = flag(*a, "enabled", amp.enabled);
        for (int i = 0; i < (int) std::size(AMP_FIELDS); ++i)
            if (const auto v = number(*a, AMP_FIELDS[i].name, AMP_FIELDS[i].lo, AMP_FIELDS[i].hi))
                *ampField(amp, i) = (float) *v;
        // Clamped first and then rounded to a whole number: 9 becomes 4 and 2.6 becomes 3.
        if (const auto v = number(*a, "cabinet", 0, 4))
            amp.cabinet = (int) std::lround(*v);
        saved.amp = amp;
    }
    if (const auto* l = root->getChildByName("ExpressionLink"))
    {
        ExpressionLink link;
        link.trebleOn = flag(*l, "trebleOn", link.trebleOn);
        link.middleOn = flag(*l, "middleOn", link.middleOn);
        for (int i = 0; i < (int) std::size(LINK_FIELDS); ++i)
            if (const auto v = number(*l, LINK_FIELDS[i].name, LINK_FIELDS[i].lo, LINK_FIELDS[i].hi))
                *linkField(link, i) = (float) *v;
        saved.link = link;
    }
    // A valid root without any known section still gives a record, an empty one, and restoring it
    // changes nothing.
    return saved;
}

bool save(const ConsoleState& state, const juce::File& file) { return UserFiles::writeTextWhole(file, toText(state)); }

std::optional<StateRecord> load(const juce::File& file)
{
    juce::String text;
    if (UserFiles::readText(file, text, MAX_BYTES) != UserFiles::ReadStatus::ok)
        return std::nullopt;
    return parse(text);
}

} // namespace ConsoleStateFile
