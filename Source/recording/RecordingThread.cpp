#include "RecordingThread.h"

VelmoraAudioEngine::RecordingThread::RecordingThread(VelmoraAudioEngine& facade,
                                                     std::unique_ptr<juce::AudioFormatWriter> wavWriter, int rate)
    : juce::Thread("Velmora Audio Recorder"), owner(facade), writer(std::move(wavWriter)), sampleRate(rate),
      interleaved((size_t) framesPerRead), channels(2, framesPerRead)
{
}

VelmoraAudioEngine::RecordingThread::~RecordingThread()
{
    finish();
    writer.reset(); // writes the final header
}

void VelmoraAudioEngine::RecordingThread::finish()
{
    signalThreadShouldExit();
    notify();
    // No time limit: killing the thread could leave the engine lock held for ever. The loop
    // ends soon, since capture is off and the ring holds at most five seconds.
    waitForThreadToExit(-1);
}

size_t VelmoraAudioEngine::RecordingThread::readFrames()
{
    std::lock_guard<std::mutex> lock(owner.engineLock);
    if (owner.engine == nullptr)
        return 0;
    return velmora_engine_read_recorded_audio(owner.engine, interleaved.get(), (size_t) framesPerRead);
}

bool VelmoraAudioEngine::RecordingThread::writeFrames(size_t count)
{
    float* left = channels.getWritePointer(0);
    float* right = channels.getWritePointer(1);
    for (size_t i = 0; i < count; ++i)
    {
        left[i] = interleaved[i].left;
        right[i] = interleaved[i].right;
    }
    const float* both[] = { left, right };
    if (!writer->writeFromFloatArrays(both, 2, (int) count))
        return false;
    samplesWritten += (juce::uint64) count;
    return true;
}

void VelmoraAudioEngine::RecordingThread::run()
{
    const auto fail = [this] {
        failed = true;
        {
            std::lock_guard<std::mutex> lock(owner.engineLock);
            if (owner.engine != nullptr)
                velmora_engine_set_recording(owner.engine, false);
        }
        // The message thread finishes the file and tells the player.
        owner.triggerAsyncUpdate();
    };
    while (!threadShouldExit())
    {
        const size_t count = readFrames();
        if (count == 0)
        {
            wait(idleWaitMs);
            continue;
        }
        if (!writeFrames(count))
            return fail();
    }
    // What was captured before capture went off.
    while (const size_t count = readFrames())
        if (!writeFrames(count))
            return fail();
}
