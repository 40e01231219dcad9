#include "Texts.h"

#include "LanguageManager.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// The player's language for windows opened without a console; made when first asked for and
// deleted with the framework.
struct OwnLanguage;
OwnLanguage* ownLanguage = nullptr;

struct OwnLanguage : juce::DeletedAtShutdown
{
    LanguageManager language;
    ~OwnLanguage() override { ownLanguage = nullptr; }
};
const LanguageManager* chosen = nullptr;
std::vector<Texts::Follower*> followers;
} // namespace

namespace Texts
{
const LanguageManager* use(const LanguageManager* language) { return std::exchange(chosen, language); }

const LanguageManager& current()
{
    if (chosen != nullptr)
        return *chosen;
    if (ownLanguage == nullptr)
        ownLanguage = new OwnLanguage();
    return ownLanguage->language;
}

juce::String get(const juce::String& section, const juce::String& id) { return current().getText(section, id); }

void languageChanged()
{
    // A retranslation may open or close windows: each follower still present is called once.
    const auto snapshot = followers;
    for (auto* follower : snapshot)
        if (std::find(followers.begin(), followers.end(), follower) != followers.end() && follower->callback)
            follower->callback();
}

Follower::Follower(std::function<void()> retranslate) : callback(std::move(retranslate))
{
    followers.push_back(this);
}

Follower::~Follower() { followers.erase(std::remove(followers.begin(), followers.end(), this), followers.end()); }
} // namespace Texts
