// Run-time half of the tone generator: keys, drawbars, swell, percussion, transition
// shapes and the 128-sample block renderer. Everything here except the two setters of
// the facade thread runs on the audio thread and neither allocates nor locks.
#include <math.h>
#include <string.h>

#include <array>
#include <thread>

#include "lanes.h"
#include "midicfg.h"
#include "modules.h"
#include "tonegen.h"
#include "tonegen_internal.h"

// The literals 126 and 127 in the shape code are this size minus two and minus one, so changing
// the block size means changing them as well.
#define BLOCK TONEGEN_BLOCK_SIZE
// The queue counters run on unmasked and are reduced to a slot index only on access, so their
// difference stays the number of waiting events.
#define KEY_QUEUE_MASK (TONEGEN_KEY_QUEUE_SIZE - 1)
#define SWELL_MAX 0.07f
// Both decays are factors per sample: over one block of 128 samples the fast one leaves about
// 0.938 of the envelope, the slow one about 0.987.
#define PERC_DECAY_FAST 0.9995f
#define PERC_DECAY_SLOW 0.9999f
#define PERC_ORGAN_ATTENUATION_NORMAL 0.60512f
#define PERC_ORGAN_ATTENUATION_SOFT 1.0f
#define ENVELOPE_SPREAD 8 // consecutive wheels take different shapes so their clicks don't line up

// Masking equals a modulo only for a power of two: with 8 slots, 9 & 7 gives slot 1.
static_assert((TONEGEN_KEY_QUEUE_SIZE & KEY_QUEUE_MASK) == 0, "key queue size must be a power of two");
static_assert(TONEGEN_KEY_QUEUE_SIZE >= 2 * TONEGEN_KEY_COUNT + 64,
              "key queue must hold a full release and re-press of every key plus one dispatch");
static_assert(TONEGEN_MAX_INSTRUCTIONS >= 2 * TONEGEN_WHEEL_COUNT, "two instructions per wheel");

static_assert(TONEGEN_BUS_COUNT == MIDICFG_MANUAL_COUNT * MIDICFG_DRAWBARS_PER_MANUAL,
              "one drawbar function per bus, in bus order");

// Exponents of ten for 2..10 held keys; from 11 on the table falls linearly in dB.
static const double polyphony_exponent[9] = {-0.05799,  -0.101455, -0.124935, -0.14976, -0.17609,
                                             -0.204115, -0.234075, -0.249875, -0.24999};

// --- transition shapes (setup and facade thread) -------------------------------------

static uint32_t rand15(struct velmora_rng *rng) { return velmora_rng_next(rng) >> 17; } // 0..32767

// Returns 0 to n - 1. n must be positive, because the modulo would otherwise divide by zero; the
// callers clamp their ranges for that reason.
static int randBelow(struct velmora_rng *rng, int n) { return (int)(velmora_rng_next(rng) % (uint32_t)n); }

// The cosine transition never varies: computed once, copied at each rebuild.
static const float *cosineShape()
{
    // Built on the first call, under the language's guarantee that a local static is initialised
    // once even when threads race for it.
    static const std::array<float, BLOCK> shape = [] {
        std::array<float, BLOCK> e;
        // Dividing by 127 makes the last sample land on the end value: j = 0 gives 0.0 and j = 127
        // gives 1.0.
        for (int j = 0; j < BLOCK; ++j) e[j] = (float)(0.5 - 0.5 * cos(j * M_PI / 127.0));
        return e;
    }();
    return shape.data();
}

// Fills e with one block of weights that lead from the start gain (0) to the end gain (1).
// Releases use rising curves too, since their end gain is silence. The random models advance
// t->rng, so the caller must hold the shapes writer lock.
static void buildShape(struct tonegen *t, int model, int is_attack, float *e)
{
    struct velmora_rng *rng = &t->rng;
    int span = t->click_max_samples - t->click_min_samples;
    // Equal or reversed click limits would give randBelow a range of zero or less.
    if (span < 1) span = 1;
    switch (model) {
    case TONEGEN_TRANSITION_CLICK: {
        int length;
        double depth;
        if (is_attack) {
            length = t->click_min_samples + randBelow(rng, span);
            // Leaves at least one possible start position for the draw from BLOCK - length below.
            if (length > 127) length = 127;
            depth = t->attack_click_level;
        } else {
            // Release bursts last 8 to 39 samples and do not depend on the configured click
            // limits.
            length = randBelow(rng, 32) + 8;
            depth = t->release_click_level;
        }
        // start + length is at most BLOCK - 1, so the burst ends inside the block and the last raw
        // sample is 1.
        int start = randBelow(rng, BLOCK - length);
        for (int j = 0; j < BLOCK; ++j) {
            // Silence, then a noisy burst, then the full end gain. The depth sets how far the
            // noise dips below 1: at 0.5 the samples spread over 0 to 1, while at 1.0 about half
            // of them would fall below zero and are cut to 0.
            if (j < start) e[j] = 0.0f;
            else if (j < start + length) e[j] = (float)fmax(0.0, 1.0 - 2.0 * depth * rand15(rng) / 32767.0);
            else e[j] = 1.0f;
        }
        // A one-pole smoother run in place: each value becomes the mean of the previous output and
        // its own raw value. Halving the first sample acts as if the output before it was 0. A raw
        // step from 0 to 1 comes out as 0.5, 0.75, 0.875 and so on.
        e[0] *= 0.5f;
        for (int j = 1; j < BLOCK; ++j) e[j] = (e[j - 1] + e[j]) * 0.5f;
        break;
    }
    case TONEGEN_TRANSITION_LINEAR:
        // Ends at 127/128 rather than 1; the steady block that follows takes over at the end gain
        // itself.
        for (int j = 0; j < BLOCK; ++j) e[j] = (float)j / (float)BLOCK;
        break;
    case TONEGEN_TRANSITION_SHELF: {
        int start = randBelow(rng, span);
        // Keeps both intermediate steps inside the block: with start at 126, sample 126 is 1/3 and
        // sample 127 is 2/3. With start at 10, samples 10 and 11 are the steps and sample 12 is
        // already 1.
        if (start > 126) start = 126;
        for (int j = 0; j < BLOCK; ++j)
            e[j] = j < start ? 0.0f : j == start ? 1.0f / 3.0f : j == start + 1 ? 2.0f / 3.0f : 1.0f;
        break;
    }
    default:
        memcpy(e, cosineShape(), BLOCK * sizeof(float));
        break;
    }
}

// A spin lock among the writers of the master shapes; the renderer does not take it. The exchange
// returns the old value, so only the thread that finds 0 goes on, and acquire lets it see what the
// previous holder wrote. It is not recursive: taking it again while holding it spins forever.
static void lockShapesWriter(struct tonegen *t)
{
    while (t->shapes_writer_busy.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
}

// The release store makes the holder's writes to the master and the random state visible to the
// next thread that takes the lock.
static void unlockShapesWriter(struct tonegen *t) { t->shapes_writer_busy.store(0, std::memory_order_release); }

// Writer side of the triple buffer: the renderer never reads the back slot.
static void publishShapes(struct tonegen *t)
{
    // The whole set is copied because the back slot can hold an older set than the last one
    // published. The master is the one place where gain, curves and attenuations accumulate. Call
    // with the writer lock held.
    memcpy(&t->shapes.back(), &t->shapes_master, sizeof(struct tonegen_shapes));
    t->shapes.publish();
}

// Builds every curve anew from the current models and click settings, with fresh random draws, so
// even a mere gain change alters the random curves. Needs the writer lock for the master and the
// random generator.
static void rebuildMasterShapes(struct tonegen *t)
{
    struct tonegen_shapes *s = &t->shapes_master;
    for (int k = 0; k < TONEGEN_SHAPE_COUNT; ++k) {
        buildShape(t, t->attack_model, 1, s->attack[k]);
        buildShape(t, t->release_model, 0, s->release[k]);
        for (int j = 0; j < BLOCK; ++j) {
            // The gain scales a freshly built curve, so repeated rebuilds do not multiply it up.
            // It bounds the weight as well: at 0.5 a curve climbs no further than half way to the
            // end gain within its block.
            s->attack[k][j] *= s->keyclick_gain;
            s->release[k][j] *= s->keyclick_gain;
        }
    }
}

void toneRegenerateShapes(struct tonegen *t)
{
    // One lock spans rebuild and publish, so another writer cannot change the master between the
    // two and have a half-built set copied out.
    lockShapesWriter(t);
    rebuildMasterShapes(t);
    publishShapes(t);
    unlockShapesWriter(t);
}

void setKeyClickGain(struct tonegen *t, float gain)
{
    if (!t) return;
    if (!(gain >= 0.0f)) gain = 0.0f; // NaN too
    if (gain > 1.0f) gain = 1.0f;
    lockShapesWriter(t);
    // Must be stored before the rebuild, which reads it to scale the curves.
    t->shapes_master.keyclick_gain = gain;
    rebuildMasterShapes(t);
    publishShapes(t);
    unlockShapesWriter(t);
}

void setHarmonicAttenuation(struct tonegen *t, int manual, float value)
{
    if (!t || manual < 0 || manual > 2) return;
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 as
    // well.
    if (!(value >= 0.0f)) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
    // The attenuation table has nine entries per manual in bus order, so manual 1 changes entries
    // 14 to 17 and leaves 9 to 13 alone.
    lockShapesWriter(t);
    // The four highest footages: 2', 1 3/5', 1 1/3', 1'.
    for (int j = 5; j < 9; ++j) t->shapes_master.attenuation[manual * 9 + j] = value;
    // The curves are not rebuilt, only copied along with the new attenuations. The renderer
    // notices that it was handed another slot and recomputes its bus gains from it.
    publishShapes(t);
    unlockShapesWriter(t);
}

// --- controller functions (audio thread) -------------------------------------------

static void applyDrawbarPosition(struct tonegen *t, int bus, unsigned int position)
{
    // Common path for MIDI drawbars, whole registrations and the start-up setting. It changes only
    // the requested level; the renderer turns levels into wheel gains at the start of a block when
    // levels_dirty is set.
    if (bus < 0 || bus >= TONEGEN_BUS_COUNT) return;
    if (position > 8) position = 8;
    t->levels_dirty = 1;
    t->drawbar_position[bus] = position;
    // The position is saved whether percussion is on or off, so a drawbar moved while percussion
    // holds this bus at 0 takes effect once percussion is switched off. A negative perc_bus_trig
    // matches no bus here.
    if (bus == t->perc_bus_trig) {
        t->perc_trigger_saved_position = position;
        if (t->perc_is_enabled) return; // silenced while the percussion borrows it
    }
    t->bus_level[bus] = t->drawbar_gain[bus][position];
}

void toneSetDrawbar(struct tonegen *t, int bus, unsigned char value_0_127)
{
    // Only the low seven bits count, which keeps the result below within 0 to 8.
    int value = value_0_127 & 0x7F;
    // The controller runs backwards, like a drawbar being pushed in: 127 gives position 0 and 0
    // gives position 8. Values in between go to the nearest step: 64 gives 63 * 8 / 127 = 3.97, so
    // 4.
    applyDrawbarPosition(t, bus, (unsigned int)rint((127 - value) * 8 / 127.0));
}

void setManualDrawbars(struct tonegen *t, int manual, const unsigned int position[9])
{
    if (!t || !position || manual < 0 || manual > 2) return;
    // Each manual owns nine consecutive buses, so manual 1 fills buses 9 to 17. Positions above 8
    // are clamped one by one.
    for (int j = 0; j < 9; ++j) applyDrawbarPosition(t, manual * 9 + j, position[j]);
}

void toneSetSwell(struct tonegen *t, unsigned char value_0_127)
{
    // Sets the goal only; the renderer glides towards it sample by sample, so a pedal jump does
    // not become a step in the output.
    t->swell = SWELL_MAX * (float)(value_0_127 & 0x7F) / 127.0f;
}

// Switches percussion at a threshold of 64. While on, it holds the level of the trigger bus at 0;
// switching off restores that level from the saved drawbar position. Calling it twice with the
// same value changes nothing further.
void toneSetPercussionEnabled(struct tonegen *t, unsigned char value_0_127)
{
    int trig = t->perc_bus_trig;
    t->perc_is_enabled = value_0_127 >= 64;
    if (t->perc_is_enabled) {
        // Only a request: the renderer adopts it at a block start, so one block is not mixed under
        // two routings.
        t->routing_requested |= TONEGEN_ROUTE_PERCUSSION;
        if (trig >= 0) t->bus_level[trig] = 0.0f;
    } else {
        t->routing_requested &= ~TONEGEN_ROUTE_PERCUSSION;
        if (trig >= 0) t->bus_level[trig] = t->drawbar_gain[trig][t->perc_trigger_saved_position];
    }
    // The trigger bus changed level, so the renderer has to recompute the bus gains and the
    // wheels' mixes.
    t->levels_dirty = 1;
}

void toneSetPercussionDecay(struct tonegen *t, unsigned char value_0_127)
{
    t->perc_is_fast = value_0_127 >= 64;
    t->perc_decay = t->perc_is_fast ? PERC_DECAY_FAST : PERC_DECAY_SLOW;
}

// Derives the percussion values from the stored switches. Call it after changing perc_soft,
// perc_normal or perc_gain, since the renderer reads the products kept here and not those
// settings.
void toneRefreshPercussionGains(struct tonegen *t)
{
    t->perc_start_gain = (float)((t->perc_is_soft ? t->perc_soft : t->perc_normal) * t->perc_gain);
    t->perc_organ_attenuation = t->perc_is_soft ? PERC_ORGAN_ATTENUATION_SOFT : PERC_ORGAN_ATTENUATION_NORMAL;
    t->perc_decay = t->perc_is_fast ? PERC_DECAY_FAST : PERC_DECAY_SLOW;
    int bus = t->perc_is_bus_a ? t->perc_bus_a : t->perc_bus_b;
    // The flag is raised but never lowered here. If the bus changes twice within a block the
    // wheels are refreshed once, and the renderer clears the flag when it does so.
    if (bus != t->perc_bus) t->perc_bus_changed = 1;
    t->perc_bus = bus;
}

void toneSetPercussionHarmonic(struct tonegen *t, unsigned char value_0_127)
{
    t->perc_is_bus_a = value_0_127 >= 64;
    int bus = t->perc_is_bus_a ? t->perc_bus_a : t->perc_bus_b;
    // The wheels' percussion gains follow the new bus at the next block.
    if (bus != t->perc_bus) t->perc_bus_changed = 1;
    t->perc_bus = bus;
}

void toneSetPercussionVolume(struct tonegen *t, unsigned char value_0_127)
{
    t->perc_is_soft = value_0_127 >= 64;
    // The new start gain is heard only after all upper keys have been up at the end of a block,
    // because that is when the envelope is reloaded. The organ attenuation, in contrast, counts
    // from the next block.
    t->perc_start_gain = (float)((t->perc_is_soft ? t->perc_soft : t->perc_normal) * t->perc_gain);
    t->perc_organ_attenuation = t->perc_is_soft ? PERC_ORGAN_ATTENUATION_SOFT : PERC_ORGAN_ATTENUATION_NORMAL;
    t->perc_decay = t->perc_is_fast ? PERC_DECAY_FAST : PERC_DECAY_SLOW;
}

void toneSetUpperVibrato(struct tonegen *t, int is_on)
{
    if (is_on) t->routing_requested |= TONEGEN_ROUTE_UPPER_VIBRATO;
    else t->routing_requested &= ~TONEGEN_ROUTE_UPPER_VIBRATO;
}

void toneSetLowerVibrato(struct tonegen *t, int is_on)
{
    if (is_on) t->routing_requested |= TONEGEN_ROUTE_LOWER_VIBRATO;
    else t->routing_requested &= ~TONEGEN_ROUTE_LOWER_VIBRATO;
}

int toneVibratoRouting(const struct tonegen *t)
{
    // Reports what was requested, so a switch shows at once, even before the renderer has adopted
    // it.
    return t->routing_requested & (TONEGEN_ROUTE_LOWER_VIBRATO | TONEGEN_ROUTE_UPPER_VIBRATO);
}

static void drawbarCallback(void *user_data, unsigned char value)
{
    // The callback receives just one pointer, so each bus has its own slot naming the generator
    // and the bus. The slots live inside the generator, which must therefore stay at its address
    // while the callbacks are registered.
    struct tonegen_drawbar_slot *slot = (struct tonegen_drawbar_slot *)user_data;
    toneSetDrawbar(slot->t, slot->bus, value);
}
static void swellCallback(void *t, unsigned char v) { toneSetSwell((struct tonegen *)t, v); }
static void percEnableCallback(void *t, unsigned char v) { toneSetPercussionEnabled((struct tonegen *)t, v); }
static void percDecayCallback(void *t, unsigned char v) { toneSetPercussionDecay((struct tonegen *)t, v); }
static void percHarmonicCallback(void *t, unsigned char v) { toneSetPercussionHarmonic((struct tonegen *)t, v); }
static void percVolumeCallback(void *t, unsigned char v) { toneSetPercussionVolume((struct tonegen *)t, v); }

// --- keys (audio thread) -------------------------------------------------------------

static int queueKeyEvent(struct tonegen *t, uint16_t event)
{
    // A difference of 0 means empty and a difference of the queue size means full, so no slot has
    // to be left unused. When full, the event is counted as dropped and the 0 returned tells the
    // caller to leave its key state alone.
    if (t->key_queue_write - t->key_queue_read >= TONEGEN_KEY_QUEUE_SIZE) {
        ++t->key_events_dropped;
        return 0;
    }
    t->key_queue[t->key_queue_write & KEY_QUEUE_MASK] = event;
    ++t->key_queue_write;
    return 1;
}

void toneKeyUp(struct tonegen *t, unsigned int key)
{
    // Releases of keys that are not held are ignored, so the queue carries at most one release for
    // each press and the wheels' reference counts stay balanced.
    if (!t || key >= TONEGEN_KEY_COUNT || !t->key_active[key]) return;
    // A release that cannot be queued keeps the key held, so the wheel sums stay consistent.
    if (!queueKeyEvent(t, (uint16_t)key)) return;
    t->key_active[key] = 0;
    --t->keys_down;
    // Keys 0 to 63 count as upper. The renderer reloads the percussion envelope only when this
    // count is 0.
    if (key < 64) --t->upper_keys_down;
}

void toneKeyDown(struct tonegen *t, unsigned int key)
{
    if (!t || key >= TONEGEN_KEY_COUNT) return;
    // Pressing a held key queues a release and then a press. When both fall in one block, the
    // release takes the key's share out first, and a wheel with no other key then starts a new
    // attack.
    if (t->key_active[key]) toneKeyUp(t, key);
    if (t->key_active[key]) return; // the release was dropped
    // If the press finds no room the key stays up, matching what the wheels will receive.
    if (!queueKeyEvent(t, (uint16_t)(key + TONEGEN_PRESS_FLAG))) return;
    t->key_active[key] = 1;
    ++t->keys_down;
    if (key < 64) ++t->upper_keys_down;
}

// --- initialisation --------------------------------------------------------------------

static void buildPolyphonyTable(struct tonegen *t)
{
    // The table is indexed by the number of held keys. None and one play at unity; two give
    // 10^-0.05799, about 0.875.
    t->polyphony_table[0] = 1.0f;
    t->polyphony_table[1] = 1.0f;
    for (int i = 0; i < 9; ++i) t->polyphony_table[2 + i] = (float)pow(10.0, polyphony_exponent[i]);
    // Eleven keys give -5 dB, about 0.562, joining the last tabled exponent almost without a step.
    // Each further key takes off another 0.0345 dB.
    for (int i = 0; i < TONEGEN_POLYPHONY_ENTRIES - 11; ++i)
        t->polyphony_table[11 + i] = (float)pow(10.0, (-4.0 * i * 0.00862069 - 5.0) / 20.0);
}

// Puts the generator in its start state. The order matters in places: click lengths before the
// shapes, percussion off before the drawbars, drawbar slots before the callbacks. A null m is
// allowed and leaves out the MIDI registration.
void initToneGenerator(struct tonegen *t, struct midicfg *m)
{
    if (!t) return;
    t->midicfg = m;
    memset(t->key_active, 0, sizeof(t->key_active));
    t->key_queue_write = t->key_queue_read = 0;
    t->key_events_dropped = 0;
    t->keys_down = t->upper_keys_down = 0;
    memset(t->mix, 0, sizeof(t->mix));
    t->active_count = 0;
    memset(t->instructions, 0, sizeof(t->instructions));
    t->is_wide = HAS_WIDE_LANES;
    memset(t->bus_dry, 0, sizeof(t->bus_dry));
    memset(t->bus_vibrato_in, 0, sizeof(t->bus_vibrato_in));
    memset(t->bus_vibrato_out, 0, sizeof(t->bus_vibrato_out));
    memset(t->bus_perc, 0, sizeof(t->bus_perc));

    double sample_rate = velmora_sample_rate();
    // Divided by the sample rate, so the glide takes the same time at any rate: about 0.00327 per
    // sample at 48000 Hz, a time constant near 6.4 ms.
    t->swell_coefficient = (float)(156.825 / sample_rate);
    // Limits chosen beforehand are kept. The defaults are 8 and 40 samples at 22050 Hz, scaled to
    // the rate: at 48000 Hz they become 17 and 88, so attack bursts last 17 to 87 samples.
    if (!t->is_click_min_set) t->click_min_samples = (int)floor(sample_rate * 8.0 / 22050.0);
    if (!t->is_click_max_set) t->click_max_samples = (int)ceil(sample_rate * 40.0 / 22050.0);
    // The scaled limits can outgrow a block: at 96000 Hz the maximum would be 175 samples. The
    // clamp applies to preset limits too.
    if (t->click_min_samples > BLOCK) t->click_min_samples = BLOCK;
    if (t->click_max_samples > BLOCK) t->click_max_samples = BLOCK;

    buildToneModel(t);
    buildPolyphonyTable(t);

    // Every slot starts with the same shapes, so the renderer has a whole set from the first block.
    lockShapesWriter(t);
    // Comes after the click limits are settled, because the curves are drawn from them.
    rebuildMasterShapes(t);
    t->shapes.reset(t->shapes_master);
    unlockShapesWriter(t);

    // Linear steps of an eighth: position 4 gives 0.5 and position 8 gives 1.0.
    for (int b = 0; b < TONEGEN_BUS_COUNT; ++b)
        for (int p = 0; p < 9; ++p) t->drawbar_gain[b][p] = (float)p / 8.0f;
    memset(t->bus_level, 0, sizeof(t->bus_level));
    memset(t->drawbar_position, 0, sizeof(t->drawbar_position));
    // The two arrays are read in pairs: bus 2 starts at position 8, bus 9 at position 7. Buses not
    // listed stay at 0.
    static const int initial_bus[8] = {0, 1, 2, 9, 10, 11, 18, 20};
    static const unsigned int initial_position[8] = {7, 7, 8, 7, 8, 7, 7, 8};
    // Cleared before the drawbars are set, since applyDrawbarPosition would otherwise leave the
    // trigger bus silent.
    t->perc_is_enabled = 0;
    for (int i = 0; i < 8; ++i) applyDrawbarPosition(t, initial_bus[i], initial_position[i]);
    t->levels_dirty = 1;

    t->routing_requested = t->routing_current = 0;
    t->perc_env = 0.0f;
    t->perc_is_soft = 0;
    t->perc_is_fast = 1;
    t->perc_is_bus_a = 0;
    // Set to the bus that perc_is_bus_a selects, so the refresh below finds no change and raises
    // no flag.
    t->perc_bus = t->perc_bus_b;
    t->perc_bus_changed = 0;
    t->perc_last_sample = 0.0f;
    toneRefreshPercussionGains(t);
    toneSetPercussionEnabled(t, 0);

    t->swell = SWELL_MAX;
    t->swell_smoothed = 1.0f;
    t->swell_target = 1.0f;
    t->polyphony_gain = 1.0f;

    // Filled before registration, because drawbarCallback follows the slot's pointers without
    // checking them.
    for (int b = 0; b < TONEGEN_BUS_COUNT; ++b) {
        t->drawbar_slot[b].t = t;
        t->drawbar_slot[b].bus = b;
    }
    if (m) {
        registerControlFunctionByIndex(m, CF_SWELLPEDAL1, swellCallback, t);
        registerControlFunctionByIndex(m, CF_SWELLPEDAL2, swellCallback, t);
        // Relies on the drawbar functions being numbered consecutively in bus order: bus b answers
        // to the first function plus b.
        for (int b = 0; b < TONEGEN_BUS_COUNT; ++b)
            registerControlFunctionByIndex(m, CF_UPPER_DRAWBAR16 + b, drawbarCallback, &t->drawbar_slot[b]);
        registerControlFunctionByIndex(m, CF_PERCUSSION_ENABLE, percEnableCallback, t);
        registerControlFunctionByIndex(m, CF_PERCUSSION_DECAY, percDecayCallback, t);
        registerControlFunctionByIndex(m, CF_PERCUSSION_HARMONIC, percHarmonicCallback, t);
        registerControlFunctionByIndex(m, CF_PERCUSSION_VOLUME, percVolumeCallback, t);
    }
}

// --- block rendering (audio thread) --------------------------------------------------------

struct gain_triple {
    float dry, perc, vibrato;
};

// Adds or removes one key's share in each wheel it feeds. reference_count counts contributions,
// not keys. Press and release walk the same list, so the counts cancel out only if that list does
// not change while the key is held.
static void applyKeyEvent(struct tonegen *t, uint16_t event)
{
    int is_press = (event & TONEGEN_PRESS_FLAG) != 0;
    // The low byte is the key and the press flag sits above it; the range check below guards the
    // table lookup.
    int key = event & 0xFF;
    if (key >= TONEGEN_KEY_COUNT) return;
    for (const ListElement *c = t->contribution[key]; c; c = c->next) {
        int w = c->wheel;
        struct tonegen_wheel_mix *mix = &t->mix[w];
        struct tonewheel *osc = &t->osc[w];
        if (is_press) {
            if (mix->reference_count == 0) {
                // Assigned rather than or-ed, so a release still pending from this same block is
                // cancelled and the wheel attacks instead of fading out.
                osc->flags = TONEGEN_WHEEL_ATTACK | TONEGEN_WHEEL_CHANGED;
                // A wheel released earlier in this block is still on the active list. Adding it
                // again would render it twice and move its wave on by two blocks.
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
                // Assigned, so it also replaces an attack from the same block. A wheel pressed and
                // released between two blocks then ramps from its stored gains, which are 0 if it
                // was silent, and leaves the list.
                osc->flags = TONEGEN_WHEEL_RELEASE | TONEGEN_WHEEL_CHANGED;
            } else {
                osc->flags |= TONEGEN_WHEEL_CHANGED;
            }
        }
    }
}

// A wheel's position one block on. The waves are longer than a block, so the loop runs once.
static inline size_t nextPosition(size_t position, size_t length)
{
    position += BLOCK;
    while (position >= length) position -= length;
    return position;
}

// Records one wheel's work for this block and moves its wave position on, so it must be called
// exactly once per sounding wheel and block. env may be null only for opcodes without the envelope
// bit.
static void emitInstruction(struct tonegen *t, int *count, int opcode, struct tonewheel *osc, const float *env,
                            struct gain_triple start, struct gain_triple end)
{
    // The wave's first block follows its end, so the block reads on from the position.
    struct tonegen_instruction *in = &t->instructions[(*count)++];
    in->opcode = opcode;
    in->count = BLOCK;
    in->offset = 0;
    // Taken before the position moves on at the end of the function.
    in->wave = osc->wave + osc->position;
    in->env = env;
    in->dry_start = start.dry;
    in->dry_end = end.dry;
    in->perc_start = start.perc;
    in->perc_end = end.perc;
    in->vibrato_start = start.vibrato;
    in->vibrato_end = end.vibrato;
    osc->position = nextPosition(osc->position, osc->length);
}

// Weighs the wheel's level on each bus with that bus's gain and sums per manual. The result goes
// to out, not into mix, so the caller can compare it with the stored mixes before replacing them.
static void recomputeMixes(const struct tonegen *t, struct tonegen_wheel_mix *mix, float out[3])
{
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int manual = 0; manual < 3; ++manual)
        for (int j = 0; j < 9; ++j) sum[manual] += t->bus_gain[manual * 9 + j] * mix->level[manual * 9 + j];
    out[0] = sum[0];
    out[1] = sum[1];
    out[2] = sum[2];
}

static void recomputeGains(const struct tonegen *t, struct tonegen_wheel_mix *mix)
{
    // Uses the routing adopted for this block, not the requested one.
    int routing = t->routing_current;
    // Percussion takes the raw bus level without bus_gain, so it sounds whatever the drawbars are
    // set to.
    mix->perc_gain = (routing & TONEGEN_ROUTE_PERCUSSION) ? mix->level[t->perc_bus] : 0.0f;
    // Pedal tones always go to the dry bus; the upper and lower mixes each go either to the
    // vibrato bus or to the dry bus, never to both.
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
__attribute__((always_inline)) inline static void executeInstruction(const struct tonegen_instruction *in,
                                                                     float *__restrict dry, float *__restrict perc,
                                                                     float *__restrict vibrato)
{
    const int n = in->count;
    const float *__restrict x = in->wave;
    float *__restrict d = dry + in->offset;
    float *__restrict p = perc + in->offset;
    float *__restrict v = vibrato + in->offset;
    // Bit 0 means add to the buses rather than overwrite them, and bit 1 means follow the
    // envelope: opcode 3 is a ramp added to what is there, opcode 0 a constant gain that
    // overwrites.
    const int is_add = in->opcode & 1;
    if (in->opcode & 2) {
        const float *__restrict e = in->env;
        // The gain is start + e * (end - start): from 0.2 to 0.6, a weight of 0.5 gives 0.4. One
        // envelope drives all three buses, so they move together.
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
        // Without an envelope only the start gains are used; the renderer passes the same values
        // as end gains.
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
static inline bool isSteady(const struct tonegen_instruction *in) { return (in->opcode & 2) == 0 && in->count == BLOCK; }

// Fixed at four: executeSteadyGroup names its four wheels by hand and executeAll tests four
// instructions, so changing this number alone would not widen the group.
enum { FUSED = 4 };

// FUSED steady wheels in one pass over the buses, each bus sample loaded and stored once
// instead of once per wheel. Each sample still gets the wheels one after another in the
// same order, so the sums are the same.
template <bool PERC, bool VIBRATO, bool FIRST>
__attribute__((always_inline)) inline static void executeSteadyGroup(const struct tonegen_instruction *in,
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
        // The brackets keep the additions in wheel order. Floating-point sums depend on their
        // order, so regrouping them could give other results than one wheel at a time. FIRST
        // overwrites the bus, which is why it needs no clearing beforehand.
        dry[i] = (((FIRST ? d0 * a : dry[i] + d0 * a) + d1 * b) + d2 * c) + d3 * e;
        if (PERC) perc[i] = (((FIRST ? p0 * a : perc[i] + p0 * a) + p1 * b) + p2 * c) + p3 * e;
        if (VIBRATO) vibrato[i] = (((FIRST ? v0 * a : vibrato[i] + v0 * a) + v1 * b) + v2 * c) + v3 * e;
    }
}

// Works through the instructions in order, taking four at once wherever four steady ones stand
// together. With nine wheels of which only the first is attacking, it runs wheel 0 alone, then 1
// to 4, then 5 to 8.
template <bool PERC, bool VIBRATO>
__attribute__((always_inline)) inline static void executeAll(const struct tonegen *t, int count, float *dry,
                                                             float *perc, float *vibrato)
{
    const struct tonegen_instruction *in = t->instructions;
    int k = 0;
    while (k < count) {
        // The bound is tested first, so instructions left from an earlier block are not looked at.
        if (k + FUSED <= count && isSteady(&in[k]) && isSteady(&in[k + 1]) && isSteady(&in[k + 2]) &&
            isSteady(&in[k + 3])) {
            // The group ignores the add bit of its opcodes, so the position in the list decides:
            // only a group at the start overwrites the buses.
            if (k == 0) executeSteadyGroup<PERC, VIBRATO, true>(&in[k], dry, perc, vibrato);
            else executeSteadyGroup<PERC, VIBRATO, false>(&in[k], dry, perc, vibrato);
            k += FUSED;
        } else {
            executeInstruction<PERC, VIBRATO>(&in[k], dry, perc, vibrato);
            ++k;
        }
    }
}

// GROUP steady wheels of the list in one pass, as above.
template <int GROUP, bool PERC, bool VIBRATO, bool FIRST>
__attribute__((always_inline)) inline static void mixSteadyGroup(const float *const *wave, const float (*gain)[3],
                                                                 float *__restrict dry, float *__restrict perc,
                                                                 float *__restrict vibrato)
{
    // The gains are copied to locals so that the compiler can keep them in registers while it
    // writes the buses.
    const float *__restrict x[GROUP];
    float gd[GROUP], gp[GROUP], gv[GROUP];
    for (int g = 0; g < GROUP; ++g) {
        x[g] = wave[g];
        // The columns are dry, percussion and vibrato, in the order renderToneBlock stores them.
        gd[g] = gain[g][0];
        gp[g] = gain[g][1];
        gv[g] = gain[g][2];
    }
    for (int i = 0; i < BLOCK; ++i) {
        float d = FIRST ? gd[0] * x[0][i] : dry[i] + gd[0] * x[0][i];
        for (int g = 1; g < GROUP; ++g) d = d + gd[g] * x[g][i];
        dry[i] = d;
        if (PERC) {
            float p = FIRST ? gp[0] * x[0][i] : perc[i] + gp[0] * x[0][i];
            for (int g = 1; g < GROUP; ++g) p = p + gp[g] * x[g][i];
            perc[i] = p;
        }
        if (VIBRATO) {
            float v = FIRST ? gv[0] * x[0][i] : vibrato[i] + gv[0] * x[0][i];
            for (int g = 1; g < GROUP; ++g) v = v + gv[g] * x[g][i];
            vibrato[i] = v;
        }
    }
}

// The steady list, eight wheels a pass while there are eight, then four, then one: each
// bus sample still receives the wheels one after another in list order. With a second or
// third bus, four a pass: eight wheels' gains for three buses would not stay in registers.
template <bool PERC, bool VIBRATO>
__attribute__((always_inline)) inline static void mixSteadyList(const struct tonegen *t, int count, float *dry,
                                                                float *perc, float *vibrato)
{
    // With the dry bus alone, 13 wheels run as 8, 4 and 1; with a second bus they run as 4, 4, 4
    // and 1.
    constexpr int WIDEST = PERC || VIBRATO ? 4 : 8;
    const float *const *wave = t->steady_wave;
    const float(*gain)[3] = t->steady_gain;
    int k = 0;
    if (count == 0) return; // the buses were cleared
    // The first pass overwrites the buses and all later ones add. It takes the widest group that
    // fits, down to a single wheel for counts of 1 to 3.
    if (count >= WIDEST) {
        mixSteadyGroup<WIDEST, PERC, VIBRATO, true>(wave, gain, dry, perc, vibrato);
        k = WIDEST;
    } else if (count >= 4) {
        mixSteadyGroup<4, PERC, VIBRATO, true>(wave, gain, dry, perc, vibrato);
        k = 4;
    } else {
        mixSteadyGroup<1, PERC, VIBRATO, true>(wave, gain, dry, perc, vibrato);
        k = 1;
    }
    for (; k + WIDEST <= count; k += WIDEST)
        mixSteadyGroup<WIDEST, PERC, VIBRATO, false>(wave + k, gain + k, dry, perc, vibrato);
    // Finds work only when the widest group is eight; otherwise the loop above has already taken
    // every group of four.
    for (; k + 4 <= count; k += 4) mixSteadyGroup<4, PERC, VIBRATO, false>(wave + k, gain + k, dry, perc, vibrato);
    for (; k < count; ++k) mixSteadyGroup<1, PERC, VIBRATO, false>(wave + k, gain + k, dry, perc, vibrato);
}

template <bool PERC, bool VIBRATO, bool STEADY>
static void executeInstructions(const struct tonegen *t, int count, float *dry, float *perc, float *vibrato)
{
    // STEADY also decides the input: the steady list reads steady_wave and steady_gain, the other
    // path reads the instructions. Only one of the two was filled for this block.
    if (STEADY) mixSteadyList<PERC, VIBRATO>(t, count, dry, perc, vibrato);
    else executeAll<PERC, VIBRATO>(t, count, dry, perc, vibrato);
}

// The same loops compiled for twice the lanes, for processors that have them: the same
// operations in the same order, so the same sums.
template <bool PERC, bool VIBRATO, bool STEADY>
VELMORA_WIDE static void executeInstructionsWide(const struct tonegen *t, int count, float *dry, float *perc,
                                                 float *vibrato)
{
    if (STEADY) mixSteadyList<PERC, VIBRATO>(t, count, dry, perc, vibrato);
    else executeAll<PERC, VIBRATO>(t, count, dry, perc, vibrato);
}

// Turns the run-time choices into template arguments, so the sample loops contain no tests for
// routing or lane width.
template <bool PERC, bool VIBRATO>
static void mixWheels(const struct tonegen *t, int count, bool is_steady, float *dry, float *perc, float *vibrato)
{
    if (is_steady) {
        if (t->is_wide) executeInstructionsWide<PERC, VIBRATO, true>(t, count, dry, perc, vibrato);
        else executeInstructions<PERC, VIBRATO, true>(t, count, dry, perc, vibrato);
    } else {
        if (t->is_wide) executeInstructionsWide<PERC, VIBRATO, false>(t, count, dry, perc, vibrato);
        else executeInstructions<PERC, VIBRATO, false>(t, count, dry, perc, vibrato);
    }
}

bool tonegen_use_wide_path(struct tonegen *t, bool wanted)
{
    // The request is granted only where the processor has the wide lanes, so the return value can
    // be false for a true request. initToneGenerator sets the field again, so a choice has to be
    // made after it.
    t->is_wide = wanted && HAS_WIDE_LANES;
    return t->is_wide;
}

// Renders one block in a fixed order: inputs first (shapes, keys, routing, levels), then the gains
// and instructions per wheel, then the mix, vibrato and output. Changes made between two calls are
// picked up together at the start of the next.
void renderToneBlock(struct tonegen *t, float out[TONEGEN_BLOCK_SIZE])
{
    // Take new shapes and attenuations whole, only here at the block start.
    const struct tonegen_shapes *previous = &t->shapes.front();
    const struct tonegen_shapes *shapes = &t->shapes.acquire();
    // A different slot may bring other attenuations, so the bus gains must be recomputed even if
    // no drawbar moved.
    if (shapes != previous) t->levels_dirty = 1;

    // 1. Polyphony ramp towards the gain for the keys held now.
    int held = t->keys_down;
    if (held < 0) held = 0;
    // More held keys than the table covers use its last entry.
    if (held >= TONEGEN_POLYPHONY_ENTRIES) held = TONEGEN_POLYPHONY_ENTRIES - 1;
    // The step spreads the change over the whole block: from one key to two it is (0.875 - 1) /
    // 128, about -0.00098 per sample. It starts from the gain actually reached, so rounding errors
    // do not pile up over blocks.
    const float polyphony_step = (t->polyphony_table[held] - t->polyphony_gain) / (float)BLOCK;

    // 2. Key events onto the per-wheel sums. Only they set wheel flags.
    const bool has_key_events = t->key_queue_read != t->key_queue_write;
    // Whether there were events was noted just before this loop, as the loop leaves the queue
    // empty.
    while (t->key_queue_read != t->key_queue_write) {
        applyKeyEvent(t, t->key_queue[t->key_queue_read & KEY_QUEUE_MASK]);
        ++t->key_queue_read;
    }

    // 3. Routing.
    int routing_changed = 0;
    // A new percussion bus counts as a routing change, since each wheel's percussion gain is read
    // from its level on that bus.
    if (t->routing_requested != t->routing_current || t->perc_bus_changed) {
        t->routing_current = t->routing_requested;
        t->perc_bus_changed = 0;
        routing_changed = 1;
    }
    // Kept in a local because the flag itself is cleared further down, before the block is
    // finished.
    const int levels_dirty = t->levels_dirty;
    if (levels_dirty)
        for (int b = 0; b < TONEGEN_BUS_COUNT; ++b) t->bus_gain[b] = t->bus_level[b] * shapes->attenuation[b];

    // 4. A steady block: every wheel keeps its gains, so only its wave position moves.
    int count = 0;
    int removals[TONEGEN_WHEEL_COUNT + 1];
    int removal_count = 0;
    const bool is_steady = !has_key_events && !levels_dirty && !routing_changed;
    // Without key events no wheel has flags set, and with unchanged levels and routing the stored
    // gains still hold. The list keeps its order and nothing has to be removed.
    if (is_steady) {
        count = t->active_count;
        for (int i = 0; i < count; ++i) {
            struct tonewheel *osc = &t->osc[t->active[i]];
            const struct tonegen_wheel_mix *mix = &t->mix[t->active[i]];
            t->steady_wave[i] = osc->wave + osc->position;
            t->steady_gain[i][0] = mix->dry_gain;
            t->steady_gain[i][1] = mix->perc_gain;
            t->steady_gain[i][2] = mix->vibrato_gain;
            osc->position = nextPosition(osc->position, osc->length);
        }
    }

    // Otherwise one or two instructions per sounding wheel.
    for (int i = 0; i < (is_steady ? 0 : t->active_count); ++i) {
        const int w = t->active[i];
        struct tonewheel *osc = &t->osc[w];
        struct tonegen_wheel_mix *mix = &t->mix[w];
        // The first instruction of a block overwrites the buses and the rest add to them, which
        // saves clearing the buses.
        const int opcode_add = count > 0 ? 1 : 0;
        const uint16_t flags = osc->flags;
        // The gains stored by the previous block, from which a ramp has to start to avoid a jump.
        struct gain_triple current = {mix->dry_gain, mix->perc_gain, mix->vibrato_gain};
        if (flags & TONEGEN_WHEEL_RELEASE) {
            struct gain_triple silent = {0.0f, 0.0f, 0.0f};
            // The rising release curve leads from the current gains to silence. The shape is
            // picked by list position, so entries 0 and 8 share one.
            emitInstruction(t, &count, 2 | opcode_add, osc, shapes->release[i % ENVELOPE_SPREAD], current, silent);
            mix->dry_gain = mix->perc_gain = mix->vibrato_gain = 0.0f;
            mix->upper_mix = mix->lower_mix = mix->pedal_mix = 0.0f;
            // Only noted here, because removing the wheel now would shift the list this loop is
            // walking.
            removals[removal_count++] = i;
        } else {
            struct gain_triple start = current;
            // An attack starts from silence even if the wheel was released and pressed again
            // within this block and still has gains stored.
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
            // A wheel that was already sounding also ramps when a key joins or leaves it, from its
            // old gains to the new ones along an attack curve.
            if (flags & (TONEGEN_WHEEL_ATTACK | TONEGEN_WHEEL_CHANGED)) {
                struct gain_triple target = {mix->dry_gain, mix->perc_gain, mix->vibrato_gain};
                emitInstruction(t, &count, 2 | opcode_add, osc, shapes->attack[i % ENVELOPE_SPREAD], start, target);
            } else {
                // If only levels or routing changed, this block still plays the old gains in
                // start; the gains just stored are heard from the next block on.
                emitInstruction(t, &count, opcode_add, osc, NULL, start, start);
            }
        }
        // Each flag counts for one block. Left set, it would repeat the attack or release in the
        // next.
        osc->flags = 0;
    }

    // 5. Wheels released in this block leave the list; the last entry fills the gap.
    t->levels_dirty = 0;
    // Goes from the highest index down, so the entry moved into a gap is never one still to be
    // removed. With wheels a, b, c, d and removals 1 and 3, d goes first and then c fills slot 1,
    // leaving a, c.
    for (int r = removal_count - 1; r >= 0; --r) {
        int i = removals[r];
        int w = t->active[i];
        // Marks the wheel as unlisted, so its next press adds it again.
        t->osc[w].active_index = -1;
        int last = t->active[--t->active_count];
        // When the removed wheel was itself the last entry there is no gap, and writing its index
        // back would mark it as listed.
        if (i < t->active_count) {
            t->active[i] = last;
            t->osc[last].active_index = i;
        }
    }

    // 6. Mix the wheels into the three buses.
    if (count == 0) {
        // With no wheel sounding nothing overwrites the buses, and the previous block would be
        // heard again.
        memset(t->bus_dry, 0, sizeof(t->bus_dry));
        memset(t->bus_vibrato_in, 0, sizeof(t->bus_vibrato_in));
        memset(t->bus_perc, 0, sizeof(t->bus_perc));
    }
    const int is_vibrato_routed = (t->routing_current & (TONEGEN_ROUTE_LOWER_VIBRATO | TONEGEN_ROUTE_UPPER_VIBRATO)) != 0;
    const int is_percussion_routed = (t->routing_current & TONEGEN_ROUTE_PERCUSSION) != 0;
    if (is_percussion_routed && is_vibrato_routed)
        mixWheels<true, true>(t, count, is_steady, t->bus_dry, t->bus_perc, t->bus_vibrato_in);
    else if (is_percussion_routed)
        mixWheels<true, false>(t, count, is_steady, t->bus_dry, t->bus_perc, t->bus_vibrato_in);
    else if (is_vibrato_routed)
        mixWheels<false, true>(t, count, is_steady, t->bus_dry, t->bus_perc, t->bus_vibrato_in);
    else
        mixWheels<false, false>(t, count, is_steady, t->bus_dry, t->bus_perc, t->bus_vibrato_in);

    // 7. Vibrato.
    if (is_vibrato_routed) vibratoProc(&t->scanner, t->bus_vibrato_in, t->bus_vibrato_out, BLOCK);
    else memset(t->bus_vibrato_out, 0, sizeof(t->bus_vibrato_out));

    // 8. Output with swell smoothing, percussion and the polyphony ramp.
    float smoothed = t->swell_smoothed;
    float polyphony = t->polyphony_gain;
    const float coefficient = t->swell_coefficient;
    const float *dry = t->bus_dry, *vibrato = t->bus_vibrato_out;
    // In the normal setting percussion turns the organ down: at full swell the target falls from
    // 0.07 to about 0.0424. The factor sits in the smoothed target, so switching percussion glides
    // instead of jumping.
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
        // The last percussion sample of the block before, so the difference below continues across
        // the block border.
        float previous = t->perc_last_sample;
        if (is_settled) {
            // The envelope is worked out ahead on its own, because it is the one value still
            // depending on the sample before it; the output loop then has no such chain.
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
                // The tiny constant keeps the glide from sinking into denormal numbers when the
                // target is 0: at 48000 Hz it levels off near 3e-10.
                smoothed += (target - smoothed) * coefficient + 1e-12f;
                float slope = previous - perc[n];
                previous = perc[n];
                out[n] = (slope * env + dry[n] + vibrato[n]) * smoothed * polyphony;
                // Decays after use, so a freshly loaded envelope gives its full start gain to the
                // first sample.
                env *= decay;
                polyphony += polyphony_step;
            }
        }
        // The envelope carries on from block to block. While any upper key is held it keeps
        // falling, so a further key played legato joins it where it stands and does not restart
        // it.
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
    // Carried into the next block, so the swell glides on without a step at the border.
    t->swell_smoothed = smoothed;
    t->polyphony_gain = polyphony;

    // 9. Re-arm the percussion once every upper key is up.
    if (t->upper_keys_down == 0) t->perc_env = t->perc_start_gain;
}
