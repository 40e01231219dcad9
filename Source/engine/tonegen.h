// Tonewheel generator: 91 wheels wired to keys and drawbar buses, percussion and
// key click, rendered in blocks of 128 samples.
#pragma once

#include "config.h"
#include "vibrato.h"

#define TONEGEN_BLOCK_SIZE 128
#define TONEGEN_KEY_COUNT 160
#define TONEGEN_BUS_COUNT 27

struct midicfg;

struct tonegen {
    // Model parameters written by the engine before initToneGenerator.
    double tuning_hz;
    double compartment_crosstalk;
    double transformer_crosstalk;
    double terminalstrip_crosstalk;
    double wiring_crosstalk;

    // The scanner lives inside the generator: the renderer feeds it the vibrato bus.
    struct vibrato scanner;
};

struct tonegen *allocTonegen(void);
void freeTonegen(struct tonegen *t);
// Setup: builds the wheels, wiring and run-time state; registers the controller functions.
void initToneGenerator(struct tonegen *t, struct midicfg *m);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int oscConfig(struct tonegen *t, const config_item *item);

// Setup: multiplies the drawbar gain table of buses first..last (inclusive, all nine positions).
void toneScaleBusGains(struct tonegen *t, int first_bus, int last_bus, float factor);

// Audio thread (event dispatch and programs).
void toneKeyDown(struct tonegen *t, unsigned int key);
void toneKeyUp(struct tonegen *t, unsigned int key);
void setManualDrawbars(struct tonegen *t, int manual, const unsigned int position[9]);
void toneSetUpperVibrato(struct tonegen *t, int is_on);
void toneSetLowerVibrato(struct tonegen *t, int is_on);
int toneVibratoRouting(const struct tonegen *t);
// Renders the next 128 samples.
void renderToneBlock(struct tonegen *t, float out[TONEGEN_BLOCK_SIZE]);

// Any thread: reach the renderer whole at its next block.
void setKeyClickGain(struct tonegen *t, float gain);
void setHarmonicAttenuation(struct tonegen *t, int manual, float value);
