// Threads around one engine as the application has them: event producers on several threads
// serialised by one lock, a thread calling the direct setters and a recorder draining the
// capture ring, all while another thread renders. Built to run under ThreadSanitizer as well.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_scenario.h"
#include "velmora_engine.h"

namespace {

using namespace velmora_test;

constexpr unsigned kSampleRate = 48000;
// One block lasts about 5.3 ms of audio; the four seconds below come to 750 blocks, or 192000
// frames.
constexpr unsigned kBufferFrames = 256;
// Four seconds: less than the five-second capture ring, so a slow reader never loses frames.
constexpr int kBlocks = (int)(4.0 * kSampleRate / kBufferFrames);

// Lets the unique_ptr destroy the engine on each way out of a test, an early return from a failed
// ASSERT included.
struct EngineDeleter {
    void operator()(velmora_engine_t *engine) const { velmora_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<velmora_engine_t, EngineDeleter>;

// Sleeps for at least this long; the scheduler may make it longer, so no check may depend on the
// number of steps a thread gets through.
void pause(int microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); }

// Producers as the facade serialises them: every push under one lock.
class Producers {
public:
    // The engine is borrowed: it must outlive this object and the threads that run its methods.
    explicit Producers(velmora_engine_t *engine) : engine_(engine) {}

    void notes(const std::atomic<bool> &done)
    {
        // The acquire load pairs with the release store made after the last block; until then the
        // loop keeps going.
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            {
                // The inner braces release the lock before the pause, so the other producers can
                // push while this one sleeps.
                std::lock_guard<std::mutex> hold(lock_);
                velmora_engine_note_on(engine_, i % 3, kPedalFirstNote + (i * 7) % 72, 100);
                // Releases the note struck twelve steps earlier: adding 60 equals going back 12
                // modulo 72, and the channel agrees because 12 is a multiple of 3. At i = 12 this
                // is offset 0 on channel 0, struck at i = 0. The first twelve steps release notes
                // this loop has not yet struck.
                velmora_engine_note_off(engine_, i % 3, kPedalFirstNote + ((i + 60) * 7) % 72);
            }
            pause(200);
        }
    }

    void controls(const std::atomic<bool> &done)
    {
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Controllers 70 to 78 on three channels in turn; 13 shares no factor with 128, so
                // the values pass through the whole range.
                velmora_engine_control_change(engine_, i % 3, 70 + i % 9, (i * 13) % 128);
                velmora_engine_control_change(engine_, kUpperChannel, 91 + i % 5, (i * 5) % 128);
                // Gives 0, 63 and 126 in turn, one value in each third of the controller's travel.
                velmora_engine_control_change(engine_, kUpperChannel, 1, (i % 3) * 63);
            }
            pause(300);
        }
    }

    void programs(const std::atomic<bool> &done)
    {
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                velmora_engine_program_change(engine_, kUpperChannel, i % 128);
                // Comes after programs 15, 31 and so on, under the same lock, so no other
                // producer's event falls between the two calls.
                if (i % 16 == 15) velmora_engine_all_notes_off(engine_);
            }
            pause(2000);
        }
    }

private:
    velmora_engine_t *engine_;
    // Shared by the three producer loops alone; the direct setters, the metronome switch, the
    // recorder and the renderer run without it.
    std::mutex lock_;
};

// The facade's direct calls, from a thread of their own.
void directSetters(velmora_engine_t *engine, const std::atomic<bool> &done)
{
    for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
        // Runs from 0 to 1 in ten steps, so the settings scaled by it reach both ends of their
        // sweep.
        const float phase = (float)(i % 10) / 9.0f;
        velmora_engine_set_keyclick_gain(engine, phase);
        velmora_engine_set_harmonic_attenuation(engine, i % 3, 1.0f - phase);
        velmora_engine_set_rotary_speeds(engine, 40.0 + 5.0 * phase, 400.0, 36.0, 340.0 + 20.0 * phase);
        velmora_engine_set_rotary_time_constants(engine, 0.16, 0.32 + 0.1 * phase, 1.3, 1.37);
        velmora_engine_set_metronome_bpm(engine, 60.0f + 100.0f * phase);
        velmora_engine_set_metronome_beats_per_bar(engine, 1 + i % 12);
        velmora_engine_set_metronome_volume(engine, phase);
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_GAIN, 10.0f * phase);
        // Goes through 0 to 4, passed as a float like the other amp parameters.
        velmora_engine_set_amp_parameter(engine, VELMORA_AMP_CABINET, (float)(i % 5));
        velmora_engine_set_eq_low(engine, 10.0f * phase);
        velmora_engine_set_eq_high(engine, 10.0f - 10.0f * phase);
        pause(1000);
    }
}

TEST(ThreadedEngineTest, ProducersSettersAndRecorderRunAroundARenderingThread)
{
    EnginePtr engine(createEngine(kSampleRate, kBufferFrames));
    ASSERT_NE(engine, nullptr);
    enableEveryFeature(engine.get());
    holdChord(engine.get());
    velmora_engine_set_recording(engine.get(), true);

    // Sized before any thread starts: the audio thread writes into it without allocating, and the
    // test reads it after the join. It holds two floats per frame.
    std::vector<float> rendered((size_t)kBlocks * kBufferFrames * 2);
    std::vector<velmora_stereo_frame_t> captured;
    // Room for all 192000 frames, so the recorder does not stop to move its data while it drains
    // the ring.
    captured.reserve((size_t)kBlocks * kBufferFrames);
    std::atomic<bool> done{false};
    // Declared after the engine and before the threads that use it; they are joined before either
    // is destroyed.
    Producers producers(engine.get());

    std::vector<std::thread> threads;
    threads.emplace_back([&] { producers.notes(done); });
    threads.emplace_back([&] { producers.controls(done); });
    threads.emplace_back([&] { producers.programs(done); });
    threads.emplace_back([&] { directSetters(engine.get(), done); });
    // The recorder polls like the recording thread, but faster.
    threads.emplace_back([&] {
        std::vector<velmora_stereo_frame_t> chunk(2048);
        while (!done.load(std::memory_order_acquire)) {
            size_t n = velmora_engine_read_recorded_audio(engine.get(), chunk.data(), chunk.size());
            // A read may fill part of the chunk, so only the first n frames are new; the rest is
            // left from earlier reads.
            captured.insert(captured.end(), chunk.begin(), chunk.begin() + (long)n);
            if (n == 0) pause(500);
        }
    });
    // The audio thread, with its metronome switched on and off from another thread meanwhile.
    std::thread metronome_switch([&] {
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            velmora_engine_set_metronome_enabled(engine.get(), i % 2 == 0);
            pause(5000);
        }
    });
    std::thread audio([&] {
        for (int block = 0; block < kBlocks; ++block) {
            // Blocks are laid end to end: block 2 starts at float 2 * 256 * 2 = 1024.
            velmora_engine_render(engine.get(), &rendered[(size_t)block * kBufferFrames * 2], kBufferFrames);
            // Rendering is not paced to real time, so it offers the processor now and then for the
            // other threads to interleave.
            if (block % 8 == 0) std::this_thread::yield();
        }
        // Set after the last block; all the other loops wait for this.
        done.store(true, std::memory_order_release);
    });
    // The audio thread ends by itself and stops the others, so it is joined first.
    audio.join();
    metronome_switch.join();
    for (std::thread &thread : threads) thread.join();

    // What the recorder had not yet taken.
    std::vector<velmora_stereo_frame_t> rest(rendered.size() / 2);
    // The recorder can see the flag with frames still in the ring. It has been joined, so this
    // read has no rival, and rest is large enough for the whole recording.
    captured.insert(captured.end(), rest.begin(),
                    rest.begin() + (long)velmora_engine_read_recorded_audio(engine.get(), rest.data(), rest.size()));

    ASSERT_EQ(captured.size(), (size_t)kBlocks * kBufferFrames) << "every rendered frame reaches the recorder once";
    EXPECT_TRUE(std::all_of(rendered.begin(), rendered.end(), [](float x) { return std::isfinite(x); }));
    float peak = 0.0f;
    for (const velmora_stereo_frame_t &frame : captured) peak = std::max({peak, std::fabs(frame.left), std::fabs(frame.right)});
    // Guards against a run that passes on silence.
    EXPECT_GT(peak, 1e-3f);
}

// The capture ring hands frames over whole and in order: without the metronome (which is
// added after the capture), the recorder reads exactly what the audio thread wrote.
TEST(ThreadedEngineTest, RecorderReadsExactlyTheRenderedFramesInOrder)
{
    EnginePtr engine(createEngine(kSampleRate, kBufferFrames));
    ASSERT_NE(engine, nullptr);
    // No lock is needed here: this thread sends the events before the recorder starts, and then
    // only renders.
    holdChord(engine.get());
    velmora_engine_set_recording(engine.get(), true);

    std::vector<float> rendered((size_t)kBlocks * kBufferFrames * 2);
    std::vector<velmora_stereo_frame_t> captured;
    captured.reserve((size_t)kBlocks * kBufferFrames);
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        // 700 frames are about 2.7 blocks, so reads end inside blocks and a frame torn or lost at
        // such an edge would show.
        std::vector<velmora_stereo_frame_t> chunk(700); // not a multiple of the buffer size
        while (!done.load(std::memory_order_acquire)) {
            size_t n = velmora_engine_read_recorded_audio(engine.get(), chunk.data(), chunk.size());
            captured.insert(captured.end(), chunk.begin(), chunk.begin() + (long)n);
            if (n == 0) std::this_thread::yield();
        }
    });
    for (int block = 0; block < kBlocks; ++block)
        velmora_engine_render(engine.get(), &rendered[(size_t)block * kBufferFrames * 2], kBufferFrames);
    done.store(true, std::memory_order_release);
    recorder.join();
    std::vector<velmora_stereo_frame_t> rest(rendered.size() / 2);
    captured.insert(captured.end(), rest.begin(),
                    rest.begin() + (long)velmora_engine_read_recorded_audio(engine.get(), rest.data(), rest.size()));

    // Must stop the test on failure, since the loop below uses the captured count to index
    // rendered.
    ASSERT_EQ(captured.size(), rendered.size() / 2);
    size_t mismatches = 0;
    for (size_t i = 0; i < captured.size(); ++i)
        mismatches += captured[i].left != rendered[2 * i] || captured[i].right != rendered[2 * i + 1];
    // The samples are compared exactly because the ring should copy and not compute. Counting
    // first gives one failure with the number of bad frames instead of one for each.
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
