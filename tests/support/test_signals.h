// Signal helpers for the tests: generators and measurements, independent of the engine.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora_test {

// Builds test signals as float vectors and measures sample data as plain numbers. The generators
// return one channel; rms, peak, dftMagnitude and highPass read count samples lying stride floats
// apart, so one channel of interleaved audio can be measured in place. Nothing is kept between
// calls, so equal arguments give equal results.
constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency_hz, double sample_rate, size_t count, float amplitude = 1.0f)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = amplitude * (float)std::sin(2.0 * kPi * frequency_hz * (double)i / sample_rate);
    return out;
}

inline std::vector<float> impulse(size_t count)
{
    std::vector<float> out(count, 0.0f);
    if (count) out[0] = 1.0f;
    return out;
}

// Seeded white noise in [-amplitude, amplitude].
inline std::vector<float> noise(size_t count, uint32_t seed = 1, float amplitude = 1.0f)
{
    std::vector<float> out(count);
    // Xorshift turns zero into zero for ever, so a zero seed becomes 1. With seed 1 the first x is
    // 270369, which gives about -0.99987 times the amplitude.
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = amplitude * ((float)(x / 4294967296.0) * 2.0f - 1.0f);
    }
    return out;
}

inline double rms(const float *data, size_t count, size_t stride = 1)
{
    if (!count) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += (double)data[i * stride] * data[i * stride];
    return std::sqrt(sum / (double)count);
}

inline double peak(const float *data, size_t count, size_t stride = 1)
{
    double p = 0.0;
    // std::fmax passes over NaN, so a NaN sample leaves the peak as it was; allFinite is what
    // reveals one.
    for (size_t i = 0; i < count; ++i) p = std::fmax(p, std::fabs((double)data[i * stride]));
    return p;
}

// Magnitude of one frequency component (single-bin DFT), normalised so a full-scale sine gives ~1.
inline double dftMagnitude(const float *data, size_t count, double frequency_hz, double sample_rate, size_t stride = 1)
{
    // Correlates the data with a cosine and a sine. Over whole cycles, a sine of amplitude 0.5
    // sums to count / 4, and the factor 2 / count brings back 0.5.
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i) {
        double phase = 2.0 * kPi * frequency_hz * (double)i / sample_rate;
        re += data[i * stride] * std::cos(phase);
        im -= data[i * stride] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / (double)count;
}

// What lies above cutoff_hz: two second-order Butterworth high-pass sections, starting from rest.
inline std::vector<float> highPass(const float *data, size_t count, double cutoff_hz, double sample_rate,
                                   size_t stride = 1)
{
    // Both sections share these coefficients: each passes cutoff_hz at about 0.707, the pair at
    // 0.5. b0 + b1 + b2 is zero, so a constant offset dies away.
    const double w = 2.0 * kPi * cutoff_hz / sample_rate, alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha, c = std::cos(w);
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = data[i * stride];
    for (int section = 0; section < 2; ++section) {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (float &v : out) {
            const double x = v, y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older values move first, or x2 and y2 would repeat the newest sample.
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            v = (float)y;
        }
    }
    return out;
}

inline bool allFinite(const float *data, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(data[i])) return false;
    return true;
}

} // namespace velmora_test
