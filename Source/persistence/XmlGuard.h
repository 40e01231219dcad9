// JUCE's XML reader for documents that come from outside (files a user or a crash left). That
// reader trusts its text: bytes that are not UTF-8 (0xFF) or a hexadecimal character reference
// cut short at the end send it past the end of its buffer, a processing instruction
// ("<?...?>") among the elements makes it loop for ever, a document type's entities are
// expanded without bound, and it recurses once per level of nesting. The files Velmora writes
// have none of these, so a document holding one is refused whole.
// Header only: the fuzz targets compile the readers without the application library.
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>

namespace XmlGuard
{
// Deeper than any of our files nests, far below what the reader's recursion can bear.
constexpr int maxNesting = 32;

// Opening tags up, closing and self-closing tags down. Errs towards refusing, which only
// matters for documents that are not ours anyway.
inline bool isNestedTooDeeply(const juce::String& text, int limit = maxNesting)
{
    int depth = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        const juce::juce_wchar next = p[1];
        if (c == '<' && next != '/' && next != '?' && next != '!')
        {
            if (++depth > limit)
                return true;
        }
        else if ((c == '<' && next == '/') || (c == '/' && next == '>'))
            depth = juce::jmax(0, depth - 1);
    }
    return false;
}

// A hexadecimal character reference ("&#x41;") must be whole: the reader steps one character
// past whatever ends a broken one, and past the end of its text when the text ends there.
inline bool hasBrokenHexReference(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '&' || p[1] != '#' || (p[2] != 'x' && p[2] != 'X'))
            continue;
        auto q = p + 3;
        int digits = 0;
        while (digits <= 8 && juce::CharacterFunctions::getHexDigitValue(*q) >= 0)
        {
            ++q;
            ++digits;
        }
        if (digits == 0 || digits > 8 || *q != ';')
            return true;
    }
    return false;
}

// True when the text may be handed to JUCE's reader.
inline bool isSafeToParse(const juce::String& text, int nestingLimit = maxNesting)
{
    const char* bytes = text.toRawUTF8();
    if (!juce::CharPointer_UTF8::isValidString(bytes, (int) std::strlen(bytes)))
        return false;
    if (text.containsIgnoreCase("<!DOCTYPE") || text.containsIgnoreCase("<!ENTITY"))
        return false;
    if (hasBrokenHexReference(text))
        return false;
    // Declaration, other instructions and comments may come before the first element; the
    // reader skips those. After it, no instruction at all.
    int start = 0;
    for (;;)
    {
        start = text.indexOfChar(start, '<');
        if (start < 0)
            break;
        const juce::juce_wchar next = text[start + 1];
        if (next != '?' && next != '!')
            break;
        ++start;
    }
    if (start >= 0 && text.indexOf(start, "<?") >= 0)
        return false;
    return !isNestedTooDeeply(text, nestingLimit);
}

// The document's root element, or nullptr when the text is refused above or the reader
// reports any error (it carries on past some, such as an unknown entity). A reader whose
// files are flatter passes its own nesting limit.
inline std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text, int nestingLimit = maxNesting)
{
    if (!isSafeToParse(text, nestingLimit))
        return nullptr;
    juce::XmlDocument document(text);
    auto root = document.getDocumentElement();
    if (document.getLastParseError().isNotEmpty())
        return nullptr;
    return root;
}
} // namespace XmlGuard
