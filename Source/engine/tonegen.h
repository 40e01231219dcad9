// Tonewheel generator: 91 wheels wired to keys and drawbar buses, percussion and
// key click, rendered in blocks of 128 samples. Feeds the preamp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "config.h"
#include "handover.h"
#include "rng.h"
#include "vibrato.h"

#define TONEGEN_BLOCK_SIZE 128
#define TONEGEN_KEY_COUNT 160
#define TONEGEN_BUS_COUNT 27
// Default leak of the compartment, terminal strip and wiring (the transformers leak nothing).
#define TONEGEN_DEFAULT_CROSSTALK 0.0025118815
#define TONEGEN_WHEEL_COUNT 91
#define TONEGEN_HARMONIC_COUNT 12
#define TONEGEN_EQV_SLOTS 128
#define TONEGEN_SHAPE_COUNT 9
#define TONEGEN_POLYPHONY_ENTRIES 128
#define TONEGEN_MAX_INSTRUCTIONS 256
// Power of two. Larger than everything the dispatcher can deliver between two renders
// (every key released and pressed again, plus 32 events of two key events each).
#define TONEGEN_KEY_QUEUE_SIZE 1024
#define TONEGEN_PRESS_FLAG 0x1000

// Wheel flags, renderer only.
#define TONEGEN_WHEEL_RELEASE 1
#define TONEGEN_WHEEL_ATTACK 2
#define TONEGEN_WHEEL_CHANGED 4

// Routing bits: vibrato per manual, percussion on.
#define TONEGEN_ROUTE_LOWER_VIBRATO 1
#define TONEGEN_ROUTE_UPPER_VIBRATO 2
#define TONEGEN_ROUTE_PERCUSSION 12

enum tonegen_temperament { TONEGEN_EQUAL = 0, TONEGEN_GEAR60 = 1, TONEGEN_GEAR50 = 2 };
enum tonegen_eq_macro { TONEGEN_EQ_CHSPLINE = 0, TONEGEN_EQ_PEAK24 = 1, TONEGEN_EQ_PEAK46 = 2 };
enum tonegen_transition { TONEGEN_TRANSITION_CLICK = 0, TONEGEN_TRANSITION_COSINE, TONEGEN_TRANSITION_LINEAR,
                          TONEGEN_TRANSITION_SHELF };

struct midicfg;

// One element of every wiring list: (wheel or harmonic number, bus, level).
typedef struct ListElement {
    struct ListElement *next;
    int16_t wheel;
    int16_t bus;
    float level;
} ListElement;

struct tonegen_pool_block;

struct tonewheel {
    float *wave;          // owned; a whole number of cycles, loops without a seam; followed by
                          // a copy of its first block, so a block read never wraps
    size_t length;        // samples
    double frequency_hz;
    double amplitude;
    // Renderer only.
    size_t position;
    int32_t active_index; // -1 when silent
    uint16_t flags;
};

// Per wheel sums of the held keys' contributions and the gains derived from them (renderer only).
struct tonegen_wheel_mix {
    float level[TONEGEN_BUS_COUNT];
    int32_t reference_count;
    float upper_mix, lower_mix, pedal_mix;
    float perc_gain, dry_gain, vibrato_gain;
};

struct tonegen_instruction {
    int opcode; // bit 0: add instead of overwrite; bit 1: interpolate along env
    int count;
    int offset;
    const float *wave;
    const float *env;
    float dry_start, dry_end, perc_start, perc_end, vibrato_start, vibrato_end;
};

// Everything the facade thread may change: published whole to the renderer.
struct tonegen_shapes {
    float attack[TONEGEN_SHAPE_COUNT][TONEGEN_BLOCK_SIZE];
    float release[TONEGEN_SHAPE_COUNT][TONEGEN_BLOCK_SIZE];
    float attenuation[TONEGEN_BUS_COUNT];
    float keyclick_gain;
};

struct tonegen;

// User data of one drawbar controller function.
struct tonegen_drawbar_slot {
    struct tonegen *t;
    int bus;
};

struct tonegen {
    // Model parameters written by the engine before initToneGenerator.
    double tuning_hz;
    double compartment_crosstalk;
    double transformer_crosstalk;
    double terminalstrip_crosstalk;
    double wiring_crosstalk;

    // The scanner lives inside the generator: the renderer feeds it the vibrato bus.
    struct vibrato scanner;

    // Model parameters (configuration).
    int temperament;
    double precision_samples;
    double contribution_floor;
    double contribution_min;
    int eq_macro;
    double eq_p1y, eq_r1y, eq_p4y, eq_r4y;
    double eqv_ceiling;
    double eqv[TONEGEN_EQV_SLOTS];
    int eqv_is_set[TONEGEN_EQV_SLOTS];

    // Wiring, built once by initToneGenerator (index 0 of the wheel arrays unused).
    ListElement *terminal[TONEGEN_WHEEL_COUNT + 1];
    ListElement *key_taper[TONEGEN_KEY_COUNT];
    ListElement *key_crosstalk[TONEGEN_KEY_COUNT];
    ListElement *contribution[TONEGEN_KEY_COUNT];
    ListElement *global_harmonics;
    ListElement *wheel_harmonics[TONEGEN_WHEEL_COUNT + 1];
    struct tonegen_pool_block *pool;
    int pool_used; // elements taken from the newest block

    struct tonewheel osc[TONEGEN_WHEEL_COUNT + 1];

    // Dither and random transition shapes: seeded at allocation so renders repeat.
    struct velmora_rng rng;
    struct midicfg *midicfg;

    // Percussion and transition configuration.
    double perc_normal, perc_soft, perc_gain;
    int perc_bus_a, perc_bus_b, perc_bus_trig;
    double perc_fast_s, perc_slow_s;
    int attack_model, release_model;
    double attack_click_level, release_click_level;
    int click_min_samples, click_max_samples;
    int is_click_min_set, is_click_max_set;

    // Key state, audio thread.
    int32_t key_active[TONEGEN_KEY_COUNT];
    uint16_t key_queue[TONEGEN_KEY_QUEUE_SIZE];
    uint32_t key_queue_write, key_queue_read;
    uint32_t key_events_dropped;
    int32_t keys_down;
    int32_t upper_keys_down;

    // Buses, audio thread.
    float bus_level[TONEGEN_BUS_COUNT];
    float drawbar_gain[TONEGEN_BUS_COUNT][9];
    unsigned int drawbar_position[TONEGEN_BUS_COUNT];
    float bus_gain[TONEGEN_BUS_COUNT]; // bus level x harmonic attenuation, refreshed when dirty
    int16_t levels_dirty;
    int32_t routing_requested, routing_current;
    int perc_bus_changed;

    // Percussion, audio thread.
    int perc_is_enabled, perc_is_soft, perc_is_fast;
    float perc_env, perc_start_gain, perc_decay;
    int perc_bus;
    int perc_is_bus_a; // harmonic switch: bus a when set, bus b otherwise
    unsigned int perc_trigger_saved_position;
    float perc_organ_attenuation;
    float perc_last_sample;

    // Swell and polyphony, audio thread.
    float swell, swell_smoothed, swell_target, swell_coefficient;
    float polyphony_gain;
    float polyphony_table[TONEGEN_POLYPHONY_ENTRIES];

    // Wheels that sound, audio thread.
    int32_t active[TONEGEN_WHEEL_COUNT + 1];
    int32_t active_count;
    struct tonegen_wheel_mix mix[TONEGEN_WHEEL_COUNT + 1];
    struct tonegen_instruction instructions[TONEGEN_MAX_INSTRUCTIONS];
    // A block with no key event and no level or routing change: every sounding wheel is
    // steady, listed in active order as its wave at the block's start and its three gains.
    const float *steady_wave[TONEGEN_WHEEL_COUNT + 1];
    float steady_gain[TONEGEN_WHEEL_COUNT + 1][3]; // dry, percussion, vibrato
    bool is_wide; // the 8-lane mixing, on processors that have it
    float bus_dry[TONEGEN_BLOCK_SIZE];
    float bus_vibrato_in[TONEGEN_BLOCK_SIZE];
    float bus_vibrato_out[TONEGEN_BLOCK_SIZE];
    float bus_perc[TONEGEN_BLOCK_SIZE];

    // Shapes and attenuation: the writer (facade thread, serialised by shapes_writer_busy)
    // edits shapes_master and publishes a copy; the renderer takes it at a block start.
    struct tonegen_shapes shapes_master;
    TripleBuffer<struct tonegen_shapes> shapes;
    std::atomic<int> shapes_writer_busy;
    struct tonegen_drawbar_slot drawbar_slot[TONEGEN_BUS_COUNT];
};


struct tonegen *allocTonegen(void);
void freeTonegen(struct tonegen *t);
// Setup: builds the wheels, wiring and run-time state; registers the controller functions.
void initToneGenerator(struct tonegen *t, struct midicfg *m);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int oscConfig(struct tonegen *t, const config_item *item);

// Setup: multiplies the drawbar gain table of buses first..last (inclusive, all nine positions).
void toneScaleBusGains(struct tonegen *t, int first_bus, int last_bus, float factor);

// Setup helpers of the static model.
void initOscillators(struct tonegen *t, int model, double precision);
double taperLevel(int key_in_manual, int drawbar);
void fillWaveBuffer(float *buffer, size_t length, const double harmonic_levels[TONEGEN_HARMONIC_COUNT],
                    double amplitude, double frequency_hz, double sample_rate, struct velmora_rng *rng);
size_t toneWaveLength(double frequency_hz, double sample_rate, double precision);
void compileContributions(struct tonegen *t);

// Audio thread (event dispatch and programs).
void toneKeyDown(struct tonegen *t, unsigned int key);
void toneKeyUp(struct tonegen *t, unsigned int key);
void setManualDrawbars(struct tonegen *t, int manual, const unsigned int position[9]);
void toneSetUpperVibrato(struct tonegen *t, int is_on);
void toneSetLowerVibrato(struct tonegen *t, int is_on);
int toneVibratoRouting(const struct tonegen *t);
// Controller functions, audio thread (also registered by name with the controller mapping).
void toneSetDrawbar(struct tonegen *t, int bus, unsigned char value_0_127);
void toneSetSwell(struct tonegen *t, unsigned char value_0_127);
void toneSetPercussionEnabled(struct tonegen *t, unsigned char value_0_127);
void toneSetPercussionDecay(struct tonegen *t, unsigned char value_0_127);
void toneSetPercussionHarmonic(struct tonegen *t, unsigned char value_0_127);
void toneSetPercussionVolume(struct tonegen *t, unsigned char value_0_127);
// Renders the next 128 samples.
void renderToneBlock(struct tonegen *t, float out[TONEGEN_BLOCK_SIZE]);
// Tests: the 8-lane mixing when wanted and the processor has it, else the 4-lane one;
// answers which is in use. Both give the same output.
bool tonegen_use_wide_path(struct tonegen *t, bool wanted);

// Any thread: reach the renderer whole at its next block.
void setKeyClickGain(struct tonegen *t, float gain);
void setHarmonicAttenuation(struct tonegen *t, int manual, float value);
