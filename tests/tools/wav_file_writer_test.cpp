// The renderer's WAV files against the framework's own WAV writer, byte for byte.
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "wav_file_writer.h"

namespace {

// Loud and quiet samples, full scale and beyond, and products that fall on rounding ties.
std::vector<float> testSamples(int frames)
{
    // The seed is fixed, so a failing row sees the same samples on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-1.25f, 1.25f);
    // As a float, 2147483647 rounds up to 2 to the power 31, so the first tie value is exactly 2
    // to the power -32.
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -3.0f, 0.99999994f, -0.99999994f, 1e-9f, -1e-9f,
                             0.5f / 2147483647.0f, 1.5f / 2147483647.0f, 2.5f / 8388607.0f};
    std::vector<float> samples((size_t)frames * 2);
    // Every fifth sample comes from the table of 13, which therefore repeats after 65 samples.
    // Both numbers are odd, so with enough frames each special value lands on the left and on the
    // right channel.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 5 == 0 ? special[(i / 5) % (sizeof special / sizeof special[0])]
                                : (i % 3 == 0 ? spread(random) : spread(random) * 0.5f);
    return samples;
}

juce::MemoryBlock fileBytes(const juce::File &file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

TEST(WavFileWriter, WritesTheBytesTheFrameworksWriterWritesForTheSameSamples)
{
    const juce::TemporaryFile ours(".wav"), theirs(".wav");
    // call_frames is how many frames one add() call gets: 7 frames in calls of 3 arrive as 3, 3
    // and 1. The row with 0 frames makes no add() call at all and compares what finish() alone
    // leaves.
    struct Row {
        int bits, rate, frames, call_frames;
    } rows[] = {
        {24, 48000, 1, 1},
        {24, 48000, 7, 3},
        {24, 44100, 4096 * 2 + 13, 333},
        {24, 48000, 4096, 4096},
        {16, 44100, 1000, 64},
        {32, 48000, 5000, 256},
        {24, 48000, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.bits << " bits, " << row.frames << " frames");
        const std::vector<float> samples = testSamples(row.frames);
        {
            // An output stream on an existing file starts at its end, so without the deletion each
            // row would append to the one before.
            ours.getFile().deleteFile();
            std::unique_ptr<juce::FileOutputStream> stream = ours.getFile().createOutputStream(4096);
            ASSERT_TRUE(stream && stream->openedOk());
            velmora_render::WavFileWriter writer(*stream, row.rate, row.bits);
            for (int done = 0; done < row.frames; done += row.call_frames)
                ASSERT_TRUE(writer.add(samples.data() + 2 * (size_t)done, std::min(row.call_frames, row.frames - done)));
            ASSERT_TRUE(writer.finish());
        }
        {
            theirs.getFile().deleteFile();
            // The extra element keeps both vectors non-empty in the row with 0 frames, so data()
            // points at a real element.
            std::vector<float> left((size_t)row.frames + 1), right((size_t)row.frames + 1);
            for (int i = 0; i < row.frames; ++i) {
                left[(size_t)i] = samples[2 * (size_t)i];
                right[(size_t)i] = samples[2 * (size_t)i + 1];
            }
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::FileOutputStream> stream = theirs.getFile().createOutputStream();
            ASSERT_TRUE(stream && stream->openedOk());
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(stream.get(), (double)row.rate, 2, row.bits, {}, 0));
            ASSERT_NE(writer, nullptr);
            // The writer owns the stream once it exists. Releasing only after the null check
            // leaves the stream with its unique_ptr when no writer was made.
            stream.release();
            const float *channels[] = {left.data(), right.data()};
            ASSERT_TRUE(writer->writeFromFloatArrays(channels, 2, row.frames));
        }
        // Both blocks above have ended by now: the framework's writer completes its header when
        // destroyed, and both streams are closed.
        const juce::MemoryBlock expected = fileBytes(theirs.getFile()), actual = fileBytes(ours.getFile());
        // The search below bounds its index by the size of actual alone, so equal sizes must be
        // established first.
        ASSERT_EQ(actual.getSize(), expected.getSize());
        EXPECT_TRUE(actual == expected) << "first difference at byte " << [&] {
            size_t i = 0;
            while (i < actual.getSize() && actual[i] == expected[i]) ++i;
            return i;
        }();
    }
}

} // namespace
