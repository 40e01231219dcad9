// Placeholder until the equaliser lands: flat.
#include "eq.h"

#include <string.h>

int eq_init(int) { return 0; }
void eq_process(const float *in, float *out, int frames)
{
    if (in != out) memmove(out, in, sizeof(float) * 2 * (size_t)frames);
}
void eq_set_low(float) {}
void eq_set_mid(float) {}
void eq_set_high(float) {}
void eq_cleanup(void) {}
