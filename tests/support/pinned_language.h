// The texts of windows made without a console come from one shipped language file, whatever
// the machine's locale or the user's own choice: a test reads the words it expects.
#pragma once

#include <memory>

#include "i18n/LanguageManager.h"
#include "i18n/Texts.h"

namespace velmora_test {

class PinnedLanguage {
public:
    explicit PinnedLanguage(const char *code = "en")
    {
        LanguageManager::Places places; // no preferences, no log: the source tree's files only
        places.programFolder = juce::File(VELMORA_SOURCE_DIR);
        language = std::make_unique<LanguageManager>(places);
        language->loadLanguage(code);
        previous = Texts::use(language.get());
    }
    // The language pinned before comes back (pins nest).
    ~PinnedLanguage() { Texts::use(previous); }

    LanguageManager &get() { return *language; }

private:
    std::unique_ptr<LanguageManager> language;
    const LanguageManager *previous = nullptr;
};

} // namespace velmora_test
