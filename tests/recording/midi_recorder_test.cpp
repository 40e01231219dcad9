// The MIDI take on a clock the test moves: when recorded events fall due at each playback
// tempo, what a save writes and a load reads back (the tempo map of every track included),
// the files refused, and the releases a stop and an end add.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recording/MidiRecorder.h"
#include "temporary_home.h"

namespace
{
// Time stands still unless a test assigns seconds. It starts at 100 and not at 0, so an event time
// taken from the clock itself, and not from the start of the take, shows up as 100 too much.
struct ManualClock
{
    double seconds = 100.0;
    std::function<double()> function()
    {
        // The function reads this object through its address at every call, so the clock must
        // neither move nor end before the recorder that holds the function.
        return [this] { return seconds; };
    }
};

class MidiRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override { recorder.setClock(clock.function()); }

    // Records messages at the given seconds after the start.
    void record(const std::vector<std::pair<double, juce::MidiMessage>>& take)
    {
        // Offsets must ascend, or the clock would run backwards between two events. The clock is
        // left at the last offset and the stop falls there too: a take with offsets 0, 0.5 and 1.5
        // begun at 100 ends at 101.5, and a key still held is released at 1.5.
        const double start = clock.seconds;
        recorder.startRecording();
        for (const auto& [at, message] : take)
        {
            clock.seconds = start + at;
            recorder.recordEvent(message);
        }
        recorder.stopRecording();
    }

    // The seconds after the start of playback at which each event fell due, stepping by 1 ms.
    std::vector<double> dueTimes(double until)
    {
        // The argument is only a ceiling, since the loop also ends as soon as the recorder stops
        // playing. Events due in the same step each add an entry, so a chord gives the same time
        // several times.
        std::vector<double> times;
        const double start = clock.seconds;
        recorder.startPlayback();
        for (int ms = 0; ms <= (int) (until * 1000.0) && recorder.isPlaying(); ++ms)
        {
            // Worked out afresh from the start at each step, so rounding errors do not add up over
            // thousands of steps.
            clock.seconds = start + ms / 1000.0;
            // Collecting hands out what is due and moves playback on, so it is called once per
            // step and its size kept in n. In the loop condition it would be called again and lose
            // events.
            for (size_t i = 0, n = recorder.collectDueEvents().size(); i < n; ++i)
                times.push_back(ms / 1000.0);
        }
        return times;
    }

    juce::File file(const char* name) const { return home.folder().getChildFile(name); }

    velmora_test::TemporaryHome home { "midi_recorder" };
    // Members are destroyed in reverse order, so the recorder goes before the clock its function
    // points to.
    ManualClock clock;
    MidiRecorder recorder;
};

// Writes the file as type 1, which keeps the tracks apart, and returns a copy because the stream's
// memory ends with this function.
std::vector<juce::uint8> bytesOf(const juce::MidiFile& midi)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE(midi.writeTo(out, 1));
    const auto* data = static_cast<const juce::uint8*>(out.getData());
    return { data, data + out.getDataSize() };
}
} // namespace

// One take is played five times, so this also shows that each start goes back to the first event
// and that playing does not use the take up.
TEST_F(MidiRecorderTest, EventsFallDueAtTheirRecordedTimeDividedByTheTempo)
{
    // The note is released before the stop, so the stop adds nothing and three events remain to be
    // timed.
    record({ { 0.0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) },
             { 0.5, juce::MidiMessage::noteOff(1, 60) },
             { 1.5, juce::MidiMessage::controllerEvent(1, 81, 127) } });
    struct Case
    {
        float tempo;
        std::vector<double> due;
    };
    // Due time is recorded time divided by tempo: the control at 1.5 s comes at 1.5 / 0.25 = 6 s
    // at quarter speed and at 1.5 / 4 = 0.375 s at four times. The longest case stays under the 8
    // s ceiling.
    const std::vector<Case> cases = {
        { 1.0f, { 0.0, 0.5, 1.5 } },
        { 2.0f, { 0.0, 0.25, 0.75 } },
        { 0.5f, { 0.0, 1.0, 3.0 } },
        { 0.25f, { 0.0, 2.0, 6.0 } },
        { 4.0f, { 0.0, 0.125, 0.375 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tempo);
        recorder.setTempo(c.tempo);
        const auto times = dueTimes(8.0);
        ASSERT_EQ(times.size(), c.due.size());
        // The due times are whole milliseconds, but rounding in the clock can push one to the next
        // 1 ms step. The margin allows that one step and not two.
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.due[i], 0.0015);
        EXPECT_FALSE(recorder.isPlaying()) << "the end of the take ends the playback";
    }
}

TEST_F(MidiRecorderTest, TempoIsHeldBetweenAQuarterAndFourTimes)
{
    // Values outside the range go to the nearer bound, a negative one included. NAN compares false
    // with both bounds, so it needs a rule of its own and gives normal speed, 1.
    const std::vector<std::pair<float, float>> cases = { { 10.0f, 4.0f }, { 0.1f, 0.25f }, { 1.5f, 1.5f },
                                                         { -3.0f, 0.25f }, { NAN, 1.0f } };
    for (const auto& [asked, held] : cases)
    {
        recorder.setTempo(asked);
        EXPECT_FLOAT_EQ(recorder.getTempo(), held) << asked;
    }
}

TEST_F(MidiRecorderTest, SaveThenLoadGivesTheSameTakeWithTicksAtNineHundredSixtyPerQuarter)
{
    record({ { 0.0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) },
             { 0.25, juce::MidiMessage::noteOn(2, 48, (juce::uint8) 90) },
             { 1.0, juce::MidiMessage::noteOff(1, 60) },
             { 1.5, juce::MidiMessage::controllerEvent(1, 81, 127) },
             { 2.0, juce::MidiMessage::noteOff(2, 48) } });
    const auto before = recorder.getEvents();
    const auto saved = file("take.mid");
    ASSERT_TRUE(recorder.saveToFile(saved));

    // The file as written: one track, 960 ticks per quarter, a tempo of 120, the control at 2880.
    juce::FileInputStream in(saved);
    juce::MidiFile midi;
    int type = -1;
    // The false keeps JUCE from adding note-offs of its own, so what is checked is what the save
    // wrote.
    ASSERT_TRUE(midi.readFrom(in, false, &type));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(midi.getTimeFormat(), 960);
    ASSERT_EQ(midi.getNumTracks(), 1);
    bool sawTempo = false, sawControl = false;
    for (const auto* e : *midi.getTrack(0))
    {
        // The tempo has to stand at tick 0 to hold for the whole take. Half a second per quarter
        // note is 120 per minute.
        if (e->message.isTempoMetaEvent())
            sawTempo = e->message.getTimeStamp() == 0.0 && e->message.getTempoSecondsPerQuarterNote() == 0.5;
        // At 960 ticks per quarter and two quarters per second a second is 1920 ticks, so 1.5 s is
        // tick 2880.
        if (e->message.isController())
            sawControl = e->message.getTimeStamp() == 2880.0;
    }
    EXPECT_TRUE(sawTempo);
    EXPECT_TRUE(sawControl);
    EXPECT_EQ(saved.getParentDirectory().findChildFiles(juce::File::findFiles, false).size(), 1)
        << "no temporary file is left beside it";

    // A second recorder does the loading, so events left in the first one cannot pass for loaded
    // ones.
    MidiRecorder other;
    other.setClock(clock.function());
    const auto result = other.loadFromFile(saved);
    ASSERT_TRUE(result.ok) << result.error;
    const auto after = other.getEvents();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
    {
        // The file holds whole ticks, so a time may come back changed by rounding, but by no more
        // than one tick.
        EXPECT_NEAR(after[i].time, before[i].time, 1.0 / MidiRecorder::ticksPerSecond);
        EXPECT_EQ(after[i].message.getDescription(), before[i].message.getDescription());
    }
}

TEST_F(MidiRecorderTest, SavingAnEmptyTakeOrIntoAMissingFolderFails)
{
    EXPECT_FALSE(recorder.saveToFile(file("empty.mid")));
    EXPECT_FALSE(file("empty.mid").exists());
    // With a note in the take the save is no longer refused for being empty, which leaves the
    // folder that was never created as the cause of the failure below.
    record({ { 0.0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) } });
    EXPECT_FALSE(recorder.saveToFile(file("missing").getChildFile("take.mid")));
}

TEST_F(MidiRecorderTest, FilesWithoutTicksPerQuarterNoteAreRefusedAndTheTakeIsKept)
{
    record({ { 0.0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) } });
    // Two events: the note and the release the stop added.
    const auto kept = recorder.getNumEvents();
    // Header chunk with the division given, one track holding a note.
    const auto withDivision = [](juce::uint8 high, juce::uint8 low) {
        // The last two header bytes are the division. The rest is well formed: the track's 12
        // bytes are a note-on, a note-off 0x60 ticks later and the end of track, four bytes each.
        // So a refusal can come from the division alone.
        return std::vector<juce::uint8> { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, high, low,
                                          'M', 'T', 'r', 'k', 0, 0, 0, 12, 0, 0x90, 60, 100, 0x60, 0x80, 60, 0,
                                          0, 0xff, 0x2f, 0 };
    };
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
        const char* reason; // a word of the message
    };
    // A set top bit in the first division byte means time code: 0xe7 is -25 as a signed byte, for
    // 25 frames, and 0x28 is 40 ticks in each. The file cut short ends inside the division, after
    // 13 of the header's 14 bytes.
    const std::vector<Case> cases = {
        { "zero division", withDivision(0, 0), "zero" },
        { "time code, 25 frames of 40", withDivision(0xe7, 0x28), "time code" },
        { "time code, 30 frames of 80", withDivision(0xe2, 0x50), "time code" },
        { "not a MIDI file", { 'R', 'I', 'F', 'F', 0, 0, 0, 0 }, "readable" },
        { "cut short", { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 1 }, "readable" },
        { "one byte", { 0 }, "readable" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto f = file("bad.mid");
        ASSERT_TRUE(f.replaceWithData(c.bytes.data(), c.bytes.size()));
        const auto result = recorder.loadFromFile(f);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(c.reason)) << result.error;
        // A load must find the file good before it drops the old events. Clearing first would
        // leave nothing here after the first bad file.
        EXPECT_EQ(recorder.getNumEvents(), kept);
    }
    EXPECT_FALSE(recorder.loadFromFile(file("absent.mid")).ok);
}

TEST_F(MidiRecorderTest, EveryTrackIsMergedAndTimedByTheTempoMap)
{
    // Track 1: the tempo map, 120 then 240 quarter notes per minute from the second beat.
    // Track 2: notes on beats 1 and 3 (the second left unterminated), a control on beat 4.
    juce::MidiMessageSequence tempoTrack, noteTrack;
    // A tempo is given in microseconds per quarter note, so 480 ticks last 0.5 s up to tick 480
    // and 0.25 s after it.
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(250000), 480.0);
    noteTrack.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0.0);
    noteTrack.addEvent(juce::MidiMessage::noteOff(1, 60), 480.0);
    noteTrack.addEvent(juce::MidiMessage::noteOn(2, 64, (juce::uint8) 80), 960.0);
    noteTrack.addEvent(juce::MidiMessage::controllerEvent(1, 30, 127), 1440.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);
    midi.addTrack(tempoTrack);
    midi.addTrack(noteTrack);
    const auto bytes = bytesOf(midi);
    const auto f = file("two_tracks.mid");
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));

    const auto result = recorder.loadFromFile(f);
    ASSERT_TRUE(result.ok) << result.error;
    const auto events = recorder.getEvents();
    struct Expected
    {
        double time;
        juce::String description;
    };
    // Tick 960 is 0.5 + 0.25 = 0.75 s and tick 1440 is 1.0 s. The tempo changes lie in the other
    // track, so timing each track by itself would give the wrong times. The added release shares
    // the time of the last event and comes after it.
    const std::vector<Expected> expected = {
        { 0.0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100).getDescription() },
        { 0.5, juce::MidiMessage::noteOff(1, 60).getDescription() },
        { 0.75, juce::MidiMessage::noteOn(2, 64, (juce::uint8) 80).getDescription() },
        { 1.0, juce::MidiMessage::controllerEvent(1, 30, 127).getDescription() },
        { 1.0, juce::MidiMessage::noteOff(2, 64).getDescription() }, // the release added at the end
    };
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_NEAR(events[i].time, expected[i].time, 1e-9) << i;
        EXPECT_EQ(events[i].message.getDescription(), expected[i].description) << i;
    }
}

TEST_F(MidiRecorderTest, StoppingReleasesHeldKeysAndOnlyTheEndOfPlaybackIsReported)
{
    recorder.startRecording();
    recorder.recordEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    // This key is let go before the stop and must get no second release. Three recorded events and
    // one release for key 60 make the four below.
    recorder.recordEvent(juce::MidiMessage::noteOn(3, 36, (juce::uint8) 100));
    recorder.recordEvent(juce::MidiMessage::noteOff(3, 36));
    clock.seconds += 1.0;
    recorder.stopRecording();
    const auto events = recorder.getEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events.back().message.isNoteOff());
    EXPECT_EQ(events.back().message.getNoteNumber(), 60);
    EXPECT_DOUBLE_EQ(events.back().time, 1.0);

    // Set to true beforehand, so the false below proves that the call writes the flag even when
    // the end is not reached.
    bool reachedEnd = true;
    recorder.startPlayback();
    // The first three events all lie at 0 s and go out here, which leaves just the release at 1.0
    // s for the next call.
    recorder.collectDueEvents(&reachedEnd);
    EXPECT_FALSE(reachedEnd);
    clock.seconds += 2.0;
    EXPECT_EQ(recorder.collectDueEvents(&reachedEnd).size(), 1u);
    EXPECT_TRUE(reachedEnd);
    EXPECT_FALSE(recorder.isPlaying());

    // Nothing more is recorded once stopped, and starting again discards the take.
    recorder.recordEvent(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100));
    EXPECT_EQ(recorder.getNumEvents(), 4);
    recorder.startRecording();
    EXPECT_EQ(recorder.getNumEvents(), 0);
    recorder.startPlayback();
    EXPECT_FALSE(recorder.isPlaying()) << "nothing to play";
}

TEST_F(MidiRecorderTest, DispatchHandsNotesAndControlsOnByManual)
{
    // Both callbacks write into one list, marked n or c, so the order across notes and controls is
    // checked too.
    std::vector<std::tuple<char, int, int, int>> seen;
    // Channels count from 1 and manuals from 0, so channel 2 arrives as manual 1. A note-on with
    // velocity 0 and a note-off both arrive as value 0. The program change and the pitch wheel
    // reach neither callback.
    MidiRecorder::dispatch({ juce::MidiMessage::noteOn(2, 60, (juce::uint8) 90), juce::MidiMessage::noteOn(1, 61, (juce::uint8) 0),
                             juce::MidiMessage::noteOff(3, 36), juce::MidiMessage::controllerEvent(1, 81, 127),
                             juce::MidiMessage::programChange(1, 5), juce::MidiMessage::pitchWheel(1, 100) },
                           [&](int m, int n, int v) { seen.emplace_back('n', m, n, v); },
                           [&](int m, int c, int v) { seen.emplace_back('c', m, c, v); });
    const std::vector<std::tuple<char, int, int, int>> expected = {
        { 'n', 1, 60, 90 }, { 'n', 0, 61, 0 }, { 'n', 2, 36, 0 }, { 'c', 0, 81, 127 } };
    EXPECT_EQ(seen, expected);
}
