// Placeholder until the reverb lands: passes the signal through.
#include "reverb.h"

#include <stdlib.h>
#include <string.h>

struct reverb {
    double sample_rate;
};

struct reverb *allocReverb(void) { return (struct reverb *)calloc(1, sizeof(struct reverb)); }
void freeReverb(struct reverb *r) { free(r); }
void initReverb(struct reverb *r, struct midicfg *, double sample_rate) { r->sample_rate = sample_rate; }
int reverbConfig(struct reverb *, const config_item *) { return 0; }
void reverbProcess(struct reverb *, const float *in, float *out, int n)
{
    if (in != out) memmove(out, in, sizeof(float) * (size_t)n);
}
