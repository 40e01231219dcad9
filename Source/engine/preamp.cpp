// Tube-style overdrive: half-band input filter, biased soft clipper with two
// feedback loops, a global feedback path and sag, half-band output filter.
#include "preamp.h"

#include <emmintrin.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "midicfg.h"
#include "record_ring.h"

enum {
    PREAMP_INPUT_BLOCKS = 4,
    PREAMP_INPUT_BLOCK_TAPS = 9,
    PREAMP_INPUT_TAPS = 9, // the four blocks folded into one short filter
    PREAMP_LINE_RING = 64,
    PREAMP_CHUNK = 128, // samples filtered at a time
    PREAMP_LANES = 4,
    PREAMP_INPUT_HISTORY = PREAMP_INPUT_TAPS - 1,
    PREAMP_OUTPUT_HISTORY = PREAMP_HALFBAND_TAPS - 1,
};

// The value lines of the controller functions: noted on the audio thread, printed elsewhere.
enum PreampLine { LINE_FB, LINE_FB2, LINE_GFB, LINE_SAG, LINE_INPUT, LINE_OUTPUT };
struct preamp_line {
    enum PreampLine kind;
    float value;
};

static const float HALFBAND_TABLE[PREAMP_HALFBAND_TAPS] = {
    -1.56146977e-18f, -0.0018878784f, 2.24491359e-18f, 0.0038624783f,   -4.19119719e-18f,
    -0.00824246649f,  7.10401652e-18f, 0.0159471147f,   -1.05399205e-17f, -0.0286765601f,
    1.39758253e-17f,  0.0507185608f,   -1.68886442e-17f, -0.0980159044f,  1.88349274e-17f,
    0.315941751f,     0.500705779f,    0.315941751f,     1.88349274e-17f, -0.0980159044f,
    -1.68886442e-17f, 0.0507185608f,   1.39758253e-17f,  -0.0286765601f,  -1.05399205e-17f,
    0.0159471147f,    7.10401652e-18f, -0.00824246649f,  -4.19119719e-18f, 0.0038624783f,
    2.24491359e-18f,  -0.0018878784f,  -1.56146977e-18f,
};

static const float DEFAULT_BIAS = 0.5347f;
static const float DEFAULT_NORM = 0.22233702f;
static const float DEFAULT_FB = 0.5821f;
static const float MAX_FEEDBACK = 0.999f;
static const float CHARACTER_SPAN = 0.4169f;
// Loop states below this are flushed to zero at the end of a block, so a decaying
// tail never runs on denormal arithmetic.
static const float DENORMAL_FLOOR = 1e-20f;

struct preamp {
    // Parameters, written by the controller functions and the configuration handler.
    int is_bypassed;
    float input_gain, output_gain;
    float bias;
    float fb, fb2, gfb;
    float sag_gain, sag_decay;
    // Filters, built by initPreamp. The blocks keep the polyphase layout; processing
    // uses their per-tap sums, which is the same filter.
    float input_blocks[PREAMP_INPUT_BLOCKS][PREAMP_INPUT_BLOCK_TAPS];
    float input_taps[PREAMP_INPUT_TAPS];
    float output_taps[PREAMP_HALFBAND_TAPS];
    // Running state, touched only by processing (audio thread). Each line starts with the
    // inputs the filter still needs from before the chunk, oldest first; the FIR filters run
    // four outputs at a time over them, each output summing its taps in the same order.
    float input_line[PREAMP_INPUT_HISTORY + PREAMP_CHUNK + PREAMP_LANES];
    float output_line[PREAMP_OUTPUT_HISTORY + PREAMP_CHUNK + PREAMP_LANES];
    float filtered_input[PREAMP_CHUNK + PREAMP_LANES];
    float sag, current_bias, norm;
    float s1, s2;
    // The last output y = t + c of the loops, kept as the global feedback takes it: gfb t,
    // straight from the curve's division, and c = (fb2 - 1) s2, known a sample earlier.
    double feedback_t;
    float feedback_c;
    RecordRing<struct preamp_line, PREAMP_LINE_RING> lines;
};

// out[i] = sum over j of taps[j] x[i - j], j rising from 0 (x is preceded by count - 1
// earlier values): four outputs at a time, each summed in the same order as one at a time.
// Sixteen outputs run side by side so that four sums are in flight instead of waiting on one.
static void fir(const float *taps, int count, const float *x, float *out, int n)
{
    int i = 0;
    for (; i + 4 * PREAMP_LANES <= n; i += 4 * PREAMP_LANES) {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (int j = 0; j < count; ++j) {
            const __m128 tap = _mm_set1_ps(taps[j]);
            const float *at = x + i - j;
            a0 = _mm_add_ps(a0, _mm_mul_ps(tap, _mm_loadu_ps(at)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(tap, _mm_loadu_ps(at + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(tap, _mm_loadu_ps(at + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(tap, _mm_loadu_ps(at + 12)));
        }
        _mm_storeu_ps(out + i, a0);
        _mm_storeu_ps(out + i + 4, a1);
        _mm_storeu_ps(out + i + 8, a2);
        _mm_storeu_ps(out + i + 12, a3);
    }
    for (; i + PREAMP_LANES <= n; i += PREAMP_LANES) {
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j < count; ++j) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(taps[j]), _mm_loadu_ps(x + i - j)));
        _mm_storeu_ps(out + i, acc);
    }
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (int j = 0; j < count; ++j) acc += taps[j] * x[i - j];
        out[i] = acc;
    }
}

static float flush_tiny(float x) { return fabsf(x) < DENORMAL_FLOOR ? 0.0f : x; }

static void set_bias(struct preamp *p, float unit)
{
    float x = unit * unit * 0.7f;
    // Zero would flatten the curve to nothing; keep the last bias instead.
    if (!(x > 0.0f)) return;
    p->bias = p->current_bias = x;
    p->norm = 1.0f - 1.0f / (x * x + 1.0f);
}

static void set_character(struct preamp *p, int v)
{
    if (v < 32) {
        p->fb = DEFAULT_FB;
        p->fb2 = MAX_FEEDBACK - CHARACTER_SPAN * (float)v / 31.0f;
    } else if (v < 64) {
        p->fb = DEFAULT_FB + CHARACTER_SPAN * (float)(v - 32) / 31.0f;
        p->fb2 = DEFAULT_FB;
    } else {
        p->fb = MAX_FEEDBACK;
        p->fb2 = DEFAULT_FB + CHARACTER_SPAN * (float)(v - 64) / 63.0f;
    }
}

// The transfer curve, in double precision, rest being 1 / (b^2 + 1), as a numerator and a
// denominator. The curve is odd: its value at |v| times the sign of v, which is ready while
// the division runs (a branch on the signal's sign would be mispredicted half the time).
// rest - 1 / (w^2 + 1) with w = b + |v| is written as |v| (2b + |v|) rest / (w^2 + 1): the same
// value without the difference of near-equal numbers, so a small v keeps its precision and a
// decaying signal decays all the way to 0. scale multiplies the numerator.
struct curve_parts {
    double numerator, denominator;
};
static inline curve_parts curve(double v, double b, double rest_times_scale)
{
    const double a = fabs(v);
    const double w = b + a;
    return {a * ((b + b) + a) * (rest_times_scale * copysign(1.0, v)), w * w + 1.0};
}

float preampCurve(float v, float bias)
{
    const double b = bias;
    const curve_parts t = curve(v, b, 1.0 / (b * b + 1.0));
    return (float)(t.numerator / t.denominator);
}

double preampTransfer(double v, double bias)
{
    double rest = 1.0 / (bias * bias + 1.0); // 1 - norm
    if (v >= 0.0) return rest - 1.0 / ((bias + v) * (bias + v) + 1.0);
    return 1.0 / ((v - bias) * (v - bias) + 1.0) - rest;
}

struct preamp *allocPreamp(void)
{
    struct preamp *p = (struct preamp *)calloc(1, sizeof(struct preamp));
    if (!p) return NULL;
    new (&p->lines) RecordRing<struct preamp_line, PREAMP_LINE_RING>();
    p->is_bypassed = 1;
    p->output_gain = 0.8795f;
    p->input_gain = 3.5675f;
    p->sag_decay = 0.991f;
    p->bias = p->current_bias = DEFAULT_BIAS;
    p->norm = DEFAULT_NORM;
    p->fb = DEFAULT_FB;
    p->fb2 = MAX_FEEDBACK;
    p->gfb = -0.6214f;
    p->sag_gain = 0.0094f;
    return p;
}

void freePreamp(struct preamp *p) { free(p); }

void initPreamp(struct preamp *p, struct midicfg *m)
{
    if (!p) return;
    float abs_sum = 0.0f;
    for (int i = 0; i < PREAMP_HALFBAND_TAPS; ++i) abs_sum += fabsf(HALFBAND_TABLE[i]);
    float filter[PREAMP_HALFBAND_TAPS];
    for (int i = 0; i < PREAMP_HALFBAND_TAPS; ++i) filter[i] = HALFBAND_TABLE[i] / abs_sum;

    // Block 0 takes entries 0, 4, ..., 32; blocks 1..3 take the entries 3, 2 and 1
    // places further on, every fourth.
    static const int block_offset[PREAMP_INPUT_BLOCKS] = {0, 3, 2, 1};
    memset(p->input_blocks, 0, sizeof(p->input_blocks));
    for (int b = 0; b < PREAMP_INPUT_BLOCKS; ++b)
        for (int j = 0; j < PREAMP_INPUT_BLOCK_TAPS; ++j) {
            int index = 4 * j + block_offset[b];
            if (index < PREAMP_HALFBAND_TAPS) p->input_blocks[b][j] = filter[index];
        }
    for (int j = 0; j < PREAMP_INPUT_TAPS; ++j) {
        float sum = 0.0f;
        for (int b = 0; b < PREAMP_INPUT_BLOCKS; ++b) sum += p->input_blocks[b][j];
        p->input_taps[j] = sum;
    }
    memcpy(p->output_taps, filter, sizeof(filter));

    p->bias = p->current_bias = DEFAULT_BIAS;
    p->norm = DEFAULT_NORM;
    p->fb = DEFAULT_FB;

    if (!m) return;
    registerControlFunctionByIndex(m, CF_XOV_CTL_BIASED, preamp_ctl_biased, p);
    registerControlFunctionByIndex(m, CF_XOV_CTL_BIASED_FB, preamp_ctl_biased_fb, p);
    registerControlFunctionByIndex(m, CF_XOV_CTL_BIASED_FB2, preamp_ctl_biased_fb2, p);
    registerControlFunctionByIndex(m, CF_XOV_CTL_BIASED_GFB, preamp_ctl_biased_gfb, p);
    registerControlFunctionByIndex(m, CF_XOV_CTL_SAGTOBIAS, preamp_ctl_sag_to_bias, p);
    registerControlFunctionByIndex(m, CF_OVERDRIVE_CHARACTER, preamp_ctl_character, p);
    registerControlFunctionByIndex(m, CF_OVERDRIVE_ENABLE, preamp_ctl_enable, p);
    registerControlFunctionByIndex(m, CF_OVERDRIVE_INPUTGAIN, preamp_ctl_input_gain, p);
    registerControlFunctionByIndex(m, CF_OVERDRIVE_OUTPUTGAIN, preamp_ctl_output_gain, p);
}

int preampConfig(struct preamp *p, const config_item *item)
{
    if (!p || !item) return 0;
    double d;
    float f;
    int r;
    if ((r = config_get_float("overdrive.inputgain", item, &f)) != 0) {
        if (r > 0) p->input_gain = f;
        return r;
    }
    if ((r = config_get_float("overdrive.outputgain", item, &f)) != 0) {
        if (r > 0) p->output_gain = f;
        return r;
    }
    if ((r = config_get_float("xov.ctl_biased_gfb", item, &f)) != 0) {
        if (r > 0) p->gfb = -MAX_FEEDBACK * f;
        return r;
    }
    if ((r = config_get_float("xov.ctl_biased", item, &f)) != 0) {
        if (r > 0) set_bias(p, f);
        return r;
    }
    if ((r = config_get_double("overdrive.character", item, &d)) != 0) {
        if (r > 0) {
            // Out-of-range (or NaN) values land on the nearest end of the controller range.
            double v = d * 127.0;
            if (!(v >= 0.0)) v = 0.0;
            if (v > 127.0) v = 127.0;
            set_character(p, (int)v);
        }
        return r;
    }
    if ((r = config_get_float_range("xov.ctl_biased_fb", item, &f, 0.0f, MAX_FEEDBACK)) != 0) {
        if (r > 0) p->fb = f;
        return r;
    }
    if ((r = config_get_float_range("xov.ctl_biased_fb2", item, &f, 0.0f, MAX_FEEDBACK)) != 0) {
        if (r > 0) p->fb2 = f;
        return r;
    }
    if ((r = config_get_float("xov.ctl_sagtobias", item, &f)) != 0) {
        if (r > 0) p->sag_decay = f;
        return r;
    }
    return 0;
}

void preampProcess(struct preamp *p, const float *in, float *out, int n)
{
    if (n <= 0) return;
    if (p->is_bypassed) {
        if (in != out) memmove(out, in, sizeof(float) * (size_t)n);
        return;
    }

    const float input_gain = p->input_gain, output_gain = p->output_gain;
    const float bias = p->bias, fb = p->fb, fb2 = p->fb2, gfb = p->gfb;
    const float sag_gain = p->sag_gain, sag_decay = p->sag_decay;
    float sag = p->sag, b = p->current_bias;
    float s1 = p->s1, s2 = p->s2, feedback_c = p->feedback_c;
    double feedback_t = p->feedback_t;

    for (int done = 0; done < n; done += PREAMP_CHUNK) {
        const int m = n - done < PREAMP_CHUNK ? n - done : PREAMP_CHUNK;
        float *d = p->input_line + PREAMP_INPUT_HISTORY;
        float *y = p->output_line + PREAMP_OUTPUT_HISTORY;
        for (int i = 0; i < m; ++i) d[i] = input_gain * in[done + i];
        fir(p->input_taps, PREAMP_INPUT_TAPS, d, p->filtered_input, m);

        // The loops run sample by sample. The global feedback gfb y of the sample before is
        // the one thing that waits on that sample's division; it comes as gfb t, straight out
        // of a division of its own and kept in double, plus gfb c, known a sample earlier, so
        // that each sample waits for one subtraction after the division before.
        for (int i = 0; i < m; ++i) {
            sag = fabsf(d[i]) + sag_decay * sag;
            b = bias - sag * sag_gain;
            const double bd = b;
            const double rest = 1.0 / (bd * bd + 1.0); // 1 - norm
            const float known = p->filtered_input[i] - gfb * feedback_c;
            const float u = (float)((double)known - feedback_t);
            const double v = (double)(known - s1) - feedback_t; // u - s1
            s1 = fb * s1 + u;

            const curve_parts t = curve(v, bd, rest);
            const curve_parts scaled = curve(v, bd, gfb * rest);
            feedback_t = scaled.numerator / scaled.denominator;
            const float t_value = (float)(t.numerator / t.denominator);

            // y = s2_new - s2 = t + (fb2 - 1) s2.
            feedback_c = (fb2 - 1.0f) * s2;
            y[i] = t_value + feedback_c;
            s2 = fb2 * s2 + t_value;
        }

        fir(p->output_taps, PREAMP_HALFBAND_TAPS, y, out + done, m);
        for (int i = 0; i < m; ++i) out[done + i] *= output_gain;
        memmove(p->input_line, p->input_line + m, sizeof(float) * PREAMP_INPUT_HISTORY);
        memmove(p->output_line, p->output_line + m, sizeof(float) * PREAMP_OUTPUT_HISTORY);
    }

    p->sag = flush_tiny(sag);
    p->current_bias = b;
    p->norm = 1.0f - 1.0f / (b * b + 1.0f);
    p->s1 = flush_tiny(s1);
    p->s2 = flush_tiny(s2);
    p->feedback_t = fabs(feedback_t) < DENORMAL_FLOOR ? 0.0 : feedback_t;
    p->feedback_c = flush_tiny(feedback_c);
}

void preamp_ctl_biased(void *user_data, unsigned char value_0_127)
{
    set_bias((struct preamp *)user_data, (float)value_0_127 / 127.0f);
}

void preamp_ctl_biased_fb(void *user_data, unsigned char value_0_127)
{
    struct preamp *p = (struct preamp *)user_data;
    p->fb = (float)value_0_127 / 127.0f * MAX_FEEDBACK;
    p->lines.push({LINE_FB, p->fb});
}

void preamp_ctl_biased_fb2(void *user_data, unsigned char value_0_127)
{
    struct preamp *p = (struct preamp *)user_data;
    p->fb2 = (float)value_0_127 / 127.0f * MAX_FEEDBACK;
    p->lines.push({LINE_FB2, p->fb2});
}

void preamp_ctl_biased_gfb(void *user_data, unsigned char value_0_127)
{
    struct preamp *p = (struct preamp *)user_data;
    p->gfb = (float)value_0_127 / 127.0f * -MAX_FEEDBACK;
    p->lines.push({LINE_GFB, p->gfb});
}

void preamp_ctl_sag_to_bias(void *user_data, unsigned char value_0_127)
{
    struct preamp *p = (struct preamp *)user_data;
    p->sag_gain = (float)value_0_127 / 127.0f * 0.05f;
    p->lines.push({LINE_SAG, p->sag_gain});
}

void preamp_ctl_character(void *user_data, unsigned char value_0_127)
{
    set_character((struct preamp *)user_data, value_0_127 > 127 ? 127 : value_0_127);
}

void preamp_ctl_enable(void *user_data, unsigned char value_0_127)
{
    ((struct preamp *)user_data)->is_bypassed = value_0_127 < 64;
}

void preamp_ctl_input_gain(void *user_data, unsigned char value_0_127)
{
    struct preamp *p = (struct preamp *)user_data;
    p->input_gain = (float)value_0_127 / 127.0f * 9.999f + 0.001f;
    p->lines.push({LINE_INPUT, p->input_gain});
}

void preamp_ctl_output_gain(void *user_data, unsigned char value_0_127)
{
    struct preamp *p = (struct preamp *)user_data;
    p->output_gain = (float)value_0_127 / 127.0f * 9.9f + 0.1f;
    p->lines.push({LINE_OUTPUT, p->output_gain});
}

int preampPrintLines(struct preamp *p)
{
    if (!p) return 0;
    const size_t printed = p->lines.drain([](const struct preamp_line &line) {
        const double v = (double)line.value;
        switch (line.kind) {
        case LINE_FB: printf("\rFbk=%10.4f", v); break;
        case LINE_FB2: printf("\rFb2=%10.4f", v); break;
        case LINE_GFB: printf("\rGfb=%10.4f", v); break;
        case LINE_SAG: printf("\rpp->ZGB=%10.4f", v); break;
        case LINE_INPUT: printf("\rINP:%10.4lf", v); break;
        case LINE_OUTPUT: printf("\rOUT:%10.4lf", v); break;
        }
    });
    p->lines.takeDropped(); // one value line stands for the ones it replaced
    if (printed) fflush(stdout);
    return (int)printed;
}

void preampGetSettings(const struct preamp *p, struct preamp_settings *out)
{
    if (!p || !out) return;
    out->is_bypassed = p->is_bypassed;
    out->input_gain = p->input_gain;
    out->output_gain = p->output_gain;
    out->bias = p->bias;
    out->fb = p->fb;
    out->fb2 = p->fb2;
    out->gfb = p->gfb;
    out->sag_gain = p->sag_gain;
    out->sag_decay = p->sag_decay;
}

void preampGetFilters(const struct preamp *p, struct preamp_filters *out)
{
    if (!p || !out) return;
    out->input = p->input_taps;
    out->input_count = PREAMP_INPUT_TAPS;
    out->output = p->output_taps;
    out->output_count = PREAMP_HALFBAND_TAPS;
}
