// Three-band equaliser, the last tone stage, one per engine: low shelf at 120 Hz,
// mid peak at 800 Hz, high shelf at 3000 Hz.
#pragma once

// Three biquads of five coefficients (b0 b1 b2 a1 a2 each: low, mid, high).
#define EQ_COEFFICIENT_COUNT 15

struct eq;

// Setup: an equaliser not yet initialised (it passes audio through), bands flat; null
// when memory is short.
struct eq *eq_alloc(void);
// Teardown: eq_cleanup, then the record; accepts null.
void eq_free(struct eq *q);
// Setup: 0 on success.
int eq_init(struct eq *q, int sample_rate);
// Audio thread: interleaved stereo, in and out may be the same; a null equaliser passes through.
void eq_process(struct eq *q, const float *in, float *out, int frames);
// Any thread but the audio thread: band values 0..10, 5 = flat.
void eq_set_low(struct eq *q, float value);
void eq_set_mid(struct eq *q, float value);
void eq_set_high(struct eq *q, float value);
void eq_cleanup(struct eq *q);

// Any thread: the stored band values (kept across eq_cleanup and eq_init of the same record).
void eq_get_bands(struct eq *q, float *low, float *mid, float *high);
// Audio thread (or while no block runs): the coefficient set the last block used.
void eq_coefficients_in_use(const struct eq *q, float out[EQ_COEFFICIENT_COUNT]);
