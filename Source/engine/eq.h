// Three-band equaliser, the last tone stage (process-wide, one instance): low shelf
// at 120 Hz, mid peak at 800 Hz, high shelf at 3000 Hz.
#pragma once

// Three biquads of five coefficients (b0 b1 b2 a1 a2 each: low, mid, high).
#define EQ_COEFFICIENT_COUNT 15

// Setup: 0 on success.
int eq_init(int sample_rate);
// Audio thread: interleaved stereo, in and out may be the same.
void eq_process(const float *in, float *out, int frames);
// Any thread but the audio thread: band values 0..10, 5 = flat.
void eq_set_low(float value);
void eq_set_mid(float value);
void eq_set_high(float value);
void eq_cleanup(void);

// Any thread: the stored band values (kept across eq_cleanup and eq_init).
void eq_get_bands(float *low, float *mid, float *high);
// Audio thread (or while no block runs): the coefficient set the last block used.
void eq_coefficients_in_use(float out[EQ_COEFFICIENT_COUNT]);
