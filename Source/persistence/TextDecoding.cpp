/*
 * Turns bytes of unknown encoding into a juce::String. fromBytes tries the encodings in a fixed
 * order: a UTF-16 mark, then UTF-8 with or without its mark, then Windows-1252, which takes
 * whatever is not valid UTF-8. Text ends at the first zero character in each case.
 */
#include "TextDecoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace TextDecoding
{
namespace
{
constexpr juce::juce_wchar REPLACEMENT_CHARACTER = 0xFFFD;

bool isHighSurrogate(juce::juce_wchar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(juce::juce_wchar c) { return c >= 0xDC00 && c <= 0xDFFF; }

juce::String fromCharacters(std::vector<juce::juce_wchar>& chars)
{
    // The UTF-32 pointer carries no length, so the terminator must be there, even for an empty
    // list.
    chars.push_back(0);
    return juce::String(juce::CharPointer_UTF32(chars.data()));
}

// Only whole 16-bit units after the mark; a pair of surrogates makes one character, a lone
// half stands for none and becomes U+FFFD.
juce::String fromUtf16(const juce::uint8* bytes, size_t size, bool bigEndian)
{
    // An odd last byte is dropped: 7 bytes give 3 units.
    const size_t units = size / 2;
    const auto unitAt = [&](size_t i) {
        const juce::uint8 first = bytes[2 * i], second = bytes[2 * i + 1];
        return (juce::juce_wchar) (bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::vector<juce::juce_wchar> chars;
    chars.reserve(units + 1);
    for (size_t i = 0; i < units; ++i)
    {
        juce::juce_wchar c = unitAt(i);
        if (c == 0)
            break;
        // Both halves are consumed, the second by ++i. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        if (isHighSurrogate(c) && i + 1 < units && isLowSurrogate(unitAt(i + 1)))
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(++i) - 0xDC00);
        else if (isHighSurrogate(c) || isLowSurrogate(c))
            c = REPLACEMENT_CHARACTER;
        chars.push_back(c);
    }
    return fromCharacters(chars);
}

juce::String fromWindows1252(const juce::uint8* bytes, size_t size)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve(size + 1);
    for (size_t i = 0; i < size; ++i)
        chars.push_back(juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage(bytes[i]));
    return fromCharacters(chars);
}
} // namespace

juce::String fromBytes(const void* data, size_t size)
{
    if (data == nullptr)
        return {};
    // Beyond the framework's int lengths nothing of ours is text.
    size = std::min(size, (size_t) std::numeric_limits<int>::max());
    auto bytes = static_cast<const juce::uint8*>(data);
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(bytes)))
        return fromUtf16(bytes + 2, size - 2, juce::CharPointer_UTF16::isByteOrderMarkBigEndian(bytes));
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(bytes))
    {
        bytes += 3;
        size -= 3;
    }
    // Must come after the UTF-16 branch, where zero bytes are ordinary: a Latin letter there has
    // one in its pair.
    if (const void* nul = std::memchr(bytes, 0, size))
        size = (size_t) (static_cast<const juce::uint8*>(nul) - bytes);
    if (size == 0)
        return {};
    const auto text = reinterpret_cast<const char*>(bytes);
    // A lone byte E9 fails this test and is read as Windows-1252, giving U+00E9.
    if (juce::CharPointer_UTF8::isValidString(text, (int) size))
        return juce::String::fromUTF8(text, (int) size);
    return fromWindows1252(bytes, size);
}

juce::String fromCString(const char* text)
{
    return text != nullptr ? fromBytes(text, std::strlen(text)) : juce::String();
}
} // namespace TextDecoding
