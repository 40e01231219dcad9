// Vibrato and chorus scanner: sine-modulated write offsets into a short delay line.
#include "vibrato.h"

#include <math.h>
#include <string.h>

#include "midicfg.h"
#include "modules.h"
#include "tonegen.h"

namespace {

constexpr double TWO_PI = 6.283185307179586476925;
constexpr double FIXED_ONE = 65536.0; // 16.16 fixed point
constexpr float FIXED_FRACTION_SCALE = 1.0f / 65536.0f;
constexpr float CHORUS_GAIN = 0.70710677f; // equal parts dry and wet at -3 dB each
constexpr double DEFAULT_SCANNER_HZ = 7.25;
constexpr double DEFAULT_DEPTH[VIBRATO_TABLE_COUNT] = {3.0, 6.0, 9.0};
constexpr int KNOB_STEP = 23; // controller values per knob position
constexpr int KNOB_CODES[] = {
    VIBRATO_MODE_V1, VIBRATO_MODE_CHORUS | VIBRATO_MODE_V1, VIBRATO_MODE_V2,
    VIBRATO_MODE_CHORUS | VIBRATO_MODE_V2, VIBRATO_MODE_V3, VIBRATO_MODE_CHORUS | VIBRATO_MODE_V3,
};
constexpr int KNOB_POSITIONS = (int)(sizeof KNOB_CODES / sizeof KNOB_CODES[0]);
constexpr int ROUTING_LOWER = 1; // routing word bit 0
constexpr int ROUTING_UPPER = 2; // routing word bit 1
constexpr int ROUTING_REPORT_SCALE = 32; // routing word 0..3 as a controller value
constexpr unsigned char SWITCH_ON = 127;
constexpr unsigned char SWITCH_THRESHOLD = 63;

// One table cycle per 1/scanner_hz seconds, in 16.16 table steps per sample.
uint32_t phaseIncrement(double scanner_hz, double sample_rate)
{
    if (!(sample_rate > 0.0)) return 0;
    return (uint32_t)(scanner_hz * VIBRATO_TABLE_SIZE / sample_rate * FIXED_ONE);
}

// Offsets d * (1 + sin) + 1 samples: never 0, so a sample is never written under the read position.
void buildDepthTable(uint32_t table[VIBRATO_TABLE_SIZE], double depth)
{
    for (int i = 0; i < VIBRATO_TABLE_SIZE; ++i) {
        double s = sin(TWO_PI * i / VIBRATO_TABLE_SIZE);
        table[i] = (uint32_t)((depth + 1.0 + s * depth) * FIXED_ONE);
    }
}

// The chorus test is hoisted out of the loop: one instantiation per flag.
template <bool IS_CHORUS> void scan(struct vibrato *v, const float *in, float *out, int n)
{
    const uint32_t *table = v->depth_table[v->table_index];
    float *delay = v->delay;
    const uint32_t increment = v->phase_increment;
    uint32_t phase = v->phase;
    uint32_t read_position = v->read_position;

    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const uint32_t offset = table[(phase >> 16) & (VIBRATO_TABLE_SIZE - 1)];
        const float frac = (float)(offset & 0xFFFFu) * FIXED_FRACTION_SCALE;
        const uint32_t w = (read_position + (offset >> 16)) & (VIBRATO_DELAY_SIZE - 1);
        // Interpolate on write: the fractional offset spreads x over two neighbours.
        delay[w] += x - frac * x;
        delay[(w + 1) & (VIBRATO_DELAY_SIZE - 1)] += frac * x;

        const float y = delay[read_position];
        out[i] = IS_CHORUS ? (x + y) * CHORUS_GAIN : y;
        delay[read_position] = 0.0f;
        read_position = (read_position + 1) & (VIBRATO_DELAY_SIZE - 1);
        phase = (phase + increment) & VIBRATO_PHASE_MASK;
    }

    v->phase = phase;
    v->read_position = read_position;
}

// The range readers let "nan" through; the scanner would turn it into garbage increments.
int readReal(const char *key, const config_item *item, double *out, double min, double max)
{
    double value;
    int result = config_get_double_range(key, item, &value, min, max);
    if (result == 1 && !isfinite(value)) {
        config_report(item, "value is not a real");
        result = -1;
    }
    if (result == 1) *out = value;
    return result;
}

// A scanner set up without a controller mapping (tests, tools) has nobody to tell.
void report(struct tonegen *t, const char *name, unsigned char value)
{
    if (t->scanner.midicfg) reportControlValue(t->scanner.midicfg, name, value);
}

// Reports the routing word to the controller mapping as 0, 32, 64 or 96.
void reportRouting(struct tonegen *t)
{
    report(t, "vibrato.routing",
           (unsigned char)((toneVibratoRouting(t) & (ROUTING_LOWER | ROUTING_UPPER)) * ROUTING_REPORT_SCALE));
}

} // namespace

void vibrato_setup(struct vibrato *v, double sample_rate)
{
    v->scanner_hz = DEFAULT_SCANNER_HZ;
    v->sample_rate = sample_rate;
    for (int k = 0; k < VIBRATO_TABLE_COUNT; ++k) {
        v->modulation_depth[k] = DEFAULT_DEPTH[k];
        buildDepthTable(v->depth_table[k], v->modulation_depth[k]);
    }
    v->phase_increment = phaseIncrement(v->scanner_hz, sample_rate);
    v->phase = 0;
    v->read_position = VIBRATO_READ_START;
    memset(v->delay, 0, sizeof v->delay);
    v->table_index = 0;
    v->is_chorus = 0;
    setVibratoMode(v, VIBRATO_MODE_OFF);
}

void initVibrato(struct tonegen *t, struct midicfg *m)
{
    struct vibrato *v = &t->scanner;
    vibrato_setup(v, velmora_sample_rate());
    v->midicfg = m;
    registerControlFunctionByIndex(m, CF_VIBRATO_KNOB, vibrato_set_knob, v);
    registerControlFunctionByIndex(m, CF_VIBRATO_ROUTING, vibrato_set_routing, t);
    registerControlFunctionByIndex(m, CF_VIBRATO_UPPER, vibrato_set_upper, t);
    registerControlFunctionByIndex(m, CF_VIBRATO_LOWER, vibrato_set_lower, t);
}

void vibratoProc(struct vibrato *v, const float *in, float *out, int n)
{
    if (v->is_chorus) scan<true>(v, in, out, n);
    else scan<false>(v, in, out, n);
}

void setVibratoMode(struct vibrato *v, int code)
{
    v->mode = code;
    int depth = code & 3;
    // "None" keeps the last table: the renderer only stops calling when no manual is routed.
    if (depth) {
        v->table_index = depth - 1;
        v->is_enabled = 1;
    } else {
        v->is_enabled = 0;
    }
    v->is_chorus = (code & VIBRATO_MODE_CHORUS) ? 1 : 0;
}

int scannerConfig(struct vibrato *v, const config_item *item)
{
    static const char *const depth_keys[VIBRATO_TABLE_COUNT] = {
        "scanner.modulation.v1", "scanner.modulation.v2", "scanner.modulation.v3"};
    int result = readReal("scanner.hz", item, &v->scanner_hz, 4.0, 22.0);
    if (result == 1) v->phase_increment = phaseIncrement(v->scanner_hz, v->sample_rate);
    if (result) return result;
    // Depths are read by table construction only, which has already run.
    for (int k = 0; k < VIBRATO_TABLE_COUNT; ++k) {
        result = readReal(depth_keys[k], item, &v->modulation_depth[k], 0.0, 12.0);
        if (result) return result;
    }
    return 0;
}

void vibrato_set_knob(void *scanner, unsigned char value_0_127)
{
    int position = value_0_127 / KNOB_STEP;
    if (position >= KNOB_POSITIONS) position = KNOB_POSITIONS - 1;
    // The delay line is left as it is: a position change must not click.
    setVibratoMode((struct vibrato *)scanner, KNOB_CODES[position]);
}

void vibrato_set_routing(void *tonegen, unsigned char value_0_127)
{
    struct tonegen *t = (struct tonegen *)tonegen;
    int word = (value_0_127 & 0x7F) / ROUTING_REPORT_SCALE;
    int is_upper = (word & ROUTING_UPPER) != 0;
    int is_lower = (word & ROUTING_LOWER) != 0;
    toneSetUpperVibrato(t, is_upper);
    toneSetLowerVibrato(t, is_lower);
    report(t, "vibrato.upper", is_upper ? SWITCH_ON : 0);
    report(t, "vibrato.lower", is_lower ? SWITCH_ON : 0);
}

void vibrato_set_upper(void *tonegen, unsigned char value_0_127)
{
    struct tonegen *t = (struct tonegen *)tonegen;
    toneSetUpperVibrato(t, value_0_127 > SWITCH_THRESHOLD);
    reportRouting(t);
}

void vibrato_set_lower(void *tonegen, unsigned char value_0_127)
{
    struct tonegen *t = (struct tonegen *)tonegen;
    toneSetLowerVibrato(t, value_0_127 > SWITCH_THRESHOLD);
    reportRouting(t);
}
