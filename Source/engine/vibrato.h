// Vibrato and chorus scanner: a modulated delay line on the tone generator's vibrato bus.
// Each input sample is written 1..2d+1 samples ahead of a steadily advancing read
// position, the offset following a sine; the renderer runs it 128 samples at a time.
#pragma once

#include <stdint.h>

#include "config.h"

struct tonegen;
struct midicfg;

#define VIBRATO_TABLE_COUNT 3
#define VIBRATO_TABLE_SIZE 2048 // steps per scanner cycle; a power of two, indexed by masking
#define VIBRATO_DELAY_SIZE 1024 // cells of the delay line; a power of two, indexed by masking
#define VIBRATO_PHASE_MASK 0x7FFFFFFu // 27-bit phase: bits 16..26 index the table
#define VIBRATO_READ_START 511

// Mode codes of setVibratoMode: low two bits pick the depth, bit 7 adds the dry signal.
enum {
    VIBRATO_MODE_OFF = 0,
    VIBRATO_MODE_V1 = 1,
    VIBRATO_MODE_V2 = 2,
    VIBRATO_MODE_V3 = 3,
    VIBRATO_MODE_CHORUS = 0x80,
};

// Embedded by value in struct tonegen: fixed-size arrays only, nothing to free.
// Everything below is touched on the audio thread once the engine runs (controller
// callbacks and processing share that thread); setup and configuration come before.
struct vibrato {
    // Parameters: depths in samples and scanner rate, read by setup and configuration.
    double modulation_depth[VIBRATO_TABLE_COUNT];
    double scanner_hz;
    double sample_rate;

    // Write offset per phase step, unsigned 16.16 fixed point in samples (V1, V2, V3).
    uint32_t depth_table[VIBRATO_TABLE_COUNT][VIBRATO_TABLE_SIZE];
    int table_index; // 0..2, the depth in use; an index so the record may be copied
    uint32_t phase_increment;

    // Selected position.
    int mode;
    int is_enabled; // informative only: processing runs whenever the renderer calls it
    int is_chorus;

    // Running state, touched only by vibratoProc.
    uint32_t phase;
    uint32_t read_position;
    float delay[VIBRATO_DELAY_SIZE];

    // Borrowed from the engine for the routing reports; never freed here.
    struct midicfg *midicfg;
};

// Setup: builds the tables and increment for velmora_sample_rate(), clears the delay
// line, selects mode 0 and registers "vibrato.knob", "vibrato.routing",
// "vibrato.upper" and "vibrato.lower".
void initVibrato(struct tonegen *t, struct midicfg *m);
// Setup: the part of initVibrato that needs no generator: defaults, tables, cleared
// delay line, mode 0.
void vibrato_setup(struct vibrato *v, double sample_rate);
// Audio thread: n samples (the renderer passes 128); in and out may be the same buffer.
void vibratoProc(struct vibrato *v, const float *in, float *out, int n);
// Audio thread: code & 3 picks V1..V3 (0 = none, table kept), 0x80 = chorus.
void setVibratoMode(struct vibrato *v, int code);
// Configuration handler: 1 handled, 0 not mine, -1 bad value (reported, old value kept).
int scannerConfig(struct vibrato *v, const config_item *item);

// Controller functions (audio thread), value 0..127. The knob takes the scanner as
// user data, the three routing functions take the tone generator.
void vibrato_set_knob(void *scanner, unsigned char value_0_127);
void vibrato_set_routing(void *tonegen, unsigned char value_0_127);
void vibrato_set_upper(void *tonegen, unsigned char value_0_127);
void vibrato_set_lower(void *tonegen, unsigned char value_0_127);
