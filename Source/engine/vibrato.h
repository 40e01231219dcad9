// Vibrato and chorus scanner: a modulated delay line on the tone generator's vibrato bus.
#pragma once

#include "config.h"

struct tonegen;
struct midicfg;

struct vibrato {
    // Parameters.
    double scanner_hz;
    int mode;
    int is_enabled;
    int is_chorus;
};

// Setup: builds the tables, clears the delay line and registers the four controller functions.
void initVibrato(struct tonegen *t, struct midicfg *m);
// Audio thread: n samples (the renderer passes 128).
void vibratoProc(struct vibrato *v, const float *in, float *out, int n);
void setVibratoMode(struct vibrato *v, int code);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int scannerConfig(struct vibrato *v, const config_item *item);
