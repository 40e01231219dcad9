// velmora-render end to end: exit codes, what is (not) left on disk, and the WAV it writes.
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

const juce::String TEST_FOLDER_NAME = "velmora_render_test";
constexpr int PPQ = 480;

class RenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile(TEST_FOLDER_NAME + juce::String(juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE(folder.createDirectory());
        midi = folder.getChildFile("piece.mid");
        writePiece(midi);
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Two tracks; 120 BPM for two beats (1 s), then 60 BPM. The last event, a note
    // off at tick 1920, falls at 3 s with the tempo map and at 2 s without it.
    static void writePiece(const juce::File &file)
    {
        juce::MidiMessageSequence first, second;
        first.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
        first.addEvent(juce::MidiMessage::tempoMetaEvent(1000000), 2 * PPQ);
        first.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
        first.addEvent(juce::MidiMessage::controllerEvent(1, 73, 20), PPQ);
        first.addEvent(juce::MidiMessage::noteOff(1, 60), 2 * PPQ);
        second.addEvent(juce::MidiMessage::programChange(2, 3), 0);
        second.addEvent(juce::MidiMessage::noteOn(2, 48, (juce::uint8)90), 3 * PPQ);
        second.addEvent(juce::MidiMessage::noteOn(3, 36, (juce::uint8)90), 3 * PPQ);
        second.addEvent(juce::MidiMessage::noteOff(3, 36), 4 * PPQ);
        second.addEvent(juce::MidiMessage::noteOff(2, 48), 4 * PPQ);
        juce::MidiFile out;
        out.setTicksPerQuarterNote(PPQ);
        out.addTrack(first);
        out.addTrack(second);
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        ASSERT_TRUE(out.writeTo(stream, 1));
    }

    // Runs the tool; its output goes to files in the test folder.
    int run(const std::string &arguments)
    {
        const std::string command = std::string("cd '") + folder.getFullPathName().toStdString() + "' && '"
                                    + VELMORA_RENDER_PATH + "' " + arguments + " >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const { return folder.getChildFile("stderr.txt").loadFileAsString().toStdString(); }
    // Files other than the inputs and the captured output streams.
    int otherFiles() const
    {
        int count = 0;
        for (const juce::File &f : folder.findChildFiles(juce::File::findFilesAndDirectories, false)) {
            const juce::String name = f.getFileName();
            if (name != "piece.mid" && name != "notes.txt" && name != "stdout.txt" && name != "stderr.txt") ++count;
        }
        return count;
    }

    juce::File folder, midi;
};

} // namespace

TEST_F(RenderTest, UsageErrorsExitTwoNamingTheProblem)
{
    struct Row {
        const char *arguments, *problem;
    } rows[] = {
        {"--frobnicate piece.mid out.wav", "unknown option --frobnicate"},
        {"--rate 32000 piece.mid out.wav", "--rate"},
        {"--rate=22050 piece.mid out.wav", "--rate"},
        {"--buffer 63 piece.mid out.wav", "--buffer"},
        {"--buffer 4097 piece.mid out.wav", "--buffer"},
        {"--buffer abc piece.mid out.wav", "--buffer"},
        {"--tuning 900 piece.mid out.wav", "--tuning"},
        {"--program 128 piece.mid out.wav", "--program"},
        {"--tail -1 piece.mid out.wav", "--tail"},
        {"--bits 20 piece.mid out.wav", "--bits"},
        {"piece.mid out.wav --rate", "missing value for --rate"},
        {"piece.mid", "missing OUTPUT.wav"},
        {"", "missing INPUT.mid"},
        {"piece.mid out.wav extra.wav", "unexpected argument"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(run(row.arguments), 2);
        const std::string err = errors();
        EXPECT_NE(err.find(row.problem), std::string::npos) << err;
        EXPECT_NE(err.find("usage: velmora-render [options] INPUT.mid OUTPUT.wav"), std::string::npos) << err;
        EXPECT_EQ(otherFiles(), 0);
    }
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("--version"), 0);
}

TEST_F(RenderTest, RunTimeFailuresExitOneAndLeaveNoWav)
{
    folder.getChildFile("notes.txt").replaceWithText("these are not MIDI data\n");
    struct Row {
        const char *arguments, *message;
    } rows[] = {
        {"missing.mid out.wav", "input file not found"},
        {"notes.txt out.wav", "not a Standard MIDI File"},
        {"piece.mid no_such_folder/out.wav", "cannot write output file"},
        {"piece.mid .", "cannot write output file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(run(row.arguments), 1);
        EXPECT_NE(errors().find(row.message), std::string::npos) << errors();
        EXPECT_EQ(otherFiles(), 0) << "neither the WAV nor a temporary file is left";
    }
}

TEST_F(RenderTest, WritesStereoWavOfTheRequestedFormatLastingUntilTheTailHasPassed)
{
    const double last_event_s = 3.0;
    struct Row {
        const char *arguments;
        int rate, bits;
        bool is_float;
        double tail_s;
    } rows[] = {
        {"--rate 44100 --bits 16 --tail 0.5", 44100, 16, false, 0.5},
        {"", 48000, 24, false, 2.0},
        {"--rate 48000 --bits 32 --buffer 100 --tail 1.25 --quiet", 48000, 32, true, 1.25},
        {"--rate 44100 --buffer 4096 --tail 0 --program 5 --tuning 442", 44100, 24, false, 0.0},
    };
    juce::WavAudioFormat wav;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        const juce::File out = folder.getChildFile("out.wav");
        out.deleteFile();
        ASSERT_EQ(run(std::string(row.arguments) + " piece.mid out.wav"), 0) << errors();
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(out.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->sampleRate, (double)row.rate);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->bitsPerSample, (unsigned)row.bits);
        EXPECT_EQ(reader->usesFloatingPointData, row.is_float);
        EXPECT_EQ(reader->lengthInSamples, (juce::int64)std::llround((last_event_s + row.tail_s) * row.rate));

        // Finite samples all through.
        juce::AudioBuffer<float> samples(2, (int)reader->lengthInSamples);
        ASSERT_TRUE(reader->read(&samples, 0, (int)reader->lengthInSamples, 0, true, true));
        bool is_finite = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples.getNumSamples(); ++i) is_finite = is_finite && std::isfinite(samples.getSample(ch, i));
        EXPECT_TRUE(is_finite);
        EXPECT_EQ(otherFiles(), 1) << "only the WAV: the temporary file was renamed";
    }
}

TEST_F(RenderTest, DenseEventsWaitForRoomInsteadOfOverflowingTheRing)
{
    juce::MidiMessageSequence track;
    for (int i = 0; i < 3000; ++i) track.addEvent(juce::MidiMessage::controllerEvent(1, 1, i & 0x7F), 0);
    track.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), PPQ);
    juce::MidiFile dense;
    dense.setTicksPerQuarterNote(PPQ);
    dense.addTrack(track);
    midi.deleteFile();
    {
        juce::FileOutputStream stream(midi);
        ASSERT_TRUE(stream.openedOk());
        ASSERT_TRUE(dense.writeTo(stream, 0));
    }
    ASSERT_EQ(run("--tail 0.1 piece.mid out.wav"), 0) << errors();
    EXPECT_EQ(errors().find("MIDI queue full"), std::string::npos);
}
