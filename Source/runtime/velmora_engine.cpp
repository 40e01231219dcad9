// Engine C interface: owns one instance of every synthesis module, drives them from a
// PortAudio output stream (or offline), and takes events from other threads through a ring.
#include "velmora_engine.h"
#include "velmora_engine_internal.h"
#include "velmora_jack_output.h"
#include "sound_libraries.h"

#include <atomic>
#include <math.h>
#include <mutex>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <portaudio.h>
#if defined(_WIN32)
#include <pa_win_wasapi.h>
#endif
#include "amp.h"
#include "config.h"
#include "denormals.h"
#include "eq.h"
#include "midicfg.h"
#include "modules.h"
#include "platform.h"
#include "preamp.h"
#include "programs.h"
#include "record_ring.h"
#include "reverb.h"
#include "tonegen.h"
#include "whirl.h"

namespace {

// Both ring indices are wrapped with this mask instead of a modulo. One slot always stays unused,
// because equal indices mean an empty ring, so the ring holds at most VELMORA_EVENT_RING_SIZE - 1
// events.
constexpr size_t EVENT_RING_MASK = VELMORA_EVENT_RING_SIZE - 1;
constexpr int SUB_BLOCK = VELMORA_SUB_BLOCK_FRAMES;
constexpr int CAPTURE_SECONDS = 5;
constexpr uint32_t MAX_LATENCY_MS = 200;
// Counts callbacks without an underflow in a row. A single underflow sets the run back to zero and
// takes the stable mark away.
constexpr int STABLE_AFTER_CALLBACKS = 100;
// A running stream rests once its output has stayed below this (-120 dBFS) for this long.
constexpr float REST_FLOOR = 1.0e-6f;
// Measured in frames of output, not in wall time: at 48000 Hz this is 96000 quiet frames, or 375
// callbacks of 256 frames.
constexpr uint32_t REST_AFTER_SECONDS = 2;
constexpr int STATUS_EVERY_CALLBACKS = 1000;
constexpr int QUEUE_CHECK_EVERY_CALLBACKS = 100;
constexpr size_t QUEUE_HIGH_EVENTS = 256;
// At 48000 Hz a click lasts 720 frames, at 44100 Hz 661 (661.5 cut down). The shortest beat, at
// 300 bpm, is far longer, so one click ends before the next starts.
constexpr double CLICK_SECONDS = 0.015;
constexpr double TWO_PI = 6.283185307179586476925;
constexpr float PEDAL_BOOST = 1.4f;
// 18 to 26 is nine buses counting both ends, as many as the drawbars of one set in
// setDefaultRegistrations.
constexpr int PEDAL_FIRST_BUS = 18;
constexpr int PEDAL_LAST_BUS = 26;
// The number PortAudio gives to paWASAPI. It is compared with the chosen device's host API before
// exclusive mode is asked for.
constexpr int WASAPI_HOST_API_TYPE = 13;
constexpr size_t DIAGNOSTIC_RING = 256;

// What the audio thread saw, as one record per diagnostic line; printed by another thread.
enum DiagnosticKind : uint8_t {
    DIAGNOSTIC_UNDERFLOW,
    DIAGNOSTIC_CRITICAL,
    DIAGNOSTIC_RECOVERY,
    DIAGNOSTIC_STABLE,
    DIAGNOSTIC_STATUS,
    DIAGNOSTIC_QUEUE_HIGH,
};
// The meaning of a and b depends on kind. An underflow holds the current run and the total;
// critical and recovery hold the run in a; stable holds the clean run and the total; status holds
// the stable flag and the total. Only status and queue-high fill queue. printDiagnostic must read
// the fields the same way process_block writes them.
struct Diagnostic {
    DiagnosticKind kind;
    int32_t a, b;     // underflow counts, or the callback count to stability and the stable flag
    uint64_t callback;
    size_t queue;
};

// Events the ring had no room for, by kind; the printer names each kind with its count.
enum DroppedKind { DROPPED_NOTE_ON, DROPPED_NOTE_OFF, DROPPED_CC, DROPPED_PC, DROPPED_KIND_COUNT };
// Indexed by DroppedKind, so the order of the texts must follow the enum.
const char *const DROPPED_MESSAGES[DROPPED_KIND_COUNT] = {
    "MIDI queue full - Note On dropped",
    "MIDI queue full - Note Off dropped",
    "MIDI queue full - CC dropped",
    "MIDI queue full - PC dropped",
};

// The mask wraps correctly only for a power of two, and the subtraction in pendingEvents relies on
// it as well.
static_assert((VELMORA_EVENT_RING_SIZE & EVENT_RING_MASK) == 0, "the ring size must be a power of two");
static_assert(SUB_BLOCK == TONEGEN_BLOCK_SIZE, "sub-blocks follow the tone generator's block");

} // namespace

// State shared by three parties: the control thread that creates, starts and stops, the event
// producers, and the audio thread inside velmora_engine_process_block. Atomics carry what crosses
// between them while a stream runs. The plain stream, tone and metronome fields belong to the
// audio thread once running is published, so other code may set them only before that or after the
// stream is closed.
struct velmora_engine {
    velmora_engine_config_t config; // config_path owned (strdup) or null
    // Written by start/stop, read by the stream callback.
    std::atomic<bool> running;
    // Set at the very end of createEngine; velmora_engine_start refuses an engine without it.
    bool initialised;
    // Also false for an engine with a JACK client name, so that destroy does not terminate a
    // PortAudio this engine never initialised.
    bool has_device_layer; // false for an offline engine: PortAudio never initialised

    struct velmora_modules modules;
    PaStream *stream;
    // May differ from config.device_id, because start can fall back to the default device.
    // velmora_engine_get_running reports this one.
    PaDeviceIndex stream_device; // the device the stream opened on
    // The JACK output instead of a stream (config.jack_client_name set): no PortAudio at all.
    velmora_jack_output *jack;

    // Event ring: producers (serialised by the caller) own write_index, the audio thread read_index.
    uint32_t ring[VELMORA_EVENT_RING_SIZE];
    // Equal indices mean empty, and a write index one slot behind the read index means full.
    std::atomic<size_t> write_index;
    std::atomic<size_t> read_index;
    // Counted by the producers when the ring is full, taken by velmora_engine_print_diagnostics:
    // a flood costs no line per event.
    std::atomic<uint64_t> dropped_events[DROPPED_KIND_COUNT];
    // Control changes taken into the ring since creation; read by tests from any thread.
    std::atomic<uint64_t> control_changes_queued;

    // Stream health; the callback writes, start resets before publishing running.
    std::atomic<uint64_t> callback_count;
    // Climbs from 0 to 1 over half a second once armed. An engine that was never started nor armed
    // has no frames remaining, so its output is not faded.
    float fade_gain;
    int32_t fade_frames_remaining;
    int32_t consecutive_underflows;
    int32_t total_underflows;
    int32_t consecutive_clean;
    bool is_stable;
    // Ten seconds' worth of callbacks, set on start. It stays 0 on an engine that was never
    // started, which switches the critical line off.
    int32_t underflow_threshold;
    // Rest: the audio thread's own; the count is read by tests.
    uint32_t quiet_frames;
    // Set by noteQuiet, cleared by process_block when an event is waiting and by resetStreamHealth
    // on each start.
    bool is_resting;
    std::atomic<uint64_t> resting_callbacks;

    // Diagnostic lines: the audio thread notes them, velmora_engine_print_diagnostics prints.
    RecordRing<Diagnostic, DIAGNOSTIC_RING> diagnostics;
    std::mutex printing; // one printer at a time

    // Work buffers. The tone block is kept whole: its unused tail feeds the next callback.
    float tone_out[SUB_BLOCK];
    float preamp_out[SUB_BLOCK];
    float reverb_out[SUB_BLOCK];
    float left_out[SUB_BLOCK];
    float right_out[SUB_BLOCK];
    int32_t tone_position; // samples of tone_out already used; SUB_BLOCK = none left
    uint64_t tone_blocks_rendered;
    int32_t last_sub_blocks;
    // Replaces renderToneBlock when set. It has to fill a whole block of SUB_BLOCK samples, since
    // the render loop uses up all of them.
    velmora_tone_source_fn tone_source;
    void *tone_source_user;

    // This engine's last two stages; null when their allocation failed (they pass audio through).
    struct amp *amp;
    struct eq *eq;

    // Capture: the audio thread writes frames and write_counter, the recorder reads the rest.
    std::atomic<bool> is_recording;
    velmora_stereo_frame_t *capture;
    // Zero when the ring could not be allocated; both the writer and the reader then leave the
    // capture alone.
    size_t capture_capacity;
    // Counts frames since the recording started and is not wrapped. The slot is this number modulo
    // the capacity, so the distance to capture_read shows how far the reader is behind, even by
    // more than one full ring.
    std::atomic<uint64_t> capture_write;
    // A plain integer that set_recording resets and read_recorded_audio advances, so those two
    // calls must not run at the same time.
    uint64_t capture_read;
    std::atomic<uint64_t> capture_dropped;

    // Metronome: settings written by any thread, running state by the audio thread.
    std::atomic<bool> metronome_enabled;
    std::atomic<float> metronome_bpm;
    std::atomic<int32_t> metronome_beats_per_bar;
    std::atomic<float> metronome_volume;
    std::atomic<bool> metronome_restart; // set on enabling; the callback restarts the bar
    // Keeps its fraction from beat to beat, so that a tempo that is no whole number of frames does
    // not drift.
    double samples_until_beat;
    // The beat that will sound next, not the one sounding now: the callback advances it as soon as
    // a click starts.
    std::atomic<int32_t> beat_index;
    int32_t click_remaining;
    double click_phase;
    bool is_accent;
};

namespace {

// One buffer for the whole process, handed out by velmora_audio_last_error. A later failure
// overwrites it and a success does not clear it, so read it right after a call that failed.
char last_error[512];

void logError(const char *message) { fprintf(stderr, "[Velmora Audio Engine] ERROR: %s\n", message); }

// A failure of create or start: printed, and kept for the caller to show.
void failWith(const char *message)
{
    snprintf(last_error, sizeof last_error, "%s", message);
    logError(message);
}

// Works as a simple null test because createEngine leaves the name null for an offline engine and
// for an empty name.
bool playsJack(const velmora_engine *e) { return e->config.jack_client_name != nullptr; }

// Every start of PortAudio probes the devices; the sound libraries are readied for it first.
bool startPortAudio()
{
    // Must come before Pa_Initialize, which is where the devices are probed.
    SoundLibraries::prepareForDeviceProbe();
    return Pa_Initialize() == paNoError;
}

// PortAudio's JACK host asserts when it terminates after its server went away, so a PortAudio
// that knew a JACK server no longer there is left initialised (the process ends it).
void terminatePortAudio()
{
    // A negative index means this PortAudio has no JACK host, and then terminating goes ahead. A
    // rate of 0 is taken to mean that no server answers.
    if (Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0 && velmora_jack_server_rate() == 0) return;
    Pa_Terminate();
}
void logInfo(const char *message) { fprintf(stdout, "[Velmora Audio Engine] INFO: %s\n", message); }

// Appends one line to the start-up timing log; silent when the folder is not there.
void log_startup_timing(const char *text)
{
    // The path buffer is larger than the folder buffer so that the longest folder name still fits
    // together with the fixed tail of 32 characters.
    char folder[1024];
    if (velmora_platform_app_data_dir(folder, sizeof folder) != 0) return;
    char path[1200];
    snprintf(path, sizeof path, "%s/Velmora/logs/startup_timing.txt", folder);
    // Opened and closed for each line, so the lines up to a crash during start-up are already in
    // the file. Append mode creates the file but not its folders.
    FILE *file = fopen(path, "a");
    if (!file) return;
    fprintf(file, "+? ms (abs=%lu)  [C] %s\n", velmora_platform_tick_ms(), text);
    fclose(file);
}

float clampFloat(float value, float low, float high)
{
    // Written as a negated comparison on purpose: with value < low a NaN would pass both tests and
    // reach the modules.
    if (!(value >= low)) return low; // NaN lands low
    return value > high ? high : value;
}

// The masked difference stays right after the write index has wrapped. In a ring of 8 slots, write
// 2 and read 7 give (2 - 7) & 7 = 3, the slots 7, 0 and 1.
size_t pendingEvents(const velmora_engine *e)
{
    return (e->write_index.load(std::memory_order_acquire) - e->read_index.load(std::memory_order_acquire))
           & EVENT_RING_MASK;
}

// One producer at a time: the slot is stored before the new write index is published.
bool pushEvent(velmora_engine *e, uint32_t word, DroppedKind kind)
{
    size_t write = e->write_index.load(std::memory_order_relaxed);
    size_t next = (write + 1) & EVENT_RING_MASK;
    // When the ring is full the new event is dropped and the queued ones are kept. The acquire
    // pairs with the release in dispatchEvents, so a slot is not written over before the audio
    // thread has copied it.
    if (next == e->read_index.load(std::memory_order_acquire)) {
        e->dropped_events[kind].fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    e->ring[write] = word;
    // The release makes the stored word visible to the audio thread before the new index is. With
    // a relaxed store the reader could pick up an old word.
    e->write_index.store(next, std::memory_order_release);
    return true;
}

void dispatchEvents(velmora_engine *e)
{
    // The write index is read once, so events that arrive during the loop wait for the next
    // callback. Together with the per-callback limit this bounds the time spent here; whatever is
    // left keeps its order in the ring.
    size_t write = e->write_index.load(std::memory_order_acquire);
    size_t read = e->read_index.load(std::memory_order_relaxed);
    for (int taken = 0; read != write && taken < VELMORA_MAX_EVENTS_PER_CALLBACK; ++taken) {
        uint32_t word = e->ring[read];
        uint8_t message[3];
        // Undoes velmora_event_encode: the low byte is the status, bits 8 to 11 the channel.
        // 0x643C0190 becomes 0x91, 0x3C, 0x64, a Note On for channel index 1, note 60, velocity
        // 100.
        message[0] = (uint8_t)((word & 0xFFu) | ((word >> 8) & 0x0Fu));
        message[1] = (uint8_t)((word >> 16) & 0xFFu);
        message[2] = (uint8_t)(word >> 24);
        // A program change is two bytes on the wire.
        int length = (message[0] & 0xF0u) == 0xC0u ? 2 : 3;
        processMidiMessage(&e->modules, message, length);
        read = (read + 1) & EVENT_RING_MASK;
        // Published after each event rather than once at the end, so producers get room as early
        // as possible. It must follow processing order: the slot counts as free from here on.
        e->read_index.store(read, std::memory_order_release);
    }
}

// Runs the tone stream through preamp, reverb and rotary into the interleaved output,
// using the tone generator's blocks in order whatever the callback size.
void renderSubBlocks(velmora_engine *e, float *out, unsigned long frames)
{
    unsigned long done = 0;
    int sub_blocks = 0;
    while (done < frames) {
        // A new block is made only when the last one is used up, so the tone generator sees the
        // same sequence of whole blocks whatever sizes the callbacks have.
        if (e->tone_position >= SUB_BLOCK) {
            if (e->tone_source)
                e->tone_source(e->tone_source_user, e->tone_out);
            else
                renderToneBlock(e->modules.tonegen, e->tone_out);
            e->tone_position = 0;
            ++e->tone_blocks_rendered;
        }
        // The piece ends at the block's end or the callback's end, whichever comes first. With
        // blocks of 128 samples, 100 of them used, a request for 300 frames runs as 28, 128, 128
        // and 16, and leaves tone_position at 16. No piece exceeds SUB_BLOCK, which is the size of
        // the work buffers.
        unsigned long left_in_block = (unsigned long)(SUB_BLOCK - e->tone_position);
        int m = (int)(frames - done < left_in_block ? frames - done : left_in_block);
        preampProcess(e->modules.preamp, e->tone_out + e->tone_position, e->preamp_out, m);
        reverbProcess(e->modules.reverb, e->preamp_out, e->reverb_out, m);
        whirlProcess(e->modules.whirl, e->reverb_out, e->left_out, e->right_out, nullptr, nullptr, nullptr,
                     nullptr, m);
        float *dest = out + 2 * done;
        for (int i = 0; i < m; ++i) {
            dest[2 * i] = e->left_out[i];
            dest[2 * i + 1] = e->right_out[i];
        }
        e->tone_position += m;
        done += (unsigned long)m;
        ++sub_blocks;
    }
    e->last_sub_blocks = sub_blocks;
}

// Multiplies both channels by a straight ramp. At 48000 Hz the step is 1/24000, so full level is
// reached after about 24000 frames, or 500 ms, spread over as many callbacks as that takes.
void applyFadeIn(velmora_engine *e, float *out, unsigned long frames)
{
    if (e->fade_frames_remaining <= 0) return;
    const float step = 1.0f / (float)(e->config.sample_rate / 2);
    float gain = e->fade_gain;
    for (unsigned long i = 0; i < frames; ++i) {
        // The gain is a rounded running sum and may reach 1 slightly before or after the frame
        // count runs out. This test ends the ramp in the first case, the early return above in the
        // second.
        if (gain >= 1.0f) break;
        out[2 * i] *= gain;
        out[2 * i + 1] *= gain;
        gain += step;
        if (gain > 1.0f) gain = 1.0f;
        --e->fade_frames_remaining;
    }
    e->fade_gain = gain;
}

// A running stream whose output has stayed silent stops running the modules until the next
// event: an organ left open and unplayed costs next to nothing. Only the rotors go on turning
// (a speed asked for in silence is reached as it would be with sound); the modules' near-silent
// state waits where it was. Offline renders never rest, so they stay the same whatever the
// pauses in them.
void noteQuiet(velmora_engine *e, const float *out, unsigned long frames)
{
    // An engine driven through velmora_engine_render is not running, so it leaves here and does
    // not gather quiet frames.
    if (!e->running.load(std::memory_order_relaxed)) return;
    float peak = 0.0f;
    for (unsigned long i = 0; i < 2 * frames; ++i) peak = fmaxf(peak, fabsf(out[i]));
    // One louder sample in either channel starts the count again, so the rest needs an unbroken
    // stretch of silence.
    if (peak >= REST_FLOOR) {
        e->quiet_frames = 0;
        return;
    }
    e->quiet_frames += (uint32_t)frames;
    // The current block is already rendered; the rest takes effect from the next callback.
    if (e->quiet_frames >= e->config.sample_rate * REST_AFTER_SECONDS) e->is_resting = true;
}

// Capture first, so the recording holds the organ without the click.
void captureAndMetronome(velmora_engine *e, float *out, unsigned long frames)
{
    // The acquire pairs with the release in velmora_engine_set_recording, so the counters reset
    // there are seen before the first frame is written.
    const bool is_capturing = e->is_recording.load(std::memory_order_acquire) && e->capture
                              && e->capture_capacity > 0;
    const bool is_clicking = e->metronome_enabled.load(std::memory_order_acquire);
    if (!is_capturing && !is_clicking) return;

    const double rate = (double)e->config.sample_rate;
    const float bpm = e->metronome_bpm.load(std::memory_order_relaxed);
    const float volume = e->metronome_volume.load(std::memory_order_relaxed);
    int32_t beats = e->metronome_beats_per_bar.load(std::memory_order_relaxed);
    if (beats < 1) beats = 1;
    // The exchange takes the request, so the bar restarts once per enabling. With
    // samples_until_beat at 0 the accented click falls on the first frame of this block.
    if (is_clicking && e->metronome_restart.exchange(false, std::memory_order_acq_rel)) {
        e->samples_until_beat = 0.0;
        e->beat_index.store(0, std::memory_order_relaxed);
    }
    int32_t beat = e->beat_index.load(std::memory_order_relaxed);
    const int32_t click_length = (int32_t)(rate * CLICK_SECONDS);
    const int32_t envelope_length = click_length > 1 ? click_length : 1;

    uint64_t write = e->capture_write.load(std::memory_order_relaxed);
    for (unsigned long i = 0; i < frames; ++i) {
        float *frame = out + 2 * i;
        if (is_capturing) {
            // The modulo makes the newest frame replace the oldest when the reader is slow; the
            // audio thread does not wait. The reader finds the loss out from the counters.
            e->capture[write % e->capture_capacity] = velmora_stereo_frame_t{frame[0], frame[1]};
            ++write;
        }
        // Placed after the capture so that recording goes on with the metronome off. The negated
        // test also turns away a NaN tempo, and a zero one that would divide by zero below.
        if (!is_clicking || !(bpm > 0.0f)) continue;
        if (e->samples_until_beat <= 0.0) {
            if (beat >= beats) beat = 0; // the bar may have been shortened meanwhile
            e->click_phase = 0.0;
            e->is_accent = beat == 0;
            e->click_remaining = click_length;
            // Advanced at once, after the accent has been decided from the old value. With 4 beats
            // the stored index runs 1, 2, 3, 0 while the accents fall on the click that found 0.
            if (++beat >= beats) beat = 0;
            // Added, not assigned, to carry the fraction over. At 44100 Hz and 110 bpm a beat is
            // 24054.55 frames, so the first beats last 24055, 24055 and 24054 frames and the
            // average stays exact.
            e->samples_until_beat += rate * 60.0 / (double)bpm;
        }
        e->samples_until_beat -= 1.0;
        if (e->click_remaining > 0) {
            const int32_t k = e->click_remaining;
            // k counts down from the click's length, so the envelope starts at exp(0) = 1 and
            // falls to about exp(-6) = 0.0025 at the last frame. The end is quiet enough not to
            // add a click of its own.
            const double envelope = exp(-6.0 * (double)(envelope_length - k) / (double)envelope_length);
            const double frequency_hz = e->is_accent ? 1500.0 : 1000.0;
            const double level = e->is_accent ? 1.0 : 0.7;
            const float click = (float)(sin(e->click_phase) * envelope * level * (double)volume);
            e->click_phase += TWO_PI * frequency_hz / rate;
            // The phase step is far below a full turn, so one subtraction is enough to keep the
            // argument of sin small.
            if (e->click_phase > TWO_PI) e->click_phase -= TWO_PI;
            e->click_remaining = k - 1;
            if (click != 0.0f) {
                frame[0] += click;
                frame[1] += click;
            }
        }
    }
    // Published once per block and after all its frames are stored: the release lets the reader
    // copy everything below this count.
    if (is_capturing) e->capture_write.store(write, std::memory_order_release);
    if (is_clicking) e->beat_index.store(beat, std::memory_order_relaxed);
}

// Audio thread: a line to print later; a full ring only counts it.
void note(velmora_engine *e, DiagnosticKind kind, int32_t a, int32_t b, uint64_t callback, size_t queue = 0)
{
    e->diagnostics.push(Diagnostic{kind, a, b, callback, queue});
}

// Called from velmora_engine_print_diagnostics on the thread that prints, because printf can block
// and the audio callback must not wait for it.
void printDiagnostic(const Diagnostic &d)
{
    const unsigned long long callback = (unsigned long long)d.callback;
    switch (d.kind) {
    case DIAGNOSTIC_UNDERFLOW:
        printf("[Velmora DEBUG] Underflow #%d (total: %d) - callback #%llu\n", (int)d.a, (int)d.b, callback);
        break;
    case DIAGNOSTIC_CRITICAL:
        printf("[Velmora DEBUG] CRITICAL: %d underflows consécutifs - signaling restart\n", (int)d.a);
        break;
    case DIAGNOSTIC_RECOVERY:
        printf("[Velmora DEBUG] Underflow recovery after %d consecutive underflows (callback #%llu)\n", (int)d.a,
               callback);
        break;
    case DIAGNOSTIC_STABLE:
        printf("[Velmora DEBUG] Audio STABLE after %d callbacks (total underflows: %d)\n", (int)d.a, (int)d.b);
        break;
    case DIAGNOSTIC_STATUS:
        printf("[Velmora DEBUG] Status #%llu - stable=%d, underflows=%d, queue=%zu\n", callback, (int)d.a, (int)d.b,
               d.queue);
        break;
    case DIAGNOSTIC_QUEUE_HIGH: printf("[Velmora] WARNING: MIDI queue high (%zu events)\n", d.queue); break;
    }
}

void fillSilence(float *out, unsigned long frames)
{
    if (out) memset(out, 0, sizeof(float) * 2 * frames);
}

int streamCallback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                   PaStreamCallbackFlags status_flags, void *user_data)
{
    velmora_engine *e = (velmora_engine *)user_data;
    float *out = (float *)output;
    // The stream is started before running is set, so the first callbacks may land here. They
    // return silence and paContinue; any other result would end the stream before the engine
    // plays.
    if (!e || !e->running.load(std::memory_order_acquire)) {
        fillSilence(out, frames);
        return paContinue;
    }
    // PortAudio's flags are handed on unchanged, so VELMORA_STATUS_OUTPUT_UNDERFLOW has to be the
    // same bit as paOutputUnderflow.
    velmora_engine_process_block(e, out, frames, status_flags);
    return paContinue;
}

// Frees what is there and skips null members, so it serves both a half-finished allocateModules
// and a full engine. midicfg goes before state, which allocMidiCfg was given. The final memset
// makes a second call do nothing.
void freeModules(velmora_engine *e)
{
    struct velmora_modules *m = &e->modules;
    if (m->reverb) freeReverb(m->reverb);
    if (m->whirl) freeWhirl(m->whirl);
    if (m->tonegen) freeTonegen(m->tonegen);
    if (m->midicfg) freeMidiCfg(m->midicfg);
    if (m->preamp) freePreamp(m->preamp);
    if (m->progs) freeProgs(m->progs);
    if (m->state) freeRunningConfig(m->state);
    memset(m, 0, sizeof *m);
}

// Releases the handle and the memory it owns directly: the two copied strings and the capture
// ring. The modules, amp and EQ are not touched here, so they must be gone or not yet allocated.
void freeHandle(velmora_engine *e)
{
    free((void *)e->config.config_path);
    free((void *)e->config.jack_client_name);
    free(e->capture);
    delete e;
}

// Allocation in the order the start-up log reports; false after undoing the partial work.
bool allocateModules(velmora_engine *e)
{
    struct velmora_modules *m = &e->modules;
    const char *failed = nullptr;
    // state comes first because allocMidiCfg takes it as its argument. The chain stops at the
    // first failure, and freeModules then finds the later members still null.
    if (!(m->state = allocRunningConfig()))
        failed = "Failed to allocate state";
    else if (!(m->progs = allocProgs()))
        failed = "Failed to allocate progs";
    else if (!(m->reverb = allocReverb()))
        failed = "Failed to allocate reverb";
    else if (!(m->whirl = allocWhirl()))
        failed = "Failed to allocate whirl";
    else if (!(m->tonegen = allocTonegen()))
        failed = "Failed to allocate tonegen";
    else if (!(m->midicfg = allocMidiCfg(m->state)))
        failed = "Failed to allocate midicfg";
    else if (!(m->preamp = allocPreamp()))
        failed = "Failed to allocate preamp";
    if (!failed) return true;
    logError(failed);
    freeModules(e);
    return false;
}

// Splits one voicing record in two. Filters, horn level and leak go through whirl_set_voicing and
// can be changed later; radii, combs and microphone widths go through whirl_set_build, and only
// while the engine is being created.
void applyRotaryVoicing(struct whirl *w, const velmora_rotary_voicing_t *v, bool building)
{
    whirl_voicing live {};
    // The position in this array is the filter number the whirl module sees: 0 and 1 for the horn,
    // 2 for the drum.
    const velmora_rotary_filter_t *filters[3] = {&v->horn_filter_a, &v->horn_filter_b, &v->drum_filter};
    for (int k = 0; k < 3; ++k) {
        live.filter_type[k] = filters[k]->type;
        live.filter_hz[k] = filters[k]->hz;
        live.filter_q[k] = filters[k]->q;
        live.filter_gain_db[k] = filters[k]->gain_db;
    }
    live.horn_level = v->horn_level;
    live.horn_leak = v->horn_leak;
    whirl_set_voicing(w, &live);
    if (!building) return;
    whirl_build build {};
    build.horn_radius_cm = v->horn_radius_cm;
    build.drum_radius_cm = v->drum_radius_cm;
    build.comb_feedback[0] = v->horn_comb_feedback_a;
    build.comb_feedback[1] = v->horn_comb_feedback_b;
    build.comb_delay_ms[0] = v->horn_comb_delay_a_ms;
    build.comb_delay_ms[1] = v->horn_comb_delay_b_ms;
    build.drum_width = v->drum_mic_width;
    build.horn_width = v->horn_mic_width;
    whirl_set_build(w, &build);
}

void initialiseModules(velmora_engine *e)
{
    struct velmora_modules *m = &e->modules;
    const double rate = (double)e->config.sample_rate;
    logInfo("Initializing Velmora modules...");
    initToneGenerator(m->tonegen, m->midicfg);
    log_startup_timing("after initToneGenerator()");
    // Runs after initToneGenerator so that it scales the gains of a generator that is already set
    // up.
    toneScaleBusGains(m->tonegen, PEDAL_FIRST_BUS, PEDAL_LAST_BUS, PEDAL_BOOST);
    printf("[Velmora] Pedal volume boosted by %.1fx (buses %d-%d)\n", (double)PEDAL_BOOST, PEDAL_FIRST_BUS,
           PEDAL_LAST_BUS);
    initVibrato(m->tonegen, m->midicfg);
    log_startup_timing("after initVibrato()");
    initPreamp(m->preamp, m->midicfg);
    log_startup_timing("after initPreamp()");
    initReverb(m->reverb, m->midicfg, rate);
    log_startup_timing("after initReverb()");
    initWhirl(m->whirl, m->midicfg, rate);
    log_startup_timing("after initWhirl()");
    initRunningConfig(m->state, m->midicfg);
    log_startup_timing("after initRunningConfig()");
    initMidiTables(m->midicfg);
    log_startup_timing("after initMidiTables()");
}

// Copies the configured values into the tone generator before initialiseModules runs, so
// initToneGenerator already finds them. A value outside its range, or NaN, is ignored and the
// generator keeps its own. A tuning of 0 from a zeroed config is therefore ignored, while a
// crosstalk of 0 is valid and is applied.
void applyToneParameters(velmora_engine *e)
{
    struct tonegen *t = e->modules.tonegen;
    const velmora_engine_config_t *c = &e->config;
    if (c->tuning >= 220.0 && c->tuning <= 880.0) t->tuning_hz = c->tuning;
    if (c->compartment >= 0.0 && c->compartment <= 2.0) t->compartment_crosstalk = c->compartment;
    if (c->transformer >= 0.0 && c->transformer <= 2.0) t->transformer_crosstalk = c->transformer;
    if (c->terminalstrip >= 0.0 && c->terminalstrip <= 2.0) t->terminalstrip_crosstalk = c->terminalstrip;
    if (c->wiring >= 0.0 && c->wiring <= 2.0) t->wiring_crosstalk = c->wiring;
    printf("[Velmora] Tonegen: tuning=%.2fHz compartment=%.4f transformer=%.4f terminalstrip=%.4f wiring=%.4f\n",
           t->tuning_hz, t->compartment_crosstalk, t->transformer_crosstalk, t->terminalstrip_crosstalk,
           t->wiring_crosstalk);
}

// Sets 0 and 1 are the two manuals and 2 the pedals. This runs before the configuration file is
// parsed, so the file can still change them.
void setDefaultRegistrations(velmora_engine *e)
{
    static const unsigned int manual_drawbars[9] = {8, 8, 8, 0, 0, 0, 0, 0, 0};
    static const unsigned int pedal_drawbars[9] = {8, 8, 0, 0, 0, 0, 0, 0, 0};
    setManualDrawbars(e->modules.tonegen, 0, manual_drawbars);
    setManualDrawbars(e->modules.tonegen, 1, manual_drawbars);
    setManualDrawbars(e->modules.tonegen, 2, pedal_drawbars);
}

PaStreamParameters outputParameters(PaDeviceIndex device, double latency_s)
{
    PaStreamParameters p;
    memset(&p, 0, sizeof p);
    p.device = device;
    p.channelCount = 2;
    p.sampleFormat = paFloat32;
    p.suggestedLatency = latency_s;
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

// Output only: no input parameters are passed. paClipOff tells PortAudio not to clip, so samples
// beyond full scale are handed on as they are. The engine itself is the callback's user data and
// must outlive the stream.
PaError openStream(velmora_engine *e, const PaStreamParameters *parameters)
{
    return Pa_OpenStream(&e->stream, nullptr, parameters, (double)e->config.sample_rate, e->config.buffer_size,
                         paClipOff, streamCallback, e);
}

// The output is closed first, JACK or PortAudio, so no callback is active when the rest runs.
// Members are set to null so that a later start or destroy does not close them again.
void stopSequence(velmora_engine *e)
{
    logInfo("Stopping audio engine...");
    printf("[Velmora DEBUG] velmora_engine_stop() called\n");
    printf("[Velmora DEBUG] Callbacks executed: %llu\n",
           (unsigned long long)e->callback_count.load(std::memory_order_relaxed));
    if (e->jack) {
        velmora_jack_output_close(e->jack);
        e->jack = nullptr;
    }
    if (e->stream) {
        printf("[Velmora DEBUG] Stopping PortAudio stream...\n");
        Pa_StopStream(e->stream);
        printf("[Velmora DEBUG] Closing PortAudio stream...\n");
        Pa_CloseStream(e->stream);
        e->stream = nullptr;
    }
    // Cleared only after the stream is gone. velmora_engine_render refuses to work while this is
    // set, so it cannot enter process_block next to a callback that is still finishing.
    e->running.store(false, std::memory_order_release);
    velmora_engine_print_diagnostics(e);
    printf("[Velmora DEBUG] Engine stopped\n");
    logInfo("Audio engine stopped");
}

} // namespace

extern "C" {

// Packs a channel message into one word so that it fits a ring slot. (0x90, 1, 60, 100) gives
// 0x643C0190. Arguments out of range are cut by the masks, not refused: note 128 becomes 0 and
// channel 16 becomes 0.
uint32_t velmora_event_encode(int status, int channel, int data1, int data2)
{
    return ((uint32_t)status & 0xFFu) | (((uint32_t)channel & 0x0Fu) << 8) | (((uint32_t)data1 & 0x7Fu) << 16)
           | (((uint32_t)data2 & 0x7Fu) << 24);
}

// Returns the number of devices found, which may exceed max_count, or -1 when PortAudio does not
// start. Passing null for out just counts them, so a caller can size its array first. Devices
// without outputs are listed too, with 0 output channels.
int velmora_audio_enumerate_devices(velmora_audio_device_info_t *out, int max_count)
{
    log_startup_timing("before velmora_audio_enumerate_devices() Pa_Initialize()");
    if (!startPortAudio()) return -1;
    log_startup_timing("after velmora_audio_enumerate_devices() Pa_Initialize()");
    int count = Pa_GetDeviceCount();
    int walked = 0;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        if (out && walked < max_count) {
            velmora_audio_device_info_t *record = &out[walked];
            memset(record, 0, sizeof *record);
            // PortAudio's own index, the value to put into config.device_id. It can differ from
            // the position in the array, since devices without information are skipped.
            record->device_index = i;
            snprintf(record->name, sizeof record->name, "%s", info->name ? info->name : "");
            const PaHostApiInfo *host = Pa_GetHostApiInfo(info->hostApi);
            snprintf(record->host_api_name, sizeof record->host_api_name, "%s",
                     host && host->name ? host->name : "");
            record->max_output_channels = info->maxOutputChannels;
        }
        ++walked;
    }
    terminatePortAudio();
    log_startup_timing("after velmora_audio_enumerate_devices() Pa_Terminate()");
    return walked;
}

// Pa_Initialize and Pa_Terminate are counted in pairs, so this probe can run while an engine holds
// PortAudio without shutting it down. That is why each path after a successful start must reach
// terminatePortAudio.
bool velmora_audio_is_format_supported(int device_id, int sample_rate)
{
    if (!startPortAudio()) return false;
    // A negative id stands for the default output, as it does in the engine's config. paNoDevice
    // or an index past the end gives false.
    PaDeviceIndex device = device_id < 0 ? Pa_GetDefaultOutputDevice() : (PaDeviceIndex)device_id;
    bool is_supported = false;
    if (device != paNoDevice && device < Pa_GetDeviceCount()) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        PaStreamParameters parameters = outputParameters(device, info ? info->defaultLowOutputLatency : 0.02);
        is_supported = Pa_IsFormatSupported(nullptr, &parameters, (double)sample_rate) == paFormatIsSupported;
    }
    terminatePortAudio();
    return is_supported;
}

// Returns the device's default rate, or 0 when there is no PortAudio, no such device or no
// information about it. Adding 0.5 rounds to the nearest whole number, so 44099.99 becomes 44100.
uint32_t velmora_audio_device_rate(int device_id)
{
    if (!startPortAudio()) return 0;
    PaDeviceIndex device = device_id < 0 ? Pa_GetDefaultOutputDevice() : (PaDeviceIndex)device_id;
    uint32_t rate = 0;
    if (device != paNoDevice && device < Pa_GetDeviceCount())
        if (const PaDeviceInfo *info = Pa_GetDeviceInfo(device)) rate = (uint32_t)(info->defaultSampleRate + 0.5);
    terminatePortAudio();
    return rate;
}

uint32_t velmora_audio_jack_rate(void) { return velmora_jack_server_rate(); }

const char *velmora_audio_last_error(void) { return last_error; }

static_assert(VELMORA_DEFAULT_CROSSTALK == TONEGEN_DEFAULT_CROSSTALK, "one default crosstalk level");

void velmora_engine_default_config(velmora_engine_config_t *config)
{
    if (!config) return;
    // The zeros count as settings too: no configuration file, no JACK client, no rotary voicing,
    // shared mode, and a latency of 0, which start turns into three buffers.
    memset(config, 0, sizeof *config);
    config->sample_rate = 48000;
    config->buffer_size = 256;
    config->device_id = -1;
    config->tuning = VELMORA_DEFAULT_TUNING_HZ;
    config->compartment = VELMORA_DEFAULT_CROSSTALK;
    config->transformer = 0.0;
    config->terminalstrip = VELMORA_DEFAULT_CROSSTALK;
    config->wiring = VELMORA_DEFAULT_CROSSTALK;
}

namespace {

// Builds a complete engine or returns null with everything undone. The settings are checked before
// anything is allocated. Failures in the amp, EQ, configuration file or capture ring are logged
// and creation goes on; the handle, PortAudio and the modules in allocateModules are required.
velmora_engine_t *createEngine(const velmora_engine_config_t *config, bool has_device_layer)
{
    if (!config) {
        fprintf(stderr, "[Velmora] ERROR: config is NULL\n");
        return nullptr;
    }
    if (config->sample_rate != 44100 && config->sample_rate != 48000) {
        fprintf(stderr, "[Velmora] ERROR: Invalid sample rate %d\n", (int)config->sample_rate);
        snprintf(last_error, sizeof last_error, "Invalid sample rate %d", (int)config->sample_rate);
        return nullptr;
    }
    if (config->buffer_size < 64 || config->buffer_size > 4096) {
        fprintf(stderr, "[Velmora] ERROR: Invalid buffer size %d\n", (int)config->buffer_size);
        snprintf(last_error, sizeof last_error, "Invalid buffer size %d", (int)config->buffer_size);
        return nullptr;
    }
    // The parentheses matter: they zero all plain members first. The cleanup paths and the stream
    // code rely on pointers that are null until they are set.
    velmora_engine *e = new (std::nothrow) velmora_engine();
    const bool has_path = config->config_path && config->config_path[0];
    char *path_copy = has_path ? strdup(config->config_path) : nullptr;
    const bool has_jack = has_device_layer && config->jack_client_name && config->jack_client_name[0];
    char *jack_copy = has_jack ? strdup(config->jack_client_name) : nullptr;
    // One check for all three allocations. delete and free accept null, so whichever of them
    // succeeded is released.
    if (!e || (has_path && !path_copy) || (has_jack && !jack_copy)) {
        fprintf(stderr, "[Velmora] ERROR: Out of memory\n");
        delete e;
        free(path_copy);
        free(jack_copy);
        return nullptr;
    }

    // The copy brings in the caller's pointers, which are then replaced by the engine's own
    // strings. The caller may free its config once this function has returned.
    e->config = *config;
    e->config.config_path = path_copy;
    e->config.jack_client_name = jack_copy;
    // A JACK engine plays without PortAudio: nothing of it may outlive a server.
    if (has_jack) has_device_layer = false;
    e->stream_device = paNoDevice;
    // Read below, before the modules are initialised; the caller's record is not kept.
    const velmora_rotary_voicing_t *voicing = config->rotary_voicing;
    e->config.rotary_voicing = nullptr;
    e->config.exclusive_mode = config->exclusive_mode == 1 ? 1 : 0;
    // Compared unsigned, so negative requests count as huge and fall back to automatic.
    if ((uint32_t)config->latency_ms > MAX_LATENCY_MS) e->config.latency_ms = 0;
    e->write_index.store(0);
    e->read_index.store(0);
    // Marks the block as used up so that the first render asks for a new one. Left at 0, the
    // engine would begin by playing the zeroed tone_out.
    e->tone_position = SUB_BLOCK;
    e->has_device_layer = has_device_layer;

    logInfo("Creating audio engine...");
    if (has_device_layer) {
        log_startup_timing("before Pa_Initialize()");
        if (!startPortAudio()) {
            failWith("Failed to initialize PortAudio");
            freeHandle(e);
            return nullptr;
        }
        log_startup_timing("after Pa_Initialize()");
    } else if (e->config.jack_client_name) {
        logInfo("JACK output: PortAudio not initialized");
    } else {
        logInfo("Offline rendering: audio device layer skipped (PortAudio not initialized)");
        log_startup_timing("Pa_Initialize() skipped (offline rendering)");
    }

    // Set before the modules are allocated and initialised, because initToneGenerator, initVibrato
    // and initPreamp are passed no rate of their own, unlike the reverb and the rotary.
    velmora_set_sample_rate((double)e->config.sample_rate);
    logInfo("Allocating Velmora modules...");
    if (!allocateModules(e)) {
        if (has_device_layer) terminatePortAudio();
        freeHandle(e);
        return nullptr;
    }
    log_startup_timing("after alloc*() calls (state/progs/reverb/whirl/tonegen/midicfg/preamp)");

    // The mapping is cleared and filled before initialiseModules, which hands midicfg to the init
    // functions of the modules.
    resetControllerMapping(e->modules.midicfg);
    installDefaultControllerMap(e->modules.midicfg);
    applyToneParameters(e);
    // The one call with building set to true; it has to come before initWhirl runs in
    // initialiseModules.
    if (voicing) applyRotaryVoicing(e->modules.whirl, voicing, true);
    initialiseModules(e);

    amp_parameters amp = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 0, false};
    e->amp = amp_alloc();
    if (amp_init(e->amp, &amp, (int)e->config.sample_rate, (int)e->config.buffer_size) != 0)
        logError("Failed to initialize amp processor");
    log_startup_timing("after amp_init()");
    e->eq = eq_alloc();
    if (eq_init(e->eq, (int)e->config.sample_rate) != 0) logError("Failed to initialize EQ processor");
    log_startup_timing("after eq_init()");

    setDefaultRegistrations(e);

    // Parsed last, over initialised modules and the default registrations, so what the file sets
    // wins. A file that cannot be read leaves the engine usable with its defaults.
    if (e->config.config_path) {
        logInfo("Loading configuration...");
        if (parseConfigurationFile(&e->modules, e->config.config_path) < 0) logError("Failed to load config file");
    }
    log_startup_timing("after parseConfigurationFile() (or skipped)");

    // 240000 frames at 48000 Hz. A recorder has to fetch its audio at least every five seconds or
    // the oldest frames are lost.
    e->capture_capacity = (size_t)e->config.sample_rate * CAPTURE_SECONDS;
    e->capture = (velmora_stereo_frame_t *)calloc(e->capture_capacity, sizeof(velmora_stereo_frame_t));
    if (!e->capture) {
        logError("Failed to allocate recording ring buffer (non-fatal)");
        e->capture_capacity = 0;
    }
    e->metronome_bpm.store(100.0f);
    e->metronome_beats_per_bar.store(4);
    e->metronome_volume.store(0.5f);

    e->initialised = true;
    logInfo("Audio engine created successfully");
    log_startup_timing("velmora_engine_create() end");
    return e;
}

} // namespace

velmora_engine_t *velmora_engine_create(const velmora_engine_config_t *config)
{
    return createEngine(config, true);
}

velmora_engine_t *velmora_engine_create_offline(const velmora_engine_config_t *config)
{
    return createEngine(config, false);
}

// Takes the engine down from the outside in. The output stops first so that no callback uses what
// is freed next, and the remaining diagnostics are printed while the preamp still exists, since
// printing asks it for its lines. Null is accepted.
void velmora_engine_destroy(velmora_engine_t *engine)
{
    if (!engine) return;
    logInfo("Destroying audio engine...");
    if (engine->running.load()) stopSequence(engine);
    velmora_engine_print_diagnostics(engine);
    free(engine->capture);
    // Set to null because freeHandle frees the same member again at the end.
    engine->capture = nullptr;
    engine->capture_capacity = 0;
    amp_free(engine->amp);
    engine->amp = nullptr;
    eq_free(engine->eq);
    engine->eq = nullptr;
    freeModules(engine);
    if (engine->has_device_layer) terminatePortAudio();
    freeHandle(engine);
    logInfo("Audio engine destroyed");
}

namespace {

// Counters and fade are in place before running is published: the callback outputs silence
// until then and never sees them half-reset.
void resetStreamHealth(velmora_engine *e)
{
    e->callback_count.store(0, std::memory_order_relaxed);
    e->consecutive_underflows = 0;
    e->total_underflows = 0;
    e->consecutive_clean = 0;
    e->is_stable = false;
    // At 48000 Hz with 256 frames this is 480000 / 256 = 1875 callbacks, about ten seconds of
    // nothing but underflows.
    e->underflow_threshold = (int32_t)((e->config.sample_rate * 10) / e->config.buffer_size);
    e->quiet_frames = 0;
    // A stream stopped while resting would otherwise begin its next run asleep.
    e->is_resting = false;
    velmora_engine_arm_fade_in(e);
}

// The counterpart of streamCallback for JACK. It passes no status flags, so the underflow branch
// of process_block is not taken on this path.
void jackRender(void *user, float *interleaved, unsigned long frames)
{
    auto *e = static_cast<velmora_engine *>(user);
    if (!e->running.load(std::memory_order_acquire)) {
        fillSilence(interleaved, frames);
        return;
    }
    velmora_engine_process_block(e, interleaved, frames, 0);
}

bool startJack(velmora_engine *e)
{
    logInfo("Starting audio engine...");
    printf("[Velmora DEBUG] JACK client \"%s\", SR=%d\n", e->config.jack_client_name, (int)e->config.sample_rate);
    // Done before the client is opened, because JACK may call jackRender as soon as that happens.
    // Until running is set below, those calls return silence.
    resetStreamHealth(e);
    char error[256] = "";
    e->jack = velmora_jack_output_open(e->config.jack_client_name, e->config.sample_rate, jackRender, e, error,
                                       sizeof error);
    if (!e->jack) {
        failWith(error);
        return false;
    }
    e->running.store(true, std::memory_order_release);
    printf("[Velmora] Starting with %.1f ms fade-in\n", 500.0);
    logInfo("Audio engine started");
    return true;
}

} // namespace

// Opens the output and publishes running last. Starting an engine that already runs returns true
// and changes nothing. For PortAudio up to three attempts are made: as configured, without
// exclusive mode, then the default device.
bool velmora_engine_start(velmora_engine_t *engine)
{
    if (!engine) return false;
    velmora_engine *e = engine;
    if (!e->initialised) {
        fprintf(stderr, "[Velmora] ERROR: Engine not initialized\n");
        return false;
    }
    if (e->running.load()) {
        logInfo("Engine already running");
        return true;
    }
    // Has to be asked before has_device_layer, which is false for JACK engines as well as offline
    // ones.
    if (playsJack(e)) return startJack(e);
    if (!e->has_device_layer) {
        logError("Offline engine: no audio device layer, render with velmora_engine_render");
        return false;
    }
    const velmora_engine_config_t *c = &e->config;
    logInfo("Starting audio engine...");
    printf("[Velmora DEBUG] velmora_engine_start() called\n");
    printf("[Velmora DEBUG] Config: SR=%d, BufferSize=%d, DeviceId=%d\n", (int)c->sample_rate, (int)c->buffer_size,
           (int)c->device_id);

    PaDeviceIndex device;
    if (c->device_id < 0) {
        device = Pa_GetDefaultOutputDevice();
    } else if (c->device_id >= Pa_GetDeviceCount()) {
        printf("[Velmora] WARNING: Device ID %d invalide, utilisation du defaut\n", (int)c->device_id);
        device = Pa_GetDefaultOutputDevice();
    } else {
        device = (PaDeviceIndex)c->device_id;
    }
    if (device == paNoDevice) {
        failWith("No audio device available");
        return false;
    }
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    const PaHostApiInfo *host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (info)
        printf("[Velmora] Peripherique: %s (API: %s)\n", info->name ? info->name : "?",
               host && host->name ? host->name : "?");

    const double rate = (double)c->sample_rate;
    const double buffer_s = (double)c->buffer_size / rate;
    // Without a request the latency is three buffers: 256 frames at 48000 Hz are 5.3 ms, so 16 ms.
    // A requested value is raised to two buffers if smaller, so 5 ms becomes 10.7 ms there.
    double latency_s = 3.0 * buffer_s;
    if (c->latency_ms > 0) {
        latency_s = (double)c->latency_ms / 1000.0;
        if (latency_s < 2.0 * buffer_s) latency_s = 2.0 * buffer_s;
    }
    PaStreamParameters parameters = outputParameters(device, latency_s);
#if defined(_WIN32)
    // Declared at function level because parameters keeps a pointer to it, and that pointer must
    // still be valid when openStream runs further down.
    PaWasapiStreamInfo wasapi;
    memset(&wasapi, 0, sizeof wasapi);
    if (c->exclusive_mode == 1 && host && host->type == WASAPI_HOST_API_TYPE) {
        wasapi.size = sizeof(PaWasapiStreamInfo);
        wasapi.hostApiType = paWASAPI;
        wasapi.version = 1;
        wasapi.flags = paWinWasapiExclusive;
        parameters.hostApiSpecificStreamInfo = &wasapi;
        printf("[Velmora] Mode WASAPI EXCLUSIF active\n");
    }
#else
    (void)WASAPI_HOST_API_TYPE;
#endif
    printf("[Velmora] Latence configurée: %.1f ms (buffer=%d, SR=%d)\n", latency_s * 1000.0, (int)c->buffer_size,
           (int)c->sample_rate);

    // Only a warning: the open below is tried regardless, and its result decides.
    PaError err = Pa_IsFormatSupported(nullptr, &parameters, rate);
    if (err != paFormatIsSupported)
        printf("[Velmora] WARNING: Format non supporte par '%s' (SR=%d): %s\n", info && info->name ? info->name : "?",
               (int)c->sample_rate, Pa_GetErrorText(err));

    err = openStream(e, &parameters);
    // The pointer is set only for exclusive mode, so this retry is skipped when shared mode has
    // already failed.
    if (err != paNoError && parameters.hostApiSpecificStreamInfo) {
        printf("[Velmora] Echec en mode exclusif (%s), reessai en mode partage...\n", Pa_GetErrorText(err));
        parameters.hostApiSpecificStreamInfo = nullptr;
        err = openStream(e, &parameters);
    }
    if (err != paNoError) {
        PaDeviceIndex fallback = Pa_GetDefaultOutputDevice();
        if (fallback != paNoDevice && fallback != device) {
            printf("[Velmora] Echec sur le peripherique choisi (%s), reessai sur le defaut...\n", Pa_GetErrorText(err));
            // The fallback starts from fresh parameters: the exclusive settings and the requested
            // latency belonged to the device that failed.
            PaStreamParameters defaults = outputParameters(fallback, 3.0 * buffer_s);
            err = openStream(e, &defaults);
            if (err == paNoError) device = fallback;
        }
    }
    if (err != paNoError) {
        e->stream = nullptr;
        failWith(Pa_GetErrorText(err));
        return false;
    }
    e->stream_device = device;

    err = Pa_StartStream(e->stream);
    if (err != paNoError) {
        failWith(Pa_GetErrorText(err));
        Pa_CloseStream(e->stream);
        e->stream = nullptr;
        return false;
    }

    // The stream is already calling back at this point, but streamCallback stays away from these
    // fields while running is false. Setting running before the reset would let both threads write
    // them.
    resetStreamHealth(e);
    e->running.store(true, std::memory_order_release);

    printf("[Velmora DEBUG] Stream opened successfully\n");
    const PaStreamInfo *stream_info = Pa_GetStreamInfo(e->stream);
    printf("[Velmora DEBUG] Actual latency: input=%.1fms, output=%.1fms\n",
           stream_info ? stream_info->inputLatency * 1000.0 : 0.0,
           stream_info ? stream_info->outputLatency * 1000.0 : 0.0);
    printf("[Velmora DEBUG] Underflow restart threshold: %d callbacks (~10 sec)\n", (int)e->underflow_threshold);
    const int32_t fade_frames = (int32_t)(c->sample_rate / 2);
    printf("[Velmora DEBUG] Fade-in initialized: %d samples (%.1f ms)\n", (int)fade_frames,
           (double)fade_frames * 1000.0 / rate);
    printf("[Velmora] Starting with %.1f ms fade-in\n", (double)fade_frames * 1000.0 / rate);
    logInfo("Audio engine started");
    return true;
}

void velmora_engine_stop(velmora_engine_t *engine)
{
    if (!engine || !engine->running.load()) return;
    stopSequence(engine);
}

bool velmora_engine_is_running(const velmora_engine_t *engine)
{
    return engine && engine->running.load();
}

// Meant for polling. The callback always returns paContinue, so an inactive stream did not end on
// the engine's request. A negative result from PortAudio is an error code and does not count as a
// lost device.
bool velmora_engine_device_lost(const velmora_engine_t *engine)
{
    if (!engine || !engine->running.load()) return false;
    if (engine->jack) return velmora_jack_output_lost(engine->jack);
    // A stream that ended by itself: its device stopped.
    return engine->stream && Pa_IsStreamActive(engine->stream) == 0;
}

bool velmora_engine_get_running(const velmora_engine_t *engine, velmora_audio_running_t *out)
{
    if (!engine || !out || !engine->running.load()) return false;
    memset(out, 0, sizeof *out);
    out->sample_rate = engine->config.sample_rate;
    out->buffer_size = engine->config.buffer_size;
    if (engine->jack) {
        // JACK's server decides the buffer size, so its value replaces the configured one; 0 means
        // it is not known and the configured one stays.
        if (const uint32_t frames = velmora_jack_output_buffer_size(engine->jack)) out->buffer_size = frames;
        snprintf(out->device_name, sizeof out->device_name, "%s", velmora_jack_output_client_name(engine->jack));
        snprintf(out->host_api_name, sizeof out->host_api_name, "%s", VELMORA_JACK_HOST_API);
        return true;
    }
    if (const PaDeviceInfo *info = Pa_GetDeviceInfo(engine->stream_device)) {
        snprintf(out->device_name, sizeof out->device_name, "%s", info->name ? info->name : "");
        const PaHostApiInfo *host = Pa_GetHostApiInfo(info->hostApi);
        snprintf(out->host_api_name, sizeof out->host_api_name, "%s", host && host->name ? host->name : "");
    }
    return true;
}

// Like the other event functions this only queues: the note reaches the modules at the start of a
// later callback. The caller is not told of a full ring; the loss is counted and printed later.
// Calls from several threads must be serialised by the caller.
void velmora_engine_note_on(velmora_engine_t *engine, int channel, int note, int velocity)
{
    if (engine) pushEvent(engine, velmora_event_encode(0x90, channel, note, velocity), DROPPED_NOTE_ON);
}

void velmora_engine_note_off(velmora_engine_t *engine, int channel, int note)
{
    if (engine) pushEvent(engine, velmora_event_encode(0x80, channel, note, 0), DROPPED_NOTE_OFF);
}

void velmora_engine_control_change(velmora_engine_t *engine, int channel, int controller, int value)
{
    // Counted only when the ring took it, so dropped control changes do not appear in
    // control_changes_queued.
    if (engine && pushEvent(engine, velmora_event_encode(0xB0, channel, controller, value), DROPPED_CC))
        engine->control_changes_queued.fetch_add(1, std::memory_order_relaxed);
}

void velmora_engine_program_change(velmora_engine_t *engine, int channel, int program)
{
    if (engine) pushEvent(engine, velmora_event_encode(0xC0, channel, program, 0), DROPPED_PC);
}

// Controller 123 is MIDI's All Notes Off, sent once for each channel. It takes 16 slots and waits
// behind the events already queued, so it does not overtake notes sent before it.
void velmora_engine_all_notes_off(velmora_engine_t *engine)
{
    if (!engine) return;
    for (int channel = 0; channel < 16; ++channel) velmora_engine_control_change(engine, channel, 123, 0);
}

void velmora_engine_set_keyclick_gain(velmora_engine_t *engine, float gain)
{
    if (!engine) return;
    gain = clampFloat(gain, 0.0f, 1.0f);
    setKeyClickGain(engine->modules.tonegen, gain);
    // The gain smooths the onsets away (1: no click); the player hears the rest.
    const double heard = 1.0 - (double)gain;
    printf("[Velmora] Keyclick level set to: %.2f (%.0f%%)\n", heard, heard * 100.0);
}

void velmora_engine_set_harmonic_attenuation(velmora_engine_t *engine, int manual, float value)
{
    if (!engine || manual < 0 || manual > 2) return;
    setHarmonicAttenuation(engine->modules.tonegen, manual, clampFloat(value, 0.0f, 1.0f));
}

void velmora_engine_set_rotary_speeds(velmora_engine_t *engine, double horn_slow_rpm, double horn_fast_rpm,
                                      double drum_slow_rpm, double drum_fast_rpm)
{
    if (!engine) return;
    whirl_set_speeds(engine->modules.whirl, horn_slow_rpm, horn_fast_rpm, drum_slow_rpm, drum_fast_rpm);
}

void velmora_engine_set_rotary_time_constants(velmora_engine_t *engine, double horn_acceleration_s,
                                              double horn_deceleration_s, double drum_acceleration_s,
                                              double drum_deceleration_s)
{
    if (!engine) return;
    whirl_set_time_constants(engine->modules.whirl, horn_acceleration_s, horn_deceleration_s, drum_acceleration_s,
                             drum_deceleration_s);
}

void velmora_engine_set_rotary_voicing(velmora_engine_t *engine, const velmora_rotary_voicing_t *voicing)
{
    if (!engine || !voicing) return;
    // With building false, the radii, comb and width values in the record are ignored on an
    // existing engine.
    applyRotaryVoicing(engine->modules.whirl, voicing, false);
}

static_assert((int)VELMORA_AMP_GAIN == AMP_PARAM_GAIN && (int)VELMORA_AMP_BASS == AMP_PARAM_BASS
                  && (int)VELMORA_AMP_MID == AMP_PARAM_MID && (int)VELMORA_AMP_TREBLE == AMP_PARAM_TREBLE
                  && (int)VELMORA_AMP_VOLUME == AMP_PARAM_VOLUME && (int)VELMORA_AMP_CABINET == AMP_PARAM_CABINET
                  && (int)VELMORA_AMP_ENABLED == AMP_PARAM_ENABLED,
              "the engine passes amp parameter numbers through unchanged");

void velmora_engine_set_amp_parameter(velmora_engine_t *engine, int parameter, float value)
{
    if (engine) amp_set_parameter(engine->amp, parameter, value);
}

void velmora_engine_set_eq_low(velmora_engine_t *engine, float value)
{
    if (engine) eq_set_low(engine->eq, value);
}

void velmora_engine_set_eq_mid(velmora_engine_t *engine, float value)
{
    if (engine) eq_set_mid(engine->eq, value);
}

void velmora_engine_set_eq_high(velmora_engine_t *engine, float value)
{
    if (engine) eq_set_high(engine->eq, value);
}

// Setting the state it already has does nothing, so a repeated start does not wipe a recording.
// Frames left in the ring after a stop can still be read until the next start resets the counters.
void velmora_engine_set_recording(velmora_engine_t *engine, bool is_on)
{
    if (!engine) return;
    const bool was_on = engine->is_recording.load(std::memory_order_acquire);
    if (is_on && !was_on) {
        // Counters first: the callback writes only after it sees the flag.
        engine->capture_write.store(0, std::memory_order_relaxed);
        engine->capture_read = 0;
        engine->capture_dropped.store(0, std::memory_order_relaxed);
        engine->is_recording.store(true, std::memory_order_release);
        printf("[Velmora DEBUG] Audio recording STARTED (capture ring buffer reset)\n");
    } else if (!is_on && was_on) {
        engine->is_recording.store(false, std::memory_order_release);
        printf("[Velmora DEBUG] Audio recording STOPPED (dropped frames total: %llu)\n",
               (unsigned long long)engine->capture_dropped.load(std::memory_order_relaxed));
    }
}

size_t velmora_engine_read_recorded_audio(velmora_engine_t *engine, velmora_stereo_frame_t *out, size_t max)
{
    if (!engine || !engine->capture || engine->capture_capacity == 0 || !out || max == 0) return 0;
    const uint64_t capacity = engine->capture_capacity;
    const uint64_t write = engine->capture_write.load(std::memory_order_acquire);
    uint64_t available = write - engine->capture_read;
    // With a capacity of 240000, 250000 frames written and 5000 read, 245000 are waiting. The
    // oldest 5000 are counted as dropped, reading resumes at frame 10000, and 240000 remain.
    if (available > capacity) {
        // The reader fell behind: keep the newest capacity's worth.
        const uint64_t lost = available - capacity;
        engine->capture_read += lost;
        engine->capture_dropped.fetch_add(lost, std::memory_order_relaxed);
        available = capacity;
    }
    const size_t count = available < (uint64_t)max ? (size_t)available : max;
    for (size_t i = 0; i < count; ++i) out[i] = engine->capture[(engine->capture_read + i) % capacity];
    engine->capture_read += count;
    return count;
}

void velmora_engine_set_metronome_enabled(velmora_engine_t *engine, bool is_enabled)
{
    if (!engine) return;
    // The restart request is stored before the enabling, so a callback that sees the metronome on
    // also sees the request. Enabling it again while it is on leaves the bar running.
    if (is_enabled && !engine->metronome_enabled.load()) engine->metronome_restart.store(true);
    engine->metronome_enabled.store(is_enabled, std::memory_order_release);
}

void velmora_engine_set_metronome_bpm(velmora_engine_t *engine, float bpm)
{
    // The limits keep the beat length finite and positive; NaN ends up as 20.
    if (engine) engine->metronome_bpm.store(clampFloat(bpm, 20.0f, 300.0f));
}

void velmora_engine_set_metronome_beats_per_bar(velmora_engine_t *engine, int beats)
{
    if (!engine) return;
    if (beats < 1) beats = 1;
    if (beats > 12) beats = 12;
    engine->metronome_beats_per_bar.store(beats);
    if (engine->beat_index.load() >= beats) engine->beat_index.store(0);
}

void velmora_engine_set_metronome_volume(velmora_engine_t *engine, float volume)
{
    if (engine) engine->metronome_volume.store(clampFloat(volume, 0.0f, 1.0f));
}

// Prints and clears what the audio thread and the producers have noted, and returns the number of
// lines. Call it regularly from a thread that may block: the diagnostics ring holds a limited
// number of records, and what does not fit is reported just as a count.
int velmora_engine_print_diagnostics(velmora_engine_t *engine)
{
    if (!engine) return 0;
    std::lock_guard<std::mutex> printer(engine->printing);
    int printed = (int)engine->diagnostics.drain(printDiagnostic);
    const uint64_t dropped = engine->diagnostics.takeDropped();
    if (dropped > 0) {
        printf("[Velmora DEBUG] %llu diagnostic lines dropped (printed too late)\n", (unsigned long long)dropped);
        ++printed;
    }
    for (int kind = 0; kind < DROPPED_KIND_COUNT; ++kind) {
        // Reading and clearing in one step, so an event dropped at this moment is counted either
        // now or in the next print, not lost or counted twice.
        const uint64_t events = engine->dropped_events[kind].exchange(0, std::memory_order_relaxed);
        if (events == 0) continue;
        char line[96];
        snprintf(line, sizeof line, "%s (%llu event%s)", DROPPED_MESSAGES[kind], (unsigned long long)events,
                 events == 1 ? "" : "s");
        logError(line);
        ++printed;
    }
    printed += preampPrintLines(engine->modules.preamp);
    return printed;
}

int velmora_engine_render(velmora_engine_t *engine, float *interleaved, unsigned long frames)
{
    // Refused while a stream runs, because the callback uses the same modules and work buffers.
    if (!engine || !interleaved || engine->running.load(std::memory_order_acquire)) return -1;
    velmora_engine_process_block(engine, interleaved, frames, 0);
    return 0;
}

// The one path for all audio, whether from PortAudio, JACK or offline. It updates the health
// counters, applies queued events, renders the chain, and then fades, records and adds clicks. out
// holds frames interleaved stereo pairs and is completely overwritten. It takes no locks and does
// not print; lines go through note.
void velmora_engine_process_block(velmora_engine_t *engine, float *out, unsigned long frames,
                                  unsigned long status_flags)
{
    if (!engine || !out) return;
    velmora_engine *e = engine;
    ScopedNoDenormals no_denormals;
    const uint64_t count = e->callback_count.fetch_add(1, std::memory_order_relaxed) + 1;

    if (status_flags & VELMORA_STATUS_OUTPUT_UNDERFLOW) {
        ++e->consecutive_underflows;
        ++e->total_underflows;
        e->consecutive_clean = 0;
        e->is_stable = false;
        // Notes the first five of a run and then each fiftieth, so a long run does not fill the
        // diagnostics ring by itself.
        if (e->consecutive_underflows <= 5 || e->consecutive_underflows % 50 == 0)
            note(e, DIAGNOSTIC_UNDERFLOW, e->consecutive_underflows, e->total_underflows, count);
        if (e->underflow_threshold > 0 && e->consecutive_underflows >= e->underflow_threshold)
            note(e, DIAGNOSTIC_CRITICAL, e->consecutive_underflows, 0, count);
        // The modules are skipped to give the late callback its time back. Events stay in the
        // ring, and the fade and the recording pause until a clean callback comes.
        fillSilence(out, frames);
        return;
    }
    if (e->consecutive_underflows > 0) {
        note(e, DIAGNOSTIC_RECOVERY, e->consecutive_underflows, 0, count);
        e->consecutive_underflows = 0;
    }
    ++e->consecutive_clean;
    if (!e->is_stable && e->consecutive_clean >= STABLE_AFTER_CALLBACKS) {
        e->is_stable = true;
        note(e, DIAGNOSTIC_STABLE, e->consecutive_clean, e->total_underflows, count);
    }
    // True for callbacks 1, 1001, 2001 and so on, so a status line comes right at the start.
    if (count % STATUS_EVERY_CALLBACKS == 1)
        note(e, DIAGNOSTIC_STATUS, e->is_stable ? 1 : 0, e->total_underflows, count, pendingEvents(e));

    if (e->is_resting) {
        // Any waiting event ends the rest in this same callback, so the note that wakes the engine
        // is not delayed by a block. While resting, recording and metronome go on, over silence.
        if (pendingEvents(e) == 0) {
            fillSilence(out, frames);
            whirl_turn(e->modules.whirl, (int)frames);
            e->resting_callbacks.fetch_add(1, std::memory_order_relaxed);
            captureAndMetronome(e, out, frames);
            return;
        }
        e->is_resting = false;
        e->quiet_frames = 0;
    }
    dispatchEvents(e);
    // Checked after dispatchEvents, so it measures the backlog that one callback could not take
    // rather than a short burst.
    if (count % QUEUE_CHECK_EVERY_CALLBACKS == 0) {
        const size_t pending = pendingEvents(e);
        if (pending > QUEUE_HIGH_EVENTS) note(e, DIAGNOSTIC_QUEUE_HIGH, 0, 0, count, pending);
    }

    renderSubBlocks(e, out, frames);
    amp_process(e->amp, out, out, (int)frames);
    eq_process(e->eq, out, out, (int)frames);
    // Measured here, before the fade and the click. After the fade, the start of a ramp would look
    // like silence; after the metronome, its clicks would keep an unplayed organ from resting.
    noteQuiet(e, out, frames);
    applyFadeIn(e, out, frames);
    captureAndMetronome(e, out, frames);
}

void velmora_engine_arm_fade_in(velmora_engine_t *engine)
{
    if (!engine) return;
    engine->fade_gain = 0.0f;
    engine->fade_frames_remaining = (int32_t)(engine->config.sample_rate / 2);
}

velmora_engine_counters_t velmora_engine_read_counters(const velmora_engine_t *engine)
{
    velmora_engine_counters_t c;
    memset(&c, 0, sizeof c);
    if (!engine) return c;
    c.callbacks = engine->callback_count.load(std::memory_order_relaxed);
    c.total_underflows = engine->total_underflows;
    c.consecutive_underflows = engine->consecutive_underflows;
    c.pending_events = pendingEvents(engine);
    c.last_sub_blocks = engine->last_sub_blocks;
    c.tone_blocks_rendered = engine->tone_blocks_rendered;
    c.tone_position = engine->tone_position;
    c.fade_gain = engine->fade_gain;
    c.fade_frames_remaining = engine->fade_frames_remaining;
    c.capture_dropped = engine->capture_dropped.load(std::memory_order_relaxed);
    c.resting_callbacks = engine->resting_callbacks.load(std::memory_order_relaxed);
    return c;
}

uint64_t velmora_engine_control_changes_queued(const velmora_engine_t *engine)
{
    return engine ? engine->control_changes_queued.load(std::memory_order_relaxed) : 0;
}

uint64_t velmora_engine_callback_count(const velmora_engine_t *engine)
{
    return engine ? engine->callback_count.load(std::memory_order_relaxed) : 0;
}

// Looks at a waiting event without taking it. i = 0 is the oldest, and the mask carries the
// position past the end of the array. When there is no such event it returns false and leaves
// *word alone.
bool velmora_engine_peek_event(const velmora_engine_t *engine, size_t i, uint32_t *word)
{
    if (!engine || !word || i >= pendingEvents(engine)) return false;
    *word = engine->ring[(engine->read_index.load(std::memory_order_acquire) + i) & EVENT_RING_MASK];
    return true;
}

// Points into the engine, so it is valid until destroy. It holds the values after createEngine
// adjusted them: own copies of the strings, a null rotary_voicing, and a latency of 0 where the
// request was out of range.
const velmora_engine_config_t *velmora_engine_get_config(const velmora_engine_t *engine)
{
    return engine ? &engine->config : nullptr;
}

const struct velmora_modules *velmora_engine_get_modules(const velmora_engine_t *engine)
{
    return engine ? &engine->modules : nullptr;
}

// The two fields are plain and are set one after the other, so call this while no stream is
// running. A null fill brings the tone generator back. Samples left in the current block are
// played before the new source is asked.
void velmora_engine_set_tone_source(velmora_engine_t *engine, velmora_tone_source_fn fill, void *user)
{
    if (!engine) return;
    engine->tone_source = fill;
    engine->tone_source_user = user;
}

} // extern "C"
