// The facade's lock under the application's threads: MIDI input threads queue notes and
// program changes while the message thread moves every control and replaces the engine, and
// an audio thread renders. Built to run under ThreadSanitizer as well.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraAudioEngine.h"
#include "engine_scenario.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr int kBufferFrames = 256;
constexpr int kAudioBlocks = 1500; // eight seconds of audio

// Every control the console moves, from the message thread.
void moveEveryControl(VelmoraAudioEngine &facade, int round)
{
    const float phase = (float)(round % 20) / 19.0f;
    for (int manual = 0; manual < VelmoraAudioEngine::numManuals; ++manual)
        for (int index = 0; index < 9; ++index) facade.setDrawbar(manual, index, phase);
    facade.setPercussionEnabled(round % 2 == 0);
    facade.setPercussionVolumeNormal(round % 3 == 0);
    facade.setPercussionDecaySlow(round % 5 == 0);
    facade.setPercussionThirdHarmonic(round % 7 == 0);
    facade.setVibratoUpper(round % 2 == 1);
    facade.setVibratoLower(round % 4 == 1);
    facade.setVibratoType(round % VelmoraAudioEngine::numVibratoPositions);
    facade.setRotarySpeed(round % 3);
    facade.setKeyClickLevel(phase);
    facade.setReverbLevel(phase);
    facade.setExpression(1.0f - phase);
    facade.setHarmonicAttenuation(round % 3, phase);
    facade.setEqLow(10.0f * phase);
    facade.setEqMid(5.0f);
    facade.setEqHigh(10.0f - 10.0f * phase);
    facade.setAmpEnabled(true);
    facade.setAmpGain(10.0f * phase);
    facade.setAmpCabinet(round % 5);
    facade.setHornSlowRpm(40.0 + phase);
    facade.setDrumFastRpm(340.0 + 10.0 * phase);
    facade.setHornAcceleration(0.15 + 0.1 * phase);
    facade.setMetronomeEnabled(round % 4 < 2);
    facade.setMetronomeBpm(60.0f + 100.0f * phase);
    facade.setMetronomeBeatsPerBar(1 + round % 12);
    facade.setMetronomeVolume(phase);
}

TEST(FacadeThreadsTest, MidiThreadsQueueWhileControlsMoveTheAudioRendersAndTheEngineIsReplaced)
{
    velmora_test::keepSoundServersAway();
    VelmoraAudioEngine facade;
    ASSERT_TRUE(facade.initialize(kSampleRate, kBufferFrames, "", "", false, 0));

    std::atomic<bool> midi_done{false};
    std::vector<std::thread> midi_threads;
    for (int device = 0; device < 2; ++device) {
        midi_threads.emplace_back([&facade, &midi_done, device] {
            for (int i = 0; !midi_done.load(std::memory_order_acquire); ++i) {
                const int channel = (i + device) % 3;
                facade.noteOn(channel, 36 + (i * 7 + device) % 61, 100);
                facade.noteOff(channel, 36 + (i * 7 + device + 30) % 61);
                if (i % 50 == 0) facade.programChange(channel, (i / 50) % 128);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }

    // The audio thread renders the engine in place while every control moves.
    velmora_engine_t *engine = facade.getEngineHandle();
    ASSERT_NE(engine, nullptr);
    std::atomic<bool> audio_done{false};
    bool is_finite = true;
    std::thread audio([&] {
        std::vector<float> buffer(kBufferFrames * 2);
        for (int block = 0; block < kAudioBlocks; ++block) {
            velmora_engine_render(engine, buffer.data(), kBufferFrames);
            for (float sample : buffer) is_finite = is_finite && std::isfinite(sample);
            if (block % 8 == 0) std::this_thread::yield();
        }
        audio_done.store(true, std::memory_order_release);
    });
    for (int round = 0; !audio_done.load(std::memory_order_acquire); ++round) {
        moveEveryControl(facade, round);
        facade.allNotesOff();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();

    // With no audio running, the engine is replaced twice under the MIDI threads' pushes.
    for (int replacement = 0; replacement < 2; ++replacement)
        ASSERT_TRUE(facade.initialize(kSampleRate, kBufferFrames, "", "", false, 0));
    midi_done.store(true, std::memory_order_release);
    for (std::thread &thread : midi_threads) thread.join();

    EXPECT_TRUE(is_finite);
    EXPECT_TRUE(facade.hasEngine());
    EXPECT_NE(facade.getEngineHandle(), nullptr);
}

} // namespace
