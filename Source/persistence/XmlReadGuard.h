// Checks made before a document is handed to JUCE's XML reader. That reader loops for ever
// on a processing instruction ("<?...?>") followed by text inside an element, and expands
// the entities of a document type, its own references included. The files Velmora writes
// have neither past the leading declaration, so a document holding one is not read at all.
#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
inline bool isSafeForXmlReader(const juce::String& text)
{
    if (text.containsIgnoreCase("<!DOCTYPE"))
        return false;
    // The prolog (declaration, comments) ends where the first element starts.
    int start = 0;
    for (;;)
    {
        start = text.indexOfChar(start, '<');
        if (start < 0)
            return true;
        const juce::juce_wchar next = text[start + 1];
        if (next != '?' && next != '!')
            break;
        ++start;
    }
    return text.indexOf(start, "<?") < 0;
}
} // namespace velmora
