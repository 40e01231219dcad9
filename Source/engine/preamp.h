// Preamp and overdrive between the tone generator and the reverb: a biased
// soft-clipping curve with two feedback loops and sag, band-limited on both sides.
#pragma once

#include "config.h"

struct midicfg;

// Length of the half-band table both filters are built from.
#define PREAMP_HALFBAND_TAPS 33

struct preamp *allocPreamp(void);
void freePreamp(struct preamp *p);
// Setup: builds the filters and registers the controller functions.
void initPreamp(struct preamp *p, struct midicfg *m);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int preampConfig(struct preamp *p, const config_item *item);
// Audio thread: n mono samples; in and out may be the same.
void preampProcess(struct preamp *p, const float *in, float *out, int n);

// Controller functions (audio thread), registered under the names in their comments. Those
// that show their new value only note it; preampPrintLines prints the lines.
void preamp_ctl_biased(void *p, unsigned char value_0_127);        // "xov.ctl_biased"
void preamp_ctl_biased_fb(void *p, unsigned char value_0_127);     // "xov.ctl_biased_fb"
void preamp_ctl_biased_fb2(void *p, unsigned char value_0_127);    // "xov.ctl_biased_fb2"
void preamp_ctl_biased_gfb(void *p, unsigned char value_0_127);    // "xov.ctl_biased_gfb"
void preamp_ctl_sag_to_bias(void *p, unsigned char value_0_127);   // "xov.ctl_sagtobias"
void preamp_ctl_character(void *p, unsigned char value_0_127);     // "overdrive.character"
void preamp_ctl_enable(void *p, unsigned char value_0_127);        // "overdrive.enable"
void preamp_ctl_input_gain(void *p, unsigned char value_0_127);    // "overdrive.inputgain"
void preamp_ctl_output_gain(void *p, unsigned char value_0_127);   // "overdrive.outputgain"

// Prints the value lines noted since the last call and flushes standard output; returns
// how many. Any one thread other than the audio thread.
int preampPrintLines(struct preamp *p);

// The tunable values of one preamp, for inspection (any thread that owns the preamp).
struct preamp_settings {
    int is_bypassed;
    float input_gain, output_gain;
    float bias, fb, fb2, gfb;
    float sag_gain, sag_decay;
};
void preampGetSettings(const struct preamp *p, struct preamp_settings *out);

// The input and output filters' taps as processing uses them (valid while the preamp lives).
struct preamp_filters {
    const float *input;
    int input_count;
    const float *output;
    int output_count;
};
void preampGetFilters(const struct preamp *p, struct preamp_filters *out);

// The transfer curve at bias b: 0 at 0, odd, saturating at +-1 / (b^2 + 1).
double preampTransfer(double v, double bias);
// The same curve as processing computes it (a form without the difference of near-equal
// numbers), rounded to float.
float preampCurve(float v, float bias);
