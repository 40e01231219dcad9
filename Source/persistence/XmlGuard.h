// JUCE's XML reader for documents that come from outside (files a user or a crash left). That
// reader trusts its text: bytes that are not UTF-8 (0xFF) or a broken character reference (see
// below) send it past the end of its buffer, a processing instruction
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

// Every '&' must begin one of the five predefined entities or a whole character reference.
// The reader steps one character past whatever ends a broken hexadecimal reference, past the
// end of its text when the text ends there; and it parses an unknown entity's name as XML
// when the name starts with '<', where the same can happen inside the name. Without a
// document type any other entity is an error anyway.
inline bool hasEntityTheReaderCannotTake(const juce::String& text)
{
    static const char* const predefined[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '&')
            continue;
        auto q = p + 1;
        bool known = false;
        for (const char* name : predefined)
            known = known || q.compareUpTo(juce::CharPointer_ASCII(name), (int) std::strlen(name)) == 0;
        if (known)
            continue;
        if (*q != '#')
            return true;
        ++q;
        const bool hex = *q == 'x' || *q == 'X';
        if (hex)
            ++q;
        int digits = 0;
        while (digits <= 12 && (hex ? juce::CharacterFunctions::getHexDigitValue(*q) >= 0 : (*q >= '0' && *q <= '9')))
        {
            ++q;
            ++digits;
        }
        if (digits == 0 || digits > (hex ? 8 : 12) || *q != ';')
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
    if (hasEntityTheReaderCannotTake(text))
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
