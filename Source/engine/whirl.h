// Rotary speaker: horn and drum turning the mono organ signal into stereo.
#pragma once

#include "config.h"

struct midicfg;
struct whirl;

#define WHIRL_SPEED_ENTRIES 9
#define WHIRL_REFLECTIONS 6

struct whirl *allocWhirl(void);
void freeWhirl(struct whirl *w);
// Setup: registers the controller functions, designs the filters, builds the tables.
void initWhirl(struct whirl *w, struct midicfg *m, double sample_rate);
// Configuration handler: 1 applied, 0 otherwise (not mine, or a bad value already reported).
int whirlConfig(struct whirl *w, const config_item *item);
// Audio thread. The four extra outputs may be null.
void whirlProcess(struct whirl *w, const float *in, float *left, float *right,
                  float *horn_a, float *horn_b, float *drum_a, float *drum_b, int n);

// Any thread: the speeds (rpm) and time constants (seconds) the facade writes directly.
// The speed table is rebuilt off the audio thread and handed over whole, so no
// processing call ever sees half of it; the current preset is selected again.
// A value that is not a finite number >= 0 keeps the current one.
void whirl_set_speeds(struct whirl *w, double horn_slow_rpm, double horn_fast_rpm,
                      double drum_slow_rpm, double drum_fast_rpm);
void whirl_set_time_constants(struct whirl *w, double horn_acceleration_s, double horn_deceleration_s,
                              double drum_acceleration_s, double drum_deceleration_s);
// The filters (horn A, horn B, drum) and the horn's level and leak. Any thread, one writer
// at a time: the filters are designed here and the whole set reaches the audio thread at
// its next call, so a block never mixes old and new coefficients; the filters' running
// state carries over. A filter the designer refuses keeps its coefficients. Before
// initWhirl the values are only stored and initWhirl builds from them.
struct whirl_voicing {
    int filter_type[3]; // 0..8
    double filter_hz[3], filter_q[3], filter_gain_db[3];
    double horn_level, horn_leak;
};
void whirl_set_voicing(struct whirl *w, const struct whirl_voicing *v);
// Setup only, before initWhirl: what shapes the tables initWhirl builds (radii), the horn's
// feedback combs (feedback limited to +-0.95, delay 1..200 ms) and the microphone pairs'
// widths (0 mono, 0.5 as recorded, 1 twice the side). A whirl never given these has no
// combs and keeps the image.
struct whirl_build {
    double horn_radius_cm, drum_radius_cm;
    double comb_feedback[2];
    int comb_delay_ms[2];
    double drum_width, horn_width;
};
void whirl_set_build(struct whirl *w, const struct whirl_build *b);
// Any thread: the last values given to the two setters above (or read from the configuration).
void whirl_get_speeds(struct whirl *w, double rpm[4]);

// Controller functions (audio thread), registered by initWhirl; user data is the whirl.
void whirl_ctl_speed_preset(void *w, unsigned char value_0_127);
void whirl_ctl_speed_toggle(void *w, unsigned char value_0_127);
void whirl_ctl_speed_select(void *w, unsigned char value_0_127);
void whirl_ctl_horn_brake(void *w, unsigned char value_0_127);
void whirl_ctl_drum_brake(void *w, unsigned char value_0_127);
void whirl_ctl_horn_acceleration(void *w, unsigned char value_0_127);
void whirl_ctl_horn_deceleration(void *w, unsigned char value_0_127);
void whirl_ctl_drum_acceleration(void *w, unsigned char value_0_127);
void whirl_ctl_drum_deceleration(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_a_type(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_a_hz(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_a_q(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_a_gain(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_b_type(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_b_hz(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_b_q(void *w, unsigned char value_0_127);
void whirl_ctl_horn_filter_b_gain(void *w, unsigned char value_0_127);

// Inspection, from the audio thread or while no processing runs.
struct whirl_state {
    double horn_angle, drum_angle;         // turns 0..1
    double horn_increment, drum_increment; // turns per sample
    double horn_target, drum_target;
    int horn_direction, drum_direction;
    int current_preset;
    int reported_select, reported_preset; // last values reported, -1 before any
    double speed_table[WHIRL_SPEED_ENTRIES][2];
    int speed_presets[3];
    double horn_acceleration_s, horn_deceleration_s, drum_acceleration_s, drum_deceleration_s;
    double horn_reflection_samples[WHIRL_REFLECTIONS], drum_reflection_samples[WHIRL_REFLECTIONS];
    float horn_filter[2][5]; // a1, a2, b0, b1, b2 of horn filters A and B
    float drum_filter[5];
    float horn_level, leak_gain;
    float horn_radius_cm, drum_radius_cm, horn_comb_feedback[2], horn_width, drum_width;
    int horn_comb_delay[2];
    int bypass;
};
void whirl_get_state(const struct whirl *w, struct whirl_state *out);
// Audio thread, in place of whirlProcess while no sound passes: the rotors speed up, slow
// down, park and turn through n frames as they would with sound.
void whirl_turn(struct whirl *w, int n);
// While no processing runs: the 8-lane path (AVX2) when wanted and the processor has it,
// else the 4-lane one; answers which is in use. Both give the same output; the wide one is
// chosen at allocation when available.
bool whirl_use_wide_path(struct whirl *w, bool wanted);
