// Reading and writing the user's files: reads bounded in size and nesting, writes whole
// (a temporary file renamed over the old one), so a crash or a full disk never leaves half
// a file behind.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace UserFiles
{
// Import and bank files stay far below this; anything larger is refused unread.
constexpr juce::int64 maxFileBytes = 1024 * 1024;
// Our documents nest a few levels; deeper input would only exhaust the parsers' stack.
constexpr int maxNesting = 32;

enum class ReadStatus
{
    ok,
    missing,
    tooLarge,
    unreadable
};

// The whole file as text (TextDecoding), when it exists and is at most maxBytes long.
ReadStatus readText(const juce::File& file, juce::String& text, juce::int64 maxBytes = maxFileBytes);

// Creates the folder, writes a temporary sibling, renames it over the file. True only when
// the file now holds exactly the text.
bool writeTextWhole(const juce::File& file, const juce::String& text);
bool writeXmlWhole(const juce::File& file, const juce::XmlElement& root);

// JSON parsed only when its nesting stays within maxNesting; otherwise void.
juce::var parseJson(const juce::String& text);
// A JSON object ({...}); arrays count as objects to juce::var, not here.
bool isJsonObject(const juce::var& value);
// XML through XmlGuard: null for a document it refuses or cannot read.
std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);

// Numbers from outside: anything (string, bool, double, out of range, NaN) to an int in
// lo..hi, fallback when it is not a number at all.
int toIntInRange(const juce::var& value, int fallback, int lo, int hi);
int attributeInRange(const juce::XmlElement& element, const char* name, int fallback, int lo, int hi);

// The file with the extension settled before anyone asks about replacing it.
juce::File withExtension(const juce::File& chosen, const juce::String& extension);
} // namespace UserFiles
