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
    // One pass over the UTF-8 bytes: the markup looked for is plain ASCII.
    const char* const begin = text.toRawUTF8();
    const char* const end = begin + text.getNumBytesAsUTF8();
    bool isInProlog = true; // declaration and comments, up to the first element
    for (const char* p = begin; p < end; ++p)
    {
        if (*p != '<')
            continue;
        const char next = p + 1 < end ? p[1] : '\0';
        if (next == '!' && end - p >= 9 && juce::String(p, 9).equalsIgnoreCase("<!DOCTYPE"))
            return false;
        if (next == '?' && !isInProlog)
            return false;
        if (next != '?' && next != '!')
            isInProlog = false;
    }
    return true;
}
} // namespace velmora
