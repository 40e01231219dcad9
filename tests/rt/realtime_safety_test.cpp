// Heap traffic and output on the audio thread: ten seconds of audio with every feature on while
// controls, notes and program changes keep arriving, offline and through a real JACK stream.
// This executable replaces the global allocator and the output entry points of the C library
// (write and the stdio writers), counting calls made while a thread-local flag marks a
// callback; the first callback may still allocate (lazy library buffers), no later one, and
// no callback may write anything at all.
#include <dlfcn.h>
#include <portaudio.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_scenario.h"
#include "velmora_engine.h"


namespace {

// Which callback, if any, the current thread is inside.
enum CallbackMark { NOT_IN_CALLBACK = 0, IN_FIRST_CALLBACK, IN_LATER_CALLBACK };

// Constant-initialised and defined in the executable, so reading it never allocates.
thread_local int tls_callback_mark = NOT_IN_CALLBACK;

std::atomic<long> first_callback_allocations{0};
std::atomic<long> later_callback_allocations{0};
std::atomic<long> later_callback_frees{0};
std::atomic<long> callback_outputs{0};

inline void noteAllocation()
{
    if (tls_callback_mark == IN_LATER_CALLBACK) later_callback_allocations.fetch_add(1, std::memory_order_relaxed);
    else if (tls_callback_mark == IN_FIRST_CALLBACK) first_callback_allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void noteFree(void *pointer)
{
    if (pointer && tls_callback_mark == IN_LATER_CALLBACK) later_callback_frees.fetch_add(1, std::memory_order_relaxed);
}

inline void noteOutput()
{
    if (tls_callback_mark != NOT_IN_CALLBACK) callback_outputs.fetch_add(1, std::memory_order_relaxed);
}

void resetCounters()
{
    callback_outputs = 0;
    first_callback_allocations = 0;
    later_callback_allocations = 0;
    later_callback_frees = 0;
}

class CallbackScope {
public:
    explicit CallbackScope(bool is_first) { tls_callback_mark = is_first ? IN_FIRST_CALLBACK : IN_LATER_CALLBACK; }
    ~CallbackScope() { tls_callback_mark = NOT_IN_CALLBACK; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
};

} // namespace

#include "counted_libc.h"

namespace {

// The engine's stream callback, wrapped so that its thread is marked while it runs.
struct StreamHook {
    PaStreamCallback *callback = nullptr;
    void *user_data = nullptr;
    std::atomic<long> callbacks{0};
};
StreamHook stream_hook;

int markedStreamCallback(const void *input, void *output, unsigned long frames,
                         const PaStreamCallbackTimeInfo *time_info, PaStreamCallbackFlags flags, void *user_data)
{
    StreamHook *hook = static_cast<StreamHook *>(user_data);
    long index = hook->callbacks.fetch_add(1, std::memory_order_relaxed);
    CallbackScope scope(index == 0);
    return hook->callback(input, output, frames, time_info, flags, hook->user_data);
}

} // namespace

// Stands in for PortAudio's own entry point (the engine library is linked statically into this
// executable, so its call lands here) and forwards to it with the marking wrapper.
extern "C" PaError Pa_OpenStream(PaStream **stream, const PaStreamParameters *input_parameters,
                                 const PaStreamParameters *output_parameters, double sample_rate,
                                 unsigned long frames_per_buffer, PaStreamFlags stream_flags,
                                 PaStreamCallback *callback, void *user_data)
{
    using OpenStream = PaError (*)(PaStream **, const PaStreamParameters *, const PaStreamParameters *, double,
                                   unsigned long, PaStreamFlags, PaStreamCallback *, void *);
    static OpenStream real_open = (OpenStream)dlsym(RTLD_NEXT, "Pa_OpenStream");
    if (!real_open) return paInternalError;
    if (!callback)
        return real_open(stream, input_parameters, output_parameters, sample_rate, frames_per_buffer,
                         stream_flags, callback, user_data);
    stream_hook.callback = callback;
    stream_hook.user_data = user_data;
    stream_hook.callbacks = 0;
    return real_open(stream, input_parameters, output_parameters, sample_rate, frames_per_buffer, stream_flags,
                     markedStreamCallback, &stream_hook);
}

namespace {

using namespace velmora_test;

constexpr unsigned kSampleRate = 48000;
constexpr double kPlaySeconds = 10.0;
constexpr size_t kCaptureChunkFrames = 4096;

// What the message, MIDI and recording threads do while the organ plays: one step sends a
// handful of events and, now and then, the direct setters. Steps come every few milliseconds.
class ControlTraffic {
public:
    explicit ControlTraffic(velmora_engine_t *engine) : engine_(engine), capture_(kCaptureChunkFrames) {}

    void start()
    {
        enableEveryFeature(engine_);
        holdChord(engine_);
        velmora_engine_set_recording(engine_, true);
        velmora_engine_set_metronome_bpm(engine_, 150.0f);
        velmora_engine_set_metronome_beats_per_bar(engine_, 3);
        velmora_engine_set_metronome_volume(engine_, 0.6f);
        velmora_engine_set_metronome_enabled(engine_, true);
    }

    void step()
    {
        const int s = step_++;
        const int sweep = (s * 7) % 128; // a controller moving across its whole travel
        velmora_engine_control_change(engine_, s % 3, 70 + s % 9, sweep);
        velmora_engine_control_change(engine_, kUpperChannel, 7, 127 - sweep / 2);
        velmora_engine_control_change(engine_, kUpperChannel, 11, sweep);
        velmora_engine_control_change(engine_, kUpperChannel, 91, sweep / 3);
        if (s % 4 == 0) velmora_engine_control_change(engine_, kUpperChannel, 92, sweep);       // scanner knob
        if (s % 5 == 0) velmora_engine_control_change(engine_, kUpperChannel, 95, sweep);       // scanner routing
        if (s % 6 == 0) velmora_engine_control_change(engine_, kUpperChannel, 80 + s % 4, sweep); // percussion
        if (s % 7 == 0) velmora_engine_control_change(engine_, kUpperChannel, 93, sweep);       // overdrive character
        if (s % 11 == 0) velmora_engine_control_change(engine_, kUpperChannel, 65, sweep);      // overdrive switch
        if (s % 13 == 0) velmora_engine_control_change(engine_, kUpperChannel, 1, (s / 13) % 3 * 63); // rotary
        if (s % 17 == 0) velmora_engine_control_change(engine_, kUpperChannel, 64, 127);       // rotary toggle

        // Notes: a moving voice on each manual over the held chord.
        const int upper_note = kManualFirstNote + (s * 5) % 61;
        const int lower_note = kManualFirstNote + (s * 3) % 61;
        const int pedal_note = kPedalFirstNote + (s / 2) % 32;
        velmora_engine_note_on(engine_, kUpperChannel, upper_note, 90);
        velmora_engine_note_on(engine_, kLowerChannel, lower_note, 90);
        if (s % 2 == 0) velmora_engine_note_on(engine_, kPedalChannel, pedal_note, 90);
        velmora_engine_note_off(engine_, kUpperChannel, kManualFirstNote + ((s - 6) * 5 % 61 + 61) % 61);
        velmora_engine_note_off(engine_, kLowerChannel, kManualFirstNote + ((s - 6) * 3 % 61 + 61) % 61);

        // Every program, the random registrations, splits and transpositions included.
        if (s % 10 == 0) velmora_engine_program_change(engine_, s % 3, (s / 10) % 128);
        if (s % 400 == 200) holdEveryKey(engine_); // full polyphony until the next all-notes-off
        if (s % 400 == 399) velmora_engine_all_notes_off(engine_);

        if (s % 50 == 25) directSetters(s / 50);
        size_t frames = velmora_engine_read_recorded_audio(engine_, capture_.data(), capture_.size());
        for (size_t i = 0; i < frames; ++i)
            capture_peak_ = std::max({capture_peak_, std::fabs(capture_[i].left), std::fabs(capture_[i].right)});
    }

    // Loudest captured sample: the organ alone, without the metronome click.
    float capturePeak() const { return capture_peak_; }

private:
    // The facade's direct calls: key click, attenuation, rotors, amp, EQ, metronome.
    void directSetters(int round)
    {
        const float phase = (float)(round % 10) / 9.0f;
        velmora_engine_set_keyclick_gain(engine_, phase);
        velmora_engine_set_harmonic_attenuation(engine_, round % 3, 1.0f - phase);
        velmora_engine_set_rotary_speeds(engine_, 40.0 + 10.0 * phase, 380.0 + 40.0 * phase, 36.0 + 5.0 * phase,
                                         340.0 + 30.0 * phase);
        velmora_engine_set_rotary_time_constants(engine_, 0.16 + 0.2 * phase, 0.32 + 0.2 * phase,
                                                 1.3 + 0.5 * phase, 1.37 + 0.5 * phase);
        velmora_engine_set_amp_parameter(engine_, VELMORA_AMP_GAIN, 2.0f + 6.0f * phase);
        velmora_engine_set_amp_parameter(engine_, VELMORA_AMP_TREBLE, 3.0f + 4.0f * phase);
        velmora_engine_set_amp_parameter(engine_, VELMORA_AMP_CABINET, (float)(1 + round % 4));
        velmora_engine_set_eq_low(engine_, 3.0f + 4.0f * phase);
        velmora_engine_set_eq_mid(engine_, 6.0f - 2.0f * phase);
        velmora_engine_set_eq_high(engine_, 4.0f + 5.0f * phase);
        velmora_engine_set_metronome_bpm(engine_, 60.0f + 200.0f * phase);
        velmora_engine_set_metronome_beats_per_bar(engine_, 1 + round % 12);
    }

    velmora_engine_t *engine_;
    std::vector<velmora_stereo_frame_t> capture_;
    float capture_peak_ = 0.0f;
    int step_ = 0;
};

struct EngineDeleter {
    void operator()(velmora_engine_t *engine) const { velmora_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<velmora_engine_t, EngineDeleter>;

// The counter itself: only calls inside a marked callback count, whichever allocator is used.
TEST(AllocationCounterTest, CountsHeapCallsOnlyInsideAMarkedCallback)
{
    if (VELMORA_ALLOCATOR_TAKEN) GTEST_SKIP() << "the sanitizer owns the allocator";
    resetCounters();
    std::unique_ptr<int> outside(new int(1));
    {
        CallbackScope scope(false);
        std::unique_ptr<int> inside(new int(2));
        void *block = malloc(64);
        block = realloc(block, 4096);
        free(block);
    }
    EXPECT_EQ(later_callback_allocations.load(), 3);
    EXPECT_EQ(later_callback_frees.load(), 2);
    resetCounters();
}

// Every way of writing, to a terminal, a stream or a descriptor, counts inside a callback only.
TEST(OutputCounterTest, CountsEveryWriteOnlyInsideAMarkedCallback)
{
    if (VELMORA_ALLOCATOR_TAKEN) GTEST_SKIP() << "the sanitizer intercepts the stdio writers";
    FILE *sink = fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    const int fd = fileno(sink);
    resetCounters();
    fprintf(sink, "outside %d\n", 1);
    const struct {
        const char *name;
        void (*write)(FILE *, int);
    } rows[] = {
        {"write", [](FILE *, int fd) { (void)!write(fd, "x", 1); }},
        {"fwrite", [](FILE *f, int) { fwrite("x", 1, 1, f); }},
        {"fputs", [](FILE *f, int) { fputs("x", f); }},
        {"fputc", [](FILE *f, int) { fputc('x', f); }},
        {"fprintf", [](FILE *f, int) { fprintf(f, "%s %d\n", "x", 2); }},
        {"dprintf", [](FILE *, int fd) { dprintf(fd, "%d\n", 3); }},
        {"fflush", [](FILE *f, int) { fflush(f); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        resetCounters();
        {
            CallbackScope scope(false);
            row.write(sink, fd);
        }
        EXPECT_EQ(callback_outputs.load(), 1);
    }
    fclose(sink);
    resetCounters();
}

class OfflineRealtimeSafetyTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(OfflineRealtimeSafetyTest, CallbacksAfterTheFirstNeverTouchTheHeap)
{
    if (VELMORA_ALLOCATOR_TAKEN) GTEST_SKIP() << "the sanitizer owns the allocator";
    const unsigned buffer_frames = GetParam();
    EnginePtr engine(createEngine(kSampleRate, buffer_frames));
    ASSERT_NE(engine, nullptr);
    ControlTraffic traffic(engine.get());
    traffic.start();
    resetCounters();

    std::vector<float> buffer(buffer_frames * 2);
    const long callbacks = (long)(kPlaySeconds * kSampleRate / buffer_frames);
    // About one control step per 5 ms of audio, as from a player's hands and the console.
    const long callbacks_per_step = std::max(1L, (long)(0.005 * kSampleRate / buffer_frames));
    bool is_finite = true;
    for (long i = 0; i < callbacks; ++i) {
        if (i % callbacks_per_step == 0) traffic.step();
        int result;
        {
            CallbackScope scope(i == 0);
            result = velmora_engine_render(engine.get(), buffer.data(), buffer_frames);
        }
        ASSERT_EQ(result, 0) << "callback " << i;
        for (float sample : buffer) is_finite = is_finite && std::isfinite(sample);
    }

    EXPECT_EQ(later_callback_allocations.load(), 0) << "allocations after the first callback";
    EXPECT_EQ(later_callback_frees.load(), 0) << "frees after the first callback";
    EXPECT_EQ(callback_outputs.load(), 0) << "output written from a callback";
    EXPECT_GT(velmora_engine_print_diagnostics(engine.get()), 0) << "the lines noted are printed outside";
    EXPECT_TRUE(is_finite);
    EXPECT_GT(traffic.capturePeak(), 1e-3f) << "the organ should have been playing";
}

// 300 frames is not a multiple of the renderer's 128-sample block.
INSTANTIATE_TEST_SUITE_P(BufferSizes, OfflineRealtimeSafetyTest, ::testing::Values(64u, 256u, 300u, 4096u));

int findJackOutputDevice()
{
    std::vector<velmora_audio_device_info_t> devices(64);
    int count = velmora_audio_enumerate_devices(devices.data(), (int)devices.size());
    for (int i = 0; i < std::min(count, (int)devices.size()); ++i) {
        const velmora_audio_device_info_t &device = devices[(size_t)i];
        if (strstr(device.host_api_name, "JACK") && device.max_output_channels >= 2) return device.device_index;
    }
    return -1;
}

TEST(StreamRealtimeSafetyTest, JackStreamCallbacksAfterTheFirstNeverTouchTheHeap)
{
    if (VELMORA_ALLOCATOR_TAKEN) GTEST_SKIP() << "the sanitizer owns the allocator";
    keepSoundServersAway();
    const int device = findJackOutputDevice();
    if (device < 0) GTEST_SKIP() << "no JACK output device: the JACK dummy server is not running";

    constexpr unsigned kBufferFrames = 256;
    EnginePtr engine(createEngine(kSampleRate, kBufferFrames, device));
    ASSERT_NE(engine, nullptr);
    ControlTraffic traffic(engine.get());
    traffic.start();
    resetCounters();
    stream_hook.callback = nullptr;

    ASSERT_TRUE(velmora_engine_start(engine.get()));
    ASSERT_NE(stream_hook.callback, nullptr) << "the stream was not opened through Pa_OpenStream";
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPlaySeconds);
    while (std::chrono::steady_clock::now() < end) {
        traffic.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(velmora_engine_is_running(engine.get()));
    }
    velmora_engine_stop(engine.get());

    // The dummy driver paces callbacks in real time; half of them is a generous floor on a busy machine.
    const long expected = (long)(kPlaySeconds * kSampleRate / kBufferFrames);
    EXPECT_GT(stream_hook.callbacks.load(), expected / 2);
    EXPECT_GT(traffic.capturePeak(), 1e-3f) << "the organ should have been playing";
    EXPECT_EQ(later_callback_allocations.load(), 0) << "allocations after the first callback";
    EXPECT_EQ(later_callback_frees.load(), 0) << "frees after the first callback";
    EXPECT_EQ(callback_outputs.load(), 0) << "output written from a callback";
}

} // namespace
