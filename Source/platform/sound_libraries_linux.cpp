#include "sound_libraries.h"

#include <alsa/asoundlib.h>

namespace SoundLibraries
{
// ALSA's bridge to JACK (the "jack" device of the ALSA plugins package) is left out of the
// devices offered: probing it opens and closes a JACK client, and libjack can deadlock in
// that close, which froze the device probe for good. We play to a JACK server through a
// client of our own, so the bridge adds nothing. The device probe reads ALSA's global
// configuration, loaded afresh after each end of the device layer: hence at every start.
void prepareForDeviceProbe()
{
    if (snd_config_update() < 0 || snd_config == nullptr)
        return;
    snd_config_t* bridge = nullptr;
    if (snd_config_search(snd_config, "pcm.jack", &bridge) == 0)
        snd_config_delete(bridge);
}
} // namespace SoundLibraries
