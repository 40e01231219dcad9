// Reading a language file: an XML document whose root carries the language's code and name,
// with one child per section and, inside, one element per text (attribute id, the text as
// content). Header and source use juce_core only, so the fuzz target builds them alone.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace LanguageFile
{
// Larger files are refused unread: ours hold a few hundred short texts.
constexpr juce::int64 maxFileBytes = 512 * 1024;

// The parsed document, or null for text that is not a language file (not XML, refused by the
// XML guard, or without a single element).
std::unique_ptr<juce::XmlElement> parse(const juce::String& text);

// The text of section/id (exact, case-sensitive match), or nothing when either is missing.
bool lookup(const juce::XmlElement& root, const juce::String& section, const juce::String& id, juce::String& text);

// Codes joined into file names: two letters, optionally "_" and two more ("fr", "en_GB").
bool isValidCode(const juce::String& code);
} // namespace LanguageFile
