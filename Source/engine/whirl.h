// Rotary speaker: horn and drum turning the mono organ signal into stereo.
#pragma once

#include "config.h"

struct midicfg;

struct whirl *allocWhirl(void);
void freeWhirl(struct whirl *w);
// Setup: registers the controller functions, designs the filters, builds the tables.
void initWhirl(struct whirl *w, struct midicfg *m, double sample_rate);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int whirlConfig(struct whirl *w, const config_item *item);
// Audio thread. The four extra outputs may be null.
void whirlProcess(struct whirl *w, const float *in, float *left, float *right,
                  float *horn_a, float *horn_b, float *drum_a, float *drum_b, int n);

// Any thread: the speeds (rpm) and time constants (seconds) the facade writes directly.
// The speed table is rebuilt off the audio thread and handed over whole, so no
// processing call ever sees half of it; the current preset is selected again.
void whirl_set_speeds(struct whirl *w, double horn_slow_rpm, double horn_fast_rpm,
                      double drum_slow_rpm, double drum_fast_rpm);
void whirl_set_time_constants(struct whirl *w, double horn_acceleration_s, double horn_deceleration_s,
                              double drum_acceleration_s, double drum_deceleration_s);
