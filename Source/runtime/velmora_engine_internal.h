// Inside views of the engine for its tests: event words, the processing body with
// chosen status flags, the counters and a replaceable tone source.
#pragma once

#include <stdint.h>

#include "velmora_engine.h"

struct velmora_modules;

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_STATUS_OUTPUT_UNDERFLOW 0x4u

// The 32-bit ring word of an event: status, channel, then the two data bytes.
uint32_t velmora_event_encode(int status, int channel, int data1, int data2);

// The processing of one callback on a created engine, whether a stream runs or not.
void velmora_engine_process_block(velmora_engine_t *engine, float *interleaved, unsigned long frames,
                                  unsigned long status_flags);

// Arms the half-second fade-in exactly as starting the stream does.
void velmora_engine_arm_fade_in(velmora_engine_t *engine);

typedef struct velmora_engine_counters_t {
    uint64_t callbacks;
    int32_t total_underflows;
    int32_t consecutive_underflows;
    size_t pending_events;
    int32_t last_sub_blocks;        // sub-blocks run by the last processing call
    uint64_t tone_blocks_rendered;  // 128-sample tone blocks taken from the generator
    int32_t tone_position;          // samples of the current tone block already used
    float fade_gain;
    int32_t fade_frames_remaining;
    uint64_t capture_dropped;
    uint64_t resting_callbacks; // callbacks a running stream answered with silence, at rest
} velmora_engine_counters_t;

// All counters; only while no stream runs (most belong to the audio thread).
velmora_engine_counters_t velmora_engine_read_counters(const velmora_engine_t *engine);
// The callback count alone: readable from any thread while the stream runs.
uint64_t velmora_engine_callback_count(const velmora_engine_t *engine);
// Control changes queued since creation (dropped ones not counted): any thread.
uint64_t velmora_engine_control_changes_queued(const velmora_engine_t *engine);

// The i-th pending event word (0 = oldest); false when fewer are pending.
bool velmora_engine_peek_event(const velmora_engine_t *engine, size_t i, uint32_t *word);

// The stored (normalised) configuration and the engine's modules, read-only.
const velmora_engine_config_t *velmora_engine_get_config(const velmora_engine_t *engine);
const struct velmora_modules *velmora_engine_get_modules(const velmora_engine_t *engine);

// Replaces the tone generator's output with fill(user, block) (null restores it).
typedef void (*velmora_tone_source_fn)(void *user, float block[VELMORA_SUB_BLOCK_FRAMES]);
void velmora_engine_set_tone_source(velmora_engine_t *engine, velmora_tone_source_fn fill, void *user);

#ifdef __cplusplus
}
#endif
