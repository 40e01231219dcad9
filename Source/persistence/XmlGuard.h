// JUCE's XML reader for documents that come from outside (files a user or a crash left). That
// reader trusts its text: bytes that are not UTF-8 (0xFF) or a broken character reference (see
// below) send it past the end of its buffer, a processing instruction
// ("<?...?>") among the elements makes it loop for ever, a document type's entities are
// expanded without bound, and it recurses once per level of nesting. The files Velmora writes
// have none of these, so a document holding one is refused whole.
// Header only: the fuzz targets compile the readers without the application library.
#pragma once

#include <juce_core/juce_core.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace XmlGuard
{
// Deeper than any of our files nests, far below what the reader's recursion can bear.
constexpr int maxNesting = 32;

// The scans below take the text as UTF-8 bytes already checked to be valid: every byte below
// 0x80 is then the character it spells and never part of another, and all they look for is
// ASCII. Reading bytes costs a fraction of decoding characters, and the readers run these
// scans over every file they are given.

// Opening tags up, closing and self-closing tags down. Errs towards refusing, which only
// matters for documents that are not ours anyway.
inline bool isNestedTooDeeply(const char* text, int limit = maxNesting)
{
    int depth = 0;
    for (const char* p = text; *p != 0; ++p)
    {
        const char c = p[0], next = p[1];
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
inline bool hasEntityTheReaderCannotTake(const char* text)
{
    static const char* const predefined[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
    for (const char* p = std::strchr(text, '&'); p != nullptr; p = std::strchr(p + 1, '&'))
    {
        const char* q = p + 1;
        bool known = false;
        for (const char* name : predefined)
            known = known || std::strncmp(q, name, std::strlen(name)) == 0;
        if (known)
            continue;
        if (*q != '#')
            return true;
        ++q;
        const bool hex = *q == 'x' || *q == 'X';
        if (hex)
            ++q;
        int digits = 0;
        while (digits <= 12 && (hex ? std::isxdigit((unsigned char) *q) != 0 : (*q >= '0' && *q <= '9')))
        {
            ++q;
            ++digits;
        }
        if (digits == 0 || digits > (hex ? 8 : 12) || *q != ';')
            return true;
    }
    return false;
}

// A document type or entity declaration, the name in any case (compared as JUCE compares
// characters, so exactly what a case-blind search of the text would find).
inline bool hasDeclaration(const char* text)
{
    for (const char* p = std::strstr(text, "<!"); p != nullptr; p = std::strstr(p + 1, "<!"))
    {
        const juce::CharPointer_UTF8 name(p + 2);
        if (name.compareIgnoreCaseUpTo(juce::CharPointer_ASCII("DOCTYPE"), 7) == 0
            || name.compareIgnoreCaseUpTo(juce::CharPointer_ASCII("ENTITY"), 6) == 0)
            return true;
    }
    return false;
}

// A processing instruction after the first element. Declaration, other instructions and
// comments may come before it; the reader skips those.
inline bool hasInstructionAmongElements(const char* text)
{
    const char* element = std::strchr(text, '<');
    while (element != nullptr && (element[1] == '?' || element[1] == '!'))
        element = std::strchr(element + 1, '<');
    return element != nullptr && std::strstr(element, "<?") != nullptr;
}

// True when the text may be handed to JUCE's reader.
inline bool isSafeToParse(const juce::String& text, int nestingLimit = maxNesting)
{
    const char* bytes = text.toRawUTF8();
    return juce::CharPointer_UTF8::isValidString(bytes, (int) std::strlen(bytes)) && !hasDeclaration(bytes)
           && !hasEntityTheReaderCannotTake(bytes) && !hasInstructionAmongElements(bytes)
           && !isNestedTooDeeply(bytes, nestingLimit);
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
