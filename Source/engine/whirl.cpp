// Rotary speaker: the mono signal after the reverb is written into four delay lines at
// positions following the distance from each rotating mouth to its microphone (Doppler),
// shaped by the horn's directivity and a few reflections, and read back as left and right.
#include "whirl.h"

#include <algorithm>
#include <atomic>
#include <immintrin.h>
#include <initializer_list>
#include <math.h>
#include <mutex>
#include <new>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "handover.h"
#include "lanes.h"
#include "midicfg.h"

namespace {

constexpr int TABLE_SIZE = 16384; // rows per turn of the distance and directivity tables
constexpr int TABLE_MASK = TABLE_SIZE - 1;
constexpr int LINE_SIZE = 2048;
// Each line is read over its first LINE_SIZE cells and written up to a lap ahead without
// wrapping; the second half moves down when the read position wraps.
constexpr int LINE_SPAN = 2 * LINE_SIZE;
constexpr int DIRECTIVITY_COLUMNS = 5;
constexpr int HORN_LINE_A = 0, HORN_LINE_B = 1, DRUM_LINE_A = 2, DRUM_LINE_B = 3;
// Samples processed stage by stage at a time (a multiple of the 8 lanes of the wide path;
// the narrow path runs 4 at a time over the same padded count).
constexpr int CHUNK = 128;
constexpr int LANES = 8;
// Earlier inputs the directivity filter needs before each group's first sample.
constexpr int HISTORY = 4;
constexpr int TAPS = 2 * WHIRL_REFLECTIONS;
// Horn groups: direct, first and second reflection; drum groups likewise.
enum { GROUP_HORN, GROUP_HORN_FIRST, GROUP_HORN_SECOND, GROUP_DRUM, GROUP_DRUM_FIRST, GROUP_DRUM_SECOND, GROUPS };
// The distance table of each tap: horn taps 0..5 then drum taps 0..5.
constexpr int TAP_DISTANCE_TABLE[TAPS] = {0, 2, 2, 0, 0, 2, 1, 3, 3, 1, 1, 3};

constexpr double PI = 3.14159265358979323846;
#define ALWAYS_INLINE inline __attribute__((always_inline))
constexpr double SPEED_OF_SOUND_M_S = 340.0;
// The reflection delays are given in samples at this rate (not 22050).
constexpr double REFLECTION_REFERENCE_HZ = 22100.0;
constexpr double PARK_TOLERANCE_TURNS = 1.0 / 8192.0;
constexpr double SETTLED_RPM = 0.05;
constexpr double BRAKE_CREEP_RPM = 3.0;
constexpr double HORN_BRAKE_BELOW_RPM = 10.0, DRUM_BRAKE_BELOW_RPM = 8.0;
constexpr double HORN_PARK_MAX_RPM = 60.0, DRUM_PARK_MAX_RPM = 100.0;
// Keeps every write position less than a lap ahead whatever the configured geometry.
constexpr float MAX_DISTANCE_SAMPLES = 1000.0f;
constexpr float MAX_REFLECTION_SAMPLES = 1000.0f;
static_assert(MAX_DISTANCE_SAMPLES + MAX_REFLECTION_SAMPLES + 2 < LINE_SIZE, "writes must stay within the span");
// A rotor never turns more than this per sample, so one subtraction wraps the angle.
constexpr double MAX_INCREMENT_TURNS = 0.25;
constexpr float INPUT_OFFSET = 1e-14f; // keeps the recursive filters away from denormals
constexpr float REFLECTION_SMOOTHING = 0.4f;

constexpr int FILTER_TYPE_MAX = 8;
// The horn combs' lines hold 200 ms at 192 kHz; a power of two so the index wraps by mask.
constexpr int COMB_SIZE = 65536;
constexpr int COMB_MASK = COMB_SIZE - 1;
constexpr int COMB_MAX_MS = 200;
constexpr float COMB_MAX_FEEDBACK = 0.95f; // a recursive comb at unity gain would ring for ever
enum { PRESET_SLOW = 0, PRESET_STOP = 1, PRESET_FAST = 2 };

struct biquad {
    float a1, a2, b0, b1, b2;
    float w1, w2;
};

struct filter_params {
    int type;
    double hz, q, gain_db;
};

struct rotor {
    double angle;     // turns 0..1
    double increment; // turns per sample
    double target;
    int direction;    // +1 accelerating, -1 decelerating, 0 settled
    double brake;     // 0..1 of a turn; 0 = no parking
    double acceleration_s, deceleration_s;
    bool is_parking_step; // increment borrowed for one call to reach the park angle
};

// One complete set of directly written parameters, built off the audio thread.
struct speed_set {
    double table[WHIRL_SPEED_ENTRIES][2];
    int presets[3];
    uint32_t speed_serial;
    double time_constant_s[4];
    uint32_t time_serial[4];
};

// The filters and levels of whirl_set_voicing, designed off the audio thread.
struct voicing_set {
    biquad filter[3];       // horn A, horn B, drum: coefficients only
    bool is_designed[3];    // false: the designer refused, the coefficients in use stay
    filter_params params[3];
    float horn_level, leak_gain;
};

// Horn directivity: per column, breakpoints (degrees, value) from -180 to 180.
struct breakpoint {
    float angle_deg, value;
};

const breakpoint DIRECTIVITY_COLUMN_0[] = {
    {-180, 1.052f}, {-166.4f, .881f}, {-150.5f, .881f}, {-135.3f, .881f}, {-122.4f, .792f}, {-106.5f, .792f},
    {-91.2f, .836f}, {-75.8f, .881f}, {-59.4f, .851f}, {-44.7f, .941f}, {-30, 1.298f}, {-14.7f, 2.119f},
    {0, 2.82f}, {15.6f, 2.313f}, {30, 1.492f}, {44.7f, .926f}, {60, .836f}, {74.7f, .866f}, {90.6f, .792f},
    {100, .777f}, {105, .777f}, {120, .836f}, {135.3f, .836f}, {150, .881f}, {164.5f, .874f}, {180, 1.052f}};
const breakpoint DIRECTIVITY_COLUMN_1[] = {
    {-180, -.07f}, {-150, .1f}, {-135, -.1f}, {-122.2f, .16f}, {-105, .15f}, {-91.2f, .37f}, {-75.3f, .32f},
    {-60.1f, .39f}, {-44.5f, .7f}, {-30, .53f}, {-12, -.4f}, {0, -.81f}, {2.7f, -.77f}, {15, -.52f},
    {33.1f, .38f}, {43.7f, .68f}, {57.7f, .49f}, {74.1f, .19f}, {89.4f, .33f}, {105, .03f}, {120, .12f},
    {134, -.13f}, {153.3f, .08f}, {180, -.07f}};
const breakpoint DIRECTIVITY_COLUMN_2[] = {
    {-180, .4f}, {-165, .2f}, {-150, .48f}, {-135, .27f}, {-121.2f, .22f}, {-89.2f, .3f}, {-69.2f, .22f},
    {-58, .11f}, {-40.2f, -.43f}, {-29, -.53f}, {-15.6f, -.43f}, {0, 0}, {14.3f, -.44f}, {30.3f, -.6f},
    {60.3f, .11f}, {74.9f, .32f}, {91.5f, .23f}, {104.9f, .32f}, {121.7f, .19f}, {135, .27f}, {150, .45f},
    {165, .2f}, {180, .4f}};
const breakpoint DIRECTIVITY_COLUMN_3[] = {
    {-180, -.08f}, {-165.2f, -.19f}, {-150, 0}, {-133.9f, -.2f}, {-120, -.15f}, {-106, .09f}, {-89.3f, -.15f},
    {-76.3f, 0}, {-60.3f, .29f}, {-44.6f, -.02f}, {-15.6f, -.22f}, {0, .24f}, {14.5f, .11f}, {30.1f, -.1f},
    {44.6f, .17f}, {60.4f, .22f}, {75.9f, .16f}, {90.4f, -.05f}, {104.9f, .07f}, {122.8f, -.07f},
    {136.2f, -.07f}, {150, .08f}, {165, -.19f}, {180, -.08f}};
const breakpoint DIRECTIVITY_COLUMN_4[] = {
    {-180, .13f}, {-165.2f, 0}, {-150, .17f}, {-135.2f, -.2f}, {-120.5f, 0}, {-105, 0}, {-90, .04f},
    {-75, -.09f}, {-60.3f, -.14f}, {-45, .16f}, {-15.6f, 0}, {0, .22f}, {15.6f, -.21f}, {30.1f, -.09f},
    {45, .1f}, {60.3f, -.07f}, {74.8f, -.15f}, {90.4f, -.03f}, {104.9f, -.14f}, {120.5f, 0}, {135.2f, -.26f},
    {150, .16f}, {165, -.02f}, {180, .13f}};

struct directivity_column {
    const breakpoint *points;
    size_t count;
};
const directivity_column DIRECTIVITY[DIRECTIVITY_COLUMNS] = {
    {DIRECTIVITY_COLUMN_0, sizeof DIRECTIVITY_COLUMN_0 / sizeof DIRECTIVITY_COLUMN_0[0]},
    {DIRECTIVITY_COLUMN_1, sizeof DIRECTIVITY_COLUMN_1 / sizeof DIRECTIVITY_COLUMN_1[0]},
    {DIRECTIVITY_COLUMN_2, sizeof DIRECTIVITY_COLUMN_2 / sizeof DIRECTIVITY_COLUMN_2[0]},
    {DIRECTIVITY_COLUMN_3, sizeof DIRECTIVITY_COLUMN_3 / sizeof DIRECTIVITY_COLUMN_3[0]},
    {DIRECTIVITY_COLUMN_4, sizeof DIRECTIVITY_COLUMN_4 / sizeof DIRECTIVITY_COLUMN_4[0]},
};

const float DEFAULT_HORN_REFLECTIONS[WHIRL_REFLECTIONS] = {12, 18, 53, 50, 106, 116};
const float DEFAULT_DRUM_REFLECTIONS[WHIRL_REFLECTIONS] = {36, 39, 79, 86, 123, 116};
// Offsets in 1/16384 of a turn: 0, 180, 120, 300, 60 and 240 degrees.
const int DEFAULT_REFLECTION_ANGLES[WHIRL_REFLECTIONS] = {0, 8192, 5461, 13653, 2730, 10922};

} // namespace

struct whirl {
    // Setup: fixed by initWhirl.
    double sample_rate;
    struct midicfg *midicfg;

    // Audio thread (configuration handler before the stream starts).
    int bypass;
    float horn_level;
    rotor horn, drum;
    double horn_mic_factor;
    double speed_table[WHIRL_SPEED_ENTRIES][2];
    int speed_presets[3];
    int current_preset;
    int reported_select, reported_preset;

    // Derived by initWhirl from the geometry below.
    float leak_gain;
    float horn_reflection_samples[WHIRL_REFLECTIONS], drum_reflection_samples[WHIRL_REFLECTIONS];
    biquad horn_filter[2], drum_filter[2];

    // Running state, touched only by processing.
    float previous_horn, previous_horn_first, previous_drum, previous_drum_first;
    unsigned write_index;

    // Stored parameters; most feed the tables and filters only when initWhirl runs.
    float horn_radius_cm, drum_radius_cm, mic_distance_cm, horn_offset_x_cm, horn_offset_z_cm;
    float horn_leak;
    float horn_reflection_base[WHIRL_REFLECTIONS], drum_reflection_base[WHIRL_REFLECTIONS];
    int horn_reflection_angle[WHIRL_REFLECTIONS], drum_reflection_angle[WHIRL_REFLECTIONS];
    filter_params horn_filter_params[2], drum_filter_params;
    float horn_width, drum_width, horn_comb_feedback[2];
    int horn_comb_delay[2];
    bool has_build; // whirl_set_build gave the combs and widths; without it they stay off

    // Derived by initWhirl from the combs and widths: all off unless has_build.
    bool is_shaped;                // any comb or width below is on
    bool has_comb[2], has_horn_width, has_drum_width;
    float comb_gain[2];
    unsigned comb_delay[2];        // samples, 1..COMB_MASK
    unsigned comb_index;           // next write position in both comb lines
    float horn_side_gain, drum_side_gain; // 2 x width: 1 keeps the image

    // Writer side of the direct setters, under writer_lock: the rpm values and the
    // time constants last written, with serials telling the audio thread what changed.
    std::mutex writer_lock;
    double speed_rpm[4]; // horn slow, horn fast, drum slow, drum fast
    double time_constant_s[4];
    uint32_t speed_serial, time_serial[4];

    // Writer (under writer_lock) to the audio thread, taken at the start of a call.
    TripleBuffer<speed_set> speeds;
    uint32_t applied_speed_serial, applied_time_serial[4]; // audio thread
    // whirl_set_voicing (under writer_lock) to the audio thread, likewise.
    TripleBuffer<voicing_set> voicings;

    // T0..T3 in samples; LANES more rows repeat the first ones, so that a row and the next
    // load together and eight rows from any row load as one window.
    float distance[4][TABLE_SIZE + LANES];
    float directivity[TABLE_SIZE][DIRECTIVITY_COLUMNS];
    float directivity_mirrored[TABLE_SIZE][DIRECTIVITY_COLUMNS];
    // The same two tables column by column, padded likewise, for the windowed reads.
    float directivity_columns[2][DIRECTIVITY_COLUMNS][TABLE_SIZE + LANES];
    // Taps in an order in which each can be written over a whole chunk before the next: on
    // each line the one landing farthest first. Only when their landing zones keep apart.
    int tap_order[TAPS];
    bool is_tap_by_tap;
    int line_reach; // cells past the read half that writes can reach
    float line[4][LINE_SPAN];
    float comb_line[2][COMB_SIZE];

    // Processing, one chunk at a time. The first HISTORY cells of each group's inputs
    // carry the previous chunk's last inputs (zero at rest).
    float group_input[GROUPS][HISTORY + CHUNK + LANES];
    double theta[3][CHUNK + LANES]; // horn mic A, horn mic B, drum: in table rows
    float leak[CHUNK];
    float drum_out[2][CHUNK], horn_out[2][CHUNK];
    int32_t cell[TAPS][CHUNK + LANES];
    float share[TAPS][2 * (CHUNK + LANES)]; // per sample: the parts for the cell and the next one
    bool is_wide; // the 8-lane path, on processors that have it
};

namespace {


// Audio EQ Cookbook biquads, normalised by a0; refused (coefficients kept) outside the limits.
bool designBiquad(biquad *f, const filter_params &p, double sample_rate)
{
    double relative = p.hz / sample_rate;
    if (!(p.q > 0.1 && p.q < 6.0) || !(relative > 0.0002 && relative < 0.4998) ||
        !(p.gain_db > -48.0 && p.gain_db < 48.0) || p.type < 0 || p.type > FILTER_TYPE_MAX)
        return false;
    const double A = pow(10.0, p.gain_db / 40.0);
    const double omega = 2.0 * PI * relative;
    const double sn = sin(omega), cs = cos(omega);
    const double alpha = sn / (2.0 * p.q);
    const double root_a = 2.0 * sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (p.type) {
    case 0: // low-pass
        b0 = (1.0 - cs) / 2.0; b1 = 1.0 - cs; b2 = b0;
        a0 = 1.0 + alpha; a1 = -2.0 * cs; a2 = 1.0 - alpha;
        break;
    case 1: // high-pass
        b0 = (1.0 + cs) / 2.0; b1 = -(1.0 + cs); b2 = b0;
        a0 = 1.0 + alpha; a1 = -2.0 * cs; a2 = 1.0 - alpha;
        break;
    case 2: // band-pass, constant skirt gain
        b0 = sn / 2.0; b1 = 0.0; b2 = -sn / 2.0;
        a0 = 1.0 + alpha; a1 = -2.0 * cs; a2 = 1.0 - alpha;
        break;
    case 3: // band-pass, 0 dB peak
        b0 = alpha; b1 = 0.0; b2 = -alpha;
        a0 = 1.0 + alpha; a1 = -2.0 * cs; a2 = 1.0 - alpha;
        break;
    case 4: // notch
        b0 = 1.0; b1 = -2.0 * cs; b2 = 1.0;
        a0 = 1.0 + alpha; a1 = -2.0 * cs; a2 = 1.0 - alpha;
        break;
    case 5: // all-pass
        b0 = 1.0 - alpha; b1 = -2.0 * cs; b2 = 1.0 + alpha;
        a0 = 1.0 + alpha; a1 = -2.0 * cs; a2 = 1.0 - alpha;
        break;
    case 6: // peaking
        b0 = 1.0 + alpha * A; b1 = -2.0 * cs; b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A; a1 = -2.0 * cs; a2 = 1.0 - alpha / A;
        break;
    case 7: // low shelf
        b0 = A * ((A + 1.0) - (A - 1.0) * cs + root_a);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        b2 = A * ((A + 1.0) - (A - 1.0) * cs - root_a);
        a0 = (A + 1.0) + (A - 1.0) * cs + root_a;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        a2 = (A + 1.0) + (A - 1.0) * cs - root_a;
        break;
    default: // 8, high shelf
        b0 = A * ((A + 1.0) + (A - 1.0) * cs + root_a);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2 = A * ((A + 1.0) + (A - 1.0) * cs - root_a);
        a0 = (A + 1.0) - (A - 1.0) * cs + root_a;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2 = (A + 1.0) - (A - 1.0) * cs - root_a;
        break;
    }
    f->b0 = (float)(b0 / a0);
    f->b1 = (float)(b1 / a0);
    f->b2 = (float)(b2 / a0);
    f->a1 = (float)(a1 / a0);
    f->a2 = (float)(a2 / a0);
    return true;
}

inline float runBiquad(biquad *f, float x)
{
    float w = x - f->a1 * f->w1 - f->a2 * f->w2;
    float y = f->b0 * w + f->b1 * f->w1 + f->b2 * f->w2;
    f->w2 = f->w1;
    f->w1 = w;
    return y;
}

// Two biquads side by side in the low lanes of one vector (the upper lanes stay zero): each
// lane goes through runBiquad's operations in runBiquad's order, so gives its numbers.
struct biquad_pair {
    __m128 a1, a2, b0, b1, b2, w1, w2;
};

inline biquad_pair pairOf(const biquad &p, const biquad &q)
{
    return {_mm_setr_ps(p.a1, q.a1, 0.0f, 0.0f), _mm_setr_ps(p.a2, q.a2, 0.0f, 0.0f),
            _mm_setr_ps(p.b0, q.b0, 0.0f, 0.0f), _mm_setr_ps(p.b1, q.b1, 0.0f, 0.0f),
            _mm_setr_ps(p.b2, q.b2, 0.0f, 0.0f), _mm_setr_ps(p.w1, q.w1, 0.0f, 0.0f),
            _mm_setr_ps(p.w2, q.w2, 0.0f, 0.0f)};
}

inline void keepStates(const biquad_pair &f, biquad *p, biquad *q)
{
    alignas(16) float w1[4], w2[4];
    _mm_store_ps(w1, f.w1);
    _mm_store_ps(w2, f.w2);
    p->w1 = w1[0], p->w2 = w2[0];
    q->w1 = w1[1], q->w2 = w2[1];
}

inline __m128 runBiquadPair(biquad_pair *f, __m128 x)
{
    const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(f->a1, f->w1)), _mm_mul_ps(f->a2, f->w2));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f->b0, w), _mm_mul_ps(f->b1, f->w1)), _mm_mul_ps(f->b2, f->w2));
    f->w2 = f->w1;
    f->w1 = w;
    return y;
}

void clearNaN(float *value)
{
    if (isnan(*value)) *value = 0.0f;
}

double clampIncrement(double rpm, double sample_rate)
{
    double increment = rpm / (60.0 * sample_rate);
    if (!(increment > 0.0)) return 0.0;
    return increment < MAX_INCREMENT_TURNS ? increment : MAX_INCREMENT_TURNS;
}

// Entry i = 3 x horn state + drum state, states 0 stop, 1 slow, 2 fast.
void buildSpeedTable(double table[WHIRL_SPEED_ENTRIES][2], const double rpm[4], double sample_rate)
{
    const double horn[3] = {0.0, clampIncrement(rpm[0], sample_rate), clampIncrement(rpm[1], sample_rate)};
    const double drum[3] = {0.0, clampIncrement(rpm[2], sample_rate), clampIncrement(rpm[3], sample_rate)};
    for (int h = 0; h < 3; ++h)
        for (int d = 0; d < 3; ++d) {
            table[3 * h + d][0] = horn[h];
            table[3 * h + d][1] = drum[d];
        }
}

void defaultPresets(int presets[3])
{
    presets[PRESET_SLOW] = 4;
    presets[PRESET_STOP] = 0;
    presets[PRESET_FAST] = 8;
}

float clampSamples(double value, float max)
{
    if (!(value > 0.0)) return 0.0f;
    return value < max ? (float)value : max;
}

void buildDistanceTables(struct whirl *w)
{
    const double s = w->sample_rate / 100.0 / SPEED_OF_SOUND_M_S; // centimetres to samples
    const double rh = w->horn_radius_cm * s, rd = w->drum_radius_cm * s, d = w->mic_distance_cm * s;
    const double x = w->horn_offset_x_cm * s, z = w->horn_offset_z_cm * s;
    for (int i = 0; i < TABLE_SIZE; ++i) {
        const double theta = 2.0 * PI * i / TABLE_SIZE;
        const double sn = sin(theta), cs = cos(theta);
        const double horn = sqrt((sn * rh + z) * (sn * rh + z) + (d - cs * rh) * (d - cs * rh));
        const double drum = sqrt((sn * rd) * (sn * rd) + (d - cs * rd) * (d - cs * rd));
        w->distance[0][i] = clampSamples(horn + x, MAX_DISTANCE_SAMPLES);
        w->distance[2][TABLE_MASK - i] = clampSamples(horn - x, MAX_DISTANCE_SAMPLES);
        w->distance[1][i] = clampSamples(drum, MAX_DISTANCE_SAMPLES);
        w->distance[3][TABLE_MASK - i] = w->distance[1][i];
    }
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < LANES; ++r) w->distance[k][TABLE_SIZE + r] = w->distance[k][r];
    const double rate_ratio = w->sample_rate / REFLECTION_REFERENCE_HZ;
    for (int k = 0; k < WHIRL_REFLECTIONS; ++k) {
        w->horn_reflection_samples[k] =
            clampSamples(w->horn_reflection_base[k] * rate_ratio + rh + 1.0, MAX_REFLECTION_SAMPLES);
        w->drum_reflection_samples[k] =
            clampSamples(w->drum_reflection_base[k] * rate_ratio + rd + 1.0, MAX_REFLECTION_SAMPLES);
    }
}

// Every tap lands between its distance table's least and greatest value past its reflection
// delay, counted from its sample's read position. When on each line these zones lie apart,
// a cell receives all of one tap's writes before any of the next nearer one's, so the taps
// can be written one whole chunk after another, farthest first, with every cell summing in
// the order of writing sample by sample.
void orderTaps(struct whirl *w)
{
    // More than the rounding of a position and of the interpolation between two rows.
    constexpr float ROUNDING = 0.01f;
    float least[4], greatest[4];
    for (int k = 0; k < 4; ++k) {
        const float *table = w->distance[k];
        float lo = table[0], hi = table[0];
        for (int i = 1; i < TABLE_SIZE; ++i) {
            lo = table[i] < lo ? table[i] : lo;
            hi = table[i] > hi ? table[i] : hi;
        }
        least[k] = lo;
        greatest[k] = hi;
    }
    float lowest[TAPS], highest[TAPS];
    for (int k = 0; k < TAPS; ++k) {
        const float *reflections = k < WHIRL_REFLECTIONS ? w->horn_reflection_samples : w->drum_reflection_samples;
        const float reflection = reflections[k % WHIRL_REFLECTIONS];
        lowest[k] = least[TAP_DISTANCE_TABLE[k]] + reflection;
        highest[k] = greatest[TAP_DISTANCE_TABLE[k]] + reflection;
    }
    // Horn mic A, horn mic B, drum mic A, drum mic B: each line's taps.
    static const int LINE_TAPS[4][3] = {{0, 2, 4}, {1, 3, 5}, {6, 8, 10}, {7, 9, 11}};
    bool apart = true;
    for (int line = 0; line < 4; ++line) {
        int *taps = w->tap_order + 3 * line;
        memcpy(taps, LINE_TAPS[line], sizeof LINE_TAPS[line]);
        std::sort(taps, taps + 3, [&](int a, int b) { return lowest[a] > lowest[b]; });
        for (int k = 0; k + 1 < 3; ++k)
            // A tap writes a position's cell and the next: the cells of the two zones stay
            // apart when the farther one starts at least two cells past the nearer one's end.
            if (!(floorf(lowest[taps[k]] - ROUNDING) >= floorf(highest[taps[k + 1]] + ROUNDING) + 2.0f)) apart = false;
    }
    w->is_tap_by_tap = apart;
    // How far past a line's read half any write can land; never less than before, in case
    // earlier tables wrote farther.
    float farthest = 0.0f;
    for (int k = 0; k < TAPS; ++k) farthest = fmaxf(farthest, highest[k]);
    const int reach = (int)ceilf(farthest + ROUNDING) + 2;
    w->line_reach = reach > w->line_reach ? (reach < LINE_SIZE ? reach : LINE_SIZE) : w->line_reach;
}

void buildDirectivityTable(struct whirl *w)
{
    memset(w->directivity, 0, sizeof w->directivity);
    for (int column = 0; column < DIRECTIVITY_COLUMNS; ++column) {
        const directivity_column &c = DIRECTIVITY[column];
        for (size_t k = 0; k + 1 < c.count; ++k) {
            double a = c.points[k].angle_deg, b = c.points[k + 1].angle_deg;
            const double u = c.points[k].value, v = c.points[k + 1].value;
            while (a < 0.0) a += 360.0;
            while (b <= a) b += 360.0;
            const int row_a = (int)(a * TABLE_SIZE / 360.0), row_b = (int)(b * TABLE_SIZE / 360.0);
            const int span = row_b > row_a ? row_b - row_a : 1;
            for (int r = row_a; r <= row_b; ++r)
                w->directivity[r & TABLE_MASK][column] = (float)(u + (double)(r - row_a) / span * (v - u));
        }
    }
    double largest = 0.0;
    for (int r = 0; r < TABLE_SIZE; ++r) {
        double sum = 0.0;
        for (int j = 0; j < DIRECTIVITY_COLUMNS; ++j) sum += fabs(w->directivity[r][j]);
        if (sum > largest) largest = sum;
    }
    for (int r = 0; r < TABLE_SIZE; ++r)
        for (int j = 0; j < DIRECTIVITY_COLUMNS; ++j) w->directivity[r][j] = (float)(w->directivity[r][j] / largest);
    for (int r = 0; r < TABLE_SIZE; ++r)
        memcpy(w->directivity_mirrored[TABLE_MASK - r], w->directivity[r], sizeof w->directivity[r]);
    for (int r = 0; r < TABLE_SIZE; ++r)
        for (int j = 0; j < DIRECTIVITY_COLUMNS; ++j) {
            w->directivity_columns[0][j][r] = w->directivity[r][j];
            w->directivity_columns[1][j][TABLE_MASK - r] = w->directivity[r][j];
        }
    for (auto &table : w->directivity_columns)
        for (auto &column : table) memcpy(column + TABLE_SIZE, column, sizeof(float) * LANES);
}

void report(struct whirl *w, int function, int value)
{
    if (function == CF_ROTARY_SPEED_SELECT) w->reported_select = value;
    else w->reported_preset = value;
    if (w->midicfg) reportControlValueByIndex(w->midicfg, function, (unsigned char)value);
}

void aimRotor(rotor *r, double target)
{
    r->target = target;
    if (r->increment < target) r->direction = 1;
    else if (r->increment > target) r->direction = -1;
}

// Audio thread: sets the targets of table entry a and reports as asked.
void selectSpeed(struct whirl *w, int a, bool report_select, bool report_preset)
{
    const int entry = ((a % WHIRL_SPEED_ENTRIES) + WHIRL_SPEED_ENTRIES) % WHIRL_SPEED_ENTRIES;
    aimRotor(&w->horn, w->speed_table[entry][0]);
    aimRotor(&w->drum, w->speed_table[entry][1]);
    if (report_select) report(w, CF_ROTARY_SPEED_SELECT, (int)ceil(entry * 15.875));
    if (report_preset) {
        const int horn_state = (entry / 3) % 3;
        w->current_preset = horn_state == 1 ? PRESET_SLOW : horn_state == 2 ? PRESET_FAST : PRESET_STOP;
        report(w, CF_ROTARY_SPEED_PRESET, (int)ceil(w->current_preset * 63.5));
    }
}

double circularDistance(double a, double b)
{
    double d = fabs(a - b);
    return d > 0.5 ? 1.0 - d : d;
}

// Once per processing call: smoothing toward the target, braking and parking.
void updateRotor(rotor *r, double park_angle, double sample_rate, int n, double brake_below_rpm, double park_max_rpm)
{
    const double per_rpm = 1.0 / (60.0 * sample_rate);
    if (r->direction != 0) {
        bool smooth = true;
        if (r->brake > 0.0 && r->target == 0.0 && r->increment > 0.0 && r->increment < brake_below_rpm * per_rpm) {
            if (circularDistance(r->angle, park_angle) < PARK_TOLERANCE_TURNS) {
                r->angle = park_angle;
                r->increment = 0.0;
            } else {
                smooth = false;
                const float remaining = (float)(fmod(park_angle + 1.0 - r->angle, 1.0) / n);
                if (remaining < r->increment) r->increment = remaining;
                else if (r->increment < BRAKE_CREEP_RPM * per_rpm) r->increment = BRAKE_CREEP_RPM * per_rpm;
            }
        }
        if (smooth) {
            const double tau = r->direction > 0 ? r->acceleration_s : r->deceleration_s;
            // A time constant of zero or less jumps straight to the target.
            const double k = tau > 0.0 ? exp(-1.0 / (sample_rate / n * tau)) : 0.0;
            r->increment = (1.0 - k) * (r->target - r->increment) + r->increment;
        }
        if (fabs(r->target - r->increment) < SETTLED_RPM * per_rpm) {
            r->increment = r->target;
            r->direction = 0;
        }
    }
    r->is_parking_step = false;
    if (r->brake > 0.0 && r->direction == 0 && r->increment == 0.0 && r->angle != park_angle) {
        if (circularDistance(r->angle, park_angle) < PARK_TOLERANCE_TURNS) {
            r->angle = park_angle;
        } else {
            r->increment = fmin(fmod(park_angle + 1.0 - r->angle, 1.0) / n, park_max_rpm * per_rpm);
            r->is_parking_step = true;
        }
    }
}

double hornParkAngle(double brake) { return fmod(1.25 - brake, 1.0); }
double drumParkAngle(double brake) { return fmod(brake + 0.75, 1.0); }

// Writer side, under writer_lock: copies the master values into the back slot and publishes it.
void publish(struct whirl *w)
{
    // Before initWhirl there is no rate and no audio thread: initWhirl builds from the master copy.
    if (!(w->sample_rate > 0.0)) return;
    speed_set *slot = &w->speeds.back();
    buildSpeedTable(slot->table, w->speed_rpm, w->sample_rate);
    defaultPresets(slot->presets);
    slot->speed_serial = w->speed_serial;
    for (int k = 0; k < 4; ++k) {
        slot->time_constant_s[k] = w->time_constant_s[k];
        slot->time_serial[k] = w->time_serial[k];
    }
    w->speeds.publish();
}

double *timeConstantField(struct whirl *w, int k)
{
    switch (k) {
    case 0: return &w->horn.acceleration_s;
    case 1: return &w->horn.deceleration_s;
    case 2: return &w->drum.acceleration_s;
    default: return &w->drum.deceleration_s;
    }
}

// Audio thread, at the start of a call: takes the newest published set, if any.
void takeVoicing(struct whirl *w)
{
    const voicing_set *v = &w->voicings.acquire();
    biquad *filters[3] = {&w->horn_filter[0], &w->horn_filter[1], &w->drum_filter[0]};
    for (int k = 0; k < 3; ++k) {
        if (!v->is_designed[k]) continue;
        biquad *f = filters[k];
        f->a1 = v->filter[k].a1, f->a2 = v->filter[k].a2;
        f->b0 = v->filter[k].b0, f->b1 = v->filter[k].b1, f->b2 = v->filter[k].b2;
        if (k < 2) w->horn_filter_params[k] = v->params[k];
        else w->drum_filter_params = v->params[k];
    }
    // Both drum microphones share one design; each keeps its own running state.
    biquad &second = w->drum_filter[1];
    second.a1 = w->drum_filter[0].a1, second.a2 = w->drum_filter[0].a2;
    second.b0 = w->drum_filter[0].b0, second.b1 = w->drum_filter[0].b1, second.b2 = w->drum_filter[0].b2;
    w->horn_level = v->horn_level;
    w->leak_gain = v->leak_gain;
}

void takePublished(struct whirl *w)
{
    if (w->voicings.hasNews()) takeVoicing(w);
    if (!w->speeds.hasNews()) return;
    const speed_set *slot = &w->speeds.acquire();
    for (int k = 0; k < 4; ++k)
        if (slot->time_serial[k] != w->applied_time_serial[k]) {
            *timeConstantField(w, k) = slot->time_constant_s[k];
            w->applied_time_serial[k] = slot->time_serial[k];
        }
    if (slot->speed_serial != w->applied_speed_serial) {
        memcpy(w->speed_table, slot->table, sizeof w->speed_table);
        memcpy(w->speed_presets, slot->presets, sizeof w->speed_presets);
        w->applied_speed_serial = slot->speed_serial;
        selectSpeed(w, w->speed_presets[w->current_preset], true, false);
    }
}

void redesignHornFilter(struct whirl *w, int which)
{
    if (w->sample_rate > 0.0) designBiquad(&w->horn_filter[which], w->horn_filter_params[which], w->sample_rate);
}

struct whirl *asWhirl(void *p) { return static_cast<struct whirl *>(p); }

// One tap over a chunk, four samples at a time: where its value lands in its line and how it
// is shared between that cell and the next. The angle stays in double and every float
// operation runs in the order of the sample-by-sample form, so positions are bit for bit
// the same (a position rounded differently moves a whole sample by up to 1/4096).
// The horn taps weight the group input and its four predecessors by the directivity row.
template <bool HORN>
void placeTap(struct whirl *w, int tap, const double *theta, double offset, const float *distance, float reflection,
              const float (*directivity)[DIRECTIVITY_COLUMNS], const float *input, unsigned index, int count)
{
    const __m128d angle_offset = _mm_set1_pd(offset), half = _mm_set1_pd(0.5);
    const __m128 one = _mm_set1_ps(1.0f), reflection4 = _mm_set1_ps(reflection);
    const __m128i table_mask = _mm_set1_epi32(TABLE_MASK), four = _mm_set1_epi32(4);
    __m128i position = _mm_add_epi32(_mm_set1_epi32((int)index), _mm_setr_epi32(0, 1, 2, 3));
    int32_t *cells = w->cell[tap];
    float *share = w->share[tap];
    for (int s = 0; s < count; s += 4) {
        const __m128d phi01 = _mm_add_pd(_mm_loadu_pd(theta + s), angle_offset);
        const __m128d phi23 = _mm_add_pd(_mm_loadu_pd(theta + s + 2), angle_offset);
        const __m128i row01 = _mm_cvttpd_epi32(phi01), row23 = _mm_cvttpd_epi32(phi23);
        const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(phi01, _mm_cvtepi32_pd(row01))),
                                          _mm_cvtpd_ps(_mm_sub_pd(phi23, _mm_cvtepi32_pd(row23))));
        alignas(16) int32_t row[4];
        _mm_store_si128((__m128i *)row, _mm_and_si128(_mm_unpacklo_epi64(row01, row23), table_mask));
        // Each lane's row and the next, then split into the two operands.
        const __m128 pair01 = _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(distance + row[0]))),
                                            _mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(distance + row[1]))));
        const __m128 pair23 = _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(distance + row[2]))),
                                            _mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(distance + row[3]))));
        const __m128 here = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 next = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, frac), here), _mm_mul_ps(frac, next));
        const __m128 p = _mm_add_ps(_mm_add_ps(t, reflection4), _mm_cvtepi32_ps(position));
        const __m128i cell = _mm_cvttps_epi32(p);
        const __m128 f = _mm_sub_ps(p, _mm_cvtepi32_ps(cell));
        __m128 c;
        if (HORN) {
            const __m128i near01 = _mm_cvttpd_epi32(_mm_add_pd(phi01, half));
            const __m128i near23 = _mm_cvttpd_epi32(_mm_add_pd(phi23, half));
            _mm_store_si128((__m128i *)row, _mm_and_si128(_mm_unpacklo_epi64(near01, near23), table_mask));
            const float *d0 = directivity[row[0]], *d1 = directivity[row[1]];
            const float *d2 = directivity[row[2]], *d3 = directivity[row[3]];
            __m128 c0 = _mm_loadu_ps(d0), c1 = _mm_loadu_ps(d1), c2 = _mm_loadu_ps(d2), c3 = _mm_loadu_ps(d3);
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3); // now column j of the four rows
            const __m128 c4 = _mm_setr_ps(d0[4], d1[4], d2[4], d3[4]);
            c = _mm_mul_ps(c0, _mm_loadu_ps(input + s));
            c = _mm_add_ps(c, _mm_mul_ps(c1, _mm_loadu_ps(input + s - 1)));
            c = _mm_add_ps(c, _mm_mul_ps(c2, _mm_loadu_ps(input + s - 2)));
            c = _mm_add_ps(c, _mm_mul_ps(c3, _mm_loadu_ps(input + s - 3)));
            c = _mm_add_ps(c, _mm_mul_ps(c4, _mm_loadu_ps(input + s - 4)));
        } else {
            c = _mm_loadu_ps(input + s);
        }
        const __m128 upper = _mm_mul_ps(f, c);
        const __m128 lower = _mm_sub_ps(c, upper);
        _mm_storeu_si128((__m128i *)(cells + s), cell);
        _mm_storeu_ps(share + 2 * s, _mm_unpacklo_ps(lower, upper));
        _mm_storeu_ps(share + 2 * s + 4, _mm_unpackhi_ps(lower, upper));
        position = _mm_add_epi32(position, four);
    }
}

// Each lane's distance row and the next, read lane by lane.
VELMORA_WIDE inline void distancePairsWide(const float *distance, __m256i row, __m256 *here, __m256 *next)
{
    alignas(32) int32_t rows[8];
    _mm256_store_si256((__m256i *)rows, row);
    __m128 pair[4];
    for (int l = 0; l < 4; ++l)
        pair[l] = _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(distance + rows[2 * l]))),
                                _mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(distance + rows[2 * l + 1]))));
    const __m256 pairs_a = _mm256_set_m128(pair[2], pair[0]), pairs_b = _mm256_set_m128(pair[3], pair[1]);
    *here = _mm256_shuffle_ps(pairs_a, pairs_b, _MM_SHUFFLE(2, 0, 2, 0));
    *next = _mm256_shuffle_ps(pairs_a, pairs_b, _MM_SHUFFLE(3, 1, 3, 1));
}

// Each lane's directivity row, read lane by lane and turned into the five columns.
VELMORA_WIDE inline void directivityRowsWide(const float (*directivity)[DIRECTIVITY_COLUMNS], __m256i near,
                                             __m256 column[DIRECTIVITY_COLUMNS])
{
    // Rows read whole and turned into columns: cheaper than five gathers. Their first
    // elements' offsets are worked out for all eight lanes at once.
    static_assert(DIRECTIVITY_COLUMNS == 5, "a row's start is its index times four plus itself");
    alignas(32) int32_t starts[8];
    _mm256_store_si256((__m256i *)starts, _mm256_add_epi32(_mm256_slli_epi32(near, 2), near));
    const float *table = directivity[0];
    const float *d[8];
    for (int l = 0; l < 8; ++l) d[l] = table + starts[l];
    __m128 a0 = _mm_loadu_ps(d[0]), a1 = _mm_loadu_ps(d[1]), a2 = _mm_loadu_ps(d[2]), a3 = _mm_loadu_ps(d[3]);
    __m128 b0 = _mm_loadu_ps(d[4]), b1 = _mm_loadu_ps(d[5]), b2 = _mm_loadu_ps(d[6]), b3 = _mm_loadu_ps(d[7]);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    column[0] = _mm256_set_m128(b0, a0);
    column[1] = _mm256_set_m128(b1, a1);
    column[2] = _mm256_set_m128(b2, a2);
    column[3] = _mm256_set_m128(b3, a3);
    column[4] = _mm256_setr_ps(d[0][4], d[1][4], d[2][4], d[3][4], d[4][4], d[5][4], d[6][4], d[7][4]);
}

// The horn tap's value: the group input and its four predecessors weighed by the row.
VELMORA_WIDE inline __m256 weighWide(const __m256 column[DIRECTIVITY_COLUMNS], const float *input)
{
    __m256 c = _mm256_mul_ps(column[0], _mm256_loadu_ps(input));
    c = _mm256_add_ps(c, _mm256_mul_ps(column[1], _mm256_loadu_ps(input - 1)));
    c = _mm256_add_ps(c, _mm256_mul_ps(column[2], _mm256_loadu_ps(input - 2)));
    c = _mm256_add_ps(c, _mm256_mul_ps(column[3], _mm256_loadu_ps(input - 3)));
    return _mm256_add_ps(c, _mm256_mul_ps(column[4], _mm256_loadu_ps(input - 4)));
}

// Eight lanes' angles plus the tap's offset: the rows (whole parts, within the table), the
// fractions, and the nearest rows for the directivity.
struct rows_wide {
    __m256i row, near;
    __m256 frac;
};

VELMORA_WIDE inline rows_wide rowsWide(const double *theta, __m256d offset, bool with_near)
{
    const __m256i table_mask = _mm256_set1_epi32(TABLE_MASK);
    const __m256d phi_low = _mm256_add_pd(_mm256_loadu_pd(theta), offset);
    const __m256d phi_high = _mm256_add_pd(_mm256_loadu_pd(theta + 4), offset);
    const __m128i row_low = _mm256_cvttpd_epi32(phi_low), row_high = _mm256_cvttpd_epi32(phi_high);
    rows_wide r;
    r.frac = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(phi_high, _mm256_cvtepi32_pd(row_high))),
                             _mm256_cvtpd_ps(_mm256_sub_pd(phi_low, _mm256_cvtepi32_pd(row_low))));
    r.row = _mm256_and_si256(_mm256_set_m128i(row_high, row_low), table_mask);
    r.near = r.row;
    if (with_near) {
        const __m256d half = _mm256_set1_pd(0.5);
        r.near = _mm256_and_si256(_mm256_set_m128i(_mm256_cvttpd_epi32(_mm256_add_pd(phi_high, half)),
                                                   _mm256_cvttpd_epi32(_mm256_add_pd(phi_low, half))),
                                  table_mask);
    }
    return r;
}

// Where eight lanes land: the cells and each one's part for the next cell.
VELMORA_WIDE inline void landWide(const rows_wide &r, __m256 here, __m256 next, __m256 reflection, __m256i position,
                                  __m256i *cell, __m256 *f)
{
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), r.frac), here),
                                   _mm256_mul_ps(r.frac, next));
    const __m256 p = _mm256_add_ps(_mm256_add_ps(t, reflection), _mm256_cvtepi32_ps(position));
    *cell = _mm256_cvttps_epi32(p);
    *f = _mm256_sub_ps(p, _mm256_cvtepi32_ps(*cell));
}

// The same, eight samples at a time, on processors with AVX2. Same operations in the same
// order: the result is bit for bit the narrow path's.
template <bool HORN>
VELMORA_WIDE void placeTapWide(struct whirl *w, int tap, const double *theta, double offset, const float *distance,
                               float reflection, const float (*directivity)[DIRECTIVITY_COLUMNS], const float *input,
                               unsigned index, int count)
{
    const __m256d angle_offset = _mm256_set1_pd(offset);
    const __m256 reflection8 = _mm256_set1_ps(reflection);
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i position = _mm256_add_epi32(_mm256_set1_epi32((int)index), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int32_t *cells = w->cell[tap];
    float *share = w->share[tap];
    for (int s = 0; s < count; s += 8) {
        const rows_wide r = rowsWide(theta + s, angle_offset, HORN);
        __m256 here, next;
        distancePairsWide(distance, r.row, &here, &next);
        __m256i cell;
        __m256 f;
        landWide(r, here, next, reflection8, position, &cell, &f);
        __m256 c;
        if (HORN) {
            __m256 column[DIRECTIVITY_COLUMNS];
            directivityRowsWide(directivity, r.near, column);
            c = weighWide(column, input + s);
        } else {
            c = _mm256_loadu_ps(input + s);
        }
        const __m256 upper = _mm256_mul_ps(f, c);
        const __m256 lower = _mm256_sub_ps(c, upper);
        _mm256_storeu_si256((__m256i *)(cells + s), cell);
        const __m256 pairs_low = _mm256_unpacklo_ps(lower, upper), pairs_high = _mm256_unpackhi_ps(lower, upper);
        _mm256_storeu_ps(share + 2 * s, _mm256_permute2f128_ps(pairs_low, pairs_high, 0x20));
        _mm256_storeu_ps(share + 2 * s + 8, _mm256_permute2f128_ps(pairs_low, pairs_high, 0x31));
        position = _mm256_add_epi32(position, eight);
    }
}

// What a tap reads: its angles (in rows), angle offset, distance table, reflection, directivity
// (rows and columns; horn taps only) and group input.
struct tap_source {
    const double *theta;
    double offset;
    const float *distance;
    float reflection;
    const float (*directivity)[DIRECTIVITY_COLUMNS];
    const float (*columns)[TABLE_SIZE + LANES];
    const float *input;
};

// A share carried into the next group of eight: its cell, or -1.
VELMORA_WIDE inline void flushShare(float *line, int cell, __m256 share)
{
    if (cell >= 0) line[cell] += _mm256_cvtss_f32(share);
}

// One tap of a slowly turning rotor placed and written over a chunk in one pass (wide path;
// the taps go in tap_order). Eight samples at a time. The eight lanes' rows nearly always lie
// within eight rows of the first lane's, read as one load and spread to the lanes. When
// the eight cells follow one another, as they nearly always do, the shares go in as one
// vector: each cell still receives the upper share of the sample before it and then its own
// lower share, in the order of writing them one by one; the last upper share is carried
// into the next group's first cell.
template <bool HORN>
VELMORA_WIDE void placeAndWriteTapWide(const tap_source &tap, unsigned index, int n, float *line)
{
    const __m256d angle_offset = _mm256_set1_pd(tap.offset);
    const __m256 reflection8 = _mm256_set1_ps(tap.reflection);
    const __m256 no_share = _mm256_set1_ps(-0.0f); // adding it changes nothing, not even a zero's sign
    const __m256i table_mask = _mm256_set1_epi32(TABLE_MASK), eight = _mm256_set1_epi32(8);
    const __m256i next_row = _mm256_set1_epi32(1), beyond_window = _mm256_set1_epi32(~(LANES - 1));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lane_before = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const float *distance = tap.distance;
    __m256i position = _mm256_add_epi32(_mm256_set1_epi32((int)index), lane);
    __m256 carried = no_share;
    int carried_cell = -1;
    for (int s = 0; s < n; s += 8) {
        const rows_wide r = rowsWide(tap.theta + s, angle_offset, HORN);
        const __m256i row = r.row, near = r.near;
        __m256 here, next, column[DIRECTIVITY_COLUMNS];
        bool is_windowed = false;
        {
            // Each lane's row counted from the first lane's, across the table's end too.
            const int first_row = _mm256_cvtsi256_si32(row), first_near = _mm256_cvtsi256_si32(near);
            const __m256i from_row = _mm256_and_si256(_mm256_sub_epi32(row, _mm256_set1_epi32(first_row)), table_mask);
            const __m256i from_near = _mm256_and_si256(_mm256_sub_epi32(near, _mm256_set1_epi32(first_near)), table_mask);
            const __m256i from_next = _mm256_add_epi32(from_row, next_row);
            const __m256i reach = HORN ? _mm256_or_si256(from_next, from_near) : from_next;
            if (_mm256_testz_si256(reach, beyond_window)) {
                is_windowed = true;
                const __m256 window = _mm256_loadu_ps(distance + first_row);
                here = _mm256_permutevar8x32_ps(window, from_row);
                next = _mm256_permutevar8x32_ps(window, from_next);
                if (HORN)
                    for (int j = 0; j < DIRECTIVITY_COLUMNS; ++j)
                        column[j] = _mm256_permutevar8x32_ps(_mm256_loadu_ps(tap.columns[j] + first_near), from_near);
            }
        }
        if (!is_windowed) {
            distancePairsWide(distance, row, &here, &next);
            if (HORN) directivityRowsWide(tap.directivity, near, column);
        }
        __m256i cell;
        __m256 f;
        landWide(r, here, next, reflection8, position, &cell, &f);
        const __m256 c = HORN ? weighWide(column, tap.input + s) : _mm256_loadu_ps(tap.input + s);
        const __m256 upper = _mm256_mul_ps(f, c);
        const __m256 lower = _mm256_sub_ps(c, upper);
        position = _mm256_add_epi32(position, eight);

        const int first = _mm256_cvtsi256_si32(cell);
        const __m256i apart = _mm256_xor_si256(cell, _mm256_add_epi32(_mm256_set1_epi32(first), lane));
        if (n - s >= LANES && _mm256_testz_si256(apart, apart)) {
            if (first != carried_cell) {
                flushShare(line, carried_cell, carried);
                carried = no_share;
            }
            const __m256 upper_before = _mm256_permutevar8x32_ps(upper, lane_before);
            float *at = line + first;
            const __m256 received = _mm256_add_ps(_mm256_loadu_ps(at), _mm256_blend_ps(upper_before, carried, 1));
            _mm256_storeu_ps(at, _mm256_add_ps(received, lower));
            carried = upper_before;
            carried_cell = first + LANES;
        } else {
            flushShare(line, carried_cell, carried);
            carried_cell = -1;
            alignas(32) int32_t cells[LANES];
            alignas(32) float lowers[LANES], uppers[LANES];
            _mm256_store_si256((__m256i *)cells, cell);
            _mm256_store_ps(lowers, lower);
            _mm256_store_ps(uppers, upper);
            const int count = n - s < LANES ? n - s : LANES;
            for (int l = 0; l < count; ++l) {
                line[cells[l]] += lowers[l];
                line[cells[l] + 1] += uppers[l];
            }
        }
    }
    flushShare(line, carried_cell, carried);
}

template <bool HORN>
inline void placeTapEither(struct whirl *w, int tap, const double *theta, double offset, const float *distance,
                           float reflection, const float (*directivity)[DIRECTIVITY_COLUMNS], const float *input,
                           unsigned index, int count)
{
    if (w->is_wide) placeTapWide<HORN>(w, tap, theta, offset, distance, reflection, directivity, input, index, count);
    else placeTap<HORN>(w, tap, theta, offset, distance, reflection, directivity, input, index, count);
}

inline float *lineOfTap(struct whirl *w, int tap)
{
    // Horn taps alternate mic A and B lines, and so do the drum taps.
    return w->line[(tap < WHIRL_REFLECTIONS ? HORN_LINE_A : DRUM_LINE_A) + (tap & 1)];
}

// The placed taps FIRST..LAST-1 written sample by sample and tap by tap as ever, so every
// cell sums in the same order. Every write lands at or after its own sample's read position
// and less than a lap ahead, so writing the whole chunk before reading it changes nothing.
template <int FIRST, int LAST>
ALWAYS_INLINE void writeInTurn(struct whirl *w, int n)
{
    float *lines[TAPS];
    for (int k = FIRST; k < LAST; ++k) lines[k] = lineOfTap(w, k);
    for (int s = 0; s < n; ++s)
        for (int k = FIRST; k < LAST; ++k) {
            __m128i *at = (__m128i *)(lines[k] + w->cell[k][s]);
            const __m128 sum = _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(at)),
                                          _mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(w->share[k] + 2 * s))));
            _mm_storel_epi64(at, _mm_castps_si128(sum));
        }
}

// Horn angles in theta_a and drum angles in theta_d become rows of the tables for either
// microphone and the drum.
ALWAYS_INLINE void tableRows(double *__restrict theta_a, double *__restrict theta_b, double *__restrict theta_d, double mic_a,
               double mic_b, int n)
{
    for (int s = 0; s < n; ++s) {
        const double horn_angle = theta_a[s];
        theta_a[s] = (horn_angle + mic_a) * TABLE_SIZE;
        theta_b[s] = (mic_b + horn_angle) * TABLE_SIZE;
        theta_d[s] *= TABLE_SIZE;
    }
}

// Each reflection's input after the first sample: the mean of two successive inputs of the
// group before it (in separate rows, so the loop runs several samples at a time).
ALWAYS_INLINE void smoothReflection(const float *__restrict from, float *__restrict to, int n)
{
    for (int s = 1; s < n; ++s) to[s] = REFLECTION_SMOOTHING * from[s] + REFLECTION_SMOOTHING * from[s - 1];
}

// y[n] = x[n] + g y[n - D], in place; answers whether an output was not a number. Four
// samples at a time over the runs where the delay allows it and neither position wraps.
bool runComb(float *__restrict line, float *__restrict x, float gain, unsigned delay, unsigned index, int n)
{
    const __m128 g = _mm_set1_ps(gain);
    __m128 bad = _mm_setzero_ps();
    for (int s = 0; s < n;) {
        const unsigned from = (index - delay) & COMB_MASK, to = index & COMB_MASK;
        unsigned run = (unsigned)(n - s);
        if (run > COMB_SIZE - from) run = COMB_SIZE - from;
        if (run > COMB_SIZE - to) run = COMB_SIZE - to;
        const int fours = delay >= 4 ? (int)(run / 4) : 0;
        const float *read = line + from;
        float *write = line + to, *io = x + s;
        for (int k = 0; k < fours; ++k) {
            const __m128 y = _mm_add_ps(_mm_loadu_ps(io + 4 * k), _mm_mul_ps(g, _mm_loadu_ps(read + 4 * k)));
            _mm_storeu_ps(write + 4 * k, y);
            _mm_storeu_ps(io + 4 * k, y);
            bad = _mm_or_ps(bad, _mm_cmpunord_ps(y, y));
        }
        if (fours == 0) { // one sample, then look again
            const __m128 y = _mm_add_ss(_mm_load_ss(io), _mm_mul_ss(g, _mm_load_ss(read)));
            _mm_store_ss(write, y);
            _mm_store_ss(io, y);
            bad = _mm_or_ps(bad, _mm_cmpunord_ss(y, y));
        }
        const int done = fours ? 4 * fours : 1;
        s += done;
        index += (unsigned)done;
    }
    return _mm_movemask_ps(bad) != 0;
}

// Mid and side of a microphone pair, the side scaled: a = M + kS, b = M - kS.
void widen(float *__restrict a, float *__restrict b, float side_gain, int n)
{
    for (int s = 0; s < n; ++s) {
        const float mid = 0.5f * (a[s] + b[s]), side = side_gain * (0.5f * (a[s] - b[s]));
        a[s] = mid + side;
        b[s] = mid - side;
    }
}

// The horn combs and both pairs' widths on the read-back signals, before they are mixed.
void shapeOutputs(struct whirl *w, int n)
{
    for (int k = 0; k < 2; ++k)
        if (w->has_comb[k] &&
            runComb(w->comb_line[k], w->horn_out[k], w->comb_gain[k], w->comb_delay[k], w->comb_index, n)) {
            // A bad input sample would circulate for ever: forget what the comb still holds.
            const unsigned end = w->comb_index + (unsigned)n;
            for (unsigned d = 1; d <= w->comb_delay[k]; ++d) w->comb_line[k][(end - d) & COMB_MASK] = 0.0f;
        }
    w->comb_index = (w->comb_index + (unsigned)n) & COMB_MASK;
    if (w->has_horn_width) widen(w->horn_out[0], w->horn_out[1], w->horn_side_gain, n);
    if (w->has_drum_width) widen(w->drum_out[0], w->drum_out[1], w->drum_side_gain, n);
}

// One chunk of at most CHUNK samples that does not cross the end of the lines' read half.
// Compiled twice: its plain loops run four or eight lanes wide, with the same numbers.
ALWAYS_INLINE void chunkBody(struct whirl *w, const float *in, float *left, float *right, float *horn_a, float *horn_b,
                  float *drum_a, float *drum_b, int n, double mic_a, double mic_b)
{
    const unsigned index = w->write_index;
    const int padded = (n + LANES - 1) / LANES * LANES;
    float *horn_in = w->group_input[GROUP_HORN] + HISTORY;
    float *drum_in = w->group_input[GROUP_DRUM] + HISTORY;

    // Sequential part: the horn filters and the rotor angles.
    {
        for (int s = 0; s < n; ++s) drum_in[s] = in[s] + INPUT_OFFSET;
        const double horn_increment = w->horn.increment, drum_increment = w->drum.increment;
        double horn_angle = w->horn.angle, drum_angle = w->drum.angle;
        double *theta_a = w->theta[0], *theta_b = w->theta[1], *theta_d = w->theta[2];
        // Horn filter A runs two samples ahead of filter B, so the two run as one pair without
        // either waiting for the other; the angles advance in the same loop.
        biquad fa = w->horn_filter[0], fb = w->horn_filter[1];
        const int lead = n < 2 ? n : 2;
        __m128 earlier = _mm_setzero_ps(), last = _mm_setzero_ps(); // A's outputs two and one samples back
        for (int s = 0; s < lead; ++s) {
            earlier = last;
            last = _mm_set_ss(runBiquad(&fa, drum_in[s]));
        }
        biquad_pair horn = pairOf(fa, fb);
        for (int s = 0; s < n; ++s) {
            if (s >= 2) {
                const __m128 y = runBiquadPair(&horn, _mm_unpacklo_ps(_mm_load_ss(drum_in + s), earlier));
                _mm_store_ss(horn_in + s - 2, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
                earlier = last;
                last = y;
            }
            theta_a[s] = horn_angle;
            theta_d[s] = drum_angle;
            horn_angle += horn_increment;
            if (horn_angle >= 1.0) horn_angle -= 1.0;
            drum_angle += drum_increment;
            if (drum_angle >= 1.0) drum_angle -= 1.0;
        }
        keepStates(horn, &fa, &fb);
        if (n >= 2) horn_in[n - 2] = runBiquad(&fb, _mm_cvtss_f32(earlier));
        horn_in[n - 1] = runBiquad(&fb, _mm_cvtss_f32(last));
        w->horn_filter[0] = fa;
        w->horn_filter[1] = fb;
        const float leak_gain = w->leak_gain;
        for (int s = 0; s < n; ++s) w->leak[s] = horn_in[s] * leak_gain;

        // Then the table rows over several samples at a time.
        tableRows(theta_a, theta_b, theta_d, mic_a, mic_b, n);
        for (int s = n; s < padded; ++s)
            for (double *theta : {theta_a, theta_b, theta_d}) theta[s] = theta[n - 1];
        w->horn.angle = horn_angle;
        w->drum.angle = drum_angle;
    }

    // The reflections' smoothed inputs: each from its group's input and its own previous value.
    {
        struct smoothing {
            int from, to;
            float previous;
        };
        const smoothing steps[4] = {
            {GROUP_HORN, GROUP_HORN_FIRST, w->previous_horn},
            {GROUP_HORN_FIRST, GROUP_HORN_SECOND, w->previous_horn_first},
            {GROUP_DRUM, GROUP_DRUM_FIRST, w->previous_drum},
            {GROUP_DRUM_FIRST, GROUP_DRUM_SECOND, w->previous_drum_first},
        };
        for (const smoothing &step : steps) {
            const float *from = w->group_input[step.from] + HISTORY;
            float *to = w->group_input[step.to] + HISTORY;
            // The previous value kept apart from the history: only it is cleared after a NaN.
            to[0] = REFLECTION_SMOOTHING * from[0] + REFLECTION_SMOOTHING * step.previous;
            smoothReflection(from, to, n);
        }
        w->previous_horn = horn_in[n - 1];
        w->previous_horn_first = w->group_input[GROUP_HORN_FIRST][HISTORY + n - 1];
        w->previous_drum = drum_in[n - 1];
        w->previous_drum_first = w->group_input[GROUP_DRUM_FIRST][HISTORY + n - 1];
        for (int g = 0; g < GROUPS; ++g)
            for (int s = n; s < padded; ++s) w->group_input[g][HISTORY + s] = 0.0f;
    }

    // Where every tap lands and how its value is shared between two cells, then the writes.
    tap_source taps[TAPS];
    for (int k = 0; k < TAPS; ++k) {
        const bool is_horn = k < WHIRL_REFLECTIONS;
        const int r = k % WHIRL_REFLECTIONS;
        const int table = TAP_DISTANCE_TABLE[k];
        const int mirrored = table == 0; // the taps read through T0 see the horn from the other side
        taps[k].theta = w->theta[is_horn ? k & 1 : 2];
        taps[k].offset = (is_horn ? w->horn_reflection_angle[r] : w->drum_reflection_angle[r]) & TABLE_MASK;
        taps[k].distance = w->distance[table];
        taps[k].reflection = is_horn ? w->horn_reflection_samples[r] : w->drum_reflection_samples[r];
        taps[k].directivity = mirrored ? w->directivity_mirrored : w->directivity;
        taps[k].columns = w->directivity_columns[mirrored];
        taps[k].input = w->group_input[(is_horn ? GROUP_HORN : GROUP_DRUM) + r / 2] + HISTORY;
    }
    // While a rotor turns less than this many rows per sample, eight lanes' rows lie well
    // within a window of eight and their cells nearly always follow one another: its taps are
    // placed and written one whole chunk after another. A faster rotor's taps are placed, then
    // written sample by sample and tap by tap as ever (branching on which way eight cells lie
    // cost more time there than the vector writes saved).
    constexpr double WINDOW_ROWS_PER_SAMPLE = 0.7;
    const bool by_tap = w->is_wide && w->is_tap_by_tap;
    const bool is_fused[2] = {by_tap && w->horn.increment * TABLE_SIZE < WINDOW_ROWS_PER_SAMPLE,
                              by_tap && w->drum.increment * TABLE_SIZE < WINDOW_ROWS_PER_SAMPLE};
    for (int k : w->tap_order) {
        const bool is_horn = k < WHIRL_REFLECTIONS;
        if (!is_fused[is_horn ? 0 : 1]) continue;
        if (is_horn) placeAndWriteTapWide<true>(taps[k], index, n, lineOfTap(w, k));
        else placeAndWriteTapWide<false>(taps[k], index, n, lineOfTap(w, k));
    }
    const int first = is_fused[0] ? WHIRL_REFLECTIONS : 0, last = is_fused[1] ? WHIRL_REFLECTIONS : TAPS;
    for (int k = first; k < last; ++k) {
        const tap_source &t = taps[k];
        if (k < WHIRL_REFLECTIONS)
            placeTapEither<true>(w, k, t.theta, t.offset, t.distance, t.reflection, t.directivity, t.input, index, padded);
        else
            placeTapEither<false>(w, k, t.theta, t.offset, t.distance, t.reflection, nullptr, t.input, index, padded);
    }
    if (first == 0 && last == TAPS) writeInTurn<0, TAPS>(w, n);
    else if (first == 0 && last == WHIRL_REFLECTIONS) writeInTurn<0, WHIRL_REFLECTIONS>(w, n);
    else if (first < last) writeInTurn<WHIRL_REFLECTIONS, TAPS>(w, n);

    // Read back, filter the drum, mix.
    {
        float *horn_line_a = w->line[HORN_LINE_A] + index, *horn_line_b = w->line[HORN_LINE_B] + index;
        float *drum_line_a = w->line[DRUM_LINE_A] + index, *drum_line_b = w->line[DRUM_LINE_B] + index;
        // The two drum filters as one pair.
        biquad_pair drum = pairOf(w->drum_filter[0], w->drum_filter[1]);
        float *drum_out_a = w->drum_out[0], *drum_out_b = w->drum_out[1];
        for (int s = 0; s < n; ++s) {
            const __m128 y = runBiquadPair(&drum, _mm_unpacklo_ps(_mm_load_ss(drum_line_a + s), _mm_load_ss(drum_line_b + s)));
            _mm_store_ss(drum_out_a + s, y);
            _mm_store_ss(drum_out_b + s, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        keepStates(drum, &w->drum_filter[0], &w->drum_filter[1]);
        const float level = w->horn_level;
        float *horn_out_a = w->horn_out[0], *horn_out_b = w->horn_out[1];
        const float *leak = w->leak;
        // The horn lines are cleared as they are read; the drum lines below.
        for (int s = 0; s < n; ++s) {
            horn_out_a[s] = level * horn_line_a[s] + leak[s];
            horn_out_b[s] = level * horn_line_b[s] + leak[s];
            horn_line_a[s] = 0.0f;
            horn_line_b[s] = 0.0f;
        }
        if (w->is_shaped) shapeOutputs(w, n);
        if (left)
            for (int s = 0; s < n; ++s) left[s] = horn_out_a[s] + drum_out_a[s];
        if (right)
            for (int s = 0; s < n; ++s) right[s] = horn_out_b[s] + drum_out_b[s];
        if (horn_a) memcpy(horn_a, horn_out_a, sizeof(float) * (size_t)n);
        if (horn_b) memcpy(horn_b, horn_out_b, sizeof(float) * (size_t)n);
        if (drum_a) memcpy(drum_a, drum_out_a, sizeof(float) * (size_t)n);
        if (drum_b) memcpy(drum_b, drum_out_b, sizeof(float) * (size_t)n);
        for (float *line : {drum_line_a, drum_line_b}) memset(line, 0, sizeof(float) * (size_t)n);
    }

    // The directivity filter's history for the next chunk: the last HISTORY inputs.
    for (int g = GROUP_HORN; g <= GROUP_HORN_SECOND; ++g)
        memmove(w->group_input[g], w->group_input[g] + n, sizeof(float) * HISTORY);

    unsigned next = index + (unsigned)n;
    if (next == LINE_SIZE) {
        // The read half has been read and cleared: what was written beyond it moves down.
        const size_t reach = sizeof(float) * (size_t)w->line_reach;
        for (float *line : w->line) {
            memcpy(line, line + LINE_SIZE, reach);
            memset(line + LINE_SIZE, 0, reach);
        }
        next = 0;
    }
    w->write_index = next;
}

void processChunk(struct whirl *w, const float *in, float *left, float *right, float *horn_a, float *horn_b,
                  float *drum_a, float *drum_b, int n, double mic_a, double mic_b)
{
    chunkBody(w, in, left, right, horn_a, horn_b, drum_a, drum_b, n, mic_a, mic_b);
}

VELMORA_WIDE void processChunkWide(struct whirl *w, const float *in, float *left, float *right, float *horn_a,
                                   float *horn_b, float *drum_a, float *drum_b, int n, double mic_a, double mic_b)
{
    chunkBody(w, in, left, right, horn_a, horn_b, drum_a, drum_b, n, mic_a, mic_b);
}

} // namespace

namespace {

// The combs and widths, from whirl_set_build's values; a comb without feedback or a width
// that keeps the image costs nothing.
void prepareShaping(struct whirl *w)
{
    w->is_shaped = w->has_horn_width = w->has_drum_width = false;
    w->has_comb[0] = w->has_comb[1] = false;
    w->comb_index = 0;
    memset(w->comb_line, 0, sizeof w->comb_line);
    if (!w->has_build) return;
    for (int k = 0; k < 2; ++k) {
        const float g = isfinite(w->horn_comb_feedback[k]) ? w->horn_comb_feedback[k] : 0.0f;
        w->comb_gain[k] = g > COMB_MAX_FEEDBACK ? COMB_MAX_FEEDBACK : g < -COMB_MAX_FEEDBACK ? -COMB_MAX_FEEDBACK : g;
        const int given = w->horn_comb_delay[k];
        const int ms = given < 1 ? 1 : given > COMB_MAX_MS ? COMB_MAX_MS : given;
        const long samples = lround(ms * w->sample_rate / 1000.0);
        w->comb_delay[k] = (unsigned)(samples < 1 ? 1 : samples > COMB_MASK ? COMB_MASK : samples);
        w->has_comb[k] = w->comb_gain[k] != 0.0f;
    }
    w->horn_side_gain = 2.0f * w->horn_width;
    w->drum_side_gain = 2.0f * w->drum_width;
    w->has_horn_width = w->horn_side_gain != 1.0f;
    w->has_drum_width = w->drum_side_gain != 1.0f;
    w->is_shaped = w->has_comb[0] || w->has_comb[1] || w->has_horn_width || w->has_drum_width;
}

} // namespace

struct whirl *allocWhirl(void)
{
    void *memory = malloc(sizeof(struct whirl));
    if (!memory) return nullptr;
    // Value-initialisation zeroes every plain field and builds the lock and the atomic.
    struct whirl *w = new (memory) whirl();
    w->horn_level = 0.7f;
    w->horn_leak = 0.15f;
    w->speed_rpm[0] = 40.32;
    w->speed_rpm[1] = 423.36;
    w->speed_rpm[2] = 36.0;
    w->speed_rpm[3] = 357.3;
    w->horn.acceleration_s = 0.161;
    w->horn.deceleration_s = 0.321;
    w->drum.acceleration_s = 4.127;
    w->drum.deceleration_s = 1.371;
    w->horn_radius_cm = 19.2f;
    w->drum_radius_cm = 22.0f;
    w->mic_distance_cm = 42.0f;
    w->horn_width = 0.5f; // keeps the image
    w->drum_width = 0.5f;
    for (int k = 0; k < WHIRL_REFLECTIONS; ++k) {
        w->horn_reflection_base[k] = DEFAULT_HORN_REFLECTIONS[k];
        w->drum_reflection_base[k] = DEFAULT_DRUM_REFLECTIONS[k];
        w->horn_reflection_angle[k] = DEFAULT_REFLECTION_ANGLES[k];
        w->drum_reflection_angle[k] = DEFAULT_REFLECTION_ANGLES[k];
    }
    w->horn_filter_params[0] = {0, 4500.0f, 2.7456f, -30.0f};
    w->horn_filter_params[1] = {7, 300.0f, 1.0f, -30.0f};
    w->drum_filter_params = {8, 811.9695, 1.6016, -38.9291};
    defaultPresets(w->speed_presets);
    w->current_preset = PRESET_SLOW;
    w->reported_select = -1;
    w->reported_preset = -1;
    w->is_wide = HAS_WIDE_LANES;
    return w;
}

void freeWhirl(struct whirl *w)
{
    if (!w) return;
    w->~whirl();
    free(w);
}

void initWhirl(struct whirl *w, struct midicfg *m, double sample_rate)
{
    if (!w) return;
    // A rate that is no rate would divide by zero everywhere below.
    w->sample_rate = sample_rate > 0.0 && isfinite(sample_rate) ? sample_rate : 48000.0;
    w->midicfg = m;
    if (m) {
        static const struct {
            int function;
            control_function fn;
        } functions[] = {
            {CF_ROTARY_SPEED_PRESET, whirl_ctl_speed_preset},
            {CF_ROTARY_SPEED_TOGGLE, whirl_ctl_speed_toggle},
            {CF_ROTARY_SPEED_SELECT, whirl_ctl_speed_select},
            {CF_WHIRL_HORN_FILTER_A_TYPE, whirl_ctl_horn_filter_a_type},
            {CF_WHIRL_HORN_FILTER_A_HZ, whirl_ctl_horn_filter_a_hz},
            {CF_WHIRL_HORN_FILTER_A_Q, whirl_ctl_horn_filter_a_q},
            {CF_WHIRL_HORN_FILTER_A_GAIN, whirl_ctl_horn_filter_a_gain},
            {CF_WHIRL_HORN_FILTER_B_TYPE, whirl_ctl_horn_filter_b_type},
            {CF_WHIRL_HORN_FILTER_B_HZ, whirl_ctl_horn_filter_b_hz},
            {CF_WHIRL_HORN_FILTER_B_Q, whirl_ctl_horn_filter_b_q},
            {CF_WHIRL_HORN_FILTER_B_GAIN, whirl_ctl_horn_filter_b_gain},
            {CF_WHIRL_HORN_BRAKEPOS, whirl_ctl_horn_brake},
            {CF_WHIRL_DRUM_BRAKEPOS, whirl_ctl_drum_brake},
            {CF_WHIRL_HORN_ACCELERATION, whirl_ctl_horn_acceleration},
            {CF_WHIRL_HORN_DECELERATION, whirl_ctl_horn_deceleration},
            {CF_WHIRL_DRUM_ACCELERATION, whirl_ctl_drum_acceleration},
            {CF_WHIRL_DRUM_DECELERATION, whirl_ctl_drum_deceleration},
        };
        for (const auto &f : functions) registerControlFunctionByIndex(m, f.function, f.fn, w);
    }
    w->leak_gain = w->horn_level * w->horn_leak;

    memset(w->horn_filter, 0, sizeof w->horn_filter);
    memset(w->drum_filter, 0, sizeof w->drum_filter);
    // An all-zero filter would silence its path: start from pass-through, then design.
    for (biquad *f : {&w->horn_filter[0], &w->horn_filter[1], &w->drum_filter[0], &w->drum_filter[1]}) f->b0 = 1.0f;
    designBiquad(&w->horn_filter[0], w->horn_filter_params[0], w->sample_rate);
    designBiquad(&w->horn_filter[1], w->horn_filter_params[1], w->sample_rate);
    designBiquad(&w->drum_filter[0], w->drum_filter_params, w->sample_rate);
    designBiquad(&w->drum_filter[1], w->drum_filter_params, w->sample_rate);

    buildDistanceTables(w);
    buildDirectivityTable(w);
    orderTaps(w);

    {
        std::lock_guard<std::mutex> guard(w->writer_lock);
        buildSpeedTable(w->speed_table, w->speed_rpm, w->sample_rate);
        w->time_constant_s[0] = w->horn.acceleration_s;
        w->time_constant_s[1] = w->horn.deceleration_s;
        w->time_constant_s[2] = w->drum.acceleration_s;
        w->time_constant_s[3] = w->drum.deceleration_s;
    }
    defaultPresets(w->speed_presets);
    selectSpeed(w, w->speed_presets[w->current_preset], true, false);
    prepareShaping(w);
}

int whirlConfig(struct whirl *w, const config_item *item)
{
    if (!w || !item || !item->name) return 0;
    const struct {
        const char *key;
        float *field;
    } floats[] = {
        {"whirl.horn.radius", &w->horn_radius_cm},
        {"whirl.drum.radius", &w->drum_radius_cm},
        {"whirl.horn.level", &w->horn_level},
        {"whirl.horn.leak", &w->horn_leak},
        {"whirl.mic.distance", &w->mic_distance_cm},
        {"whirl.horn.offset.x", &w->horn_offset_x_cm},
        {"whirl.horn.offset.z", &w->horn_offset_z_cm},
        {"whirl.horn.comb.a.feedback", &w->horn_comb_feedback[0]},
        {"whirl.horn.comb.b.feedback", &w->horn_comb_feedback[1]},
        {"whirl.horn.width", &w->horn_width},
        {"whirl.drum.width", &w->drum_width},
    };
    for (const auto &f : floats) {
        const int answer = config_get_float(f.key, item, f.field);
        if (answer != 0) return answer > 0;
    }

    // Speeds and time constants also belong to the direct setters' master copy.
    static const char *const speed_keys[4] = {"whirl.horn.slowrpm", "whirl.horn.fastrpm", "whirl.drum.slowrpm",
                                              "whirl.drum.fastrpm"};
    static const char *const time_keys[4] = {"whirl.horn.acceleration", "whirl.horn.deceleration",
                                             "whirl.drum.acceleration", "whirl.drum.deceleration"};
    for (int k = 0; k < 4; ++k) {
        float value = 0.0f;
        int answer = config_get_float(speed_keys[k], item, &value);
        if (answer > 0) {
            std::lock_guard<std::mutex> guard(w->writer_lock);
            w->speed_rpm[k] = value;
        }
        if (answer != 0) return answer > 0;
        answer = config_get_float(time_keys[k], item, &value);
        if (answer > 0) {
            std::lock_guard<std::mutex> guard(w->writer_lock);
            w->time_constant_s[k] = value;
            *timeConstantField(w, k) = value;
        }
        if (answer != 0) return answer > 0;
    }

    static const char *const horn_filter_keys[2][4] = {
        {"whirl.horn.filter.a.type", "whirl.horn.filter.a.hz", "whirl.horn.filter.a.q", "whirl.horn.filter.a.gain"},
        {"whirl.horn.filter.b.type", "whirl.horn.filter.b.hz", "whirl.horn.filter.b.q", "whirl.horn.filter.b.gain"},
    };
    for (int which = 0; which < 2; ++which) {
        filter_params &p = w->horn_filter_params[which];
        int answer = config_get_int_range(horn_filter_keys[which][0], item, &p.type, 0, FILTER_TYPE_MAX);
        if (answer != 0) return answer > 0;
        double *values[3] = {&p.hz, &p.q, &p.gain_db};
        for (int k = 0; k < 3; ++k) {
            float value = 0.0f;
            answer = config_get_float(horn_filter_keys[which][k + 1], item, &value);
            if (answer > 0) *values[k] = value;
            if (answer != 0) return answer > 0;
        }
    }

    int answer = config_get_int_range("whirl.drum.filter.type", item, &w->drum_filter_params.type, 0, FILTER_TYPE_MAX);
    if (answer == 0) answer = config_get_double("whirl.drum.filter.q", item, &w->drum_filter_params.q);
    if (answer == 0) answer = config_get_double("whirl.drum.filter.hz", item, &w->drum_filter_params.hz);
    if (answer == 0) answer = config_get_double("whirl.drum.filter.gain", item, &w->drum_filter_params.gain_db);
    if (answer == 0) answer = config_get_int("whirl.horn.comb.a.delay", item, &w->horn_comb_delay[0]);
    if (answer == 0) answer = config_get_int("whirl.horn.comb.b.delay", item, &w->horn_comb_delay[1]);
    if (answer == 0) answer = config_get_int_range("whirl.bypass", item, &w->bypass, 0, 1);
    if (answer != 0) return answer > 0;

    int preset = 0;
    answer = config_get_int("whirl.speed-preset", item, &preset);
    if (answer > 0) w->current_preset = ((preset % 3) + 3) % 3; // a negative value must not index before the presets
    if (answer != 0) return answer > 0;

    double angle_deg = 0.0;
    answer = config_get_double_range("whirl.horn.mic.angle", item, &angle_deg, 0.0, 180.0);
    if (answer > 0) w->horn_mic_factor = 1.0 - angle_deg / 180.0;
    if (answer != 0) return answer > 0;

    static const char *const brake_keys[4] = {"whirl.horn.brakepos", "whirl.horn.breakpos", "whirl.drum.brakepos",
                                              "whirl.drum.breakpos"};
    for (int k = 0; k < 4; ++k) {
        answer = config_get_double_range(brake_keys[k], item, k < 2 ? &w->horn.brake : &w->drum.brake, 0.0, 1.0);
        if (answer != 0) return answer > 0;
    }
    return 0;
}

void whirlProcess(struct whirl *w, const float *in, float *left, float *right, float *horn_a, float *horn_b,
                  float *drum_a, float *drum_b, int n)
{
    if (!w || !in || n <= 0) return;
    takePublished(w);

    if (w->bypass) {
        for (int s = 0; s < n; ++s) {
            if (left) left[s] = in[s];
            if (right) right[s] = in[s];
            if (horn_a) horn_a[s] = in[s];
            if (horn_b) horn_b[s] = in[s];
            if (drum_a) drum_a[s] = 0.0f;
            if (drum_b) drum_b[s] = 0.0f;
        }
        return;
    }

    const double sample_rate = w->sample_rate;
    updateRotor(&w->horn, hornParkAngle(w->horn.brake), sample_rate, n, HORN_BRAKE_BELOW_RPM, HORN_PARK_MAX_RPM);
    updateRotor(&w->drum, drumParkAngle(w->drum.brake), sample_rate, n, DRUM_BRAKE_BELOW_RPM, DRUM_PARK_MAX_RPM);

    const double mic_a = 0.25 * w->horn_mic_factor, mic_b = 1.0 - 0.25 * w->horn_mic_factor;
    for (int done = 0; done < n;) {
        int m = n - done < CHUNK ? n - done : CHUNK;
        if (m > LINE_SIZE - (int)w->write_index) m = LINE_SIZE - (int)w->write_index;
        (w->is_wide ? processChunkWide : processChunk)(w, in + done, left ? left + done : nullptr, right ? right + done : nullptr,
                     horn_a ? horn_a + done : nullptr, horn_b ? horn_b + done : nullptr,
                     drum_a ? drum_a + done : nullptr, drum_b ? drum_b + done : nullptr, m, mic_a, mic_b);
        done += m;
    }
    if (w->horn.is_parking_step) w->horn.increment = 0.0;
    if (w->drum.is_parking_step) w->drum.increment = 0.0;

    // One bad input sample must not silence the speaker for good.
    for (biquad *f : {&w->horn_filter[0], &w->horn_filter[1], &w->drum_filter[0], &w->drum_filter[1]}) {
        clearNaN(&f->w1);
        clearNaN(&f->w2);
    }
    clearNaN(&w->previous_horn);
    clearNaN(&w->previous_horn_first);
    clearNaN(&w->previous_drum);
    clearNaN(&w->previous_drum_first);
}

void whirl_set_speeds(struct whirl *w, double horn_slow_rpm, double horn_fast_rpm, double drum_slow_rpm,
                      double drum_fast_rpm)
{
    if (!w) return;
    const double values[4] = {horn_slow_rpm, horn_fast_rpm, drum_slow_rpm, drum_fast_rpm};
    std::lock_guard<std::mutex> guard(w->writer_lock);
    for (int k = 0; k < 4; ++k)
        if (isfinite(values[k]) && values[k] >= 0.0) w->speed_rpm[k] = values[k];
    ++w->speed_serial;
    publish(w);
}

void whirl_set_time_constants(struct whirl *w, double horn_acceleration_s, double horn_deceleration_s,
                              double drum_acceleration_s, double drum_deceleration_s)
{
    if (!w) return;
    const double values[4] = {horn_acceleration_s, horn_deceleration_s, drum_acceleration_s, drum_deceleration_s};
    std::lock_guard<std::mutex> guard(w->writer_lock);
    for (int k = 0; k < 4; ++k)
        if (isfinite(values[k]) && values[k] >= 0.0) {
            w->time_constant_s[k] = values[k];
            ++w->time_serial[k];
            if (!(w->sample_rate > 0.0)) *timeConstantField(w, k) = values[k]; // no audio thread yet
        }
    publish(w);
}

void whirl_set_voicing(struct whirl *w, const struct whirl_voicing *v)
{
    if (!w || !v) return;
    filter_params params[3];
    for (int k = 0; k < 3; ++k) params[k] = {v->filter_type[k], v->filter_hz[k], v->filter_q[k], v->filter_gain_db[k]};
    const float level = isfinite(v->horn_level) ? (float)v->horn_level : 0.7f;
    const float leak = isfinite(v->horn_leak) ? (float)v->horn_leak : 0.15f;
    std::lock_guard<std::mutex> guard(w->writer_lock);
    if (!(w->sample_rate > 0.0)) { // no audio thread yet: initWhirl designs from these
        w->horn_filter_params[0] = params[0];
        w->horn_filter_params[1] = params[1];
        w->drum_filter_params = params[2];
        w->horn_level = level;
        w->horn_leak = leak;
        return;
    }
    voicing_set *slot = &w->voicings.back();
    for (int k = 0; k < 3; ++k) {
        slot->filter[k] = biquad{};
        slot->is_designed[k] = designBiquad(&slot->filter[k], params[k], w->sample_rate);
        slot->params[k] = params[k];
    }
    slot->horn_level = level;
    slot->leak_gain = level * leak;
    w->voicings.publish();
}

void whirl_set_build(struct whirl *w, const struct whirl_build *b)
{
    if (!w || !b) return;
    // Radii outside a cabinet's size would only push the taps against the lines' ends.
    auto within = [](double v, double lo, double hi, float fallback) {
        return isfinite(v) && v >= lo && v <= hi ? (float)v : fallback;
    };
    w->horn_radius_cm = within(b->horn_radius_cm, 1.0, 100.0, w->horn_radius_cm);
    w->drum_radius_cm = within(b->drum_radius_cm, 1.0, 100.0, w->drum_radius_cm);
    for (int k = 0; k < 2; ++k) {
        w->horn_comb_feedback[k] = within(b->comb_feedback[k], -1.0, 1.0, w->horn_comb_feedback[k]);
        w->horn_comb_delay[k] = b->comb_delay_ms[k];
    }
    w->drum_width = within(b->drum_width, 0.0, 1.0, w->drum_width);
    w->horn_width = within(b->horn_width, 0.0, 1.0, w->horn_width);
    w->has_build = true;
}

void whirl_get_speeds(struct whirl *w, double rpm[4])
{
    if (!w || !rpm) return;
    std::lock_guard<std::mutex> guard(w->writer_lock);
    for (int k = 0; k < 4; ++k) rpm[k] = w->speed_rpm[k];
}

void whirl_ctl_speed_preset(void *user_data, unsigned char value_0_127)
{
    struct whirl *w = asWhirl(user_data);
    w->current_preset = (value_0_127 / 43) % 3;
    selectSpeed(w, w->speed_presets[w->current_preset], true, false);
}

void whirl_ctl_speed_toggle(void *user_data, unsigned char value_0_127)
{
    struct whirl *w = asWhirl(user_data);
    if (value_0_127 <= 63) return;
    const int preset = w->current_preset != PRESET_SLOW ? PRESET_SLOW : PRESET_FAST;
    selectSpeed(w, w->speed_presets[preset], true, true);
}

void whirl_ctl_speed_select(void *user_data, unsigned char value_0_127)
{
    selectSpeed(asWhirl(user_data), (value_0_127 & 0x7F) / 15, false, true);
}

void whirl_ctl_horn_brake(void *user_data, unsigned char value_0_127)
{
    asWhirl(user_data)->horn.brake = (value_0_127 & 0x7F) / 127.0;
}

void whirl_ctl_drum_brake(void *user_data, unsigned char value_0_127)
{
    asWhirl(user_data)->drum.brake = (value_0_127 & 0x7F) / 127.0;
}

void whirl_ctl_horn_acceleration(void *user_data, unsigned char value_0_127)
{
    asWhirl(user_data)->horn.acceleration_s = (value_0_127 & 0x7F) / 80.0 + 0.01;
}

void whirl_ctl_horn_deceleration(void *user_data, unsigned char value_0_127)
{
    asWhirl(user_data)->horn.deceleration_s = (value_0_127 & 0x7F) / 80.0 + 0.01;
}

void whirl_ctl_drum_acceleration(void *user_data, unsigned char value_0_127)
{
    asWhirl(user_data)->drum.acceleration_s = (value_0_127 & 0x7F) / 14.0 + 0.01;
}

void whirl_ctl_drum_deceleration(void *user_data, unsigned char value_0_127)
{
    asWhirl(user_data)->drum.deceleration_s = (value_0_127 & 0x7F) / 14.0 + 0.01;
}

namespace {

void setFilterType(void *user_data, int which, unsigned char v)
{
    struct whirl *w = asWhirl(user_data);
    w->horn_filter_params[which].type = (v & 0x7F) / 15;
    redesignHornFilter(w, which);
}

void setFilterHz(void *user_data, int which, unsigned char v)
{
    struct whirl *w = asWhirl(user_data);
    const double c = v & 0x7F;
    w->horn_filter_params[which].hz = c * c / 16129.0 * 7750.0 + 250.0;
    redesignHornFilter(w, which);
}

void setFilterQ(void *user_data, int which, unsigned char v)
{
    struct whirl *w = asWhirl(user_data);
    w->horn_filter_params[which].q = (v & 0x7F) / 127.0 * 5.99 + 0.01;
    redesignHornFilter(w, which);
}

void setFilterGain(void *user_data, int which, unsigned char v)
{
    struct whirl *w = asWhirl(user_data);
    w->horn_filter_params[which].gain_db = (v & 0x7F) / 127.0 * 96.0 - 48.0;
    redesignHornFilter(w, which);
}

} // namespace

void whirl_ctl_horn_filter_a_type(void *w, unsigned char v) { setFilterType(w, 0, v); }
void whirl_ctl_horn_filter_a_hz(void *w, unsigned char v) { setFilterHz(w, 0, v); }
void whirl_ctl_horn_filter_a_q(void *w, unsigned char v) { setFilterQ(w, 0, v); }
void whirl_ctl_horn_filter_a_gain(void *w, unsigned char v) { setFilterGain(w, 0, v); }
void whirl_ctl_horn_filter_b_type(void *w, unsigned char v) { setFilterType(w, 1, v); }
void whirl_ctl_horn_filter_b_hz(void *w, unsigned char v) { setFilterHz(w, 1, v); }
void whirl_ctl_horn_filter_b_q(void *w, unsigned char v) { setFilterQ(w, 1, v); }
void whirl_ctl_horn_filter_b_gain(void *w, unsigned char v) { setFilterGain(w, 1, v); }

bool whirl_use_wide_path(struct whirl *w, bool wanted)
{
    if (!w) return false;
    w->is_wide = wanted && HAS_WIDE_LANES;
    return w->is_wide;
}

void whirl_turn(struct whirl *w, int n)
{
    if (!w || n <= 0) return;
    takePublished(w);
    if (w->bypass) return;
    updateRotor(&w->horn, hornParkAngle(w->horn.brake), w->sample_rate, n, HORN_BRAKE_BELOW_RPM, HORN_PARK_MAX_RPM);
    updateRotor(&w->drum, drumParkAngle(w->drum.brake), w->sample_rate, n, DRUM_BRAKE_BELOW_RPM, DRUM_PARK_MAX_RPM);
    for (rotor *r : {&w->horn, &w->drum}) {
        r->angle = fmod(r->angle + n * r->increment, 1.0);
        if (r->is_parking_step) r->increment = 0.0;
    }
}

void whirl_get_state(const struct whirl *w, struct whirl_state *out)
{
    if (!w || !out) return;
    out->horn_angle = w->horn.angle;
    out->drum_angle = w->drum.angle;
    out->horn_increment = w->horn.increment;
    out->drum_increment = w->drum.increment;
    out->horn_target = w->horn.target;
    out->drum_target = w->drum.target;
    out->horn_direction = w->horn.direction;
    out->drum_direction = w->drum.direction;
    out->current_preset = w->current_preset;
    out->reported_select = w->reported_select;
    out->reported_preset = w->reported_preset;
    memcpy(out->speed_table, w->speed_table, sizeof out->speed_table);
    memcpy(out->speed_presets, w->speed_presets, sizeof out->speed_presets);
    out->horn_acceleration_s = w->horn.acceleration_s;
    out->horn_deceleration_s = w->horn.deceleration_s;
    out->drum_acceleration_s = w->drum.acceleration_s;
    out->drum_deceleration_s = w->drum.deceleration_s;
    for (int k = 0; k < WHIRL_REFLECTIONS; ++k) {
        out->horn_reflection_samples[k] = w->horn_reflection_samples[k];
        out->drum_reflection_samples[k] = w->drum_reflection_samples[k];
    }
    for (int which = 0; which < 2; ++which) {
        const biquad &f = w->horn_filter[which];
        const float c[5] = {f.a1, f.a2, f.b0, f.b1, f.b2};
        memcpy(out->horn_filter[which], c, sizeof c);
    }
    const biquad &d = w->drum_filter[0];
    const float c[5] = {d.a1, d.a2, d.b0, d.b1, d.b2};
    memcpy(out->drum_filter, c, sizeof c);
    out->horn_level = w->horn_level;
    out->leak_gain = w->leak_gain;
    out->horn_radius_cm = w->horn_radius_cm;
    out->drum_radius_cm = w->drum_radius_cm;
    out->horn_comb_feedback[0] = w->horn_comb_feedback[0];
    out->horn_comb_feedback[1] = w->horn_comb_feedback[1];
    out->horn_comb_delay[0] = w->horn_comb_delay[0];
    out->horn_comb_delay[1] = w->horn_comb_delay[1];
    out->horn_width = w->horn_width;
    out->drum_width = w->drum_width;
    out->bypass = w->bypass;
}
