/*
 * Keeps the MIDI routing of the three manuals as one JSON object with a member per manual. load
 * reads the text and hands it to parse, which starts from defaults(), overlays what the file holds
 * and passes each manual it finds through sanitised. save goes the other way through toText and
 * replaces the whole file. The functions share no state: the table travels by value or reference,
 * and its index is the manual number throughout.
 */
#include "ManualConfig.h"

#include "UserFiles.h"

namespace ManualConfig
{
namespace
{
// The order must follow the manual numbers 0, 1, 2, since parse and toText index this array with
// them. The words are also the file's member names, so changing one makes existing files read as
// defaults for that manual.
const char* const MANUAL_KEYS[ManualMidiRouting::numManuals] = { "upper", "lower", "pedal" };
constexpr int MAX_DEVICE_NAME_LENGTH = 256;
} // namespace

juce::File getDefaultFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("VelmoraDirty")
        .getChildFile("manual_config.json");
}

RoutingTable defaults()
{
    RoutingTable table;
    for (int m = 0; m < ManualMidiRouting::numManuals; ++m)
        table[(size_t) m] = ManualMidiRouting::defaultFor(m);
    return table;
}

ManualMidiRouting sanitised(ManualMidiRouting r)
{
    // Out-of-range values move to the nearest end: channel 0 becomes 1 and channel 17 becomes 16.
    r.midiChannel = juce::jlimit(1, 16, r.midiChannel);
    r.octaveTranspose = juce::jlimit(minOctaveTranspose, maxOctaveTranspose, r.octaveTranspose);
    // Both ends are limited before they are compared below, so 200 and 40 become 127 and 40, then
    // the range 40..127.
    r.noteMin = juce::jlimit(0, 127, r.noteMin);
    r.noteMax = juce::jlimit(0, 127, r.noteMax);
    // An inverted range would mute the manual without a word: put it in order instead.
    if (r.noteMin > r.noteMax)
        std::swap(r.noteMin, r.noteMax);
    r.midiDevice = r.midiDevice.substring(0, MAX_DEVICE_NAME_LENGTH);
    return r;
}

RoutingTable parse(const juce::String& text)
{
    RoutingTable table = defaults();
    const juce::var root = UserFiles::parseJson(text);
    if (!UserFiles::isJsonObject(root))
        return table;
    for (int m = 0; m < ManualMidiRouting::numManuals; ++m)
    {
        const juce::var object = root[MANUAL_KEYS[m]];
        if (!UserFiles::isJsonObject(object))
            continue;
        // Starting from this manual's default lets an absent channel or note limit keep it: a
        // pedal object with nothing but a channel still accepts notes 24..49.
        ManualMidiRouting r = table[(size_t) m];
        // Wide bounds here only keep the numbers finite; sanitised() applies the real ones.
        r.midiChannel = UserFiles::toIntInRange(object["midiChannel"], r.midiChannel, -1000, 1000);
        r.octaveTranspose = UserFiles::toIntInRange(object["octaveTranspose"], 0, -1000, 1000);
        // An absent device name becomes empty, which means any device.
        r.midiDevice = object.hasProperty("midiDevice") ? object["midiDevice"].toString() : juce::String();
        // Each limit falls back on its own, so a pedal object with noteMin 60 and no noteMax pairs
        // 60 with 49, which sanitised turns into 49..60.
        r.noteMin = UserFiles::toIntInRange(object["noteMin"], r.noteMin, -1000, 1000);
        r.noteMax = UserFiles::toIntInRange(object["noteMax"], r.noteMax, -1000, 1000);
        table[(size_t) m] = sanitised(r);
    }
    return table;
}

// Writes the values as they stand; limits are applied by parse when the text is read back.
juce::String toText(const RoutingTable& table)
{
    auto* root = new juce::DynamicObject();
    for (int m = 0; m < ManualMidiRouting::numManuals; ++m)
    {
        const ManualMidiRouting& r = table[(size_t) m];
        auto* object = new juce::DynamicObject();
        object->setProperty("midiChannel", r.midiChannel);
        object->setProperty("octaveTranspose", r.octaveTranspose);
        object->setProperty("midiDevice", r.midiDevice);
        object->setProperty("noteMin", r.noteMin);
        object->setProperty("noteMax", r.noteMax);
        root->setProperty(MANUAL_KEYS[m], juce::var(object));
    }
    return juce::JSON::toString(juce::var(root), true, 15);
}

RoutingTable load(const juce::File& file)
{
    juce::String text;
    // A missing file and one that could not be read are treated alike: the caller gets a full
    // table and no error.
    if (UserFiles::readText(file, text) != UserFiles::ReadStatus::ok)
        return defaults();
    return parse(text);
}

bool save(const RoutingTable& table, const juce::File& file) { return UserFiles::writeTextWhole(file, toText(table)); }
} // namespace ManualConfig
