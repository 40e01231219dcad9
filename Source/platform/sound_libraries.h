// Readies the system's sound libraries before the audio device layer starts probing devices.
#pragma once

namespace SoundLibraries
{
// Called before every start of the device layer; cheap when there is nothing to do.
void prepareForDeviceProbe();
} // namespace SoundLibraries
