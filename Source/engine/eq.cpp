// Three-band equaliser, one record per engine. Setters run on the message thread under a lock and hand
// complete coefficient sets to the audio thread through three slots; processing
// takes no lock.
#include "eq.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "handover.h"
#include "tone_filters.h"

namespace {

using namespace tone_filters;

enum { BAND_LOW, BAND_MID, BAND_HIGH, EQ_BAND_COUNT };
enum { CHANNELS = 2 };

const float BAND_MAX = 10.0f;
const float BAND_FLAT = 5.0f;
const double LOW_SHELF_HZ = 120.0;
const double MID_PEAK_HZ = 800.0;
const double MID_PEAK_Q = 1.5;
const double HIGH_SHELF_HZ = 3000.0;

struct coeff_set {
    biquad_coeffs band[EQ_BAND_COUNT];
    bool is_flat[EQ_BAND_COUNT]; // numerator equals denominator: the band passes the signal as it is
};

// At 0 dB the designs give the same numerator as denominator, bit for bit.
bool is_flat(const biquad_coeffs &c) { return c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2; }

// A flat band still runs until its output has caught up with its input (its tail has died
// away) to well below anything audible; only then is it skipped.
const double SETTLED = 1e-9;

} // namespace

struct eq {
    std::atomic<bool> is_initialised{false};
    std::mutex lock;
    // Guarded by lock (setters); kept across eq_cleanup and eq_init.
    float bands[EQ_BAND_COUNT] = {BAND_FLAT, BAND_FLAT, BAND_FLAT};
    int sample_rate = 0;
    // Setters (under lock) to the audio thread.
    TripleBuffer<coeff_set> coefficients;
    // Audio thread only.
    biquad_state filters[CHANNELS][EQ_BAND_COUNT];
};

namespace {


double band_gain_db(int band, float value)
{
    return (value - BAND_FLAT) * (band == BAND_MID ? 2.0 : 3.0);
}


// Under lock: computes a whole set into the free slot and makes it the latest.
void eq_update_filters(struct eq &q)
{
    double low_db = band_gain_db(BAND_LOW, q.bands[BAND_LOW]);
    double mid_db = band_gain_db(BAND_MID, q.bands[BAND_MID]);
    double high_db = band_gain_db(BAND_HIGH, q.bands[BAND_HIGH]);
    coeff_set &set = q.coefficients.back();
    set.band[BAND_LOW] = low_shelf(LOW_SHELF_HZ, low_db, q.sample_rate);
    set.band[BAND_MID] = peak(MID_PEAK_HZ, MID_PEAK_Q, mid_db, q.sample_rate);
    set.band[BAND_HIGH] = high_shelf(HIGH_SHELF_HZ, high_db, q.sample_rate);
    for (int band = 0; band < EQ_BAND_COUNT; ++band) set.is_flat[band] = is_flat(set.band[band]);
    q.coefficients.publish();
    printf("[EQ_DSP] Filters updated: LOW=%.1fdB, MID=%.1fdB, HIGH=%.1fdB\n", low_db, mid_db, high_db);
}

// A settled flat band is skipped; its state is left as running it would have left it (output
// equal to input), so that it takes over without a step when it leaves flat.
void follow_flat(biquad_state &s, double last, double before_last)
{
    s.x2 = s.y2 = before_last;
    s.x1 = s.y1 = last;
}

void set_band(struct eq *eq, int band, float value)
{
    static const char *const LOG_FORMAT[EQ_BAND_COUNT] = {
        "[EQ_DSP] LOW changed: %.1f -> %.1f (%.1fdB)\n",
        "[EQ_DSP] MID changed: %.1f -> %.1f (%.1fdB)\n",
        "[EQ_DSP] HIGH changed: %.1f -> %.1f (%.1fdB)\n",
    };
    if (!eq) return;
    struct eq &q = *eq;
    if (!q.is_initialised.load(std::memory_order_acquire)) return;
    if (!isfinite(value)) return;
    std::lock_guard<std::mutex> guard(q.lock);
    float v = value < 0.0f ? 0.0f : (value > BAND_MAX ? BAND_MAX : value);
    if (v == q.bands[band]) return;
    float old = q.bands[band];
    q.bands[band] = v;
    eq_update_filters(q);
    printf(LOG_FORMAT[band], old, v, band_gain_db(band, v));
}


// The running bands in order, all in one pass over the frames, so that their recursions
// overlap instead of each band waiting for its own.
template <int N>
void run_bands(const stereo_coeffs *coeffs, stereo_state *state, const float *in, float *out, int frames)
{
    stereo_coeffs k[N];
    stereo_state s[N];
    for (int b = 0; b < N; ++b) {
        k[b] = coeffs[b];
        s[b] = state[b];
    }
    for (int i = 0; i < frames; ++i) {
        __m128d y = load_frame(in + CHANNELS * i);
        for (int b = 0; b < N; ++b) y = run_stereo(k[b], s[b], y);
        store_frame(out + CHANNELS * i, y);
    }
    for (int b = 0; b < N; ++b) state[b] = s[b];
}

} // namespace

struct eq *eq_alloc(void) { return new (std::nothrow) eq(); }

void eq_free(struct eq *q)
{
    if (!q) return;
    eq_cleanup(q);
    delete q;
}

int eq_init(struct eq *eq, int sample_rate)
{
    if (!eq) return -1;
    struct eq &q = *eq;
    if (q.is_initialised.load(std::memory_order_acquire)) return 0;
    if (sample_rate <= 0) return -1;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        coeff_set flat;
        for (int band = 0; band < EQ_BAND_COUNT; ++band) {
            flat.band[band] = IDENTITY;
            flat.is_flat[band] = true;
        }
        q.coefficients.reset(flat);
        memset(q.filters, 0, sizeof(q.filters));
        q.sample_rate = sample_rate;
        eq_update_filters(q);
    }
    q.is_initialised.store(true, std::memory_order_release);
    float low, mid, high;
    eq_get_bands(eq, &low, &mid, &high);
    printf("[Velmora] 3-Band EQ initialized: SR=%d Hz, LOW=%.1f, MID=%.1f, HIGH=%.1f\n", sample_rate, low, mid, high);
    return 0;
}

void eq_process(struct eq *eq, const float *in, float *out, int frames)
{
    if (frames <= 0) return;
    if (!eq || !eq->is_initialised.load(std::memory_order_acquire)) {
        if (in != out) memmove(out, in, sizeof(float) * CHANNELS * (size_t)frames);
        return;
    }
    struct eq &q = *eq;
    const coeff_set &c = q.coefficients.acquire();
    // Both channels run a band while either still needs it.
    bool runs[EQ_BAND_COUNT];
    int running = 0;
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
        runs[band] = !c.is_flat[band];
        for (int ch = 0; ch < CHANNELS; ++ch) {
            const biquad_state &s = q.filters[ch][band];
            if (!(fabs(s.x1 - s.y1) < SETTLED && fabs(s.x2 - s.y2) < SETTLED)) runs[band] = true;
        }
        running += runs[band] ? 1 : 0;
    }

    if (running == 0) {
        for (int ch = 0; ch < CHANNELS; ++ch)
            for (int band = 0; band < EQ_BAND_COUNT; ++band)
                follow_flat(q.filters[ch][band], (double)in[CHANNELS * (frames - 1) + ch],
                            frames > 1 ? (double)in[CHANNELS * (frames - 2) + ch] : q.filters[ch][band].x1);
        if (in != out) memmove(out, in, sizeof(float) * CHANNELS * (size_t)frames);
    } else {
        // The input's last two frames, read before an in-place pass overwrites them.
        double input_last[CHANNELS], input_before_last[CHANNELS];
        for (int ch = 0; ch < CHANNELS; ++ch) {
            input_last[ch] = (double)in[CHANNELS * (frames - 1) + ch];
            input_before_last[ch] = frames > 1 ? (double)in[CHANNELS * (frames - 2) + ch] : NAN;
        }
        stereo_coeffs k[EQ_BAND_COUNT];
        stereo_state st[EQ_BAND_COUNT];
        int order[EQ_BAND_COUNT], count = 0;
        for (int band = 0; band < EQ_BAND_COUNT; ++band) {
            if (!runs[band]) continue;
            k[count] = stereo(c.band[band]);
            st[count] = load_stereo(q.filters[0][band], q.filters[1][band]);
            order[count++] = band;
        }
        switch (count) {
        case 1: run_bands<1>(k, st, in, out, frames); break;
        case 2: run_bands<2>(k, st, in, out, frames); break;
        default: run_bands<3>(k, st, in, out, frames); break;
        }
        for (int r = 0; r < count; ++r) store_stereo(st[r], q.filters[0][order[r]], q.filters[1][order[r]]);
        // A skipped band follows the signal that reaches it: the output of the running band
        // before it, or the input.
        for (int band = 0; band < EQ_BAND_COUNT; ++band) {
            if (runs[band]) continue;
            int feeder = -1;
            for (int b = band - 1; b >= 0 && feeder < 0; --b)
                if (runs[b]) feeder = b;
            for (int ch = 0; ch < CHANNELS; ++ch) {
                biquad_state &flat = q.filters[ch][band];
                const double last = feeder < 0 ? input_last[ch] : q.filters[ch][feeder].y1;
                const double before_last =
                    frames < 2 ? flat.x1 : (feeder < 0 ? input_before_last[ch] : q.filters[ch][feeder].y2);
                follow_flat(flat, last, before_last);
            }
        }
    }
    for (int ch = 0; ch < CHANNELS; ++ch)
        for (int band = 0; band < EQ_BAND_COUNT; ++band) {
            biquad_state &s = q.filters[ch][band];
            s.x1 = flush_tiny(s.x1);
            s.x2 = flush_tiny(s.x2);
            s.y1 = flush_tiny(s.y1);
            s.y2 = flush_tiny(s.y2);
        }
}

void eq_set_low(struct eq *q, float value) { set_band(q, BAND_LOW, value); }
void eq_set_mid(struct eq *q, float value) { set_band(q, BAND_MID, value); }
void eq_set_high(struct eq *q, float value) { set_band(q, BAND_HIGH, value); }

void eq_cleanup(struct eq *eq)
{
    if (!eq) return;
    struct eq &q = *eq;
    if (!q.is_initialised.load(std::memory_order_acquire)) return;
    printf("[Velmora] 3-Band EQ cleanup\n");
    q.is_initialised.store(false, std::memory_order_release);
}

void eq_get_bands(struct eq *eq, float *low, float *mid, float *high)
{
    if (!eq) return;
    struct eq &q = *eq;
    std::lock_guard<std::mutex> guard(q.lock);
    if (low) *low = q.bands[BAND_LOW];
    if (mid) *mid = q.bands[BAND_MID];
    if (high) *high = q.bands[BAND_HIGH];
}

void eq_coefficients_in_use(const struct eq *q, float out[EQ_COEFFICIENT_COUNT])
{
    const coeff_set &c = q->coefficients.front();
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
        out[5 * band + 0] = (float)c.band[band].b0;
        out[5 * band + 1] = (float)c.band[band].b1;
        out[5 * band + 2] = (float)c.band[band].b2;
        out[5 * band + 3] = (float)c.band[band].a1;
        out[5 * band + 4] = (float)c.band[band].a2;
    }
}
