/*
 * Converts a console registration to and from an XML document and moves that document to and from
 * disk. A section absent from the record stays absent through a round trip, so applying a loaded
 * snapshot can leave that part of the console alone. Numbers pass through a range on reading, and
 * the rotary speed is renumbered in both directions because file and record order it differently.
 */
#include "ConfigurationSnapshot.h"

#include "UserFiles.h"

namespace
{
// The file writes the rotary switch as 0 slow, 1 stop, 2 fast; the record holds the
// facade's speed (0 stop, 1 slow, 2 fast).
int speedFromFile(int position) { return position == 0 ? 1 : position == 2 ? 2 : 0; }
// The inverse of speedFromFile: slow 1 becomes 0, stop 0 becomes 1 and fast stays 2. Any other
// speed is written as stop.
int speedToFile(int speed) { return speed == 1 ? 0 : speed == 2 ? 2 : 1; }

// The group element is written even when no drawbar is set; an absent drawbar just gets no child.
// Upper drawbar 2 at 8 becomes a Drawbar2 child with value 8.
template <size_t N>
void writeDrawbars(juce::XmlElement& root, const char* name, const std::array<std::optional<int>, N>& drawbars)
{
    auto* group = root.createNewChildElement(name);
    for (size_t i = 0; i < N; ++i)
        if (drawbars[i])
            group->createNewChildElement("Drawbar" + juce::String((int) i))->setAttribute("value", *drawbars[i]);
}

// Looks children up by name, so their order in the file is irrelevant and names past N are
// ignored. A missing group or child leaves its slot empty rather than 0.
template <size_t N>
void readDrawbars(const juce::XmlElement& root, const char* name, std::array<std::optional<int>, N>& drawbars)
{
    if (const auto* group = root.getChildByName(name))
        for (size_t i = 0; i < N; ++i)
            if (const auto* child = group->getChildByName("Drawbar" + juce::String((int) i)))
                drawbars[i] = UserFiles::attributeInRange(*child, "value", 8, 0, 8);
}
} // namespace

std::unique_ptr<juce::XmlElement> ConfigurationSnapshot::toXml(juce::Time when) const
{
    auto root = std::make_unique<juce::XmlElement>("VelmoraConfiguration");
    root->setAttribute("version", "1.0");
    // The date and version are written for information; fromXml reads neither.
    root->setAttribute("date", when.toString(true, true, true, false));
    writeDrawbars(*root, "UpperDrawbars", upperDrawbars);
    writeDrawbars(*root, "LowerDrawbars", lowerDrawbars);
    writeDrawbars(*root, "PedalDrawbars", pedalDrawbars);
    if (percussion)
    {
        auto* e = root->createNewChildElement("Percussion");
        e->setAttribute("onOff", percussion->onOff ? 1 : 0);
        // The attribute names are shorter than the fields: volume 1 means normal, decay 1 means
        // fast and harmonic 1 means third. fromXml relies on the same senses.
        e->setAttribute("volume", percussion->volumeNormal ? 1 : 0);
        e->setAttribute("decay", percussion->decayFast ? 1 : 0);
        e->setAttribute("harmonic", percussion->thirdHarmonic ? 1 : 0);
    }
    if (vibrato)
    {
        auto* e = root->createNewChildElement("Vibrato");
        e->setAttribute("upper", vibrato->upper ? 1 : 0);
        e->setAttribute("lower", vibrato->lower ? 1 : 0);
        e->setAttribute("type", vibrato->position);
    }
    if (knobs)
    {
        auto* e = root->createNewChildElement("Knobs");
        e->setAttribute("keyclick", knobs->keyclick);
        e->setAttribute("reverb", knobs->reverb);
        e->setAttribute("expression", knobs->expression);
    }
    if (rotarySpeed)
        root->createNewChildElement("Leslie")->setAttribute("position", speedToFile(*rotarySpeed));
    return root;
}

std::optional<ConfigurationSnapshot> ConfigurationSnapshot::fromXml(const juce::String& text)
{
    const auto root = UserFiles::parseXml(text);
    if (root == nullptr || !root->hasTagName("VelmoraConfiguration"))
        return std::nullopt;
    ConfigurationSnapshot s;
    readDrawbars(*root, "UpperDrawbars", s.upperDrawbars);
    readDrawbars(*root, "LowerDrawbars", s.lowerDrawbars);
    readDrawbars(*root, "PedalDrawbars", s.pedalDrawbars);
    // A section that is present is filled as a whole, with fallbacks for its attributes, so it
    // replaces all of its settings.
    if (const auto* e = root->getChildByName("Percussion"))
        s.percussion = Percussion { UserFiles::attributeInRange(*e, "onOff", 0, 0, 1) != 0,
                                    UserFiles::attributeInRange(*e, "volume", 0, 0, 1) != 0,
                                    UserFiles::attributeInRange(*e, "decay", 0, 0, 1) != 0,
                                    UserFiles::attributeInRange(*e, "harmonic", 0, 0, 1) != 0 };
    if (const auto* e = root->getChildByName("Vibrato"))
        s.vibrato = Vibrato { UserFiles::attributeInRange(*e, "upper", 0, 0, 1) != 0,
                              UserFiles::attributeInRange(*e, "lower", 0, 0, 1) != 0,
                              UserFiles::attributeInRange(*e, "type", 0, 0, 5) };
    if (const auto* e = root->getChildByName("Knobs"))
        s.knobs = Knobs { UserFiles::attributeInRange(*e, "keyclick", 0, 0, 127),
                          UserFiles::attributeInRange(*e, "reverb", 0, 0, 127),
                          UserFiles::attributeInRange(*e, "expression", 127, 0, 127) };
    // The range is one wider than the real positions 0..2 at each end, so a stray value lands on
    // stop: 7 is clamped to 3, which speedFromFile turns into 0. A range of 0..2 would have made
    // it fast.
    if (const auto* e = root->getChildByName("Leslie"))
        s.rotarySpeed = speedFromFile(UserFiles::attributeInRange(*e, "position", 1, -1, 3));
    return s;
}

bool ConfigurationSnapshot::save(const juce::File& file, juce::Time when) const
{
    return UserFiles::writeXmlWhole(file, *toXml(when));
}

std::optional<ConfigurationSnapshot> ConfigurationSnapshot::load(const juce::File& file)
{
    juce::String text;
    // Any read failure gives the same empty result as a text that is not a snapshot; callers
    // cannot tell the two apart.
    if (UserFiles::readText(file, text) != UserFiles::ReadStatus::ok)
        return std::nullopt;
    return fromXml(text);
}
