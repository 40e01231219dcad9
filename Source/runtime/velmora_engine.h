// C interface of the organ engine: creation, the PortAudio output stream and its
// callback, the event ring, the capture ring and the metronome click.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The rotary speaker's voicing beyond its speeds. The filters, level and leak reach a running
// engine (velmora_engine_set_rotary_voicing); the rest is built into an engine when it is
// created (the config's rotary_voicing).
typedef struct velmora_rotary_filter_t {
    int32_t type; // 0 low-pass .. 8 high shelf
    double hz, q, gain_db;
} velmora_rotary_filter_t;

typedef struct velmora_rotary_voicing_t {
    velmora_rotary_filter_t horn_filter_a, horn_filter_b, drum_filter;
    double horn_level, horn_leak; // 0..1
    // Only at creation:
    double horn_comb_feedback_a, horn_comb_feedback_b; // -1..1
    int32_t horn_comb_delay_a_ms, horn_comb_delay_b_ms;
    double horn_radius_cm, drum_radius_cm;
    double drum_mic_width, horn_mic_width; // 0..1
} velmora_rotary_voicing_t;

typedef struct velmora_engine_config_t {
    uint32_t sample_rate;   // 44100 or 48000
    uint32_t buffer_size;   // frames per buffer, 64..4096
    int32_t device_id;      // PortAudio device index; negative = default output
    const char *config_path; // optional configuration file; null or empty = none
    int32_t exclusive_mode; // 1 = WASAPI exclusive where that host API exists
    int32_t latency_ms;     // 0 = automatic; above 200 (negatives included) = 0
    double tuning;          // A4 in Hz, applied when 220..880
    double compartment, transformer, terminalstrip, wiring; // crosstalk, applied when 0..2
    const velmora_rotary_voicing_t *rotary_voicing; // null = the rotary speaker's own; read during create only
    // Non-empty: the engine plays as a JACK client of this name (device_id, exclusive_mode and
    // latency_ms unused, PortAudio never initialised); copied during create.
    const char *jack_client_name;
} velmora_engine_config_t;

// The host API name under which the JACK output is offered, as PortAudio names it.
#define VELMORA_JACK_HOST_API "JACK Audio Connection Kit"

// What a running engine's output actually is.
typedef struct velmora_audio_running_t {
    uint32_t sample_rate;
    uint32_t buffer_size; // frames per device callback
    char device_name[256];
    char host_api_name[64];
} velmora_audio_running_t;

// The tone generator's own defaults, for callers that keep these values.
#define VELMORA_DEFAULT_TUNING_HZ 440.0
#define VELMORA_DEFAULT_CROSSTALK 0.0025118815 // compartment, terminal strip, wiring; transformer 0

typedef struct velmora_audio_device_info_t {
    int32_t device_index;
    char name[256];
    char host_api_name[64];
    int32_t max_output_channels;
} velmora_audio_device_info_t;

typedef struct velmora_stereo_frame_t {
    float left;
    float right;
} velmora_stereo_frame_t;

typedef struct velmora_engine velmora_engine_t;

#define VELMORA_EVENT_RING_SIZE 2048
#define VELMORA_MAX_EVENTS_PER_CALLBACK 32
#define VELMORA_SUB_BLOCK_FRAMES 128

int velmora_audio_enumerate_devices(velmora_audio_device_info_t *out, int max_count);
bool velmora_audio_is_format_supported(int device_id, int sample_rate);
// The rate the device runs at by default (a JACK server's own rate for its device), 0 when unknown.
uint32_t velmora_audio_device_rate(int device_id);
// The rate of the JACK server this process would join, 0 when none answers.
uint32_t velmora_audio_jack_rate(void);
// Why the last velmora_engine_create or velmora_engine_start failed ("" before any failure).
// Message thread only, like the calls it describes.
const char *velmora_audio_last_error(void);

// 48000 Hz, 256 frames, the default device, no file, automatic latency, the default tuning
// and crosstalk.
void velmora_engine_default_config(velmora_engine_config_t *config);
velmora_engine_t *velmora_engine_create(const velmora_engine_config_t *config);
// The same engine for offline rendering only: PortAudio is never initialised (no device
// probing, no device library output) and velmora_engine_start refuses.
velmora_engine_t *velmora_engine_create_offline(const velmora_engine_config_t *config);
void velmora_engine_destroy(velmora_engine_t *engine);
bool velmora_engine_start(velmora_engine_t *engine);
void velmora_engine_stop(velmora_engine_t *engine);
bool velmora_engine_is_running(const velmora_engine_t *engine);
// True once the device stopped under a running engine (a JACK server that went away). Stop
// then leaves it without asking it anything; start may be tried again.
bool velmora_engine_device_lost(const velmora_engine_t *engine);
// The output as it runs; false (record untouched) when the engine is not running.
bool velmora_engine_get_running(const velmora_engine_t *engine, velmora_audio_running_t *out);

// Event producers: one thread at a time (callers serialise with a lock of their own).
void velmora_engine_note_on(velmora_engine_t *engine, int channel, int note, int velocity);
void velmora_engine_note_off(velmora_engine_t *engine, int channel, int note);
void velmora_engine_control_change(velmora_engine_t *engine, int channel, int controller, int value);
void velmora_engine_program_change(velmora_engine_t *engine, int channel, int program);
void velmora_engine_all_notes_off(velmora_engine_t *engine);

void velmora_engine_set_keyclick_gain(velmora_engine_t *engine, float gain);
void velmora_engine_set_harmonic_attenuation(velmora_engine_t *engine, int manual, float value);

// Rotary speeds (rpm) and time constants (s), written directly; already clamped by the caller.
void velmora_engine_set_rotary_speeds(velmora_engine_t *engine, double horn_slow_rpm, double horn_fast_rpm,
                                      double drum_slow_rpm, double drum_fast_rpm);
void velmora_engine_set_rotary_time_constants(velmora_engine_t *engine, double horn_acceleration_s,
                                              double horn_deceleration_s, double drum_acceleration_s,
                                              double drum_deceleration_s);

// The filters, level and leak of the rotary speaker, taken between two blocks (any thread but
// the audio thread; one at a time). The creation-only members are ignored here.
void velmora_engine_set_rotary_voicing(velmora_engine_t *engine, const velmora_rotary_voicing_t *voicing);

// Amp and equaliser of this engine (any thread but the audio thread; one at a time).
enum velmora_amp_parameter {
    VELMORA_AMP_GAIN = 0,    // 0..10
    VELMORA_AMP_BASS = 1,    // 0..10, 5 = flat
    VELMORA_AMP_MID = 2,     // 0..10, 5 = flat
    VELMORA_AMP_TREBLE = 3,  // 0..10, 5 = flat
    VELMORA_AMP_VOLUME = 4,  // 0..10
    VELMORA_AMP_CABINET = 5, // 0..4, truncated
    VELMORA_AMP_ENABLED = 6, // above 0.5 = on
};
void velmora_engine_set_amp_parameter(velmora_engine_t *engine, int parameter, float value);
// Band values 0..10, 5 = flat.
void velmora_engine_set_eq_low(velmora_engine_t *engine, float value);
void velmora_engine_set_eq_mid(velmora_engine_t *engine, float value);
void velmora_engine_set_eq_high(velmora_engine_t *engine, float value);

void velmora_engine_set_recording(velmora_engine_t *engine, bool is_on);
size_t velmora_engine_read_recorded_audio(velmora_engine_t *engine, velmora_stereo_frame_t *out, size_t max);

void velmora_engine_set_metronome_enabled(velmora_engine_t *engine, bool is_enabled);
void velmora_engine_set_metronome_bpm(velmora_engine_t *engine, float bpm);
void velmora_engine_set_metronome_beats_per_bar(velmora_engine_t *engine, int beats);
void velmora_engine_set_metronome_volume(velmora_engine_t *engine, float volume);

// Processing never prints: it notes its diagnostic lines (underflows, stability, status, queue
// warnings, the overdrive's value lines) and this prints those noted since the last call, from
// any thread but the audio thread, with one line per kind of event a full queue dropped and
// how many. Stop and destroy print what is left. Returns lines printed.
int velmora_engine_print_diagnostics(velmora_engine_t *engine);

// Offline processing: exactly what the audio callback does for one block of frames
// without status flags. -1 (nothing written) for a null handle or a running stream.
int velmora_engine_render(velmora_engine_t *engine, float *interleaved, unsigned long frames);

#ifdef __cplusplus
}
#endif
