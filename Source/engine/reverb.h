// Mono reverb between the preamp and the rotary speaker: four feedback combs, three
// all-pass stages, a smoothed wet signal and a weak feedback from the output into the combs.
#pragma once

#include "config.h"

struct midicfg;

#define REVERB_LINE_COUNT 7 // lines 0..3 combs, 4..6 all-passes
#define REVERB_COMB_COUNT 4

// Setup: the record with its defaults and no delay lines; null when memory is short.
struct reverb *allocReverb(void);
// Teardown: the delay lines and the record; accepts null and a record never initialised.
void freeReverb(struct reverb *r);
// Setup: sizes the delay lines for the rate and registers "reverb.mix". Ends the
// process with a "FATAL:" line when a delay line cannot be allocated.
void initReverb(struct reverb *r, struct midicfg *m, double sample_rate);
// Configuration handler: 1 handled, 0 not mine, -1 bad value (reported, old value kept).
int reverbConfig(struct reverb *r, const config_item *item);
// Audio thread: n samples; in and out may be the same buffer.
void reverbProcess(struct reverb *r, const float *in, float *out, int n);

// Controller function "reverb.mix" (audio thread): moves the wet share of the
// constant wet + dry sum to value / 127.
void reverb_set_mix(void *reverb, unsigned char value_0_127);

// Tests: the 8-lane path when wanted and the processor has it, else the 4-lane one; answers
// which is in use. Both give the same output.
bool reverb_use_wide_path(struct reverb *r, bool wanted);

// Read-only views for tests and tools.
int reverb_line_delay(const struct reverb *r, int line); // samples of delay, 0 before init
float reverb_wet(const struct reverb *r);
float reverb_dry(const struct reverb *r);
