// Fuzz target for the language file reader: any text parses or is refused without a fault,
// and lookups in what parsed find every identifier of each section's first occurrence.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "i18n/LanguageFile.h"
#include "persistence/TextDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const juce::String text = TextDecoding::fromBytes(data, size);
    LanguageFile::isValidCode(text);
    const auto root = LanguageFile::parse(text);
    if (!root) return 0;
    juce::StringArray seen;
    for (const auto *section : root->getChildIterator()) {
        // A repeated section is shadowed by the first of its name.
        const bool isFirst = !seen.contains(section->getTagName());
        seen.add(section->getTagName());
        for (const auto *entry : section->getChildIterator()) {
            if (!isFirst) break;
            juce::String found;
            if (entry->hasAttribute("id") && !LanguageFile::lookup(*root, section->getTagName(), entry->getStringAttribute("id"), found))
                abort();
        }
        juce::String missing;
        if (LanguageFile::lookup(*root, section->getTagName() + "\x01", "title", missing)) abort();
    }
    return 0;
}
