// The shared gate in front of JUCE's XML reader: what it refuses (each of these would overrun,
// hang or exhaust the reader) and what it lets through.
#include "XmlGuard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Passes a table of texts through the guarded parser and checks only whether a tree comes back;
// null means refused. Accepted and refused rows sit close together, so that the table marks where
// the limits lie.
TEST(XmlGuardTest, RefusesWhatTheReaderCannotBearAndReadsTheRest)
{
    struct Row
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    // Hands the bytes over as UTF-8 with their length. The plain String constructor expects ASCII,
    // and these rows need bytes that are not even valid UTF-8.
    const auto raw = [](const char* bytes) { return juce::String::fromUTF8(bytes, (int) std::strlen(bytes)); };
    // Nesting is allowed to 32 levels and refused at 33. The nine-digit reference stands for 0x41,
    // a harmless "A" that the accepted row also contains, so it is the number of digits that is
    // refused and not the value. References are accepted in decimal and in hexadecimal with either
    // case of x, but need digits and a semicolon.
    const Row rows[] = {
        { "declaration, comment and one element",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- ours -->\r\n<Root a=\"&lt;1&gt;\"><Child/></Root>\r\n", true },
        { "32 levels", juce::String::repeatedString("<a>", 32) + juce::String::repeatedString("</a>", 32), true },
        { "a byte 0xFF", raw("<Root a=\"\xff\xff\xff\xff.\"/>"), false },
        { "a cut-off two-byte sequence", raw("<Root a=\"\xc3\"/>"), false },
        { "instruction among the elements", "<Root>\r\n  <M T=0\" M<?x a?>\r\nn</Root>", false },
        { "instruction after the element", "<Root/><?x?>", false },
        { "33 levels", juce::String::repeatedString("<a>", 33) + juce::String::repeatedString("</a>", 33), false },
        { "entities of a document type",
          "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>", false },
        { "a document type in lower case", "<!doctype r><r/>", false },
        { "unknown entity", "<Root>&nope;</Root>", false },
        { "predefined entities and references", "<Root a=\"&#x41;&#X1F3B9;&#65;\">&amp;&quot;&apos;&#x2603;</Root>",
          true },
        { "unknown entity naming markup", "<g>&<s>&#xF;</g>", false },
        { "decimal reference without its semicolon", "<Root>&#65</Root>", false },
        { "a lone ampersand", "<Root>fish & chips</Root>", false },
        { "hexadecimal reference cut off at the end", "<Root>&#x", false },
        { "hexadecimal reference without its semicolon", "<Root>&#x41</Root>", false },
        { "hexadecimal reference without digits", "<Root>&#x;</Root>", false },
        { "hexadecimal reference of nine digits", "<Root>&#x000000041;</Root>", false },
        { "not XML", "not xml", false },
        { "empty", "", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto root = XmlGuard::parseUntrustedXml(row.text);
        // Compares both ways, so a guard that became too strict fails as surely as one that lets
        // too much through.
        EXPECT_EQ(root != nullptr, row.accepted);
    }
}
} // namespace
