// The texts the program's windows show, read from the language the console chose. A window
// built without a console (a tool, a test) reads the player's language as the console would.
// Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class LanguageManager;

namespace Texts
{
// The language every window reads from now on; null returns to the player's own. Answers the
// one chosen before (null for the player's own).
const LanguageManager* use(const LanguageManager* language);
// The language texts come from now.
const LanguageManager& current();
// The text of section/id in the current language ("section.id" when it has none).
juce::String get(const juce::String& section, const juce::String& id);

// The texts of one section: section("title").
struct Section
{
    const char* name;
    juce::String operator()(const juce::String& id) const { return get(name, id); }
};

// Tells every follower that the language changed.
void languageChanged();

// Held by whatever shows texts: runs its retranslation when the language changes.
class Follower
{
public:
    explicit Follower(std::function<void()> retranslate);
    ~Follower();

private:
    std::function<void()> callback;
    friend void languageChanged();

    JUCE_DECLARE_NON_COPYABLE(Follower)
};
} // namespace Texts
