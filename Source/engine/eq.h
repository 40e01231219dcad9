// Three-band equaliser, the last tone stage (process-wide, one instance).
#pragma once

// Setup: 0 on success.
int eq_init(int sample_rate);
// Audio thread: interleaved stereo, in and out may be the same.
void eq_process(const float *in, float *out, int frames);
// Any thread but the audio thread.
void eq_set_low(float value);
void eq_set_mid(float value);
void eq_set_high(float value);
void eq_cleanup(void);
