// Mono reverb: parallel feedback combs into series all-passes, smoothed and mixed with the dry signal.
#include "reverb.h"

#include <initializer_list>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "lanes.h"
#include "midicfg.h"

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
// Samples taken stage by stage at a time, on the stack of the audio thread.
constexpr int REVERB_PIECE = 64;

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

    bool is_wide; // the 8-lane path, on processors that have it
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
    r->is_wide = HAS_WIDE_LANES;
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

namespace {

// Lanes read and written at any float position (held in a struct: a template argument
// would lose the alignment).
struct narrow_lanes {
    typedef floats4 type __attribute__((aligned(4)));
};
struct wide_lanes {
    typedef floats8 type __attribute__((aligned(4)));
};

// Lanes of V at a time, then one at a time for what is left; every sample goes through
// the same operations in the same order either way, so either width gives the same numbers.
template <typename Lanes>
__attribute__((always_inline)) inline void processLanes(struct reverb *r, const float *in, float *out, int n)
{
    typedef typename Lanes::type V;
    constexpr int W = (int)(sizeof(V) / sizeof(float));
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

    // In stretches where no line wraps. A line is longer than any stretch, so every read in
    // a stretch was written before it: only the smoothing carries from sample to sample,
    // and the rest runs stage by stage over a piece of the stretch at a time.
    for (int i = 0; i < n;) {
        long stretch = n - i;
        for (long left : {e0 - p0, e1 - p1, e2 - p2, e3 - p3, e4 - p4, e5 - p5, e6 - p6})
            if (left < stretch) stretch = left;
        for (long done = 0; done < stretch;) {
            const int count = (int)(stretch - done < REVERB_PIECE ? stretch - done : REVERB_PIECE);
            const int whole = count / W * W;
            // The input and output may be one buffer: each sample's input is read before its output is written.
            const float *x = in + i + done;
            float *q0 = p0 + done, *q1 = p1 + done, *q2 = p2 + done, *q3 = p3 + done;
            float *q4 = p4 + done, *q5 = p5 + done, *q6 = p6 + done;
            float wet_in[REVERB_PIECE], level[REVERB_PIECE];

            // Parallel combs give their echoes; series all-passes diffuse their sum.
            int j = 0;
            for (; j < whole; j += W) {
                const V h = *(const V *)(q0 + j) + *(const V *)(q1 + j) + *(const V *)(q2 + j) + *(const V *)(q3 + j);
                V b = *(const V *)(q4 + j);
                *(V *)(q4 + j) = (b + h) * g4;
                const V y4 = b - h;
                b = *(const V *)(q5 + j);
                *(V *)(q5 + j) = (b + y4) * g5;
                const V y5 = b - y4;
                b = *(const V *)(q6 + j);
                *(V *)(q6 + j) = (b + y5) * g6;
                *(V *)(wet_in + j) = b - y5;
            }
            for (; j < count; ++j) {
                const float h = q0[j] + q1[j] + q2[j] + q3[j];
                float b = q4[j];
                q4[j] = (b + h) * g4;
                const float y4 = b - h;
                b = q5[j];
                q5[j] = (b + y4) * g5;
                const float y5 = b - y4;
                b = q6[j];
                q6[j] = (b + y5) * g6;
                wet_in[j] = b - y5;
            }

            // Each comb recirculates its echo with the input and the last all-pass output.
            level[0] = x[0] * input_gain + feedback;
            for (j = 1; j < count; ++j) level[j] = x[j] * input_gain + wet_in[j - 1] * feedback_gain;
            feedback = wet_in[count - 1] * feedback_gain;
            for (j = 0; j < whole; j += W) {
                const V l = *(const V *)(level + j);
                *(V *)(q0 + j) = *(const V *)(q0 + j) * g0 + l;
                *(V *)(q1 + j) = *(const V *)(q1 + j) * g1 + l;
                *(V *)(q2 + j) = *(const V *)(q2 + j) * g2 + l;
                *(V *)(q3 + j) = *(const V *)(q3 + j) * g3 + l;
            }
            for (; j < count; ++j) {
                const float l = level[j];
                q0[j] = q0[j] * g0 + l;
                q1[j] = q1[j] * g1 + l;
                q2[j] = q2[j] * g2 + l;
                q3[j] = q3[j] * g3 + l;
            }

            // One-pole low-pass takes the edge off the wet signal.
            for (j = 0; j < count; ++j) wet_in[j] = smoothing = (wet_in[j] + smoothing) * 0.5f;
            float *y = out + i + done;
            for (j = 0; j < whole; j += W) *(V *)(y + j) = *(const V *)(wet_in + j) * wet + *(const V *)(x + j) * dry;
            for (; j < count; ++j) y[j] = wet_in[j] * wet + x[j] * dry;
            done += count;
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

void processNarrow(struct reverb *r, const float *in, float *out, int n) { processLanes<narrow_lanes>(r, in, out, n); }

VELMORA_WIDE void processWide(struct reverb *r, const float *in, float *out, int n)
{
    processLanes<wide_lanes>(r, in, out, n);
}

} // namespace

void reverbProcess(struct reverb *r, const float *in, float *out, int n)
{
    if (!r->start[0]) {
        // Not initialised: nothing to reverberate, the dry path still sounds.
        for (int i = 0; i < n; ++i) out[i] = in[i] * (r->wet + r->dry);
        return;
    }
    if (r->is_wide) processWide(r, in, out, n);
    else processNarrow(r, in, out, n);
}

bool reverb_use_wide_path(struct reverb *r, bool wanted)
{
    r->is_wide = wanted && HAS_WIDE_LANES;
    return r->is_wide;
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
