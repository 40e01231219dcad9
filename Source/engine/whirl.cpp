// Placeholder until the rotary speaker lands: the mono signal on both sides.
#include "whirl.h"

#include <stdlib.h>
#include <string.h>

struct whirl {
    double sample_rate;
};

struct whirl *allocWhirl(void) { return (struct whirl *)calloc(1, sizeof(struct whirl)); }
void freeWhirl(struct whirl *w) { free(w); }
void initWhirl(struct whirl *w, struct midicfg *, double sample_rate) { w->sample_rate = sample_rate; }
int whirlConfig(struct whirl *, const config_item *) { return 0; }
void whirlProcess(struct whirl *, const float *in, float *left, float *right,
                  float *horn_a, float *horn_b, float *drum_a, float *drum_b, int n)
{
    for (int i = 0; i < n; ++i) {
        left[i] = in[i];
        right[i] = in[i];
        if (horn_a) horn_a[i] = 0.0f;
        if (horn_b) horn_b[i] = 0.0f;
        if (drum_a) drum_a[i] = 0.0f;
        if (drum_b) drum_b[i] = 0.0f;
    }
}
void whirl_set_speeds(struct whirl *, double, double, double, double) {}
void whirl_set_time_constants(struct whirl *, double, double, double, double) {}
