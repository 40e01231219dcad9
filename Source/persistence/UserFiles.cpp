#include "UserFiles.h"

#include "TextDecoding.h"
#include "XmlGuard.h"

#include <cmath>
#include <utility>
#include <vector>

namespace UserFiles
{
namespace
{
// Longest digit runs JUCE's JSON reader takes without overflowing its integers: a mantissa
// accumulates in 64 bits, an exponent in 32. Our files never come near either.
constexpr int MAX_NUMBER_DIGITS = 17, MAX_EXPONENT_DIGITS = 3;

// Bracket nesting and number lengths outside strings: deeper nesting would exhaust the
// parser's stack, longer numbers overflow inside it.
bool jsonSafeToParse(const juce::String& text)
{
    int depth = 0, digits = 0;
    bool inString = false, escaped = false, inExponent = false;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c >= '0' && c <= '9')
        {
            if (digits == 0)
            {
                auto isE = [](juce::juce_wchar x) { return x == 'e' || x == 'E'; };
                inExponent = isE(previous) || ((previous == '+' || previous == '-') && isE(beforePrevious));
            }
            if (++digits > (inExponent ? MAX_EXPONENT_DIGITS : MAX_NUMBER_DIGITS))
                return false;
        }
        else
            digits = 0;
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
        beforePrevious = std::exchange(previous, c);
    }
    return true;
}
} // namespace

ReadStatus readText(const juce::File& file, juce::String& text, juce::int64 maxBytes)
{
    if (!file.existsAsFile())
        return ReadStatus::missing;
    if (file.getSize() > maxBytes)
        return ReadStatus::tooLarge;
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return ReadStatus::unreadable;
    // Read at most one byte past the bound, in case the file grew since it was measured.
    juce::MemoryBlock data;
    in.readIntoMemoryBlock(data, (ssize_t) maxBytes + 1);
    if ((juce::int64) data.getSize() > maxBytes)
        return ReadStatus::tooLarge;
    text = TextDecoding::fromBytes(data.getData(), data.getSize());
    return ReadStatus::ok;
}

bool writeTextWhole(const juce::File& file, const juce::String& text)
{
    if (!file.getParentDirectory().createDirectory().wasOk())
        return false;
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk())
            return false;
        out.setPosition(0);
        out.truncate();
        if (!out.writeText(text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool writeXmlWhole(const juce::File& file, const juce::XmlElement& root)
{
    return writeTextWhole(file, root.toString());
}

namespace
{
bool isSurrogate(juce::juce_wchar c) { return c >= 0xD800 && c <= 0xDFFF; }

// JSON writes a character beyond U+FFFF as two \u escapes, a surrogate pair (JUCE's writer
// too); JUCE's reader takes each escape as a character of its own, so such a name (an emoji,
// say) would not read back as it was written. Pairs are joined here; a half without its
// partner stands for no character and becomes U+FFFD.
juce::String withSurrogatePairsJoined(const juce::String& s)
{
    bool found = false;
    for (auto p = s.getCharPointer(); !p.isEmpty() && !found;)
        found = isSurrogate(p.getAndAdvance());
    if (!found)
        return s;
    std::vector<juce::juce_wchar> chars;
    for (auto p = s.getCharPointer(); !p.isEmpty();)
    {
        juce::juce_wchar c = p.getAndAdvance();
        if (c >= 0xD800 && c <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (p.getAndAdvance() - 0xDC00);
        else if (isSurrogate(c))
            c = 0xFFFD;
        chars.push_back(c);
    }
    chars.push_back(0);
    return juce::String(juce::CharPointer_UTF32(chars.data()));
}

// Depth is bounded by the check before parsing.
void joinSurrogatePairs(juce::var& value)
{
    if (value.isString())
        value = withSurrogatePairsJoined(value.toString());
    else if (auto* array = value.getArray())
        for (auto& element : *array)
            joinSurrogatePairs(element);
    else if (auto* object = value.getDynamicObject())
    {
        // By index: the set's iterators give its values read-only.
        auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
            if (auto* property = properties.getVarPointerAt(i))
                joinSurrogatePairs(*property);
    }
}
} // namespace

juce::var parseJson(const juce::String& text)
{
    // Up to the first NUL only (the check stops there, JUCE's reader would read on past it),
    // and made valid UTF-8 again from those bytes.
    const juce::String checked = TextDecoding::fromCString(text.toRawUTF8());
    if (!jsonSafeToParse(checked))
        return {};
    juce::var result;
    if (juce::JSON::parse(checked, result).failed())
        return {};
    joinSurrogatePairs(result);
    return result;
}

bool isJsonObject(const juce::var& value) { return value.getDynamicObject() != nullptr; }

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text)
{
    return XmlGuard::parseUntrustedXml(text);
}

int toIntInRange(const juce::var& value, int fallback, int lo, int hi)
{
    double number = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        number = (double) value;
    else if (value.isString() && value.toString().trim().containsOnly("+-0123456789.eE")
             && value.toString().trim().isNotEmpty())
        number = value.toString().getDoubleValue();
    else
        return fallback;
    if (std::isnan(number))
        return fallback;
    // Clamped as a double first: converting an out-of-range double to int is undefined.
    return (int) std::trunc(juce::jlimit((double) lo, (double) hi, number));
}

int attributeInRange(const juce::XmlElement& element, const char* name, int fallback, int lo, int hi)
{
    if (!element.hasAttribute(name))
        return juce::jlimit(lo, hi, fallback);
    return toIntInRange(juce::var(element.getStringAttribute(name)), juce::jlimit(lo, hi, fallback), lo, hi);
}

juce::File withExtension(const juce::File& chosen, const juce::String& extension)
{
    if (chosen == juce::File() || chosen.hasFileExtension(extension))
        return chosen;
    return chosen.withFileExtension(extension);
}
} // namespace UserFiles
