// Bytes from files and the system as text: every encoding we accept, and never a byte read
// past the end (each case sits in a buffer of exactly its size, for AddressSanitizer).
#include "midi/MidiLearnManager.h"
#include "SettingsManager.h"
#include "TextDecoding.h"
#include "UserFiles.h"
#include "startup/SafeModeSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "temporary_home.h"

namespace
{
// Runs byte strings through the decoder and compares the result with text spelled out as code
// points, so the expected values do not lean on the code under test. The table covers UTF-8,
// UTF-16 in both byte orders and the Windows-1252 fallback, with cut-off and empty input among
// them. A second test sends a file holding nothing but a byte-order mark through the readers built
// on top: plain text, startup text, MIDI mappings and settings.
juce::String decodedExactly(const std::string& bytes)
{
    // Exactly the bytes, no terminator after them.
    const auto copy = std::make_unique<char[]>(bytes.size());
    // For empty input this copies nothing and the pointer is not null, so the decoder has to go by
    // the size alone.
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return TextDecoding::fromBytes(copy.get(), bytes.size());
}

juce::String utf32(std::initializer_list<juce::juce_wchar> chars)
{
    std::vector<juce::juce_wchar> text(chars);
    // CharPointer_UTF32 carries no length and reads up to a zero, so one is added; the String
    // copies the text before the vector goes.
    text.push_back(0);
    return juce::String(juce::CharPointer_UTF32(text.data()));
}

TEST(TextDecodingTest, EveryEncodingDecodesWithinItsBytes)
{
    struct Case
    {
        const char* name;
        // A std::string keeps its length, which the cases with NUL bytes inside need; those are
        // built with an explicit count.
        std::string bytes;
        juce::String text;
    };
    // One bad sequence sends the whole input to Windows-1252: E2 82 cut short becomes U+00E2 and
    // U+201A. The surrogate case holds the units D83D and DE00, giving 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600.
    const Case cases[] = {
        { "nothing", "", "" },
        { "one byte", "x", "x" },
        { "a UTF-8 byte-order mark alone", "\xef\xbb\xbf", "" },
        { "a UTF-8 mark before text", "\xef\xbb\xbf<a/>", "<a/>" },
        { "only the first mark is dropped", "\xef\xbb\xbf\xef\xbb\xbf", utf32({ 0xFEFF }) },
        { "two bytes of a mark", "\xef\xbb", utf32({ 0xEF, 0xBB }) },
        { "UTF-8", "caf\xc3\xa9 \xe2\x82\xac", utf32({ 'c', 'a', 'f', 0xE9, ' ', 0x20AC }) },
        { "not UTF-8: Windows-1252", "caf\xe9 \x80", utf32({ 'c', 'a', 'f', 0xE9, ' ', 0x20AC }) },
        { "a UTF-8 sequence cut at the end", "a\xe2\x82", utf32({ 'a', 0xE2, 0x201A }) },
        { "text ends at a NUL", std::string("ab\0cd", 5), "ab" },
        { "a NUL first", std::string("\0ab", 3), "" },
        { "a UTF-16 little-endian mark alone", "\xff\xfe", "" },
        { "a UTF-16 big-endian mark alone", "\xfe\xff", "" },
        { "UTF-16 little-endian", std::string("\xff\xfeh\0i\0", 6), "hi" },
        { "UTF-16 big-endian", std::string("\xfe\xff\0h\0i", 6), "hi" },
        { "UTF-16 with half a unit at the end", std::string("\xff\xfeh\0i", 5), "h" },
        { "UTF-16 surrogate pair", std::string("\xff\xfe\x3d\xd8\x00\xde", 6), utf32({ 0x1F600 }) },
        { "UTF-16 lone surrogate", std::string("\xff\xfe\x00\xd8!\0", 6), utf32({ 0xFFFD, '!' }) },
        { "UTF-16 ends at a NUL unit", std::string("\xff\xfe" "a\0\0\0b\0", 8), "a" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodedExactly(c.bytes), c.text);
    }
    // The size says 3, so the null pointer must be tested before the size is used.
    EXPECT_EQ(TextDecoding::fromBytes(nullptr, 3), "");
    EXPECT_EQ(TextDecoding::fromCString(nullptr), "");
    // The literal is split because a hex escape takes all the hex digits that follow, and the "a"
    // of "ais" is one.
    EXPECT_EQ(TextDecoding::fromCString("Fran\xe7" "ais"), utf32({ 'F', 'r', 'a', 'n', 0xE7, 'a', 'i', 's' }));
}

TEST(TextDecodingTest, AFileHoldingOnlyAByteOrderMarkReadsAsEmptyEverywhere)
{
    velmora_test::TemporaryHome home;
    const char mark[] = "\xef\xbb\xbf";
    const auto markOnly = [&](const juce::File& file) {
        file.getParentDirectory().createDirectory();
        // The array also holds a terminator; only the three bytes of the mark are written.
        return file.replaceWithData(mark, 3);
    };

    const auto file = home.folder().getChildFile("mark.xml");
    ASSERT_TRUE(markOnly(file));
    // Preset so that a reader which reports ok without filling in the text is caught.
    juce::String text = "unchanged";
    EXPECT_EQ(UserFiles::readText(file, text), UserFiles::ReadStatus::ok);
    EXPECT_EQ(text, "");
    EXPECT_EQ(velmora_startup_files::readTextFile(file, 4096), "");
    EXPECT_FALSE(MidiLearnManager().loadFromXml(file));

    // With no XML after the mark, loading must still give a valid record with the default rate.
    ASSERT_TRUE(markOnly(SettingsManager::getSettingsFile()));
    const AppSettings settings = SettingsManager().loadSettings();
    EXPECT_TRUE(settings.isValid());
    EXPECT_EQ(settings.sampleRate, AppSettings().sampleRate);
}
} // namespace
