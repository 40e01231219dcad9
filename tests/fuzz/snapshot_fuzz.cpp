// Fuzz target for the configuration snapshot reader: accepted snapshots hold values in range
// and read back identically once written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "persistence/ConfigurationSnapshot.h"
#include "persistence/TextDecoding.h"

namespace
{
// A drawbar the snapshot leaves out is an empty optional and passes; only a value that is present
// has to lie in 0 to 8.
template <size_t N>
void checkDrawbars(const std::array<std::optional<int>, N> &drawbars)
{
    for (const auto &d : drawbars)
        if (d && (*d < 0 || *d > 8)) abort();
}

// A missing knob or vibrato group becomes a tuple ending in -1, so two missing groups compare
// equal. The caller has already confined the accepted snapshot's vibrato position to 0 to 5, so -1
// cannot match a position it holds. Percussion is compared by presence alone.
bool same(const ConfigurationSnapshot &a, const ConfigurationSnapshot &b)
{
    auto knobs = [](const ConfigurationSnapshot &s) {
        return s.knobs ? std::make_tuple(s.knobs->keyclick, s.knobs->reverb, s.knobs->expression) : std::make_tuple(-1, -1, -1);
    };
    auto vibrato = [](const ConfigurationSnapshot &s) {
        return s.vibrato ? std::make_tuple(s.vibrato->upper, s.vibrato->lower, s.vibrato->position) : std::make_tuple(false, false, -1);
    };
    return a.upperDrawbars == b.upperDrawbars && a.lowerDrawbars == b.lowerDrawbars && a.pedalDrawbars == b.pedalDrawbars
           && a.percussion.has_value() == b.percussion.has_value() && knobs(a) == knobs(b) && vibrato(a) == vibrato(b)
           && a.rotarySpeed == b.rotarySpeed;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the file reader decodes it.
    const juce::String text = TextDecoding::fromBytes(data, size);
    const auto snapshot = ConfigurationSnapshot::fromXml(text);
    // Refusing a document is a proper outcome; the checks below bind only what the reader accepts.
    if (!snapshot) return 0;
    checkDrawbars(snapshot->upperDrawbars);
    checkDrawbars(snapshot->lowerDrawbars);
    checkDrawbars(snapshot->pedalDrawbars);
    if (snapshot->vibrato && (snapshot->vibrato->position < 0 || snapshot->vibrato->position > 5)) abort();
    if (snapshot->rotarySpeed && (*snapshot->rotarySpeed < 0 || *snapshot->rotarySpeed > 2)) abort();
    // A default juce::Time is the epoch, not the present moment, so the written text depends on
    // the input alone and a failing input fails again.
    const auto again = ConfigurationSnapshot::fromXml(snapshot->toXml(juce::Time())->toString());
    if (!again || !same(*again, *snapshot)) abort();
    return 0;
}
