/*
 * Converts a rotary speaker preset to and from JSON text and files. Loading runs from fromFile
 * through UserFiles::readText and fromJson to clampToLimits; saving runs from saveToFile through
 * toJson to a whole-file write. Both directions walk SECTIONS and take the Rotary::rows() entries
 * whose section text matches, so a row with a section outside that list would be neither written
 * nor read. Each row's id is its index into values.
 */
#include "LesliePreset.h"

#include "UserFiles.h"

#include <cmath>

namespace
{
// The six objects in file order, each with its rows in table order.
const char* const SECTIONS[] = { "hornFilterA", "hornFilterB", "drumFilter", "hornComb", "speed", "spatial" };

double numberOf(const juce::var& value)
{
    // Numbers held as text are not converted: "5" in quotes reads as 0, while true reads as 1.
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;
    return 0.0; // absent or not a number reads as 0, then limited
}
} // namespace

bool LesliePreset::fromJson(const juce::String& text)
{
    const juce::var parsed = UserFiles::parseJson(text);
    if (!UserFiles::isJsonObject(parsed))
        return false;
    // An absent text member gives an empty string, which replaces the default text of the record.
    version = parsed.getProperty("version", {}).toString();
    name = parsed.getProperty("name", {}).toString();
    description = parsed.getProperty("description", {}).toString();
    for (const char* section : SECTIONS)
    {
        const juce::var object = parsed.getProperty(section, {});
        if (!UserFiles::isJsonObject(object))
            continue;
        // Once its section is present, a missing row does not keep its default: numberOf gives 0,
        // and the limits then raise or lower that if needed.
        for (const auto& r : Rotary::rows())
            if (juce::String(r.section) == section)
                values[(size_t) r.id] = numberOf(object.getProperty(r.name, {}));
    }
    // The loop stores into values directly, without the limiting that set() does, so this call
    // must follow it.
    clampToLimits();
    return true;
}

juce::String LesliePreset::toJson() const
{
    auto* root = new juce::DynamicObject();
    root->setProperty("version", version);
    root->setProperty("name", name);
    root->setProperty("description", description);
    for (const char* section : SECTIONS)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& r : Rotary::rows())
            if (juce::String(r.section) == section)
            {
                const double v = values[(size_t) r.id];
                // Integer rows lose their fraction by truncation, so 2.9 is written as 2.
                object->setProperty(r.name, r.isInteger ? juce::var((int) v) : juce::var(v));
            }
        root->setProperty(section, juce::var(object));
    }
    return juce::JSON::toString(juce::var(root), true, 15);
}

bool LesliePreset::saveToFile(const juce::File& file) const
{
    return UserFiles::writeTextWhole(file, toJson());
}

void LesliePreset::clampToLimits()
{
    for (const auto& r : Rotary::rows())
        values[(size_t) r.id] = Rotary::clampToRow(r, values[(size_t) r.id]);
}

LesliePresetLoaded LesliePreset::fromFile(const juce::File& file)
{
    LesliePresetLoaded result;
    juce::String text;
    const auto status = UserFiles::readText(file, text, maxFileBytes);
    LesliePreset preset;
    preset.name = {};
    preset.description = {};
    // Only this status has a message of its own, so it is tested first. The preset is filled in
    // the last branch alone, which leaves the caller with either an error or a preset.
    if (status == UserFiles::ReadStatus::tooLarge)
        result.error = "The file is larger than a preset can be: " + file.getFullPathName();
    else if (status != UserFiles::ReadStatus::ok || text.isEmpty() || !preset.fromJson(text))
        result.error = "Failed to load preset from file: " + file.getFullPathName();
    else
        result.preset = preset;
    return result;
}
