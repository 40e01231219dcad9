// Amp and cabinet stage on the finished stereo signal, one per engine: drive into a
// soft clipper, three-band tone stack, cabinet low-pass, output volume.
#pragma once

#include <stdbool.h>

typedef struct amp_parameters {
    float gain, bass, mid, treble, volume;
    int cabinet;
    bool enabled;
} amp_parameters;

// Parameter numbers of amp_set_parameter.
enum {
    AMP_PARAM_GAIN = 0,
    AMP_PARAM_BASS = 1,
    AMP_PARAM_MID = 2,
    AMP_PARAM_TREBLE = 3,
    AMP_PARAM_VOLUME = 4,
    AMP_PARAM_CABINET = 5,
    AMP_PARAM_ENABLED = 6,
};

#define AMP_CABINET_COUNT 5
// Four biquads (bass shelf, mid peak, treble shelf, cabinet low-pass) of five coefficients.
#define AMP_COEFFICIENT_COUNT 20

struct amp;

// Setup: an amp not yet initialised (it passes audio through); null when memory is short.
struct amp *amp_alloc(void);
// Teardown: amp_cleanup, then the record; accepts null.
void amp_free(struct amp *a);
// Setup: 0 on success, -1 on failure.
int amp_init(struct amp *a, const amp_parameters *params, int sample_rate, int buffer_size);
// Audio thread: interleaved stereo, in and out may be the same; a null amp passes through.
void amp_process(struct amp *a, const float *in, float *out, int frames);
// Any thread but the audio thread.
void amp_set_parameter(struct amp *a, int parameter, float value);
void amp_cleanup(struct amp *a);

// Any thread but the audio thread: the stored parameters; -1 when not initialised.
int amp_get_parameters(struct amp *a, amp_parameters *out);
// Display name of a cabinet index; indices outside 0..4 give "Bypass".
const char *amp_cabinet_name(int cabinet);
// Audio thread (or while no block runs): the coefficient set the last block used,
// b0 b1 b2 a1 a2 per stage.
void amp_coefficients_in_use(const struct amp *a, float out[AMP_COEFFICIENT_COUNT]);
