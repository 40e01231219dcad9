// The tone generator's block renderer as it was before steady blocks took a shorter path,
// kept unchanged (in its own namespace) as the reference the current one is compared with.
// It works on the same record as the current renderer.
#pragma once

#include "tonegen.h"

namespace tonegen_reference {

// Audio thread: the next block of the tone generator's output.
void renderToneBlock(struct tonegen *t, float out[TONEGEN_BLOCK_SIZE]);

} // namespace tonegen_reference
