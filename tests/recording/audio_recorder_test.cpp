// The WAV recorder through the facade over a real engine on the JACK dummy server: what a
// one-second take holds, the metronome heard on the device but absent from the file, names
// that never replace a take, and a take that ends by itself (facade destroyed, a failed write,
// the device restarted) leaving a readable file and saying so.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "VelmoraAudioEngine.h"
#include "engine_scenario.h"
#include "jack_capture.h"
#include "message_loop.h"
#include "recording/RecordingFiles.h"
#include "temporary_home.h"

namespace
{
using velmora_test::waitFor;

struct WavContents
{
    double sampleRate = 0;
    int channels = 0, bits = 0;
    juce::int64 frames = 0;
    float peak = 0.0f;
};

WavContents readWav(const juce::File& file)
{
    WavContents c;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return c;
    c.sampleRate = reader->sampleRate;
    c.channels = (int) reader->numChannels;
    c.bits = (int) reader->bitsPerSample;
    c.frames = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        c.peak = std::max(c.peak, buffer.getMagnitude(ch, 0, buffer.getNumSamples()));
    return c;
}

// A stream that takes a few kilobytes and then fails every write, like a full disk.
class FullDiskStream : public juce::MemoryOutputStream
{
public:
    explicit FullDiskStream(size_t room) : room(room) {}
    bool write(const void* data, size_t size) override
    {
        if (getDataSize() + size > room)
            return false;
        return juce::MemoryOutputStream::write(data, size);
    }

private:
    size_t room;
};

class AudioRecorderTest : public ::testing::Test
{
protected:
    // The engine's JACK client has a name of this process's own: other tests play on the same
    // server at the same time.
    static const std::string& clientName()
    {
        static const std::string name = "velmora_recorder_test_" + std::to_string(getpid());
        return name;
    }

    void SetUp() override
    {
        velmora_test::keepSoundServersAway();
        setenv("VELMORA_JACK_CLIENT_NAME", clientName().c_str(), 1);
        facade = std::make_unique<VelmoraAudioEngine>();
        for (const auto& device : facade->listOutputDevices())
            if (device.hostApi.containsIgnoreCase("JACK"))
            {
                deviceName = device.name;
                hostApi = device.hostApi;
                break;
            }
        if (deviceName.isEmpty())
            GTEST_SKIP() << "no JACK output device: the JACK dummy server is not running";
        ASSERT_TRUE(facade->initialize(48000, 256, deviceName, hostApi, false, 0));
        facade->start();
        ASSERT_TRUE(facade->isRunning());
        facade->onRecordingInterrupted = [this](const juce::String& reason) { interruptions.add(reason); };
    }

    void TearDown() override { facade.reset(); }

    juce::File folder() const { return RecordingFiles::defaultFolder(); }

    // Records until the thread has written the seconds asked for.
    juce::File recordFor(double seconds)
    {
        const auto file = RecordingFiles::uniqueFile(folder(), juce::Time::getCurrentTime());
        EXPECT_TRUE(facade->startRecording(file));
        EXPECT_TRUE(waitFor([&] { return facade->getRecordingSeconds() >= seconds; }, 10000));
        facade->stopRecording();
        return file;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::TemporaryHome home { "audio_recorder" };
    std::unique_ptr<VelmoraAudioEngine> facade;
    juce::String deviceName, hostApi;
    juce::StringArray interruptions;
};
} // namespace

TEST_F(AudioRecorderTest, OneSecondWithAHeldNoteIsATwentyFourBitStereoFileAtTheEngineRate)
{
    EXPECT_FALSE(folder().exists());
    facade->noteOn(0, 60, 100);
    const auto file = recordFor(1.0);
    facade->noteOff(0, 60);
    EXPECT_FALSE(facade->isRecording());
    EXPECT_EQ(facade->getRecordingSeconds(), 0.0);
    EXPECT_TRUE(file.isAChildOf(home.folder())) << "the documents folder of the user's HOME";
    EXPECT_EQ(file.getParentDirectory().getFileName(), "Velmora Recordings");

    const auto wav = readWav(file);
    EXPECT_EQ(wav.sampleRate, 48000.0);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 24);
    // At least the second counted, and no more than the drain of one more pass.
    EXPECT_GE(wav.frames, 48000);
    EXPECT_LE(wav.frames, 48000 + 24000);
    EXPECT_GT(wav.peak, 0.01f) << "the held note is in the file";
    EXPECT_TRUE(interruptions.isEmpty());
}

TEST_F(AudioRecorderTest, TheMetronomeIsHeardOnTheDeviceButNeverRecorded)
{
    velmora_test::JackCapture device(48000 * 4);
    ASSERT_TRUE(device.connectFrom(clientName() + " Audio:")) << "outputs: " << device.outputNames();
    facade->setMetronomeBpm(300.0f); // a click every 9600 frames
    facade->setMetronomeBeatsPerBar(2);
    facade->setMetronomeVolume(0.5f);
    device.arm();
    facade->setMetronomeEnabled(true);
    const auto file = recordFor(1.2);
    ASSERT_TRUE(waitFor([&] { return device.frames() >= 48000 * 2; }, 10000));
    device.disarm();
    facade->setMetronomeEnabled(false);

    EXPECT_LT(readWav(file).peak, 1.0e-4f) << "no click in the recording";

    // Click onsets on the device: the first loud frame after a quiet stretch, and each click's peak.
    const auto& left = device.left();
    const size_t frames = device.frames();
    std::vector<size_t> onsets;
    std::vector<float> peaks;
    size_t quiet = 4800;
    for (size_t i = 0; i < frames; ++i)
    {
        const float level = std::abs(left[i]);
        if (level > 0.05f && quiet >= 4800)
        {
            onsets.push_back(i);
            peaks.push_back(0.0f);
        }
        quiet = level > 0.05f ? 0 : quiet + 1;
        if (!peaks.empty() && i - onsets.back() < 720) // a click lasts 15 ms
            peaks.back() = std::max(peaks.back(), level);
    }
    ASSERT_GE(onsets.size(), 8u);
    // 9600 frames apart; a period the server ran without the engine, or without the listening
    // client (an xrun on a loaded machine), shows as whole periods added or missing between two
    // clicks.
    size_t exact = 0;
    for (size_t k = 1; k < onsets.size(); ++k)
    {
        const long apart = (long) (onsets[k] - onsets[k - 1]);
        const long added = apart - 9600;
        const long offPeriod = std::min(((added % 256) + 256) % 256, 256 - ((added % 256) + 256) % 256);
        EXPECT_TRUE(added >= -256 - 2 && offPeriod <= 2) << "click " << k << " comes " << apart << " frames after the last";
        exact += std::abs(added) <= 2 ? 1 : 0;
    }
    EXPECT_GE(exact, 1u);
    // Accents alternate: 1500 Hz at full level on beat one, 0.7 of it on beat two.
    const size_t first = peaks[0] > peaks[1] ? 0 : 1;
    for (size_t k = first; k + 1 < peaks.size(); k += 2)
    {
        EXPECT_NEAR(peaks[k], 0.5f, 0.06f) << "accent " << k;
        EXPECT_NEAR(peaks[k + 1] / peaks[k], 0.7f, 0.06f) << "beat " << k + 1;
    }
}

TEST_F(AudioRecorderTest, TwoStartsInTheSameSecondGiveTwoFilesAndAnExistingFileIsNeverReplaced)
{
    const auto second = juce::Time::getCurrentTime();
    folder().createDirectory();
    const auto first = RecordingFiles::uniqueFile(folder(), second);
    ASSERT_TRUE(facade->startRecording(first));
    EXPECT_FALSE(facade->startRecording(folder().getChildFile("other.wav"))) << "one recording at a time";
    facade->stopRecording();
    const auto firstSize = first.getSize();

    const auto next = RecordingFiles::uniqueFile(folder(), second);
    EXPECT_NE(next, first);
    EXPECT_EQ(next.getFileName(), first.getFileNameWithoutExtension() + " (2).wav");
    ASSERT_TRUE(facade->startRecording(next));
    facade->stopRecording();
    EXPECT_FALSE(facade->startRecording(first)) << "a file that exists is refused";
    EXPECT_EQ(first.getSize(), firstSize);
    EXPECT_EQ(readWav(first).channels, 2);
    EXPECT_EQ(readWav(next).channels, 2);
}

TEST_F(AudioRecorderTest, DestroyingTheFacadeMidRecordingLeavesAReadableFile)
{
    facade->noteOn(0, 64, 100);
    const auto file = RecordingFiles::uniqueFile(folder(), juce::Time::getCurrentTime());
    ASSERT_TRUE(facade->startRecording(file));
    ASSERT_TRUE(waitFor([&] { return facade->getRecordingSeconds() >= 0.3; }, 10000));
    facade.reset();
    const auto wav = readWav(file);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_GE(wav.frames, 48000 * 3 / 10);
    EXPECT_GT(wav.peak, 0.01f);
}

TEST_F(AudioRecorderTest, AFailedWriteStopsTheRecordingAndSaysSo)
{
    const auto file = folder().getChildFile("full.wav");
    ASSERT_TRUE(facade->startRecording(std::make_unique<FullDiskStream>(64 * 1024), file));
    ASSERT_TRUE(waitFor([&] { return !interruptions.isEmpty(); }, 10000));
    EXPECT_FALSE(facade->isRecording());
    EXPECT_TRUE(interruptions[0].contains("failed"));
    EXPECT_TRUE(interruptions[0].contains(file.getFullPathName()));
    // A new take can start at once.
    const auto after = recordFor(0.1);
    EXPECT_EQ(readWav(after).channels, 2);
}

TEST_F(AudioRecorderTest, ARestartWhileRecordingFinishesTheFileAndSaysSo)
{
    facade->noteOn(0, 67, 100);
    const auto file = RecordingFiles::uniqueFile(folder(), juce::Time::getCurrentTime());
    ASSERT_TRUE(facade->startRecording(file));
    ASSERT_TRUE(waitFor([&] { return facade->getRecordingSeconds() >= 0.3; }, 10000));
    ASSERT_TRUE(facade->reinitialize(48000, 256, deviceName, hostApi, false, 0));
    EXPECT_FALSE(facade->isRecording()) << "the window no longer shows a recording nothing feeds";
    ASSERT_EQ(interruptions.size(), 1);
    EXPECT_TRUE(interruptions[0].contains(file.getFullPathName()));
    const auto wav = readWav(file);
    EXPECT_GE(wav.frames, 48000 * 3 / 10);
    EXPECT_GT(wav.peak, 0.01f);
}
