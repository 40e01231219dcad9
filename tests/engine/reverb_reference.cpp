// Reference copy of the reverb (see reverb_reference.h), sample by sample: parallel feedback
// combs into series all-passes, smoothed and mixed with the dry signal.
#include "reverb_reference.h"

#include <initializer_list>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "midicfg.h"

namespace reverb_reference {

namespace {

constexpr double BASE_RATE_HZ = 22050.0; // the base lengths are samples at this rate
constexpr int BASE_LENGTH[REVERB_LINE_COUNT] = {2999, 2331, 1893, 1097, 1051, 337, 113};
constexpr float DEFAULT_LINE_GAIN = 0.70710677f;
constexpr float DEFAULT_INPUT_GAIN = 0.1f;
constexpr float DEFAULT_FEEDBACK_GAIN = -0.015f;
constexpr float DEFAULT_WET = 0.1f;
constexpr float DEFAULT_DRY = 0.9f;
// Added to the running states after every call: they never decay into denormals.
constexpr float DENORMAL_GUARD = 1e-14f;
constexpr float CONTROLLER_MAX = 127.0f;

} // namespace

struct reverb {
    // Parameters: written by configuration (setup) and the "reverb.mix" function (audio thread).
    float line_gain[REVERB_LINE_COUNT]; // comb feedback 0..3, all-pass coefficient 4..6
    float input_gain;
    float feedback_gain; // scales the all-pass output fed back into the combs
    float wet;
    float dry;
    double sample_rate;

    // Running state, touched only by reverbProcess.
    float smoothing_state;
    float feedback_state;
    float *current[REVERB_LINE_COUNT];

    // Owned: taken by initReverb, given back by freeReverb. A line of a + 1 samples of
    // delay walks start .. end - 1 and keeps one spare cell.
    float *start[REVERB_LINE_COUNT];
    float *end[REVERB_LINE_COUNT];
};

namespace {

// The base length scaled to the rate and made odd; the line delays one sample more.
int lineLength(int base, double sample_rate)
{
    return (int)(base * sample_rate / BASE_RATE_HZ) | 1;
}

// Real readers without a range accept "nan" and "inf", which would poison every later sample.
int readReal(const char *key, const config_item *item, float *out)
{
    float value;
    int result = config_get_float(key, item, &value);
    if (result == 1 && !isfinite(value)) {
        config_report(item, "value is not a real");
        result = -1;
    }
    if (result == 1) *out = value;
    return result;
}

int readRealRange(const char *key, const config_item *item, float *out, float min, float max)
{
    float value;
    int result = config_get_float_range(key, item, &value, min, max);
    if (result == 1 && !isfinite(value)) {
        config_report(item, "value is not a real");
        result = -1;
    }
    if (result == 1) *out = value;
    return result;
}

} // namespace

struct reverb *allocReverb(void)
{
    struct reverb *r = (struct reverb *)calloc(1, sizeof(struct reverb));
    if (!r) return nullptr;
    for (int k = 0; k < REVERB_LINE_COUNT; ++k) r->line_gain[k] = DEFAULT_LINE_GAIN;
    r->input_gain = DEFAULT_INPUT_GAIN;
    r->feedback_gain = DEFAULT_FEEDBACK_GAIN;
    r->wet = DEFAULT_WET;
    r->dry = DEFAULT_DRY;
    return r;
}

void freeReverb(struct reverb *r)
{
    if (!r) return;
    for (int k = 0; k < REVERB_LINE_COUNT; ++k) free(r->start[k]);
    free(r);
}

void initReverb(struct reverb *r, struct midicfg *m, double sample_rate)
{
    r->sample_rate = sample_rate;
    for (int k = 0; k < REVERB_LINE_COUNT; ++k) {
        int length = lineLength(BASE_LENGTH[k], sample_rate);
        free(r->start[k]);
        r->start[k] = (float *)calloc((size_t)length + 2, sizeof(float));
        if (!r->start[k]) {
            fprintf(stderr, "FATAL: memory allocation failed for reverb.\n");
            exit(1);
        }
        r->current[k] = r->start[k];
        r->end[k] = r->start[k] + length + 1;
    }
    r->smoothing_state = 0.0f;
    r->feedback_state = 0.0f;
    if (m) registerControlFunctionByIndex(m, CF_REVERB_MIX, reverb_set_mix, r);
}

int reverbConfig(struct reverb *r, const config_item *item)
{
    int result;
    if ((result = readReal("reverb.wet", item, &r->wet))) return result;
    if ((result = readReal("reverb.dry", item, &r->dry))) return result;
    if ((result = readReal("reverb.inputgain", item, &r->input_gain))) return result;

    float value;
    if ((result = readReal("reverb.outputgain", item, &value))) {
        if (result != 1) return result;
        float sum = r->wet + r->dry;
        if (sum != 0.0f) {
            // Keep the wet/dry ratio, scale the sum to the output gain.
            r->wet = r->wet / sum * value;
            r->dry = r->dry / sum * value;
        } else {
            // No ratio to keep: dividing would turn both into NaN and silence the organ.
            r->wet = 0.0f;
            r->dry = value;
        }
        return 1;
    }
    if ((result = readRealRange("reverb.mix", item, &value, 0.0f, 1.0f))) {
        if (result != 1) return result;
        float sum = r->wet + r->dry;
        r->wet = value * sum;
        r->dry = sum - r->wet;
        return 1;
    }
    return 0;
}

void reverbProcess(struct reverb *r, const float *in, float *out, int n)
{
    if (!r->start[0]) {
        // Not initialised: nothing to reverberate, the dry path still sounds.
        for (int i = 0; i < n; ++i) out[i] = in[i] * (r->wet + r->dry);
        return;
    }

    const float input_gain = r->input_gain;
    const float feedback_gain = r->feedback_gain;
    const float wet = r->wet;
    const float dry = r->dry;
    const float g0 = r->line_gain[0], g1 = r->line_gain[1], g2 = r->line_gain[2], g3 = r->line_gain[3];
    const float g4 = r->line_gain[4], g5 = r->line_gain[5], g6 = r->line_gain[6];
    float *p0 = r->current[0], *p1 = r->current[1], *p2 = r->current[2], *p3 = r->current[3];
    float *p4 = r->current[4], *p5 = r->current[5], *p6 = r->current[6];
    float *const s0 = r->start[0], *const s1 = r->start[1], *const s2 = r->start[2], *const s3 = r->start[3];
    float *const s4 = r->start[4], *const s5 = r->start[5], *const s6 = r->start[6];
    float *const e0 = r->end[0], *const e1 = r->end[1], *const e2 = r->end[2], *const e3 = r->end[3];
    float *const e4 = r->end[4], *const e5 = r->end[5], *const e6 = r->end[6];
    float smoothing = r->smoothing_state;
    float feedback = r->feedback_state;

    // In stretches where no line wraps, so the loop carries no wrap tests.
    for (int i = 0; i < n;) {
        long stretch = n - i;
        for (long left : {e0 - p0, e1 - p1, e2 - p2, e3 - p3, e4 - p4, e5 - p5, e6 - p6})
            if (left < stretch) stretch = left;
        const float *x_in = in + i;
        float *y_out = out + i;
        for (long j = 0; j < stretch; ++j) {
            const float x = x_in[j];
            const float l = x * input_gain + feedback;

            // Parallel combs: each holds its own echo and recirculates it.
            const float c0 = p0[j];
            p0[j] = c0 * g0 + l;
            const float c1 = p1[j];
            p1[j] = c1 * g1 + l;
            const float c2 = p2[j];
            p2[j] = c2 * g2 + l;
            const float c3 = p3[j];
            p3[j] = c3 * g3 + l;
            const float h = c0 + c1 + c2 + c3;

            // Series all-passes diffuse the comb echoes.
            float b = p4[j];
            p4[j] = (b + h) * g4;
            const float y4 = b - h;
            b = p5[j];
            p5[j] = (b + y4) * g5;
            const float y5 = b - y4;
            b = p6[j];
            p6[j] = (b + y5) * g6;
            const float y6 = b - y5;

            // One-pole low-pass takes the edge off the wet signal.
            smoothing = (y6 + smoothing) * 0.5f;
            y_out[j] = smoothing * wet + x * dry;
            feedback = y6 * feedback_gain;
        }
        i += (int)stretch;
        if ((p0 += stretch) == e0) p0 = s0;
        if ((p1 += stretch) == e1) p1 = s1;
        if ((p2 += stretch) == e2) p2 = s2;
        if ((p3 += stretch) == e3) p3 = s3;
        if ((p4 += stretch) == e4) p4 = s4;
        if ((p5 += stretch) == e5) p5 = s5;
        if ((p6 += stretch) == e6) p6 = s6;
    }

    r->current[0] = p0, r->current[1] = p1, r->current[2] = p2, r->current[3] = p3;
    r->current[4] = p4, r->current[5] = p5, r->current[6] = p6;
    r->smoothing_state = smoothing + DENORMAL_GUARD;
    r->feedback_state = feedback + DENORMAL_GUARD;
}

void reverb_set_mix(void *reverb, unsigned char value_0_127)
{
    struct reverb *r = (struct reverb *)reverb;
    float sum = r->wet + r->dry;
    float value = value_0_127 > CONTROLLER_MAX ? CONTROLLER_MAX : (float)value_0_127;
    r->wet = value / CONTROLLER_MAX * sum;
    r->dry = sum - r->wet;
}

int reverb_line_delay(const struct reverb *r, int line)
{
    if (line < 0 || line >= REVERB_LINE_COUNT || !r->start[line]) return 0;
    return (int)(r->end[line] - r->start[line]);
}

float reverb_wet(const struct reverb *r) { return r->wet; }
float reverb_dry(const struct reverb *r) { return r->dry; }

} // namespace reverb_reference
