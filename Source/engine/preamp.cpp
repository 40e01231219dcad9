// Placeholder until the overdrive lands: passes the signal through.
#include "preamp.h"

#include <stdlib.h>
#include <string.h>

struct preamp {
    int is_bypassed;
};

struct preamp *allocPreamp(void) { return (struct preamp *)calloc(1, sizeof(struct preamp)); }
void freePreamp(struct preamp *p) { free(p); }
void initPreamp(struct preamp *, struct midicfg *) {}
int preampConfig(struct preamp *, const config_item *) { return 0; }
void preampProcess(struct preamp *, const float *in, float *out, int n)
{
    if (in != out) memmove(out, in, sizeof(float) * (size_t)n);
}
