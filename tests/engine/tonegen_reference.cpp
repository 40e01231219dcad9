// Reference copy of the tone generator's block renderer (see tonegen_reference.h): one
// instruction per sounding wheel and block, mixed in instruction order.
#include "tonegen_reference.h"

#include <string.h>

#include "lanes.h"
#include "modules.h"
#include "tonegen.h"

#define BLOCK TONEGEN_BLOCK_SIZE
#define KEY_QUEUE_MASK (TONEGEN_KEY_QUEUE_SIZE - 1)
#define ENVELOPE_SPREAD 8 // consecutive wheels take different shapes so their clicks don't line up

namespace tonegen_reference {

namespace {

struct gain_triple {
    float dry, perc, vibrato;
};

void applyKeyEvent(struct tonegen *t, uint16_t event)
{
    int is_press = (event & TONEGEN_PRESS_FLAG) != 0;
    int key = event & 0xFF;
    if (key >= TONEGEN_KEY_COUNT) return;
    for (const ListElement *c = t->contribution[key]; c; c = c->next) {
        int w = c->wheel;
        struct tonegen_wheel_mix *mix = &t->mix[w];
        struct tonewheel *osc = &t->osc[w];
        if (is_press) {
            if (mix->reference_count == 0) {
                osc->flags = TONEGEN_WHEEL_ATTACK | TONEGEN_WHEEL_CHANGED;
                if (osc->active_index < 0) {
                    osc->active_index = t->active_count;
                    t->active[t->active_count++] = w;
                }
            } else {
                osc->flags |= TONEGEN_WHEEL_CHANGED;
            }
            mix->level[c->bus] += c->level;
            ++mix->reference_count;
        } else {
            mix->level[c->bus] -= c->level;
            if (--mix->reference_count <= 0) {
                // Clear the rounding residue so a silent wheel starts from exact zeros.
                mix->reference_count = 0;
                memset(mix->level, 0, sizeof(mix->level));
                osc->flags = TONEGEN_WHEEL_RELEASE | TONEGEN_WHEEL_CHANGED;
            } else {
                osc->flags |= TONEGEN_WHEEL_CHANGED;
            }
        }
    }
}

void emitInstruction(struct tonegen *t, int *count, int opcode, struct tonewheel *osc, const float *env,
                            struct gain_triple start, struct gain_triple end)
{
    // The wave's first block follows its end, so the block reads on from the position.
    struct tonegen_instruction *in = &t->instructions[(*count)++];
    in->opcode = opcode;
    in->count = BLOCK;
    in->offset = 0;
    in->wave = osc->wave + osc->position;
    in->env = env;
    in->dry_start = start.dry;
    in->dry_end = end.dry;
    in->perc_start = start.perc;
    in->perc_end = end.perc;
    in->vibrato_start = start.vibrato;
    in->vibrato_end = end.vibrato;
    osc->position = (osc->position + BLOCK) % osc->length;
}

void recomputeMixes(const struct tonegen *t, struct tonegen_wheel_mix *mix, float out[3])
{
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int manual = 0; manual < 3; ++manual)
        for (int j = 0; j < 9; ++j) sum[manual] += t->bus_gain[manual * 9 + j] * mix->level[manual * 9 + j];
    out[0] = sum[0];
    out[1] = sum[1];
    out[2] = sum[2];
}

void recomputeGains(const struct tonegen *t, struct tonegen_wheel_mix *mix)
{
    int routing = t->routing_current;
    mix->perc_gain = (routing & TONEGEN_ROUTE_PERCUSSION) ? mix->level[t->perc_bus] : 0.0f;
    mix->dry_gain = mix->pedal_mix;
    mix->vibrato_gain = 0.0f;
    if (routing & TONEGEN_ROUTE_UPPER_VIBRATO) mix->vibrato_gain += mix->upper_mix;
    else mix->dry_gain += mix->upper_mix;
    if (routing & TONEGEN_ROUTE_LOWER_VIBRATO) mix->vibrato_gain += mix->lower_mix;
    else mix->dry_gain += mix->lower_mix;
}

// Only the buses read this block are mixed: the percussion bus when percussion is routed,
// the scanner's input when vibrato is; the other gains are still tracked by the instructions.
template <bool PERC, bool VIBRATO>
__attribute__((always_inline)) inline void executeInstruction(const struct tonegen_instruction *in,
                                                                     float *__restrict dry, float *__restrict perc,
                                                                     float *__restrict vibrato)
{
    const int n = in->count;
    const float *__restrict x = in->wave;
    float *__restrict d = dry + in->offset;
    float *__restrict p = perc + in->offset;
    float *__restrict v = vibrato + in->offset;
    const int is_add = in->opcode & 1;
    if (in->opcode & 2) {
        const float *__restrict e = in->env;
        const float ds = in->dry_start, dd = in->dry_end - in->dry_start;
        const float ps = in->perc_start, pd = in->perc_end - in->perc_start;
        const float vs = in->vibrato_start, vd = in->vibrato_end - in->vibrato_start;
        if (is_add) {
            for (int i = 0; i < n; ++i) {
                d[i] += (e[i] * dd + ds) * x[i];
                if (PERC) p[i] += (e[i] * pd + ps) * x[i];
                if (VIBRATO) v[i] += (e[i] * vd + vs) * x[i];
            }
        } else {
            for (int i = 0; i < n; ++i) {
                d[i] = (e[i] * dd + ds) * x[i];
                if (PERC) p[i] = (e[i] * pd + ps) * x[i];
                if (VIBRATO) v[i] = (e[i] * vd + vs) * x[i];
            }
        }
    } else {
        const float gd = in->dry_start, gp = in->perc_start, gv = in->vibrato_start;
        if (is_add) {
            for (int i = 0; i < n; ++i) {
                d[i] += gd * x[i];
                if (PERC) p[i] += gp * x[i];
                if (VIBRATO) v[i] += gv * x[i];
            }
        } else {
            for (int i = 0; i < n; ++i) {
                d[i] = gd * x[i];
                if (PERC) p[i] = gp * x[i];
                if (VIBRATO) v[i] = gv * x[i];
            }
        }
    }
}

// A steady wheel over the whole block: most of a held chord. The first instruction of a
// block writes the buses, the others add to them.
inline bool isSteady(const struct tonegen_instruction *in) { return (in->opcode & 2) == 0 && in->count == BLOCK; }

enum { FUSED = 4 };

// FUSED steady wheels in one pass over the buses, each bus sample loaded and stored once
// instead of once per wheel. Each sample still gets the wheels one after another in the
// same order, so the sums are the same.
template <bool PERC, bool VIBRATO, bool FIRST>
__attribute__((always_inline)) inline void executeSteadyGroup(const struct tonegen_instruction *in,
                                                                     float *__restrict dry, float *__restrict perc,
                                                                     float *__restrict vibrato)
{
    const float *__restrict x0 = in[0].wave, *__restrict x1 = in[1].wave;
    const float *__restrict x2 = in[2].wave, *__restrict x3 = in[3].wave;
    const float d0 = in[0].dry_start, d1 = in[1].dry_start, d2 = in[2].dry_start, d3 = in[3].dry_start;
    const float p0 = in[0].perc_start, p1 = in[1].perc_start, p2 = in[2].perc_start, p3 = in[3].perc_start;
    const float v0 = in[0].vibrato_start, v1 = in[1].vibrato_start;
    const float v2 = in[2].vibrato_start, v3 = in[3].vibrato_start;
    for (int i = 0; i < BLOCK; ++i) {
        const float a = x0[i], b = x1[i], c = x2[i], e = x3[i];
        dry[i] = (((FIRST ? d0 * a : dry[i] + d0 * a) + d1 * b) + d2 * c) + d3 * e;
        if (PERC) perc[i] = (((FIRST ? p0 * a : perc[i] + p0 * a) + p1 * b) + p2 * c) + p3 * e;
        if (VIBRATO) vibrato[i] = (((FIRST ? v0 * a : vibrato[i] + v0 * a) + v1 * b) + v2 * c) + v3 * e;
    }
}

template <bool PERC, bool VIBRATO>
__attribute__((always_inline)) inline void executeAll(const struct tonegen *t, int count, float *dry,
                                                             float *perc, float *vibrato)
{
    const struct tonegen_instruction *in = t->instructions;
    int k = 0;
    while (k < count) {
        if (k + FUSED <= count && isSteady(&in[k]) && isSteady(&in[k + 1]) && isSteady(&in[k + 2]) &&
            isSteady(&in[k + 3])) {
            if (k == 0) executeSteadyGroup<PERC, VIBRATO, true>(&in[k], dry, perc, vibrato);
            else executeSteadyGroup<PERC, VIBRATO, false>(&in[k], dry, perc, vibrato);
            k += FUSED;
        } else {
            executeInstruction<PERC, VIBRATO>(&in[k], dry, perc, vibrato);
            ++k;
        }
    }
}

template <bool PERC, bool VIBRATO>
void executeInstructions(const struct tonegen *t, int count, float *dry, float *perc, float *vibrato)
{
    executeAll<PERC, VIBRATO>(t, count, dry, perc, vibrato);
}

// The same loops compiled for twice the lanes, for processors that have them: the same
// operations in the same order, so the same sums.
template <bool PERC, bool VIBRATO>
VELMORA_WIDE void executeInstructionsWide(const struct tonegen *t, int count, float *dry, float *perc,
                                                 float *vibrato)
{
    executeAll<PERC, VIBRATO>(t, count, dry, perc, vibrato);
}

template <bool PERC, bool VIBRATO>
void mixWheels(const struct tonegen *t, int count, float *dry, float *perc, float *vibrato)
{
    if (HAS_WIDE_LANES) executeInstructionsWide<PERC, VIBRATO>(t, count, dry, perc, vibrato);
    else executeInstructions<PERC, VIBRATO>(t, count, dry, perc, vibrato);
}

} // namespace

void renderToneBlock(struct tonegen *t, float out[TONEGEN_BLOCK_SIZE])
{
    // Take new shapes and attenuations whole, only here at the block start.
    const struct tonegen_shapes *previous = &t->shapes.front();
    const struct tonegen_shapes *shapes = &t->shapes.acquire();
    if (shapes != previous) t->levels_dirty = 1;

    // 1. Polyphony ramp towards the gain for the keys held now.
    int held = t->keys_down;
    if (held < 0) held = 0;
    if (held >= TONEGEN_POLYPHONY_ENTRIES) held = TONEGEN_POLYPHONY_ENTRIES - 1;
    const float polyphony_step = (t->polyphony_table[held] - t->polyphony_gain) / (float)BLOCK;

    // 2. Key events onto the per-wheel sums.
    while (t->key_queue_read != t->key_queue_write) {
        applyKeyEvent(t, t->key_queue[t->key_queue_read & KEY_QUEUE_MASK]);
        ++t->key_queue_read;
    }

    // 3. Routing.
    int routing_changed = 0;
    if (t->routing_requested != t->routing_current || t->perc_bus_changed) {
        t->routing_current = t->routing_requested;
        t->perc_bus_changed = 0;
        routing_changed = 1;
    }
    const int levels_dirty = t->levels_dirty;
    if (levels_dirty)
        for (int b = 0; b < TONEGEN_BUS_COUNT; ++b) t->bus_gain[b] = t->bus_level[b] * shapes->attenuation[b];

    // 4. One or two instructions per sounding wheel.
    int count = 0;
    int removals[TONEGEN_WHEEL_COUNT + 1];
    int removal_count = 0;
    for (int i = 0; i < t->active_count; ++i) {
        const int w = t->active[i];
        struct tonewheel *osc = &t->osc[w];
        struct tonegen_wheel_mix *mix = &t->mix[w];
        const int opcode_add = count > 0 ? 1 : 0;
        const uint16_t flags = osc->flags;
        struct gain_triple current = {mix->dry_gain, mix->perc_gain, mix->vibrato_gain};
        if (flags & TONEGEN_WHEEL_RELEASE) {
            struct gain_triple silent = {0.0f, 0.0f, 0.0f};
            emitInstruction(t, &count, 2 | opcode_add, osc, shapes->release[i % ENVELOPE_SPREAD], current, silent);
            mix->dry_gain = mix->perc_gain = mix->vibrato_gain = 0.0f;
            mix->upper_mix = mix->lower_mix = mix->pedal_mix = 0.0f;
            removals[removal_count++] = i;
        } else {
            struct gain_triple start = current;
            if (flags & TONEGEN_WHEEL_ATTACK) start.dry = start.perc = start.vibrato = 0.0f;
            int mixes_changed = 0;
            if ((flags & TONEGEN_WHEEL_CHANGED) || levels_dirty) {
                float m[3];
                recomputeMixes(t, mix, m);
                mixes_changed = m[0] != mix->upper_mix || m[1] != mix->lower_mix || m[2] != mix->pedal_mix;
                mix->upper_mix = m[0];
                mix->lower_mix = m[1];
                mix->pedal_mix = m[2];
            }
            // A changed wheel always refreshes: its percussion share can move while its mixes don't.
            if (mixes_changed || routing_changed || (flags & TONEGEN_WHEEL_CHANGED)) recomputeGains(t, mix);
            if (flags & (TONEGEN_WHEEL_ATTACK | TONEGEN_WHEEL_CHANGED)) {
                struct gain_triple target = {mix->dry_gain, mix->perc_gain, mix->vibrato_gain};
                emitInstruction(t, &count, 2 | opcode_add, osc, shapes->attack[i % ENVELOPE_SPREAD], start, target);
            } else {
                emitInstruction(t, &count, opcode_add, osc, NULL, start, start);
            }
        }
        osc->flags = 0;
    }

    // 5. Wheels released in this block leave the list; the last entry fills the gap.
    t->levels_dirty = 0;
    for (int r = removal_count - 1; r >= 0; --r) {
        int i = removals[r];
        int w = t->active[i];
        t->osc[w].active_index = -1;
        int last = t->active[--t->active_count];
        if (i < t->active_count) {
            t->active[i] = last;
            t->osc[last].active_index = i;
        }
    }

    // 6. Mix the wheels into the three buses.
    if (count == 0) {
        memset(t->bus_dry, 0, sizeof(t->bus_dry));
        memset(t->bus_vibrato_in, 0, sizeof(t->bus_vibrato_in));
        memset(t->bus_perc, 0, sizeof(t->bus_perc));
    }
    const int is_vibrato_routed = (t->routing_current & (TONEGEN_ROUTE_LOWER_VIBRATO | TONEGEN_ROUTE_UPPER_VIBRATO)) != 0;
    const int is_percussion_routed = (t->routing_current & TONEGEN_ROUTE_PERCUSSION) != 0;
    if (is_percussion_routed && is_vibrato_routed)
        mixWheels<true, true>(t, count, t->bus_dry, t->bus_perc, t->bus_vibrato_in);
    else if (is_percussion_routed)
        mixWheels<true, false>(t, count, t->bus_dry, t->bus_perc, t->bus_vibrato_in);
    else if (is_vibrato_routed)
        mixWheels<false, true>(t, count, t->bus_dry, t->bus_perc, t->bus_vibrato_in);
    else
        mixWheels<false, false>(t, count, t->bus_dry, t->bus_perc, t->bus_vibrato_in);

    // 7. Vibrato.
    if (is_vibrato_routed) vibratoProc(&t->scanner, t->bus_vibrato_in, t->bus_vibrato_out, BLOCK);
    else memset(t->bus_vibrato_out, 0, sizeof(t->bus_vibrato_out));

    // 8. Output with swell smoothing, percussion and the polyphony ramp.
    float smoothed = t->swell_smoothed;
    float polyphony = t->polyphony_gain;
    const float coefficient = t->swell_coefficient;
    const float *dry = t->bus_dry, *vibrato = t->bus_vibrato_out;
    const float target = is_percussion_routed ? t->swell * t->perc_organ_attenuation : t->swell;
    // Settled: a smoothing step leaves the swell where it is and a ramp step leaves the
    // polyphony gain where it is (a step below its resolution does, too), so both stay the
    // same all block long and the output needs no sample-by-sample chain.
    const bool is_settled = polyphony + polyphony_step == polyphony &&
                            smoothed + ((target - smoothed) * coefficient + 1e-12f) == smoothed;
    if (is_percussion_routed) {
        const float *perc = t->bus_perc;
        const float decay = t->perc_decay;
        float env = t->perc_env;
        float previous = t->perc_last_sample;
        if (is_settled) {
            float envelope[BLOCK];
            for (int n = 0; n < BLOCK; ++n) {
                envelope[n] = env;
                env *= decay;
            }
            // Differentiating the percussion bus tilts it towards a sharper, brighter tone.
            out[0] = ((previous - perc[0]) * envelope[0] + dry[0] + vibrato[0]) * smoothed * polyphony;
            for (int n = 1; n < BLOCK; ++n)
                out[n] = ((perc[n - 1] - perc[n]) * envelope[n] + dry[n] + vibrato[n]) * smoothed * polyphony;
            previous = perc[BLOCK - 1];
        } else {
            for (int n = 0; n < BLOCK; ++n) {
                smoothed += (target - smoothed) * coefficient + 1e-12f;
                float slope = previous - perc[n];
                previous = perc[n];
                out[n] = (slope * env + dry[n] + vibrato[n]) * smoothed * polyphony;
                env *= decay;
                polyphony += polyphony_step;
            }
        }
        t->perc_env = env;
        t->perc_last_sample = previous;
    } else if (is_settled) {
        for (int n = 0; n < BLOCK; ++n) out[n] = (dry[n] + vibrato[n]) * smoothed * polyphony;
    } else {
        for (int n = 0; n < BLOCK; ++n) {
            smoothed += (target - smoothed) * coefficient + 1e-12f;
            out[n] = (dry[n] + vibrato[n]) * smoothed * polyphony;
            polyphony += polyphony_step;
        }
    }
    t->swell_target = target;
    t->swell_smoothed = smoothed;
    t->polyphony_gain = polyphony;

    // 9. Re-arm the percussion once every upper key is up.
    if (t->upper_keys_down == 0) t->perc_env = t->perc_start_gain;
}

} // namespace tonegen_reference
