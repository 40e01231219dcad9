// Placeholder until the tonewheel model lands: a silent generator with the full interface.
#include "tonegen.h"

#include <stdlib.h>
#include <string.h>

struct tonegen *allocTonegen(void)
{
    struct tonegen *t = (struct tonegen *)calloc(1, sizeof(struct tonegen));
    if (t) {
        t->tuning_hz = 440.0;
        t->compartment_crosstalk = 0.0025118815;
        t->transformer_crosstalk = 0.0;
        t->terminalstrip_crosstalk = 0.0025118815;
        t->wiring_crosstalk = 0.0025118815;
    }
    return t;
}
void freeTonegen(struct tonegen *t) { free(t); }
void initToneGenerator(struct tonegen *, struct midicfg *) {}
int oscConfig(struct tonegen *, const config_item *) { return 0; }
void toneScaleBusGains(struct tonegen *, int, int, float) {}
void toneKeyDown(struct tonegen *, unsigned int) {}
void toneKeyUp(struct tonegen *, unsigned int) {}
void setManualDrawbars(struct tonegen *, int, const unsigned int[9]) {}
void toneSetUpperVibrato(struct tonegen *, int) {}
void toneSetLowerVibrato(struct tonegen *, int) {}
int toneVibratoRouting(const struct tonegen *) { return 0; }
void renderToneBlock(struct tonegen *, float out[TONEGEN_BLOCK_SIZE]) { memset(out, 0, sizeof(float) * TONEGEN_BLOCK_SIZE); }
void setKeyClickGain(struct tonegen *, float) {}
void setHarmonicAttenuation(struct tonegen *, int, float) {}
