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
    int bypass;
};
void whirl_get_state(const struct whirl *w, struct whirl_state *out);
// While no processing runs: the 8-lane path (AVX2) when wanted and the processor has it,
// else the 4-lane one; answers which is in use. Both give the same output; the wide one is
// chosen at allocation when available.
bool whirl_use_wide_path(struct whirl *w, bool wanted);
