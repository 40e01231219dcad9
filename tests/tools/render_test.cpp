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

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the renderer as a separate process on small MIDI files and judges it from outside, by exit
// status, captured text, the files left in the folder and the samples of the WAV. The fixture
// gives each test a fresh folder holding piece.mid, and run() works inside it. What errors() and
// output() return belongs to the latest run() only, so they must be read before the next one. Exit
// codes are 0 for success, 2 for a bad command line and 1 for a failure while doing the work.
const juce::String TEST_FOLDER_NAME = "velmora_render_test";
constexpr int PPQ = 480;

class RenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The random suffix keeps tests that run at the same time out of each other's folders.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile(TEST_FOLDER_NAME + juce::String(juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE(folder.createDirectory());
        midi = folder.getChildFile("piece.mid");
        // A failed assertion in here only returns from writePiece, but googletest then skips the
        // test body and still calls TearDown.
        writePiece(midi);
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Two tracks; 120 BPM for two beats (1 s), then 60 BPM. The last event, a note
    // off at tick 1920, falls at 3 s with the tempo map and at 2 s without it.
    static void writePiece(const juce::File &file)
    {
        juce::MidiMessageSequence first, second;
        // Tempo is in microseconds per quarter note: ticks 0 to 960 take 2 x 0.5 s and ticks 960
        // to 1920 take 2 x 1 s, the 3 s on which the expected lengths and limits below rest.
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
        // FileOutputStream appends to a file that exists, so an old one has to go first.
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        ASSERT_TRUE(out.writeTo(stream, 1));
    }

    // Runs the tool; its output goes to files in the test folder.
    int run(const std::string &arguments)
    {
        // The cd lets arguments name files relative to the test folder, and messages can then be
        // matched without its random path. The shell splits the arguments into words, so a name
        // with spaces would need its own quotes. Each run truncates both text files.
        const std::string command = std::string("cd '") + folder.getFullPathName().toStdString() + "' && '"
                                    + VELMORA_RENDER_PATH + "' " + arguments + " >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        // A shell that did not exit normally gives -1, which matches none of the codes the tests
        // expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const { return folder.getChildFile("stderr.txt").loadFileAsString().toStdString(); }
    std::string output() const { return folder.getChildFile("stdout.txt").loadFileAsString().toStdString(); }
    // A file of one header and one track chunk, written byte for byte.
    void writeSmf(const juce::File &file, int division, const std::vector<juce::uint8> &track) const
    {
        // The division goes in high byte first: 480 is 0x01E0, stored as 0x01, 0xE0. Only the
        // lowest byte of the track length is filled in, so a track must stay below 256 bytes.
        std::vector<juce::uint8> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                          (juce::uint8)(division >> 8), (juce::uint8)division,
                                          'M', 'T', 'r', 'k', 0, 0, 0, (juce::uint8)track.size()};
        bytes.insert(bytes.end(), track.begin(), track.end());
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    }
    // Files other than the inputs and the captured output streams.
    int otherFiles() const
    {
        // Folders count too, so one created by the tool would show. A refused run must leave 0
        // here and a successful one 1, the WAV itself.
        int count = 0;
        for (const juce::File &f : folder.findChildFiles(juce::File::findFilesAndDirectories, false)) {
            const juce::String name = f.getFileName();
            if (!name.endsWith(".mid") && name != "notes.txt" && name != "stdout.txt" && name != "stderr.txt") ++count;
        }
        return count;
    }

    juce::File folder, midi;
};

} // namespace

TEST_F(RenderTest, UsageErrorsExitTwoNamingTheProblem)
{
    // Options appear both as "--name value" and "--name=value". The buffer rows 63 and 4097
    // include the value just past 4096, which a later test renders with.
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
        {"--max-length 0 piece.mid out.wav", "--max-length"},
        {"--max-length 90000 piece.mid out.wav", "--max-length"},
        {"--max-length=nan piece.mid out.wav", "--max-length"},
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
    // Compared as a whole, so the version line must be the only thing on standard output.
    EXPECT_EQ(output(), "velmora-render " VELMORA_VERSION "\n");
}

TEST_F(RenderTest, RunTimeFailuresExitOneAndLeaveNoWav)
{
    folder.getChildFile("notes.txt").replaceWithText("these are not MIDI data\n");
    // These command lines are well formed, so the exit code is 1 and not 2. The last row names the
    // test folder itself as the output, which exists but is no file.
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

// Hand-made files: refused before anything is rendered or written.
TEST_F(RenderTest, BadMidiFilesAreRefusedBeforeRenderingAndLeaveNothingBehind)
{
    // Delta times hold seven bits a byte, the top bit meaning that more follow: 0x83 0x60 is 3 x
    // 128 + 96 = 480 ticks between note on and note off.
    const std::vector<juce::uint8> one_note = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0};
    writeSmf(folder.getChildFile("division0.mid"), 0, one_note);
    writeSmf(folder.getChildFile("smpte0.mid"), 0xE700, one_note); // 25 frames of 0 ticks
    // One note 2^28 - 1 ticks ahead at one tick per quarter note: 37282 hours.
    writeSmf(folder.getChildFile("far.mid"), 1, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100});
    // A header announcing a track that is not there.
    const juce::uint8 header_only[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    ASSERT_TRUE(folder.getChildFile("short.mid").replaceWithData(header_only, sizeof header_only));
    // The lengths in the messages include the tail, 2 s by default. For far.mid, 268435455 ticks
    // at the default 0.5 s each make 134217727.5 s, and the tail brings 134217729.5 s. For
    // piece.mid, 3 s + 2 s = 5.0 s passes the limit of 4.5 s, and 3 s + 3600 s passes that of 3600
    // s.
    struct Row {
        const char *arguments, *message;
    } rows[] = {
        {"division0.mid out.wav", "not a valid MIDI file: division0.mid (its header gives a time division of 0)"},
        {"smpte0.mid out.wav", "not a valid MIDI file: smpte0.mid"},
        {"far.mid out.wav", "the render would last 134217729.5 s (37282 h 42 min 10 s), longer than the limit of "
                            "3600 s (--max-length SECONDS raises it): far.mid"},
        {"--max-length 4.5 piece.mid out.wav", "the render would last 5.0 s (0 h 00 min 05 s), longer than the "
                                               "limit of 4.5 s"},
        {"--tail 3600 piece.mid out.wav", "longer than the limit of 3600 s"},
        {"short.mid out.wav", "not a Standard MIDI File: short.mid"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(run(row.arguments), 1);
        EXPECT_NE(errors().find(row.message), std::string::npos) << errors();
        EXPECT_EQ(otherFiles(), 0) << "neither the WAV nor a temporary file is left";
    }
}

// Stopped half-way by a signal: killed by it, and the temporary WAV is gone.
TEST_F(RenderTest, InterruptedRunRemovesItsTemporaryFile)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves through _exit, so it never goes on into the test framework or
            // flushes output buffers copied from the parent. Each step has its own code, which
            // shows in the raw status printed below: 100 appears as 25600.
            if (chdir(folder.getFullPathName().toRawUTF8()) != 0) _exit(100);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(101);
            // Started without a shell, so child is the renderer's own process and the signal
            // reaches it directly. The tail of 3000 s keeps the render long, yet 3003 s stays
            // under the limit of 3600 s.
            execl(VELMORA_RENDER_PATH, VELMORA_RENDER_PATH, "--quiet", "--tail", "3000", "piece.mid", "out.wav",
                  (char *)nullptr);
            _exit(102);
        }
        // Waits (generously) for the temporary file to exist and grow.
        bool is_writing = false;
        // At most 600 x 50 ms, about 30 s. The size shows that audio is being written, not just a
        // header: at the default 48000 Hz, 24 bits and two channels, 100000 bytes is about 0.35 s
        // of sound.
        for (int i = 0; i < 600 && !is_writing; ++i) {
            for (const juce::File &f : folder.findChildFiles(juce::File::findFiles, false))
                if (f.getFileName().contains("temp") && f.getSize() > 100000) is_writing = true;
            if (!is_writing) juce::Thread::sleep(50);
        }
        // Not an ASSERT: the child must still be signalled and waited for below, or it would
        // outlive the test.
        EXPECT_TRUE(is_writing) << "the render never started writing";
        ASSERT_EQ(kill(child, signal_number), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The process has to end by the signal itself; catching it and exiting with a code would
        // fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(otherFiles(), 0) << "neither the WAV nor a temporary file is left";
    }
}

TEST_F(RenderTest, WritesStereoWavOfTheRequestedFormatLastingUntilTheTailHasPassed)
{
    const double last_event_s = 3.0;
    // The row without options pins the defaults: 48000 Hz, 24 bits, a tail of 2 s. A depth of 32
    // bits means floating point, the others integers.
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
        // Without this, the WAV of the row before could stand in for one that was never written.
        out.deleteFile();
        ASSERT_EQ(run(std::string(row.arguments) + " piece.mid out.wav"), 0) << errors();
        // No audio device is touched: nothing from the device libraries, and the engine says so.
        for (const char *device_line : {"ALSA lib", "JackShm", "jack"})
            EXPECT_EQ((output() + errors()).find(device_line), std::string::npos) << output() << errors();
        // Expected in the --quiet row as well.
        EXPECT_NE(output().find("audio device layer skipped"), std::string::npos) << output();
        // The reader takes over the released stream; the true has the stream deleted if no reader
        // can be made.
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(out.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->sampleRate, (double)row.rate);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->bitsPerSample, (unsigned)row.bits);
        EXPECT_EQ(reader->usesFloatingPointData, row.is_float);
        // The length is exact, not rounded up to whole buffers: the last row gives 3 s x 44100 =
        // 132300 samples, which is no multiple of its buffer of 4096. The first gives 3.5 x 44100
        // = 154350.
        EXPECT_EQ(reader->lengthInSamples, (juce::int64)std::llround((last_event_s + row.tail_s) * row.rate));

        // Finite samples all through.
        juce::AudioBuffer<float> samples(2, (int)reader->lengthInSamples);
        ASSERT_TRUE(reader->read(&samples, 0, (int)reader->lengthInSamples, 0, true, true));
        // One flag for the whole file, so bad output is reported once and not for each sample.
        // Integer formats cannot hold NaN or infinity, so this tells most about the 32-bit float
        // row.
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
    // All 3000 controllers and the note on share tick 0, so they fall due at once. The mask keeps
    // values in the MIDI range: 127 is followed by 0.
    for (int i = 0; i < 3000; ++i) track.addEvent(juce::MidiMessage::controllerEvent(1, 1, i & 0x7F), 0);
    track.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), PPQ);
    juce::MidiFile dense;
    dense.setTicksPerQuarterNote(PPQ);
    dense.addTrack(track);
    // Replaces the piece from SetUp, which the new stream would otherwise append to.
    midi.deleteFile();
    {
        // The block closes the stream, so the whole file is on disk before the tool reads it.
        juce::FileOutputStream stream(midi);
        ASSERT_TRUE(stream.openedOk());
        ASSERT_TRUE(dense.writeTo(stream, 0));
    }
    ASSERT_EQ(run("--tail 0.1 piece.mid out.wav"), 0) << errors();
    // The exit code alone would not show dropped events, so the message is looked for too.
    EXPECT_EQ(errors().find("MIDI queue full"), std::string::npos);
}
