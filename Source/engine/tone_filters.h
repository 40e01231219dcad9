// Second-order filter sections shared by the amp and the equaliser: the shelf, peak
// and low-pass designs and a direct-form-I step, in double precision.
#pragma once

#include <emmintrin.h>
#include <math.h>

namespace tone_filters {

const double PI = 3.14159265358979323846;
// States below this are flushed at the end of a block, so a decaying tail never
// runs on denormal arithmetic.
const double DENORMAL_FLOOR = 1e-20;

// Double precision: with float, the low shelf's poles sit so close to the unit
// circle that rounding noise is amplified into the audible range.
struct biquad_coeffs {
    double b0, b1, b2, a1, a2;
};
struct biquad_state {
    double x1, x2, y1, y2;
};

const biquad_coeffs IDENTITY = {1.0, 0.0, 0.0, 0.0, 0.0};

// Keeps a corner frequency below Nyquist whatever the rate.
inline double angular_frequency(double frequency_hz, int sample_rate)
{
    double limit = 0.45 * sample_rate;
    return 2.0 * PI * (frequency_hz < limit ? frequency_hz : limit) / sample_rate;
}

inline biquad_coeffs make_coeffs(double b0, double b1, double b2, double a1, double a2, double a0)
{
    biquad_coeffs c;
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a1 = a1 / a0;
    c.a2 = a2 / a0;
    return c;
}

inline biquad_coeffs low_shelf(double frequency_hz, double gain_db, int sample_rate)
{
    double w = angular_frequency(frequency_hz, sample_rate), c = cos(w), s = sin(w);
    double A = pow(10.0, gain_db / 40.0), e = sqrt(A) * s;
    return make_coeffs(A * ((A + 1) - (A - 1) * c + e), 2 * A * ((A - 1) - (A + 1) * c),
                       A * ((A + 1) - (A - 1) * c - e), -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - e,
                       (A + 1) + (A - 1) * c + e);
}

inline biquad_coeffs high_shelf(double frequency_hz, double gain_db, int sample_rate)
{
    double w = angular_frequency(frequency_hz, sample_rate), c = cos(w), s = sin(w);
    double A = pow(10.0, gain_db / 40.0), e = sqrt(A) * s;
    return make_coeffs(A * ((A + 1) + (A - 1) * c + e), -2 * A * ((A - 1) + (A + 1) * c),
                       A * ((A + 1) + (A - 1) * c - e), 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - e,
                       (A + 1) - (A - 1) * c + e);
}

inline biquad_coeffs peak(double frequency_hz, double q, double gain_db, int sample_rate)
{
    double w = angular_frequency(frequency_hz, sample_rate), c = cos(w), s = sin(w);
    double A = pow(10.0, gain_db / 40.0), alpha = s / (2 * q);
    return make_coeffs(1 + alpha * A, -2 * c, 1 - alpha * A, -2 * c, 1 - alpha / A, 1 + alpha / A);
}

inline biquad_coeffs low_pass(double frequency_hz, double q, int sample_rate)
{
    double w = angular_frequency(frequency_hz, sample_rate), c = cos(w), s = sin(w);
    double alpha = s / (2 * q);
    return make_coeffs((1 - c) / 2, 1 - c, (1 - c) / 2, -2 * c, 1 - alpha, 1 + alpha);
}

inline double run_biquad(const biquad_coeffs &c, biquad_state &s, double x)
{
    double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// One section run on both channels of a stereo frame at once, left in the low lane: each
// lane computes what run_biquad does, its terms summed in another order (a difference in
// rounding only, far below the float output's resolution).
struct stereo_coeffs {
    __m128d b0, b1, b2, a1, a2;
};
struct stereo_state {
    __m128d x1, x2, y1, y2;
};

inline stereo_coeffs stereo(const biquad_coeffs &c)
{
    return {_mm_set1_pd(c.b0), _mm_set1_pd(c.b1), _mm_set1_pd(c.b2), _mm_set1_pd(c.a1), _mm_set1_pd(c.a2)};
}

inline stereo_state load_stereo(const biquad_state &left, const biquad_state &right)
{
    return {_mm_set_pd(right.x1, left.x1), _mm_set_pd(right.x2, left.x2), _mm_set_pd(right.y1, left.y1),
            _mm_set_pd(right.y2, left.y2)};
}

inline void store_stereo(const stereo_state &s, biquad_state &left, biquad_state &right)
{
    _mm_storel_pd(&left.x1, s.x1);
    _mm_storeh_pd(&right.x1, s.x1);
    _mm_storel_pd(&left.x2, s.x2);
    _mm_storeh_pd(&right.x2, s.x2);
    _mm_storel_pd(&left.y1, s.y1);
    _mm_storeh_pd(&right.y1, s.y1);
    _mm_storel_pd(&left.y2, s.y2);
    _mm_storeh_pd(&right.y2, s.y2);
}

inline __m128d run_stereo(const stereo_coeffs &c, stereo_state &s, __m128d x)
{
    // The terms of earlier samples first, the new input last: in a cascade each section's
    // input then waits for one multiply and one add only, so the sections overlap.
    __m128d past = _mm_add_pd(_mm_mul_pd(c.b1, s.x1), _mm_mul_pd(c.b2, s.x2));
    past = _mm_sub_pd(past, _mm_mul_pd(c.a2, s.y2));
    past = _mm_sub_pd(past, _mm_mul_pd(c.a1, s.y1));
    const __m128d y = _mm_add_pd(_mm_mul_pd(c.b0, x), past);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// An interleaved stereo frame of floats, widened.
inline __m128d load_frame(const float *frame)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)frame)));
}

inline void store_frame(float *frame, __m128d x)
{
    _mm_storel_epi64((__m128i *)frame, _mm_castps_si128(_mm_cvtpd_ps(x)));
}

inline double flush_tiny(double x) { return fabs(x) < DENORMAL_FLOOR ? 0.0 : x; }

} // namespace tone_filters
