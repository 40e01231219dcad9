// Fuzz target for the plugin's saved state, which a host hands back from a session file: any
// bytes are read as a state or refused, every value read lies within its control's range and
// is whole where the control is, and what is read writes back and reads again the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cmath>

#include "plugin/PluginControls.h"

namespace
{
void check(bool holds)
{
    if (!holds)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto base = PluginControls::defaults();
    const auto read = PluginControls::read(reinterpret_cast<const char *>(data), size, base);
    if (!read)
        return 0;
    for (const auto &info : PluginControls::all()) {
        const double v = (*read)[(size_t)info.number];
        const bool stepped = info.kind != Controls::Kind::knob; // knobs move continuously
        check(std::isfinite(v) && v >= info.minimum && v <= info.maximum && (!stepped || v == std::round(v)));
    }
    const std::string text = PluginControls::write(*read);
    const auto again = PluginControls::read(text.data(), text.size(), PluginControls::defaults());
    check(again && *again == *read);
    return 0;
}
