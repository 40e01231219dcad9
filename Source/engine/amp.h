// Amp and cabinet stage on the finished stereo signal (process-wide, one instance).
#pragma once

#include <stdbool.h>

typedef struct amp_parameters {
    float gain, bass, mid, treble, volume;
    int cabinet;
    bool enabled;
} amp_parameters;

// Setup: 0 on success, -1 on failure.
int amp_init(const amp_parameters *params, int sample_rate, int buffer_size);
// Audio thread: interleaved stereo, in and out may be the same.
void amp_process(const float *in, float *out, int frames);
// Any thread but the audio thread.
void amp_set_parameter(int parameter, float value);
void amp_cleanup(void);
