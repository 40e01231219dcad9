/*
 * Keeps the current rotary speaker values and turns them into the two structures the rest of the
 * program takes, RotorSettings and the engine's voicing. Changes enter through set or setAll, are
 * clamped by the parameter table, stored, and then reported by tell to the observer for their
 * group. The LeslieSettings functions remember a preset's path in a properties file and at start
 * feed that preset through setAll, so observers must be attached beforehand if they are to hear of
 * it.
 */
#include "RotaryParameters.h"

#include "UserFiles.h"

namespace
{
const char* const LAST_PRESET_KEY = "lastLesliePresetPath";
constexpr juce::int64 MAX_SETTINGS_BYTES = 64 * 1024;

// Splits the parameters between the two observers: speed rows belong to the rotor, while live and
// restart rows both count as voicing.
bool isRotor(int id) { return Rotary::row(id).road == Rotary::Road::speed; }

// Gives null for a file that cannot be read, exceeds the size limit, does not parse or has another
// root tag; callers treat these cases alike.
std::unique_ptr<juce::XmlElement> readProperties(const juce::File& settings)
{
    juce::String text;
    if (UserFiles::readText(settings, text, MAX_SETTINGS_BYTES) != UserFiles::ReadStatus::ok)
        return nullptr;
    auto xml = UserFiles::parseXml(text);
    return xml != nullptr && xml->hasTagName("PROPERTIES") ? std::move(xml) : nullptr;
}
} // namespace

void RotaryParameters::set(Rotary::Parameter p, double value)
{
    const double v = Rotary::clampToRow(Rotary::row(p), value);
    // Compared after clamping, so a request beyond a limit already reached tells nobody: with
    // hornLevel at 1, setting 1.5 ends here.
    if (v == values[(size_t) p])
        return;
    values[(size_t) p] = v;
    tell(isRotor(p), !isRotor(p));
}

void RotaryParameters::setAll(const Rotary::Values& all)
{
    // Changes are only noted in the loop and reported after it, so an observer sees the complete
    // new set and not a half-applied preset.
    bool rotorChanged = false, voicingChanged = false;
    for (const auto& r : Rotary::rows())
    {
        const double v = Rotary::clampToRow(r, all[(size_t) r.id]);
        if (v == values[(size_t) r.id])
            continue;
        values[(size_t) r.id] = v;
        (isRotor(r.id) ? rotorChanged : voicingChanged) = true;
    }
    tell(rotorChanged, voicingChanged);
}

void RotaryParameters::takeRotorQuietly(const RotorSettings& r)
{
    // Must follow the enum order from hornRpmSlow to drumDeceleration, since the loop maps index k
    // to hornRpmSlow + k; k = 4 is hornAcceleration.
    const double rotorValues[] = { r.hornSlowRpm,       r.hornFastRpm,       r.drumSlowRpm,       r.drumFastRpm,
                                   r.hornAccelerationS, r.hornDecelerationS, r.drumAccelerationS, r.drumDecelerationS };
    for (int k = 0; k < 8; ++k)
        values[(size_t) (Rotary::hornRpmSlow + k)] = Rotary::clampToRow(Rotary::row(Rotary::hornRpmSlow + k), rotorValues[k]);
}

RotorSettings RotaryParameters::rotor() const
{
    using namespace Rotary;
    return { get(hornRpmSlow),      get(hornRpmFast),      get(drumRpmSlow),      get(drumRpmFast),
             get(hornAcceleration), get(hornDeceleration), get(drumAcceleration), get(drumDeceleration) };
}

velmora_rotary_voicing_t RotaryParameters::voicing() const
{
    using namespace Rotary;
    // Relies on each filter's four enum entries standing together as type, frequency, Q and gain:
    // hornFilterBType is 4, so its filter reads 4, 5, 6 and 7. The integer cast loses nothing
    // because integer rows are stored rounded.
    const auto filter = [this](int first) {
        return velmora_rotary_filter_t { (int32_t) get((Parameter) first), get((Parameter) (first + 1)),
                                         get((Parameter) (first + 2)), get((Parameter) (first + 3)) };
    };
    velmora_rotary_voicing_t v {};
    v.horn_filter_a = filter(hornFilterAType);
    v.horn_filter_b = filter(hornFilterBType);
    v.drum_filter = filter(drumFilterType);
    v.horn_level = get(hornLevel);
    v.horn_leak = get(hornLeak);
    v.horn_comb_feedback_a = get(combFeedbackA);
    v.horn_comb_feedback_b = get(combFeedbackB);
    v.horn_comb_delay_a_ms = (int32_t) get(combDelayA);
    v.horn_comb_delay_b_ms = (int32_t) get(combDelayB);
    v.horn_radius_cm = get(hornRadius);
    v.drum_radius_cm = get(drumRadius);
    v.drum_mic_width = get(drumMicWidth);
    v.horn_mic_width = get(hornMicWidth);
    return v;
}

void RotaryParameters::tell(bool rotorChanged, bool voicingChanged)
{
    // An observer may be unset, and calling an empty std::function would throw. Each one gets a
    // structure built at this moment from the stored values.
    if (rotorChanged && onRotorChanged)
        onRotorChanged(rotor());
    if (voicingChanged && onVoicingChanged)
        onVoicingChanged(voicing());
}

namespace LeslieSettings
{
// A different folder and file from the ones SettingsManager uses, so the two never overwrite each
// other.
juce::File defaultFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("Velmora.settings");
}

juce::String getLastPresetPath(const juce::File& settings)
{
    if (const auto xml = readProperties(settings))
        for (const auto* value : xml->getChildWithTagNameIterator("VALUE"))
            if (value->getStringAttribute("name") == LAST_PRESET_KEY)
                return value->getStringAttribute("val");
    return {};
}

bool setLastPresetPath(const juce::File& preset, const juce::File& settings)
{
    // The existing document is loaded first and changed in place, which carries its other VALUE
    // entries through the whole-file write below.
    auto xml = readProperties(settings);
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement>("PROPERTIES");
    juce::XmlElement* entry = nullptr;
    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == LAST_PRESET_KEY)
            entry = value;
    if (entry == nullptr)
    {
        entry = xml->createNewChildElement("VALUE");
        entry->setAttribute("name", LAST_PRESET_KEY);
    }
    entry->setAttribute("val", preset.getFullPathName());
    return UserFiles::writeXmlWhole(settings, *xml);
}

bool applyLastPresetAtStart(RotaryParameters& parameters, const juce::File& settings)
{
    const juce::String path = getLastPresetPath(settings);
    // The absolute path test comes before a juce::File is built from the text, because that
    // constructor expects a full path.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !juce::File(path).existsAsFile())
        return false;
    const auto loaded = LesliePreset::fromFile(juce::File(path));
    if (!loaded.preset)
        return false;
    // The values are clamped on the way in. True means the preset was loaded, even when it equals
    // the current values and no observer was called.
    parameters.setAll(loaded.preset->values);
    return true;
}
} // namespace LeslieSettings
