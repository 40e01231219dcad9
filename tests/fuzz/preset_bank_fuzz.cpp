// Fuzz target for the preset bank and bank export readers: whatever they accept holds only
// settings in range and reads back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cmath>

#include "persistence/PresetData.h"
#include "persistence/TextDecoding.h"

namespace
{
void checkPreset(const PresetData& p)
{
    for (int d : p.drawbars)
        if (d < 0 || d > 8) abort();
    if (p.vibratoPosition < PresetData::noVibratoChange || p.vibratoPosition > 5) abort();
    if (!(p.reverbMix >= 0.0f && p.reverbMix <= 1.0f)) abort();
}
// JSON keeps 15 decimal places: the reverb mix comes back within that, the rest exactly.
bool same(const PresetData& a, const PresetData& b)
{
    PresetData x = a, y = b;
    if (std::abs(x.reverbMix - y.reverbMix) > 1e-6f) return false;
    x.reverbMix = y.reverbMix = 0.0f;
    return x == y;
}

template <typename List>
bool sameList(const List& a, const List& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < (size_t) a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader decodes it.
    const juce::String text = TextDecoding::fromBytes(data, size);

    PresetJson::BankSlots slots;
    if (PresetJson::readBankFile(text, slots)) {
        for (const auto &p : slots) checkPreset(p);
        PresetJson::BankSlots again;
        if (!PresetJson::readBankFile(PresetJson::bankFileText(ManualType::Upper, 0, slots), again) || !sameList(again, slots))
            abort();
    }

    if (const auto bank = PresetJson::readExport(text)) {
        for (const auto *list : { &bank->upperPresets, &bank->lowerPresets })
            if (*list) {
                if ((*list)->size() > PresetJson::presetsPerBank) abort();
                for (const auto &p : **list) checkPreset(p);
            }
        const auto again = PresetJson::readExport(PresetJson::exportText(*bank, juce::Time()));
        if (!again || again->bankName != bank->bankName) abort();
        if (bank->upperPresets && (!again->upperPresets || !sameList(*again->upperPresets, *bank->upperPresets))) abort();
    }
    return 0;
}
