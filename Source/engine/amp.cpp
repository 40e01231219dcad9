// Amp and cabinet stage, one record per engine. The message thread changes parameters under a short
// lock and hands complete coefficient sets to the audio thread through three
// slots, so a block never sees a half-written filter.
#include "amp.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "handover.h"
#include "lanes.h"
#include "tone_filters.h"

namespace {

using namespace tone_filters;

enum { STAGE_BASS, STAGE_MID, STAGE_TREBLE, STAGE_CABINET, AMP_STAGE_COUNT };
enum { CHANNELS = 2, WORK_BUFFER_CHANNELS = 8, SHAPE_CHUNK = 256 };

const float PARAM_MAX = 10.0f;
const float PARAM_FLAT = 5.0f;
const float OUTPUT_LIMIT = 0.95f;

const char *const CABINET_NAMES[AMP_CABINET_COUNT] = {
    "Bypass", "VOX AC30 Blue Alnico", "Marshall 1960A Lead", "Fender Twin Reverb", "Hiwatt 4x12 Custom",
};
const double CABINET_CUTOFF_HZ[AMP_CABINET_COUNT] = {0.0, 5000.0, 6000.0, 7000.0, 5500.0};
const double CABINET_Q[AMP_CABINET_COUNT] = {0.0, 0.7, 0.8, 0.9, 0.6};

struct coeff_set {
    biquad_coeffs stage[AMP_STAGE_COUNT];
};
// What a block reads of the parameters.
struct amp_snapshot {
    float gain, volume;
    int cabinet;
    bool enabled;
};

} // namespace

struct amp {
    std::atomic<bool> is_initialised{false};
    std::mutex lock;
    // Guarded by lock: written by the setters, copied by the audio thread's try_lock.
    amp_parameters params;
    int sample_rate, buffer_size;
    float *work_buffer; // kept for its size only: processing needs no scratch
    // Setter side, under lock: the full current set.
    coeff_set current;
    // Setters (under lock) to the audio thread.
    TripleBuffer<coeff_set> coefficients;
    // Audio thread only.
    amp_snapshot snapshot;
    biquad_state filters[CHANNELS][AMP_STAGE_COUNT];
};

namespace {

float clamp_float(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }


// Under lock.
void compute_tone_stack(struct amp &a)
{
    a.current.stage[STAGE_BASS] = low_shelf(120.0, (a.params.bass - PARAM_FLAT) * 3.0, a.sample_rate);
    a.current.stage[STAGE_MID] = peak(800.0, 1.5, (a.params.mid - PARAM_FLAT) * 2.0, a.sample_rate);
    a.current.stage[STAGE_TREBLE] = high_shelf(3000.0, (a.params.treble - PARAM_FLAT) * 3.0, a.sample_rate);
}

// Under lock. Cabinet 0 skips the filters while processing, so its low-pass stays as it was.
void compute_cabinet(struct amp &a)
{
    int cabinet = a.params.cabinet;
    if (cabinet > 0 && cabinet < AMP_CABINET_COUNT)
        a.current.stage[STAGE_CABINET] = low_pass(CABINET_CUTOFF_HZ[cabinet], CABINET_Q[cabinet], a.sample_rate);
}

// Under lock.
void publish(struct amp &a)
{
    a.coefficients.back() = a.current;
    a.coefficients.publish();
}

// The clipper is written once on the compiler's vector types and compiled for four and for
// eight lanes.

// Asymmetric soft clipper, the negative side saturating a little further out:
//   y = x <= 0 ? -0.9 (1 - exp(0.9 x)) : 0.8 (1 - exp(-1.2 x)),  out = y (1 - 0.15 y^2),
// with no branch on the sign of the signal (which an organ's signal flips unpredictably).
// The exponential: x = k ln 2 + r with |r| <= ln 2 / 2, a degree-6 polynomial for e^r
// (within one unit in the last place of the C library's expf), 2^k put into the exponent;
// arguments beyond float's range are held at its ends, a NaN stays a NaN.
template <typename F, typename I>
__attribute__((always_inline)) inline void shape_lanes(const float *in, float drive, float *out)
{
    F x;
    memcpy(&x, in, sizeof x);
    x = x * drive;
    const F slope = x > 0.0f ? F{} - 1.2f : F{} + 0.9f;
    const F scale = x > 0.0f ? F{} + 0.8f : F{} - 0.9f;

    F e = slope * x;
    const F low = F{} - 87.3365f, high = F{} + 88.3762f;
    e = high < e ? high : e;
    e = low > e ? low : e;
    // k = floor(e log2 e + 1/2), from truncation corrected for negative values.
    const F scaled = e * 1.44269504088896341f + 0.5f;
    F k = __builtin_convertvector(__builtin_convertvector(scaled, I), F);
    k = k > scaled ? k - 1.0f : k;
    // ln 2 in two parts, so that k ln 2 is subtracted without rounding away r.
    F r = e - k * 0.693359375f;
    r = r - k * -2.12194440e-4f;
    F p = F{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = (p * (r * r) + r) + 1.0f;
    const I exponent = (__builtin_convertvector(k, I) + 127) << 23;
    e = p * (F)exponent;

    const F y = scale * (1.0f - e);
    const F shaped = y * (1.0f - (0.15f * y) * y);
    memcpy(out, &shaped, sizeof shaped);
}

// Every sample goes through the same lane code whatever its place in a run, so the result
// does not depend on how the audio is split into blocks.
template <typename F, typename I>
__attribute__((always_inline)) inline void shape_run_lanes(const float *in, float drive, float *out, int n)
{
    const int lanes = (int)(sizeof(F) / sizeof(float));
    int i = 0;
    for (; i + lanes <= n; i += lanes) shape_lanes<F, I>(in + i, drive, out + i);
    if (i < n) {
        float rest[sizeof(F) / sizeof(float)] = {};
        memcpy(rest, in + i, sizeof(float) * (size_t)(n - i));
        shape_lanes<F, I>(rest, drive, rest);
        memcpy(out + i, rest, sizeof(float) * (size_t)(n - i));
    }
}

VELMORA_WIDE void shape_run_wide(const float *in, float drive, float *out, int n)
{
    shape_run_lanes<floats8, ints8>(in, drive, out, n);
}

void shape_run_narrow(const float *in, float drive, float *out, int n)
{
    shape_run_lanes<floats4, ints4>(in, drive, out, n);
}

void shape_run(const float *in, float drive, float *out, int n)
{
    if (HAS_WIDE_LANES) shape_run_wide(in, drive, out, n);
    else shape_run_narrow(in, drive, out, n);
}

// One stereo frame (the low two lanes) scaled by the volume and limited, as clamp_float would
// but without branches (a NaN passes as it does there), then stored.
inline void store_limited(float *frame, __m128 x, float out_gain)
{
    const __m128 scaled = _mm_mul_ps(x, _mm_set1_ps(out_gain));
    const __m128 limited = _mm_max_ps(_mm_set1_ps(-OUTPUT_LIMIT), _mm_min_ps(_mm_set1_ps(OUTPUT_LIMIT), scaled));
    _mm_storel_epi64((__m128i *)frame, _mm_castps_si128(limited));
}


void copy_frames(const float *in, float *out, int frames)
{
    if (in != out) memmove(out, in, sizeof(float) * CHANNELS * (size_t)frames);
}

} // namespace

const char *amp_cabinet_name(int cabinet)
{
    return cabinet >= 0 && cabinet < AMP_CABINET_COUNT ? CABINET_NAMES[cabinet] : CABINET_NAMES[0];
}

struct amp *amp_alloc(void) { return new (std::nothrow) amp(); }

void amp_free(struct amp *a)
{
    if (!a) return;
    amp_cleanup(a);
    delete a;
}

int amp_init(struct amp *amp, const amp_parameters *params, int sample_rate, int buffer_size)
{
    if (!amp || !params || sample_rate <= 0 || buffer_size <= 0) return -1;
    float *work = (float *)calloc((size_t)WORK_BUFFER_CHANNELS * (size_t)buffer_size, sizeof(float));
    if (!work) return -1;

    struct amp &a = *amp;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        free(a.work_buffer);
        a.work_buffer = work;
        a.sample_rate = sample_rate;
        a.buffer_size = buffer_size;
        // Clamped here too: the cabinet indexes the name table.
        a.params.gain = clamp_float(params->gain, 0.0f, PARAM_MAX);
        a.params.bass = clamp_float(params->bass, 0.0f, PARAM_MAX);
        a.params.mid = clamp_float(params->mid, 0.0f, PARAM_MAX);
        a.params.treble = clamp_float(params->treble, 0.0f, PARAM_MAX);
        a.params.volume = clamp_float(params->volume, 0.0f, PARAM_MAX);
        a.params.cabinet = params->cabinet < 0 ? 0 : (params->cabinet >= AMP_CABINET_COUNT ? AMP_CABINET_COUNT - 1 : params->cabinet);
        a.params.enabled = params->enabled;

        for (int stage = 0; stage < AMP_STAGE_COUNT; ++stage) a.current.stage[stage] = IDENTITY;
        compute_cabinet(a);
        compute_tone_stack(a);
        a.coefficients.reset(a.current);

        memset(a.filters, 0, sizeof(a.filters));
        a.snapshot.gain = a.params.gain;
        a.snapshot.volume = a.params.volume;
        a.snapshot.cabinet = a.params.cabinet;
        a.snapshot.enabled = a.params.enabled;
    }
    a.is_initialised.store(true, std::memory_order_release);
    printf("[velmora] GuitarAmp processor initialized: %s, SR=%d, Buffer=%d, Cabinet=%s\n",
           a.params.enabled ? "ENABLED" : "DISABLED", sample_rate, buffer_size, amp_cabinet_name(a.params.cabinet));
    return 0;
}

void amp_process(struct amp *amp, const float *in, float *out, int frames)
{
    if (frames <= 0) return;
    if (!amp || !amp->is_initialised.load(std::memory_order_acquire)) {
        copy_frames(in, out, frames);
        return;
    }
    struct amp &a = *amp;
    // Never wait for a setter: when it holds the lock, last block's values stand.
    if (a.lock.try_lock()) {
        a.snapshot.gain = a.params.gain;
        a.snapshot.volume = a.params.volume;
        a.snapshot.cabinet = a.params.cabinet;
        a.snapshot.enabled = a.params.enabled;
        a.lock.unlock();
    }
    const amp_snapshot p = a.snapshot;
    if (!p.enabled) {
        copy_frames(in, out, frames);
        return;
    }

    const float drive = p.gain * 4.0f;
    const float out_gain = p.volume / PARAM_MAX;
    const coeff_set &c = a.coefficients.acquire();

    // Both channels take the same curve, so a stereo image stays balanced.
    float shaped[CHANNELS * SHAPE_CHUNK];
    if (p.cabinet == 0) {
        for (int done = 0; done < frames; done += SHAPE_CHUNK) {
            const int n = frames - done < SHAPE_CHUNK ? frames - done : SHAPE_CHUNK;
            shape_run(in + CHANNELS * done, drive, shaped, CHANNELS * n);
            for (int i = 0; i < n; ++i)
                store_limited(out + CHANNELS * (done + i),
                              _mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(shaped + CHANNELS * i))), out_gain);
        }
    } else {
        // Both channels through the four sections at once. The clipper runs first over a
        // chunk: its library calls would otherwise spill the filter state every frame.
        stereo_coeffs k[AMP_STAGE_COUNT];
        stereo_state s[AMP_STAGE_COUNT];
        for (int stage = 0; stage < AMP_STAGE_COUNT; ++stage) {
            k[stage] = stereo(c.stage[stage]);
            s[stage] = load_stereo(a.filters[0][stage], a.filters[1][stage]);
        }
        for (int done = 0; done < frames; done += SHAPE_CHUNK) {
            const int n = frames - done < SHAPE_CHUNK ? frames - done : SHAPE_CHUNK;
            const float *src = in + CHANNELS * done;
            float *dst = out + CHANNELS * done;
            shape_run(src, drive, shaped, CHANNELS * n);
            for (int i = 0; i < n; ++i) {
                __m128d y = load_frame(shaped + CHANNELS * i);
                for (int stage = 0; stage < AMP_STAGE_COUNT; ++stage) y = run_stereo(k[stage], s[stage], y);
                store_limited(dst + CHANNELS * i, _mm_cvtpd_ps(y), out_gain);
            }
        }
        for (int stage = 0; stage < AMP_STAGE_COUNT; ++stage) store_stereo(s[stage], a.filters[0][stage], a.filters[1][stage]);
        for (int ch = 0; ch < CHANNELS; ++ch)
            for (int stage = 0; stage < AMP_STAGE_COUNT; ++stage) {
                biquad_state &s = a.filters[ch][stage];
                s.x1 = flush_tiny(s.x1);
                s.x2 = flush_tiny(s.x2);
                s.y1 = flush_tiny(s.y1);
                s.y2 = flush_tiny(s.y2);
            }
    }
}

void amp_set_parameter(struct amp *amp, int parameter, float value)
{
    if (!amp) return;
    struct amp &a = *amp;
    if (!a.is_initialised.load(std::memory_order_acquire)) return;
    if (!isfinite(value)) return;
    std::lock_guard<std::mutex> guard(a.lock);
    amp_parameters &p = a.params;
    float v = clamp_float(value, 0.0f, PARAM_MAX);
    switch (parameter) {
    case AMP_PARAM_GAIN:
        if (v != p.gain) {
            printf("[AMP_DSP] Gain changed: %.2f -> %.2f (drive multiplier: %.2f)\n", p.gain, v, v / 5.0f * 20.0f);
            p.gain = v;
        }
        break;
    case AMP_PARAM_BASS:
    case AMP_PARAM_MID:
    case AMP_PARAM_TREBLE: {
        float &band = parameter == AMP_PARAM_BASS ? p.bass : (parameter == AMP_PARAM_MID ? p.mid : p.treble);
        if (v == band) break;
        const char *name = parameter == AMP_PARAM_BASS ? "Bass" : (parameter == AMP_PARAM_MID ? "Mid" : "Treble");
        printf("[AMP_DSP] %s changed: %.2f -> %.2f\n", name, band, v);
        band = v;
        compute_tone_stack(a);
        publish(a);
        break;
    }
    case AMP_PARAM_VOLUME:
        if (v != p.volume) {
            printf("[AMP_DSP] Volume changed: %.2f -> %.2f (output multiplier: %.2f)\n", p.volume, v, v / PARAM_MAX);
            p.volume = v;
        }
        break;
    case AMP_PARAM_CABINET: {
        int cabinet = (int)clamp_float(value, 0.0f, (float)(AMP_CABINET_COUNT - 1));
        if (cabinet == p.cabinet) break;
        printf("[AMP_DSP] Cabinet changed: %s -> %s\n", amp_cabinet_name(p.cabinet), amp_cabinet_name(cabinet));
        p.cabinet = cabinet;
        compute_cabinet(a);
        compute_tone_stack(a);
        publish(a);
        break;
    }
    case AMP_PARAM_ENABLED: {
        bool enabled = value > 0.5f;
        if (enabled == p.enabled) break;
        printf("[AMP_DSP] Amp %s\n", enabled ? "ENABLED" : "DISABLED");
        p.enabled = enabled;
        break;
    }
    default:
        break;
    }
}

void amp_cleanup(struct amp *amp)
{
    if (!amp) return;
    struct amp &a = *amp;
    if (!a.is_initialised.load(std::memory_order_acquire)) return;
    printf("[velmora] GuitarAmp processor cleanup\n");
    a.is_initialised.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> guard(a.lock);
    free(a.work_buffer);
    a.work_buffer = NULL;
}

int amp_get_parameters(struct amp *amp, amp_parameters *out)
{
    if (!amp) return -1;
    struct amp &a = *amp;
    if (!out || !a.is_initialised.load(std::memory_order_acquire)) return -1;
    std::lock_guard<std::mutex> guard(a.lock);
    *out = a.params;
    return 0;
}

void amp_coefficients_in_use(const struct amp *a, float out[AMP_COEFFICIENT_COUNT])
{
    const coeff_set &c = a->coefficients.front();
    for (int stage = 0; stage < AMP_STAGE_COUNT; ++stage) {
        out[5 * stage + 0] = (float)c.stage[stage].b0;
        out[5 * stage + 1] = (float)c.stage[stage].b1;
        out[5 * stage + 2] = (float)c.stage[stage].b2;
        out[5 * stage + 3] = (float)c.stage[stage].a1;
        out[5 * stage + 4] = (float)c.stage[stage].a2;
    }
}
