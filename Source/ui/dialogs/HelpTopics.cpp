// The help topics: texts about the console as it behaves, one entry per subject, in the
// language files (section "help_topics": id.title, id.text, id.keywords).
#include "HelpWindow.h"

#include "i18n/Texts.h"

namespace
{
// In display order.
const char* const TOPIC_IDS[] = { "welcome",    "drawbars",    "harmonics", "percussion",      "vibrato",
                                  "rotary",     "effects",     "keyboards", "presets",         "presetsMidi",
                                  "midi",       "inversion",   "expression", "audio",          "recording",
                                  "tuning",     "files",       "shortcuts", "troubleshooting" };
} // namespace

juce::Array<HelpTopic> helpTopics()
{
    const Texts::Section text { "help_topics" };
    juce::Array<HelpTopic> topics;
    for (const juce::String id : TOPIC_IDS)
    {
        HelpTopic topic;
        topic.title = text(id + ".title");
        // French spacing: quotation marks and colons stay with their words at a line break.
        topic.text = text(id + ".text")
                         .replace(juce::String::fromUTF8("« "), juce::String::fromUTF8("«\u00a0"))
                         .replace(juce::String::fromUTF8(" »"), juce::String::fromUTF8("\u00a0»"))
                         .replace(" :", juce::String::fromUTF8("\u00a0:"))
                         .replace(" ;", juce::String::fromUTF8("\u00a0;"));
        topic.keywords = juce::StringArray::fromTokens(text(id + ".keywords"), ",", "");
        topic.keywords.trim();
        topics.add(topic);
    }
    return topics;
}
