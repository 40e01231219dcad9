// Preamp and overdrive between the tone generator and the reverb.
#pragma once

#include "config.h"

struct midicfg;

struct preamp *allocPreamp(void);
void freePreamp(struct preamp *p);
// Setup: builds the filters and registers the controller functions.
void initPreamp(struct preamp *p, struct midicfg *m);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int preampConfig(struct preamp *p, const config_item *item);
// Audio thread.
void preampProcess(struct preamp *p, const float *in, float *out, int n);
