// Mono reverb between the preamp and the rotary speaker.
#pragma once

#include "config.h"

struct midicfg;

struct reverb *allocReverb(void);
void freeReverb(struct reverb *r);
// Setup: sizes the delay lines for the rate and registers "reverb.mix".
void initReverb(struct reverb *r, struct midicfg *m, double sample_rate);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int reverbConfig(struct reverb *r, const config_item *item);
// Audio thread.
void reverbProcess(struct reverb *r, const float *in, float *out, int n);
