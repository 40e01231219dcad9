// Placeholder until the amp lands: always bypassed.
#include "amp.h"

#include <string.h>

int amp_init(const amp_parameters *params, int, int) { return params ? 0 : -1; }
void amp_process(const float *in, float *out, int frames)
{
    if (in != out) memmove(out, in, sizeof(float) * 2 * (size_t)frames);
}
void amp_set_parameter(int, float) {}
void amp_cleanup(void) {}
