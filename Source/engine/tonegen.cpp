// Static model of the tone generator: wheel frequencies and wave buffers, the wiring
// from keys through terminals to drawbar buses, crosstalk, and the configuration keys.
// Built once per engine; nothing here runs in the audio callback.
#include "tonegen.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <algorithm>

#include "modules.h"
#include "tonegen_internal.h"

// List elements are handed out from blocks of this many, so building the wiring costs one
// allocation per 200 elements instead of one each.
#define POOL_BLOCK_ELEMENTS 200
#define MANUAL_KEYS 61
#define PEDAL_KEYS 32
#define UPPER_FIRST_KEY 0
#define LOWER_FIRST_KEY 64
#define PEDAL_FIRST_KEY 128
// Manual keys never ask for a wheel below this one: foldManualWheel lifts lower numbers by
// octaves. The pedals skip the folding and do reach wheels 1 to 12.
#define FOLD_LOW_WHEEL 13
#define MAX_NAME 128
#define WAVE_PIECE 256 // wave samples rotated on from one directly computed phase

// Blocks form a chain with the newest first, and pool_used counts the elements taken from that
// newest block. Elements are not given back one by one; freeTonegen releases whole blocks, so an
// element's address holds for the life of the tonegen.
struct tonegen_pool_block {
    struct tonegen_pool_block *next;
    ListElement elements[POOL_BLOCK_ELEMENTS];
};

// Drawbar footage offsets in semitones from the 8' wheel, 13 below the key's wheel.
static const int footage_offset[9] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

// Each pair is a numerator and a denominator, indexed by the wheel's place in its octave. Rows 5
// to 11 serve a second time for wheels 85 to 91, so a change there moves those wheels too.
static const int gear60_ratio[12][2] = {{85, 104}, {71, 82}, {67, 73}, {35, 36}, {69, 67}, {12, 11},
                                        {37, 32}, {49, 40}, {48, 37}, {11, 8},   {67, 46}, {54, 35}};
static const int gear50_ratio[12][2] = {{17, 26}, {57, 82}, {11, 15}, {49, 63}, {33, 40}, {55, 63},
                                        {49, 53}, {49, 50}, {55, 53}, {11, 10}, {7, 6},   {90, 73}};

// Wheels that stand side by side in a chain leak into each other's terminals, so the order of the
// numbers is the data here, not just the set of them.
static const int transformer_chain_a[] = {85, 66, 90, 71, 47, 64, 86, 69, 45, 62, 86, 67,
                                          91, 72, 48, 65, 89, 70, 46, 63, 87, 68, 44, 61};
static const int transformer_chain_b[] = {78, 54, 83, 59, 76, 52, 81, 57, 74, 50, 79, 55,
                                          84, 60, 77, 53, 82, 58, 75, 51, 80, 56, 73, 49};
static const int terminal_strip_chain[] = {
    85, 42, 30, 76, 66, 18, 6,  54, 90, 35, 83, 71, 23, 11, 59, 47, 40, 28, 76, 64, 16, 4,  52,
    88, 33, 81, 69, 21, 9,  57, 45, 34, 26, 74, 62, 14, 2,  50, 86, 43, 31, 79, 67, 19, 7,  55,
    91, 36, 84, 72, 24, 12, 60, 48, 41, 29, 77, 65, 17, 5,  53, 89, 34, 82, 70, 22, 10, 58, 46,
    39, 27, 75, 63, 15, 3,  51, 87, 32, 80, 68, 20, 8,  56, 44, 37, 25, 73, 61, 13, 1,  49};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// --- list pool -------------------------------------------------------------------

static ListElement *newElement(struct tonegen *t)
{
    // pool_used says nothing about older blocks, so it restarts at 0 with each new head. The first
    // call lands here as well, since the pool starts out null.
    if (!t->pool || t->pool_used >= POOL_BLOCK_ELEMENTS) {
        struct tonegen_pool_block *block = (struct tonegen_pool_block *)calloc(1, sizeof(*block));
        if (!block) {
            fprintf(stderr, "FATAL: memory allocation failed in ListElement\n");
            exit(2);
        }
        block->next = t->pool;
        t->pool = block;
        t->pool_used = 0;
    }
    ListElement *e = &t->pool->elements[t->pool_used++];
    e->next = NULL;
    return e;
}

// Adds at the tail, so a list keeps the order in which its entries were configured or built. The
// fields depend on the list: in the harmonic lists wheel holds a harmonic number, and bus is 0
// there and in the terminal lists.
static void appendElement(struct tonegen *t, ListElement **list, int wheel, int bus, double level)
{
    ListElement *e = newElement(t);
    e->wheel = (int16_t)wheel;
    e->bus = (int16_t)bus;
    e->level = (float)level;
    while (*list) list = &(*list)->next;
    *list = e;
}

// --- frequencies, amplitudes, wave buffers -----------------------------------------

static double wheelFrequency(int model, int wheel, double tuning_hz)
{
    // Wheels count from 1, the octave arithmetic from 0. Wheel 10 gives m = 9, which equal
    // temperament maps to tuning / 8, or 55 Hz at 440.
    int m = wheel - 1;
    if (model == TONEGEN_EQUAL) return pow(2.0, (m - 9) / 12.0) * tuning_hz / 8.0;
    // The integer division is intended: m / 12 is the octave, so the factor runs 2, 4, 8 and so
    // on. Wheel 10 with the 60 gears gives 2 * 20 * 11 / 8 = 55 Hz at a tuning of 440.
    double base = pow(2.0, m / 12 + 1);
    int row = m % 12;
    // Here the row is shifted by 5, so m = 84 uses row 5 and m = 90 uses row 11, the last one.
    // Without the shift these wheels would get the ratios of rows 0 to 6.
    if (m > 83) { // the top seven wheels share the last gear pair
        base = 192.0;
        row = m % 12 + 5;
    }
    // A model that is neither equal nor gear50 is treated as gear60, for the ratios here and for
    // the factor below.
    const int(*ratio)[2] = model == TONEGEN_GEAR50 ? gear50_ratio : gear60_ratio;
    double teeth = model == TONEGEN_GEAR50 ? 25.0 : 20.0;
    return base * teeth * ratio[row][0] / ratio[row][1] * tuning_hz / 440.0;
}

// Gives the level of a wheel from the chosen curve, with i counted from 0, so wheel w passes w -
// 1. The two peak curves join a parabola for i up to 42, five tabulated values for 43 to 47 and a
// second parabola from 48 on.
static double macroAmplitude(const struct tonegen *t, int i)
{
    const int n = TONEGEN_WHEEL_COUNT;
    static const double peak24_mid[5] = {0.856, 0.831, 0.804, 0.775, 0.744};
    static const double peak46_mid[5] = {0.984, 0.996, 1.0, 0.996, 0.984};
    double x, a;
    switch (t->eq_macro) {
    case TONEGEN_EQ_PEAK24:
        if (i <= 42) {
            // Maps i from 0..42 to x from -1 to 0.8. The level starts at 0.8, reaches 1.0 near i =
            // 23 and is back at 0.872 for i = 42, just above the first tabulated value.
            x = (i / 42.0) * 1.8 - 1.0;
            return 1.0 - 0.2 * x * x;
        }
        if (i <= 47) return peak24_mid[i - 43];
        x = ((i - 48) / (double)(n - 49)) * 0.3 + 0.7;
        return 1.0 - 0.9 * x * x;
    case TONEGEN_EQ_PEAK46:
        if (i <= 42) {
            // Here x runs from -1 to -0.4, so this part only rises, from 0.7 to 0.952. The top of
            // the curve is the 1.0 in the middle of the table, at i = 45.
            x = (i / 42.0) * 0.6 - 1.0;
            return 1.0 - 0.3 * x * x;
        }
        if (i <= 47) return peak46_mid[i - 43];
        x = ((i - 48) / (double)(n - 49)) * 0.7 + 0.3;
        return 1.0 - 0.8 * x * x;
    default: {
        // A cubic Hermite curve over all wheels: p1y and p4y are the levels at the lowest and
        // highest wheel, r1y and r4y the slopes there. With the defaults, both levels 1 and both
        // slopes 0, it is flat at 1. Steep slopes can overshoot, hence the clamp to 0..1.
        double s = i / (double)(n - 1), s2 = s * s, s3 = s2 * s;
        a = (2 * s3 - 3 * s2 + 1) * t->eq_p1y + (3 * s2 - 2 * s3) * t->eq_p4y + (s3 - 2 * s2 + s) * t->eq_r1y +
            (s3 - s2) * t->eq_r4y;
        return a < 0.0 ? 0.0 : (a > 1.0 ? 1.0 : a);
    }
    }
}

size_t toneWaveLength(double frequency_hz, double sample_rate, double precision)
{
    // The fewest cycles that fill at least 384 samples; the window's upper end below is 4096
    // samples for rates up to 48000, 8192 up to 96000 and so on.
    long kmin = (long)ceil(frequency_hz * 384.0 / sample_rate);
    double span = floor(ceil(sample_rate / 48000.0) * 4096.0);
    long kmax = (long)floor(span * frequency_hz / sample_rate);
    double best_error = 99999.9;
    double best = 0.0;
    for (long k = kmin; k <= kmax; ++k) {
        double ideal = k * sample_rate / frequency_hz;
        double candidate = rint(ideal);
        double error = fabs(ideal - candidate);
        // The strict comparison keeps the shorter loop when two cycle counts miss by the same
        // amount.
        if (error < best_error) {
            best_error = error;
            best = candidate;
        }
        // The first length within the precision ends the search, so a larger osc.x-precision gives
        // shorter buffers at the price of a slightly detuned loop.
        if (error < precision) break;
    }
    // A wheel too slow for the search window still gets whole samples of kmin cycles.
    if (best < 1.0) best = rint((kmin < 1 ? 1 : kmin) * sample_rate / frequency_hz);
    return best < 1.0 ? 1 : (size_t)best;
}

// Sums the harmonics into exactly length samples; the repeated block after the loop's end is the
// caller's job. With a null rng no dither is added and no random numbers are drawn.
void fillWaveBuffer(float *buffer, size_t length, const double harmonic_levels[TONEGEN_HARMONIC_COUNT],
                    double amplitude, double frequency_hz, double sample_rate, struct velmora_rng *rng)
{
    double level[TONEGEN_HARMONIC_COUNT];
    double normaliser = 0.0;
    for (int h = 0; h < TONEGEN_HARMONIC_COUNT; ++h) {
        normaliser += fabs(harmonic_levels[h]);
        // Harmonics at or above Nyquist would alias; they still count in the normaliser.
        level[h] = (h + 1) * frequency_hz >= sample_rate / 2.0 ? 0.0 : harmonic_levels[h];
    }
    // Dividing by the sum of absolute levels keeps the harmonic sum within amplitude whatever the
    // phases. Levels 1.0 and 0.5 give amplitude / 1.5. With no level at all the buffer holds
    // silence, apart from the dither, instead of a division by zero.
    double scale = normaliser > 0.0 ? amplitude / normaliser : 0.0;
    const double two_pi = 2.0 * M_PI;
    // Each harmonic turns by a fixed angle per sample, so its sine follows by rotation in
    // double precision instead of a library sine per sample; each piece starts again from
    // the direct phase, so rounding never builds up beyond about 1e-13 of full scale, far
    // below a float's resolution. The harmonics still add up in order, sample by sample.
    double sum[WAVE_PIECE];
    for (size_t first = 0; first < length; first += WAVE_PIECE) {
        const size_t count = length - first < WAVE_PIECE ? length - first : WAVE_PIECE;
        for (size_t i = 0; i < count; ++i) sum[i] = 0.0;
        for (int h = 0; h < TONEGEN_HARMONIC_COUNT; ++h) {
            if (level[h] == 0.0) continue;
            // The phase is reduced to within half a turn of zero before sin and cos, so the
            // rotation of a piece late in the buffer starts from a small angle like the others.
            const double phase = remainder(two_pi * (h + 1) * frequency_hz * (double)first / sample_rate, two_pi);
            const double step = two_pi * (h + 1) * frequency_hz / sample_rate;
            const double cos_step = cos(step), sin_step = sin(step);
            double sine = sin(phase), cosine = cos(phase);
            for (size_t i = 0; i < count; ++i) {
                sum[i] += level[h] * sine;
                // The angle addition formulas need the old sine and the old cosine in both lines,
                // so the new sine waits in a temporary until the cosine is done.
                const double next_sine = sine * cos_step + cosine * sin_step;
                cosine = cosine * cos_step - sine * sin_step;
                sine = next_sine;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            double sample = sum[i] * scale;
            // One number is drawn per sample, so the dither of a wheel depends on the lengths of
            // the wheels filled before it. Changing the order of filling or the number of draws
            // changes the rendered samples.
            if (rng && velmora_rng_next(rng) < 0x80000000u) sample += 1.0 / 32767.0; // 50 % dither
            buffer[first + i] = (float)sample;
        }
    }
}

// Reads the process-wide sample rate, so that must be set beforehand. A repeated call frees and
// replaces the waves, so nothing may still be reading them, and the random sequence carries on
// rather than restarting.
void initOscillators(struct tonegen *t, int model, double precision)
{
    double sample_rate = velmora_sample_rate();
    for (int w = 1; w <= TONEGEN_WHEEL_COUNT; ++w) {
        struct tonewheel *osc = &t->osc[w];
        osc->frequency_hz = wheelFrequency(model, w, t->tuning_hz);
        // A level set by osc.eqv replaces the macro curve for that wheel. The eqv slots are
        // indexed by the wheel number itself, the curve by the number less one.
        osc->amplitude = t->eqv_is_set[w] ? t->eqv[w] : macroAmplitude(t, w - 1);

        // The fundamental starts at 1.0 and the other harmonics at 0. Configured levels are added
        // on top, first the global ones, then the wheel's own: a level of 0.5 for harmonic 1 makes
        // it 1.5, not 0.5.
        double levels[TONEGEN_HARMONIC_COUNT] = {1.0};
        for (const ListElement *e = t->global_harmonics; e; e = e->next)
            if (e->wheel >= 1 && e->wheel <= TONEGEN_HARMONIC_COUNT) levels[e->wheel - 1] += e->level;
        for (const ListElement *e = t->wheel_harmonics[w]; e; e = e->next)
            if (e->wheel >= 1 && e->wheel <= TONEGEN_HARMONIC_COUNT) levels[e->wheel - 1] += e->level;

        osc->length = toneWaveLength(osc->frequency_hz, sample_rate, precision);
        free(osc->wave);
        const size_t bytes = (osc->length + TONEGEN_BLOCK_SIZE) * sizeof(float);
        osc->wave = (float *)malloc(bytes);
        if (!osc->wave) {
            fprintf(stderr, "FATAL:Memory allocation failed in initOscillators. Offending request:\n");
            fprintf(stderr, "Wave buffer for osc=%d of size %zu bytes.\n", w, bytes);
            exit(1);
        }
        fillWaveBuffer(osc->wave, osc->length, levels, osc->amplitude, osc->frequency_hz, sample_rate, &t->rng);
        // The loop's start once more after its end: a block that runs over the end reads on
        // instead of being split in two.
        for (size_t i = 0; i < TONEGEN_BLOCK_SIZE; ++i) osc->wave[osc->length + i] = osc->wave[i % osc->length];
        osc->position = 0;
        osc->active_index = -1;
        osc->flags = 0;
    }
}

// --- wiring --------------------------------------------------------------------------

double taperLevel(int p, int j)
{
    // p is the key's place on its manual and j the drawbar. Drawbars 0 to 2 get louder towards the
    // treble and 4 to 8 get quieter, in steps of mostly 3.5 dB.
    double db = 0.0;
    switch (j) {
    case 0: db = p < 12 ? -10 : p <= 16 ? -7 : p <= 23 ? -3.5 : p <= 35 ? 0 : p <= 47 ? 3.5 : 7; break;
    case 1: db = p < 15 ? -3.5 : p <= 37 ? 0 : p <= 49 ? 3.5 : 7; break;
    case 2: db = p < 17 ? -7 : p <= 21 ? -3.5 : p <= 36 ? 0 : p <= 48 ? 3.5 : 7; break;
    case 3: db = p < 17 ? -3.5 : p <= 38 ? 0 : -3.5; break;
    case 4: db = p < 14 ? 7 : p <= 19 ? 3.5 : p <= 39 ? 0 : p <= 49 ? -3.5 : -7; break;
    case 5: db = p < 12 ? 7 : p <= 14 ? 3.5 : p <= 40 ? 0 : p <= 53 ? -3.5 : -7; break;
    case 6: db = p < 14 ? 3.5 : p <= 41 ? 0 : p <= 49 ? -3.5 : -7; break;
    case 7: db = p < 43 ? 0 : p <= 47 ? -3.5 : -7; break;
    case 8: db = p < 43 ? 0 : -7; break;
    // This is a linear level, not decibels: an unknown drawbar is silent, whereas 0 dB would be
    // full level.
    default: return 0.0;
    }
    // Decibels to a linear factor: -10 gives about 0.316, -3.5 about 0.668, 0 gives 1 and 7 about
    // 2.24. Levels above 1 are therefore normal in the tapers.
    return pow(10.0, db / 20.0);
}

// The pairing works both ways: 1 goes with 49, 36 with 84, 42 with 85 and 48 with 91. Wheels 37 to
// 41 have no partner and get 0, which is free to mean none because wheels start at 1.
static int compartmentPartner(int t)
{
    if (t >= 1 && t <= 36) return t + 48;
    if (t >= 49 && t <= 84) return t - 48;
    if (t >= 42 && t <= 48) return t + 43;
    if (t >= 85 && t <= 91) return t - 43;
    return 0;
}

// Mixes the wheels before and after this one in the chain into its terminal. In chain b wheel 54
// picks up 78 and 83, while 78 at the very start picks up only 54. A wheel that is not found gets
// nothing, and the level already on the terminal is not reduced.
static void appendChainNeighbours(struct tonegen *t, int wheel, const int *chain, int length, double level)
{
    for (int i = 0; i < length; ++i) {
        if (chain[i] != wheel) continue;
        if (i > 0) appendElement(t, &t->terminal[wheel], chain[i - 1], 0, level);
        if (i + 1 < length) appendElement(t, &t->terminal[wheel], chain[i + 1], 0, level);
        return;
    }
}

static int chainContains(const int *chain, int length, int wheel)
{
    for (int i = 0; i < length; ++i)
        if (chain[i] == wheel) return 1;
    return 0;
}

// Fills in what each terminal carries: its own wheel, a share of its compartment partner and the
// chain neighbours. The chain neighbours are appended without looking at what the list holds, so a
// second run would add them twice.
static void buildTerminals(struct tonegen *t)
{
    double compartment = t->compartment_crosstalk;
    for (int w = 1; w <= TONEGEN_WHEEL_COUNT; ++w) {
        // A terminal with osc.terminal entries keeps just those instead of the default mix of
        // wheel and partner. The chain crosstalk below is still added to it.
        if (t->terminal[w]) continue;
        // The partner's share is taken from the wheel's own: with 0.01, terminal 1 carries 0.99 of
        // wheel 1 and 0.01 of wheel 49. Wheels without a partner lose the share as well.
        appendElement(t, &t->terminal[w], w, 0, 1.0 - compartment);
        int partner = compartmentPartner(w);
        if (compartment > 0.0 && partner) appendElement(t, &t->terminal[w], partner, 0, compartment);
    }
    if (t->transformer_crosstalk > 0.0) {
        for (int w = 44; w <= TONEGEN_WHEEL_COUNT; ++w) {
            if (chainContains(transformer_chain_a, COUNT_OF(transformer_chain_a), w))
                appendChainNeighbours(t, w, transformer_chain_a, COUNT_OF(transformer_chain_a),
                                      t->transformer_crosstalk);
            else
                appendChainNeighbours(t, w, transformer_chain_b, COUNT_OF(transformer_chain_b),
                                      t->transformer_crosstalk);
        }
    }
    if (t->terminalstrip_crosstalk > 0.0) {
        for (int w = 1; w <= TONEGEN_WHEEL_COUNT; ++w)
            appendChainNeighbours(t, w, terminal_strip_chain, COUNT_OF(terminal_strip_chain),
                                  t->terminalstrip_crosstalk);
    }
}

// Moves a wheel number by octaves into the range the manuals use. The lowest key with offset -12
// asks for wheel 1 and gets 13; the highest key with offset 36 asks for 109 and gets 85.
static int foldManualWheel(int wheel)
{
    while (wheel < FOLD_LOW_WHEEL) wheel += 12;
    if (wheel > TONEGEN_WHEEL_COUNT) wheel -= 12 * ((wheel - 92) / 12 + 1);
    return wheel;
}

// Gives each key nine entries, one per drawbar, on nine buses in a row from first_bus. A key that
// already has osc.taper entries is left alone, so the configuration must then name each drawbar
// the key should sound.
static void buildManualTapers(struct tonegen *t, int first_key, int first_bus)
{
    for (int p = 0; p < MANUAL_KEYS; ++p) {
        int key = first_key + p;
        if (t->key_taper[key]) continue;
        for (int j = 0; j < 9; ++j)
            appendElement(t, &t->key_taper[key], foldManualWheel(p + 13 + footage_offset[j]), first_bus + j,
                          taperLevel(p, j));
    }
}

static void buildPedalTapers(struct tonegen *t)
{
    for (int p = 0; p < PEDAL_KEYS; ++p) {
        int key = PEDAL_FIRST_KEY + p;
        if (t->key_taper[key]) continue;
        for (int j = 0; j < 9; ++j) {
            int wheel = p + 13 + footage_offset[j];
            // Pedal wheels are not folded, and a number out of range would be dropped. With the
            // present offsets and 32 keys they run from 1 to 80, so the test matters only if one
            // of those changes.
            if (wheel >= 1 && wheel <= TONEGEN_WHEEL_COUNT) appendElement(t, &t->key_taper[key], wheel, 18 + j, 1.0);
        }
    }
}

// Spreads each taper entry over the other buses of the manual, weaker with distance: with 0.01,
// level 1.0 on bus 3 leaks 0.01 to buses 2 and 4 and 0.005 to buses 1 and 5. It reads the tapers,
// so they must be built first. Keys with osc.crosstalk entries keep those instead.
static void buildWiringCrosstalk(struct tonegen *t, int first_key, int first_bus)
{
    if (t->wiring_crosstalk == 0.0) return; // every leak would be zero and is skipped when compiled
    for (int key = first_key; key < first_key + MANUAL_KEYS; ++key) {
        if (t->key_crosstalk[key]) continue;
        for (int to = first_bus; to < first_bus + 9; ++to)
            for (const ListElement *e = t->key_taper[key]; e; e = e->next)
                if (e->bus != to)
                    appendElement(t, &t->key_crosstalk[key], e->wheel, to,
                                  e->level * t->wiring_crosstalk / abs(to - e->bus));
    }
}

// Key numbers 61 to 63 and 125 to 127 are the gaps between the manuals and the pedals. Entries
// configured for them are accepted but get no contributions.
static int isConnectedKey(int key) { return !(key >= 61 && key <= 63) && !(key >= 125 && key <= 127); }

// Flattens the wiring into one list of wheel, bus and level per key. Each entry is multiplied by
// what its terminal carries, and equal pairs are summed: level 0.5 into a terminal with 0.99 of
// wheel 1 and 0.01 of wheel 49 gives 0.495 and 0.005.
void compileContributions(struct tonegen *t)
{
    // Dense accumulator plus the list of cells a key touched: sorting that list gives the
    // (wheel, bus) order directly, and only those cells are cleared for the next key.
    enum { CELLS = (TONEGEN_WHEEL_COUNT + 1) * TONEGEN_BUS_COUNT };
    struct accumulator {
        double level[CELLS];
        unsigned char seen[CELLS];
        uint16_t touched[CELLS];
    };
    // The zero fill matters: the first key relies on clear level and seen cells, and later keys on
    // the cleaning done below.
    struct accumulator *scratch = (struct accumulator *)calloc(1, sizeof(struct accumulator));
    if (!scratch) {
        fprintf(stderr, "FATAL: memory allocation failed in ListElement\n");
        exit(2);
    }
    for (int key = 0; key < TONEGEN_KEY_COUNT; ++key) {
        if (!isConnectedKey(key)) continue;
        int touched = 0;
        ListElement *lists[2] = {t->key_taper[key], t->key_crosstalk[key]};
        for (int l = 0; l < 2; ++l) {
            for (const ListElement *e = lists[l]; e; e = e->next) {
                if (e->wheel < 1 || e->wheel > TONEGEN_WHEEL_COUNT || e->bus < 0 || e->bus >= TONEGEN_BUS_COUNT)
                    continue;
                for (const ListElement *term = t->terminal[e->wheel]; term; term = term->next) {
                    double d = (double)e->level * term->level;
                    if (d == 0.0 || term->wheel < 1 || term->wheel > TONEGEN_WHEEL_COUNT) continue;
                    // The wheel is the high part and the bus the low part, so sorting plain cell
                    // numbers orders by wheel, then bus. The division and remainder further down
                    // take the number apart again.
                    const int cell = term->wheel * TONEGEN_BUS_COUNT + e->bus;
                    scratch->level[cell] += d;
                    // A separate flag is needed because configured levels may be negative: a cell
                    // can return to 0.0 in mid-sum, and testing the level would then list it
                    // twice.
                    if (!scratch->seen[cell]) {
                        scratch->seen[cell] = 1;
                        scratch->touched[touched++] = (uint16_t)cell;
                    }
                }
            }
        }
        std::sort(scratch->touched, scratch->touched + touched);
        ListElement **tail = &t->contribution[key];
        while (*tail) tail = &(*tail)->next;
        for (int i = 0; i < touched; ++i) {
            const int cell = scratch->touched[i];
            const double sum = scratch->level[cell];
            // The cell must be cleared before the floor test skips it, or a dropped contribution
            // would leak into the next key.
            scratch->level[cell] = 0.0;
            scratch->seen[cell] = 0;
            // The floor default is about -96 dB. The test runs on the raw sum, so contribution-min
            // raises what passed the floor and does not revive what fell below it: with a minimum
            // of 0.001 a sum of 0.0002 becomes 0.001.
            if (sum < t->contribution_floor) continue;
            double level = sum < t->contribution_min ? t->contribution_min : sum;
            ListElement *e = newElement(t);
            e->wheel = (int16_t)(cell / TONEGEN_BUS_COUNT);
            e->bus = (int16_t)(cell % TONEGEN_BUS_COUNT);
            e->level = (float)level;
            *tail = e;
            tail = &e->next;
        }
    }
    free(scratch);
}

// Call once, after the configuration has been read: the builders leave configured lists in place,
// and a second call would append crosstalk and contributions again. The order matters, since
// wiring crosstalk reads the tapers and the compilation reads terminals, tapers and crosstalk.
void buildToneModel(struct tonegen *t)
{
    buildTerminals(t);
    buildManualTapers(t, UPPER_FIRST_KEY, 0);
    buildManualTapers(t, LOWER_FIRST_KEY, 9);
    buildPedalTapers(t);
    buildWiringCrosstalk(t, UPPER_FIRST_KEY, 0);
    buildWiringCrosstalk(t, LOWER_FIRST_KEY, 9);
    compileContributions(t);
    initOscillators(t, t->temperament, t->precision_samples);
}

// --- allocation ------------------------------------------------------------------

struct tonegen *allocTonegen(void)
{
    // The zero fill supplies the rest of the defaults: empty lists, null waves, an empty pool and
    // flat slopes for the spline curve.
    struct tonegen *t = (struct tonegen *)calloc(1, sizeof(struct tonegen));
    if (!t) return NULL;
    t->tuning_hz = 440.0;
    t->compartment_crosstalk = TONEGEN_DEFAULT_CROSSTALK;
    t->transformer_crosstalk = 0.0;
    t->terminalstrip_crosstalk = TONEGEN_DEFAULT_CROSSTALK;
    t->wiring_crosstalk = TONEGEN_DEFAULT_CROSSTALK;
    t->temperament = TONEGEN_GEAR60;
    t->precision_samples = 0.001;
    t->contribution_floor = 0.0000158;
    t->contribution_min = 0.0;
    t->eq_macro = TONEGEN_EQ_CHSPLINE;
    t->eq_p1y = 1.0;
    t->eq_p4y = 1.0;
    t->eqv_ceiling = 1.0;
    t->perc_normal = 1.0;
    t->perc_soft = 0.5012;
    t->perc_gain = 11.0;
    t->perc_bus_a = 3;
    t->perc_bus_b = 4;
    t->perc_bus_trig = 8;
    t->perc_fast_s = 1.0;
    t->perc_slow_s = 4.0;
    t->attack_model = TONEGEN_TRANSITION_COSINE;
    t->release_model = TONEGEN_TRANSITION_COSINE;
    t->attack_click_level = 0.1;
    t->release_click_level = 0.1;
    t->swell = 0.07f;
    t->shapes_master.keyclick_gain = 0.2f;
    for (int b = 0; b < TONEGEN_BUS_COUNT; ++b) t->shapes_master.attenuation[b] = 1.0f;
    velmora_rng_seed(&t->rng, VELMORA_RNG_SEED);
    // Must follow the defaults of shapes_master above, because it starts from their values.
    t->shapes.reset(t->shapes_master);
    for (int w = 0; w <= TONEGEN_WHEEL_COUNT; ++w) t->osc[w].active_index = -1;
    return t;
}

void freeTonegen(struct tonegen *t)
{
    if (!t) return;
    for (int w = 0; w <= TONEGEN_WHEEL_COUNT; ++w) free(t->osc[w].wave);
    // The wiring, harmonic and contribution lists live in these blocks, so freeing the blocks
    // frees them without walking a list.
    while (t->pool) {
        struct tonegen_pool_block *next = t->pool->next;
        free(t->pool);
        t->pool = next;
    }
    free(t);
}

// --- configuration -------------------------------------------------------------------

static int claimText(const char *key, const config_item *item, const char *const *choices, int count,
                     const char *message, int *out)
{
    // Answers 0 when the key is another one, so the caller can try the next. On a match the index
    // of the choice is stored; the order of the choices must therefore agree with the constants
    // the setting is compared with.
    if (strcasecmp(key, item->name) != 0) return 0;
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(item->value, choices[i]) == 0) {
            *out = i;
            return 1;
        }
    }
    if (message) config_report(item, message);
    // Without a message an unknown value counts as handled and leaves the setting as it was; with
    // one it is an error.
    return message ? -1 : 1;
}

// Parses the whole of text with format (ending in %n); 1 on a full match.
static int matchPattern2(const char *text, const char *format, int *a, int *b)
{
    // sscanf does not count %n in its result, so used tells whether the whole format was reached,
    // and the character there whether text is left over. "w3.f2" sets used to 5 and matches;
    // "w3.f2x" stops at the x and does not.
    int used = -1;
    if (sscanf(text, format, a, b, &used) != 2) return 0;
    return used >= 0 && text[used] == '\0';
}

static int matchPattern1(const char *text, const char *format, int *a)
{
    int used = -1;
    if (sscanf(text, format, a, &used) != 1) return 0;
    return used >= 0 && text[used] == '\0';
}

static int matchPattern3(const char *text, const char *format, int *a, int *b, int *c)
{
    int used = -1;
    if (sscanf(text, format, a, b, c, &used) != 3) return 0;
    return used >= 0 && text[used] == '\0';
}

// The format must hold exactly one %d, which takes the limit.
static void reportRange(const config_item *item, const char *format, int limit)
{
    char message[96];
    snprintf(message, sizeof(message), format, limit);
    config_report(item, message);
}

// Reads a comma-separated list of bus:wheel:level. A bad item is reported and makes the result -1,
// but the good items around it are still added: "0:13:0.1,99:1:0.5" adds the first and refuses the
// second.
static int readCrosstalkItems(struct tonegen *t, const config_item *item, int key)
{
    int result = 1;
    const char *p = item->value;
    while (*p) {
        const char *comma = strchr(p, ',');
        size_t length = comma ? (size_t)(comma - p) : strlen(p);
        char text[128];
        if (length >= sizeof(text)) length = sizeof(text) - 1;
        memcpy(text, p, length);
        text[length] = '\0';
        int bus, wheel;
        double level;
        if (sscanf(text, "%d:%d:%lf", &bus, &wheel, &level) != 3 || !isfinite(level)) {
            config_report(item, "Malformed value");
            result = -1;
        } else if (bus < 0 || bus >= TONEGEN_BUS_COUNT) {
            reportRange(item, "Bus number must be 0--%d", TONEGEN_BUS_COUNT - 1);
            result = -1;
        } else if (wheel < 1 || wheel > TONEGEN_WHEEL_COUNT) {
            reportRange(item, "Terminal numbers must be 1--%d", TONEGEN_WHEEL_COUNT);
            result = -1;
        } else {
            appendElement(t, &t->key_crosstalk[key], wheel, bus, level);
        }
        // A comma at the very end leaves an empty rest that stops the loop without an error, while
        // an empty item between two commas is malformed.
        if (!comma) break;
        p = comma + 1;
    }
    return result;
}

// Real readers that also refuse "nan" and "inf": one would poison every wave or gain.
static int readReal(const char *key, const config_item *item, double *out)
{
    double value;
    int r = config_get_double(key, item, &value);
    if (r != 1) return r;
    if (!isfinite(value)) {
        config_report(item, "value is not a real");
        return -1;
    }
    *out = value;
    return 1;
}

static int readRealRange(const char *key, const config_item *item, double *out, double min, double max)
{
    double value;
    // The value is read twice: first to refuse nan and inf, then to apply the range. The target
    // changes only when both succeed.
    int r = readReal(key, item, &value);
    if (r != 1) return r;
    r = config_get_double_range(key, item, &value, min, max);
    if (r == 1) *out = value;
    return r;
}

// The list keys: "osc.eqv.", "osc.harmonic.", "osc.terminal.", "osc.taper.", "osc.crosstalk.".
// A name with one of these prefixes is always claimed, even when it matches no pattern.
static int listConfig(struct tonegen *t, const config_item *item, const char *name)
{
    int a, b, c;
    double level;
    if (strncmp(name, "osc.eqv.", 8) == 0) {
        if (!matchPattern1(name + 8, "%d%n", &a)) return 1;
        if (a < 0 || a >= TONEGEN_EQV_SLOTS) {
            char message[96];
            snprintf(message, sizeof(message), "integer value out of range (%d -- %d)", 0, TONEGEN_EQV_SLOTS - 1);
            config_report(item, message);
            return -1;
        }
        int r = readReal(item->name, item, &level);
        if (r != 1) return r;
        // A level outside 0 to the ceiling is ignored without a message. It is scaled at once, so
        // osc.eqv.ceiling has to come before the levels it applies to: with a ceiling of 2, a
        // value of 1.5 is stored as 0.75.
        if (!(level >= 0.0 && level <= t->eqv_ceiling) || t->eqv_ceiling <= 0.0) return 1;
        t->eqv[a] = level / t->eqv_ceiling;
        t->eqv_is_set[a] = 1;
        return 1;
    }
    if (strncmp(name, "osc.harmonic.", 13) == 0) {
        if (matchPattern2(name + 13, "w%d.f%d%n", &a, &b)) {
            if (a < 1 || a > TONEGEN_WHEEL_COUNT) {
                reportRange(item, "Wheel number must be 1--%d", TONEGEN_WHEEL_COUNT);
                return -1;
            }
            int r = readReal(item->name, item, &level);
            // Harmonics outside the synthesised twelve would have no effect.
            if (r == 1 && b >= 1 && b <= TONEGEN_HARMONIC_COUNT) appendElement(t, &t->wheel_harmonics[a], b, 0, level);
            return r;
        }
        if (matchPattern1(name + 13, "%d%n", &a)) {
            int r = readReal(item->name, item, &level);
            if (r == 1 && a >= 1 && a <= TONEGEN_HARMONIC_COUNT) appendElement(t, &t->global_harmonics, a, 0, level);
            return r;
        }
        return 1;
    }
    if (strncmp(name, "osc.terminal.", 13) == 0) {
        if (!matchPattern2(name + 13, "t%d.w%d%n", &a, &b)) return 1;
        if (a < 1 || a > TONEGEN_WHEEL_COUNT || b < 1 || b > TONEGEN_WHEEL_COUNT) {
            reportRange(item, "Wheel and terminal numbers must be 1--%d", TONEGEN_WHEEL_COUNT);
            return -1;
        }
        int r = readReal(item->name, item, &level);
        // The first entry for a terminal suppresses its default mix, so the terminal's own wheel
        // has to be listed too if it should still sound.
        if (r == 1) appendElement(t, &t->terminal[a], b, 0, level);
        return r;
    }
    if (strncmp(name, "osc.taper.", 10) == 0) {
        if (!matchPattern3(name + 10, "k%d.b%d.t%d%n", &a, &b, &c)) return 1;
        if (a < 0 || a >= TONEGEN_KEY_COUNT) {
            reportRange(item, "Key number must be 0--%d", TONEGEN_KEY_COUNT - 1);
            return -1;
        }
        if (b < 0 || b >= TONEGEN_BUS_COUNT) {
            reportRange(item, "Bus number must be 0--%d", TONEGEN_BUS_COUNT - 1);
            return -1;
        }
        if (c < 1 || c > TONEGEN_WHEEL_COUNT) {
            reportRange(item, "Terminal numbers must be 1--%d", TONEGEN_WHEEL_COUNT);
            return -1;
        }
        int r = readReal(item->name, item, &level);
        if (r == 1) appendElement(t, &t->key_taper[a], c, b, level);
        return r;
    }
    if (strncmp(name, "osc.crosstalk.", 14) == 0) {
        if (!matchPattern1(name + 14, "k%d%n", &a)) return 1;
        if (a < 0 || a >= TONEGEN_KEY_COUNT) {
            reportRange(item, "Key number must be 0--%d", TONEGEN_KEY_COUNT - 1);
            return -1;
        }
        return readCrosstalkItems(t, item, a);
    }
    return 0;
}

int oscConfig(struct tonegen *t, const config_item *item)
{
    // An incomplete item counts as not ours, so the checks below may use the name and value
    // freely.
    if (!t || !item || !item->name || !item->value) return 0;
    static const char *const temperaments[] = {"equal", "gear60", "gear50"};
    static const char *const macros[] = {"chspline", "peak24", "peak46"};
    static const char *const transitions[] = {"click", "cosine", "linear", "shelf"};
    double d;
    int r;

    // The pattern repeated below: 0 means the name is another key and the search goes on, anything
    // else ends it. A tuning outside 220 to 880 is claimed but ignored without a message.
    if ((r = readReal("osc.tuning", item, &d)) != 0) {
        if (r == 1 && d >= 220.0 && d <= 880.0) t->tuning_hz = d;
        return r;
    }
    if ((r = claimText("osc.temperament", item, temperaments, 3, "'equal', 'gear60', or 'gear50' expected",
                       &t->temperament)) != 0)
        return r;
    if ((r = readReal("osc.x-precision", item, &d)) != 0) {
        if (r == 1 && d > 0.0) t->precision_samples = d;
        return r;
    }
    if ((r = readRealRange("osc.compartment-crosstalk", item, &t->compartment_crosstalk, 0, 1)) != 0)
        return r;
    if ((r = readRealRange("osc.transformer-crosstalk", item, &t->transformer_crosstalk, 0, 1)) != 0)
        return r;
    if ((r = readRealRange("osc.terminalstrip-crosstalk", item, &t->terminalstrip_crosstalk, 0, 1)) != 0)
        return r;
    if ((r = readRealRange("osc.wiring-crosstalk", item, &t->wiring_crosstalk, 0, 1)) != 0) return r;
    if ((r = readRealRange("osc.contribution-floor", item, &t->contribution_floor, 0, 1)) != 0) return r;
    if ((r = readRealRange("osc.contribution-min", item, &t->contribution_min, 0, 1)) != 0) return r;
    if ((r = claimText("osc.eq.macro", item, macros, 3, "expected chspline, peak24 or peak46", &t->eq_macro)) != 0)
        return r;
    if ((r = readReal("osc.eq.p1y", item, &t->eq_p1y)) != 0) return r;
    if ((r = readReal("osc.eq.r1y", item, &t->eq_r1y)) != 0) return r;
    if ((r = readReal("osc.eq.p4y", item, &t->eq_p4y)) != 0) return r;
    if ((r = readReal("osc.eq.r4y", item, &t->eq_r4y)) != 0) return r;
    // This must be tested before listConfig, which claims any name starting with "osc.eqv." and
    // would swallow the ceiling.
    if ((r = readReal("osc.eqv.ceiling", item, &t->eqv_ceiling)) != 0) return r;

    // The chain stops at the first key that answers, so r is that key's result. The gains are
    // derived from these settings and are refreshed only after a successful change.
    if ((r = readReal("osc.perc.normal", item, &t->perc_normal)) != 0 ||
        (r = readReal("osc.perc.soft", item, &t->perc_soft)) != 0 ||
        (r = readReal("osc.perc.gain", item, &t->perc_gain)) != 0) {
        if (r == 1) toneRefreshPercussionGains(t);
        return r;
    }
    if ((r = config_get_int_range("osc.perc.bus.a", item, &t->perc_bus_a, 0, 8)) != 0 ||
        (r = config_get_int_range("osc.perc.bus.b", item, &t->perc_bus_b, 0, 8)) != 0) {
        if (r == 1) toneRefreshPercussionGains(t);
        return r;
    }
    if ((r = config_get_int_range("osc.perc.bus.trig", item, &t->perc_bus_trig, -1, 8)) != 0) return r;
    if ((r = readReal("osc.perc.fast", item, &t->perc_fast_s)) != 0) return r;
    if ((r = readReal("osc.perc.slow", item, &t->perc_slow_s)) != 0) return r;

    // Unknown transition names leave the model as it was, without a message.
    if ((r = claimText("osc.attack.model", item, transitions, 4, NULL, &t->attack_model)) != 0 ||
        (r = claimText("osc.release.model", item, transitions, 4, NULL, &t->release_model)) != 0) {
        toneRegenerateShapes(t);
        return r;
    }
    if ((r = readRealRange("osc.attack.click.level", item, &t->attack_click_level, 0, 1)) != 0 ||
        (r = readRealRange("osc.release.click.level", item, &t->release_click_level, 0, 1)) != 0) {
        if (r == 1) toneRegenerateShapes(t);
        return r;
    }
    if ((r = readRealRange("osc.attack.click.maxlength", item, &d, 0, 1)) != 0) {
        if (r == 1) {
            // The setting is a fraction of a block, cut down to whole samples: 0.5 means half a
            // block. The shapes depend on it and are made again.
            t->click_max_samples = (int)(d * TONEGEN_BLOCK_SIZE);
            t->is_click_max_set = 1;
            toneRegenerateShapes(t);
        }
        return r;
    }
    if ((r = readRealRange("osc.attack.click.minlength", item, &d, 0, 1)) != 0) {
        if (r == 1) {
            t->click_min_samples = (int)(d * TONEGEN_BLOCK_SIZE);
            t->is_click_min_set = 1;
            toneRegenerateShapes(t);
        }
        return r;
    }

    // Pattern keys: compare in lower case, names match case-insensitively.
    char name[MAX_NAME];
    size_t n = strlen(item->name);
    if (n >= sizeof(name)) n = sizeof(name) - 1;
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (size_t k = 0; k < n; ++k) name[k] = (char)tolower((unsigned char)item->name[k]);
    name[n] = '\0';
    return listConfig(t, item, name);
}

// Multiplies the gains of an inclusive range of buses at all nine drawbar positions. The range is
// clipped to the existing buses, and an empty one changes nothing. The factor applies to the
// current gains, so calls compound: 0.5 twice leaves a quarter.
void toneScaleBusGains(struct tonegen *t, int first_bus, int last_bus, float factor)
{
    if (!t) return;
    if (first_bus < 0) first_bus = 0;
    if (last_bus >= TONEGEN_BUS_COUNT) last_bus = TONEGEN_BUS_COUNT - 1;
    for (int b = first_bus; b <= last_bus; ++b)
        for (int p = 0; p < 9; ++p) t->drawbar_gain[b][p] *= factor;
}
