// Drains the engine's capture ring into a 24-bit stereo WAV writer on its own thread. Stopped
// by signalling and joining, never killed: capture is switched off first, so the last drain
// is bounded by the ring's five seconds.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

#include "VelmoraAudioEngine.h"

class VelmoraAudioEngine::RecordingThread : public juce::Thread
{
public:
    static constexpr int framesPerRead = 2048;
    static constexpr int idleWaitMs = 15;
    static constexpr int bitsPerSample = 24;
    static constexpr int outputBufferBytes = 32768;

    RecordingThread(VelmoraAudioEngine& owner, std::unique_ptr<juce::AudioFormatWriter> writer, int sampleRate);
    // Joins the thread (without a time limit) and completes the file.
    ~RecordingThread() override;

    void run() override;
    // Asks the loop to drain what is left and end, and waits for it.
    void finish();

    juce::uint64 getSamplesWritten() const { return samplesWritten.load(); }
    int getSampleRate() const { return sampleRate; }
    // A write failed (a full disk): the thread stopped capture and wrote no more.
    bool hasFailed() const { return failed.load(); }

private:
    // Frames popped from the current engine under the facade's engine lock; 0 without one.
    size_t readFrames();
    bool writeFrames(size_t count);

    VelmoraAudioEngine& owner;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    const int sampleRate;
    std::atomic<juce::uint64> samplesWritten { 0 };
    std::atomic<bool> failed { false };
    juce::HeapBlock<velmora_stereo_frame_t> interleaved;
    juce::AudioBuffer<float> channels;
};
