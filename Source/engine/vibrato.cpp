// Placeholder until the scanner lands: passes the signal through.
#include "vibrato.h"

#include <string.h>

void initVibrato(struct tonegen *, struct midicfg *) {}
void vibratoProc(struct vibrato *, const float *in, float *out, int n)
{
    if (in != out) memmove(out, in, sizeof(float) * (size_t)n);
}
void setVibratoMode(struct vibrato *v, int code) { v->mode = code; }
int scannerConfig(struct vibrato *, const config_item *) { return 0; }
