/*
 * Turns language text into an XML tree, finds one entry in it by section and id, and checks the
 * shape of language codes. The functions keep no state: the caller owns the tree and passes it to
 * lookup.
 */
#include "LanguageFile.h"

#include "persistence/UserFiles.h"

namespace LanguageFile
{
std::unique_ptr<juce::XmlElement> parse(const juce::String& text)
{
    if (text.isEmpty())
        return nullptr;
    return UserFiles::parseXml(text);
}

bool lookup(const juce::XmlElement& root, const juce::String& section, const juce::String& id, juce::String& text)
{
    // Exact names: the framework's own tag lookup ignores case.
    for (const auto* group : root.getChildIterator())
        if (group->getTagName() == section)
        {
            for (const auto* entry : group->getChildIterator())
                if (entry->getStringAttribute("id") == id && entry->hasAttribute("id"))
                {
                    text = entry->getAllSubText();
                    return true;
                }
            // Only the first group with a matching tag is searched: an id that stands in a second
            // group of the same name is not found.
            return false;
        }
    return false;
}

bool isValidCode(const juce::String& code)
{
    auto letters = [&code](int from, int count) {
        for (int i = from; i < from + count; ++i)
            if (!juce::CharacterFunctions::isLetter(code[i]) || code[i] > 127)
                return false;
        return true;
    };
    if (code.length() == 2)
        return letters(0, 2);
    return code.length() == 5 && letters(0, 2) && code[2] == '_' && letters(3, 2);
}
} // namespace LanguageFile
