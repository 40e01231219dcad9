// The process-wide sample rate read by the tone generator and the scanner at initialisation.
#include "modules.h"

namespace {
double current_sample_rate = 48000.0;
}

double velmora_sample_rate(void) { return current_sample_rate; }
void velmora_set_sample_rate(double rate_hz) { current_sample_rate = rate_hz; }
