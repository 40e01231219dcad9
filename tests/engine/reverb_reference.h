// The reverb as it was before its processing ran stage by stage over stretches, kept unchanged
// (in its own namespace) as the reference the current one is compared with.
#pragma once

#include "config.h"
#include "reverb.h"

struct midicfg;

namespace reverb_reference {

struct reverb;

struct reverb *allocReverb(void);
void freeReverb(struct reverb *r);
void initReverb(struct reverb *r, struct midicfg *m, double sample_rate);
int reverbConfig(struct reverb *r, const config_item *item);
// Audio thread: n samples; in and out may be the same buffer.
void reverbProcess(struct reverb *r, const float *in, float *out, int n);
void reverb_set_mix(void *reverb, unsigned char value_0_127);
int reverb_line_delay(const struct reverb *r, int line);
float reverb_wet(const struct reverb *r);
float reverb_dry(const struct reverb *r);

} // namespace reverb_reference
