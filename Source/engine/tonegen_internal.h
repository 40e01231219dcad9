// Shared between the tone generator's model and run-time halves; not for other modules.
#pragma once

struct tonegen;

// Setup: terminals, tapers, crosstalk, contributions and wave buffers, in that order.
void buildToneModel(struct tonegen *t);
// Setup or facade thread: rebuilds the transition shapes and publishes them whole.
void toneRegenerateShapes(struct tonegen *t);
// Setup: start gain and percussion bus from the stored volume and harmonic choice.
void toneRefreshPercussionGains(struct tonegen *t);
