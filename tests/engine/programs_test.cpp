// Program definitions: the built-in slots, the definition-file reader and its messages,
// and recall through the controller functions.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"
#include "midicfg.h"
#include "control_recorder.h"
#include "modules.h"
#include "programs.h"

namespace {

using velmora_test::ControlRecorder;
using Call = velmora_test::ControlCall;

// Sets up the path a program change takes in the engine: message, program slot, controller
// functions. The recorder takes the place of those functions, so tests can compare the names and
// values a recall sends. Slots are built anew for each test but keep their changes between reads
// and recalls within one test.
class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = allocRunningConfig();
        m = allocMidiCfg(state);
        resetControllerMapping(m);
        installDefaultControllerMap(m);
        // The recorder is a member of the fixture, so it still exists when TearDown frees the MIDI
        // configuration its functions were registered with.
        recorder.registerEveryFunction(m);
        initMidiTables(m);
        testing::internal::CaptureStderr();
        p = allocProgs();
        allocation_messages = testing::internal::GetCapturedStderr();
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
        // p.
        ASSERT_NE(p, nullptr);
        // These are borrowed pointers; TearDown frees the objects through p, m and state, in the
        // reverse order of their allocation.
        modules.midicfg = m;
        modules.progs = p;
        modules.state = state;
        // ctest runs the tests of this file in parallel processes: one file each.
        path = testing::TempDir() + "velmora_programs_" + std::to_string(getpid()) + "_"
               + testing::UnitTest::GetInstance()->current_test_info()->name() + ".pgm";
    }
    void TearDown() override
    {
        // The result is ignored because tests that never call readFile have no file to remove.
        remove(path.c_str());
        freeProgs(p);
        freeMidiCfg(m);
        freeRunningConfig(state);
    }

    // Writes text to the test file and reads it; returns the result and what was printed.
    int readFile(const std::string &text, std::string *messages = nullptr)
    {
        FILE *file = fopen(path.c_str(), "w");
        fputs(text.c_str(), file);
        // Closing flushes the text to disk, which has to happen before the parser opens the same
        // path.
        fclose(file);
        testing::internal::CaptureStderr();
        int result = parseProgramFile(p, path.c_str());
        std::string printed = testing::internal::GetCapturedStderr();
        if (messages) *messages = printed;
        return result;
    }

    // Sends the program number as it appears on the wire, 0 to 127. With the starting offset of 1,
    // recall(6) reaches slot 7.
    std::vector<Call> recall(int program)
    {
        // Without this the result would also hold the calls of earlier recalls.
        recorder.calls.clear();
        // 0xC0 is a program change on the first MIDI channel, with a single data byte after it.
        uint8_t message[2] = {0xC0, (uint8_t)program};
        processMidiMessage(&modules, message, 2);
        return recorder.calls;
    }

    // Returns a copy, so the positions can still be compared after a later recall has overwritten
    // the slot.
    std::vector<int> upperDrawbars(int slot)
    {
        const struct program_slot *s = programSlot(p, slot);
        return std::vector<int>(s->upper_drawbars, s->upper_drawbars + PROGRAM_DRAWBAR_COUNT);
    }

    struct running_config *state = nullptr;
    struct midicfg *m = nullptr;
    struct programs *p = nullptr;
    struct velmora_modules modules = {};
    ControlRecorder recorder;
    std::string allocation_messages;
    std::string path;
};

TEST_F(ProgramsTest, BuiltInSlotsAreDefinedAndNamed)
{
    // The built-in definitions must load without a single message.
    EXPECT_EQ(allocation_messages, "");
    EXPECT_EQ(programOffset(p), 1);
    for (int slot = 0; slot < PROGRAM_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        const struct program_slot *s = programSlot(p, slot);
        // Slot 0 and the slots from 111 up start out undefined.
        bool is_builtin = slot >= 1 && slot <= 110;
        EXPECT_EQ((s->flags & PROGRAM_DEFINED) != 0, is_builtin);
        if (is_builtin) {
            EXPECT_GT(strlen(s->name), 0u);
            EXPECT_LE(strlen(s->name), (size_t)PROGRAM_NAME_MAX_CHARS);
        }
    }
    const struct program_slot *jazz = programSlot(p, 1);
    EXPECT_STREQ(jazz->name, "Jazz 1 all");
    EXPECT_EQ(upperDrawbars(1), (std::vector<int>{8, 8, 8, 0, 0, 0, 0, 0, 0}));
    // One field holds both the switches and the number: flag bits for upper manual and chorus,
    // with the 3 added in the low bits.
    EXPECT_EQ(jazz->vibrato, PROGRAM_VIBRATO_UPPER_ON | PROGRAM_VIBRATO_CHORUS | 3);
    // The trailing space belongs to the stored name, which is 21 characters long.
    EXPECT_STREQ(programSlot(p, 99)->name, "U:Full Theatre Brass ");
    EXPECT_STREQ(programSlot(p, 27)->name, "Reverb  0");
    EXPECT_EQ(programSlot(p, 58)->transpose_pedal_split, -12);
    const struct program_slot *pedals = programSlot(p, 61);
    EXPECT_EQ(std::vector<int>(pedals->pedal_drawbars, pedals->pedal_drawbars + 9),
              (std::vector<int>{8, 8, 8, 4, 4, 4, 2, 2, 1}));
}

TEST_F(ProgramsTest, FileErrorsAreReportedWithFileAndLine)
{
    struct Row {
        const char *text;
        // A format string that takes the file path and then the line, in that order, because the
        // path is known only at run time.
        const char *message; // first line printed
        int line;
    } rows[] = {
        {"5 { drawbars = 889000000 }", "Illegal char in drawbar registration '9' in file %s on line %d\n", 0},
        {"5 { drawbars = 8880 }", "Drawbar registration incomplete '8880' in file %s on line %d\n", 0},
        {"five { }", "ERROR : program number expected : in file %s on line %d\n", 0},
        {"5 name", "ERROR : assignment list expected : in file %s on line %d\n", 0},
        {"5 { = }", "ERROR : identifier expected. : in file %s on line %d\n", 0},
        {"5 {\n name \"x\" }", "ERROR : '=' expected after 'name' : in file %s on line %d\n", 1},
        {"5 { name = }", "ERROR : bad expression after 'name=' : in file %s on line %d\n", 0},
        {"5 { name = \"open", "ERROR : bad expression after 'name=' : in file %s on line %d\n", 0},
        {"5 { perc = on", "ERROR : identifier expected. : in file %s on line %d\n", 0},
        {"129 { }", "Program number 129 out of range in file %s on line %d\n", 0},
        {"-1 { }", "Program number -1 out of range in file %s on line %d\n", 0},
        {"5 { vibrato = v4 }", "Unrecognized vibrato value 'v4' in file %s on line %d\n", 0},
        {"5 { vibratoupper = maybe }", "Unrecognized keyword 'maybe' in file %s on line %d\n", 0},
        {"# head\n\n5 { perc = maybe }", "Unrecognized percussion enabled value 'maybe' in file %s on line %d\n", 2},
        {"5 { percvol = loud }", "Unrecognized percussion volume argument 'loud' in file %s on line %d\n", 0},
        {"5 { percspeed = medium }", "Unrecognized percussion speed argument 'medium' in file %s on line %d\n", 0},
        {"5 { percharm = fifth }", "Unrecognized percussion harmonic option 'fifth' in file %s on line %d\n", 0},
        {"5 { overdrive = lots }", "Unrecognized overdrive select argument 'lots' in file %s on line %d\n", 0},
        {"5 { rotaryspeed = warp }", "Unrecognized rotary speed argument 'warp' in file %s on line %d\n", 0},
        {"5 { reverbmix = 1.5 }", "Reverb mix value out of range : 1.500000 in file %s on line %d\n", 0},
        {"5 { reverbmix = wet }", "Unrecognized reverb mix value : 'wet' in file %s on line %d\n", 0},
        {"5 { keysplitlower = 128 }", "Lower split: MIDI note number out of range: '128' in file %s on line %d\n", 0},
        {"5 { keysplitlower = c4 }", "Lower split: unparsable MIDI note number : 'c4' in file %s on line %d\n", 0},
        {"5 { keysplitpedals = -1 }", "Pedal split: MIDI note number out of range: '-1' in file %s on line %d\n", 0},
        {"5 { keysplitpedals = x }", "Pedal split: unparsable MIDI note number : 'x' in file %s on line %d\n", 0},
        {"5 { transposelower = 128 }", "Transpose: argument out of range : '128' in file %s on line %d\n", 0},
        {"5 { trssplitupper = up }", "Transpose: integer expected : 'up' in file %s on line %d\n", 0},
        {"5 { colour = red }", "Unrecognized property 'colour' in file %s on line %d\n", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        std::string messages;
        EXPECT_EQ(readFile(row.text, &messages), 2);
        char expected[512];
        snprintf(expected, sizeof expected, row.message, path.c_str(), row.line);
        char closing[512];
        snprintf(closing, sizeof closing, "ERROR : bad program definition : in file %s on line %d\n", path.c_str(),
                 row.line);
        // Comparing all that was printed shows that reading stops at the first error: one specific
        // message, then the closing one, and nothing more.
        EXPECT_EQ(messages, std::string(expected) + closing);
    }
}

TEST_F(ProgramsTest, ValidFileIsReadWholeAndEarlierDefinitionsSurviveAnError)
{
    std::string messages;
    // The text mixes the forms the reader accepts: escaped quotes, keys in capitals, 1 for on,
    // spaces around the equals sign or none, and a missing comma between two assignments.
    EXPECT_EQ(readFile("# registrations\n"
                       "3 { name = \"Say \\\"hi\\\" to everyone here\", drawbars = \"8-8-8 00_0 0 0 0 trailing\",\n"
                       "    PERC = 1, percvol=hi, rotary = anything, attackenv=x }\n"
                       "4 { drawbarslower = random, transpose=-12 vibrato=C2 }",
                       &messages),
              0);
    EXPECT_EQ(messages, "");
    // The name is cut after 21 characters, counted once the escapes are resolved, which leaves the
    // space after "everyone" at the end.
    EXPECT_STREQ(programSlot(p, 3)->name, "Say \"hi\" to everyone ");
    // Dashes, spaces and underscores between the digits are skipped, and text after the ninth
    // digit is ignored.
    EXPECT_EQ(upperDrawbars(3), (std::vector<int>{8, 8, 8, 0, 0, 0, 0, 0, 0}));
    // The flags are compared as a whole. The rotary and attackenv assignments are accepted but
    // leave no flag, and the name has none either.
    EXPECT_EQ(programSlot(p, 3)->flags,
              (uint32_t)(PROGRAM_DEFINED | PROGRAM_DRAWBARS_UPPER | PROGRAM_PERCUSSION_ON | PROGRAM_PERCUSSION_VOLUME));
    // A random registration sets two flags, one for the manual it belongs to and one that asks for
    // a new draw.
    EXPECT_EQ(programSlot(p, 4)->flags, (uint32_t)(PROGRAM_DEFINED | PROGRAM_DRAWBARS_LOWER | PROGRAM_DRAWBARS_RANDOM |
                                                   PROGRAM_TRANSPOSE | PROGRAM_VIBRATO_KNOB));

    // Slot 8 fails because a drawbar only goes up to 8, but slot 7 was complete by then and stays.
    EXPECT_EQ(readFile("7 { name = kept } 8 { drawbars = 9 }"), 2);
    EXPECT_STREQ(programSlot(p, 7)->name, "kept");
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseProgramFile(p, (path + ".missing").c_str()), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ".missing: No such file or directory\n");
}

TEST_F(ProgramsTest, SameSlotAccumulatesAndAnotherSlotStartsAfresh)
{
    EXPECT_EQ(readFile("12 { perc = on } 12 { overdrive = on }"), 0);
    EXPECT_EQ(programSlot(p, 12)->flags, (uint32_t)(PROGRAM_DEFINED | PROGRAM_PERCUSSION_ON | PROGRAM_OVERDRIVE))
        << "the built-in drawbars of slot 12 are replaced, the two file definitions add up";
    // Slot 13 comes before slot 12 here, so slot 12 is begun again: percussion and overdrive from
    // the first read are gone and only the reverb mix remains.
    EXPECT_EQ(readFile("13 { perc = off } 12 { reverbmix = 0.5 }"), 0);
    EXPECT_EQ(programSlot(p, 12)->flags, (uint32_t)(PROGRAM_DEFINED | PROGRAM_REVERB_MIX));
}

TEST_F(ProgramsTest, RecallAppliesSettingsInOrder)
{
    ASSERT_EQ(readFile("7 { drawbars=888000000, vibrato=c2, vibratoupper=on, vibratolower=off, perc=on,"
                       " percvol=soft, percspeed=slow, percharm=second, overdrive=on, rotaryspeed=stop,"
                       " reverbmix=0.5, keysplitlower=60, transpose=2 }"),
              0);
    std::vector<Call> calls = recall(6);
    std::vector<std::pair<std::string, int>> got;
    for (const Call &call : calls) got.emplace_back(call.name, call.value);
    // The drawbars are missing from this list because they do not go through a controller
    // function. Each manual's vibrato switch makes its own routing call, hence the two entries.
    // The reverb mix of 0.5 becomes 63, as 0.5 * 127 = 63.5 loses its fraction.
    std::vector<std::pair<std::string, int>> expected = {
        {"vibrato.knob", 69},        {"vibrato.routing", 64},  {"vibrato.routing", 64},
        {"percussion.enable", 127},  {"percussion.volume", 127}, {"percussion.decay", 0},
        {"percussion.harmonic", 127}, {"overdrive.enable", 127}, {"rotary.speed-preset", 64},
        {"reverb.mix", 63},
    };
    EXPECT_EQ(got, expected);
    // A recall also updates the running configuration, just as moving the controller would.
    EXPECT_EQ(state->function_values[controlFunctionIndex("reverb.mix")], 63);
    // Split below note 60 onto the lower manual, and everything two semitones up.
    EXPECT_EQ(midiNoteToKey(m, 0, 59), 64 + 59 - 34);
    EXPECT_EQ(midiNoteToKey(m, 0, 60), 60 - 34);
    // Keys of the lower manual are numbered from 64. The 34 is the usual first note 36 less the
    // transposition of 2, so note 34 on the second channel now reaches key 64.
    EXPECT_EQ(midiNoteToKey(m, 1, 34), 64);
}

TEST_F(ProgramsTest, RecallTouchesOnlyWhatTheSlotDefines)
{
    // Program numbers are one below their slots. The vibrato rows cover six knob values that lie
    // 23 apart, from 0 to 115. The two empty rows recall defined slots that call no controller
    // function; slot 61, for one, holds pedal drawbars.
    struct Row {
        int program;
        std::vector<std::pair<std::string, int>> calls;
    } rows[] = {
        {26, {{"reverb.mix", 0}}},          {30, {{"reverb.mix", 63}}},
        {41, {{"vibrato.knob", 0}}},        {42, {{"vibrato.knob", 46}}},
        {43, {{"vibrato.knob", 92}}},       {44, {{"vibrato.knob", 23}}},
        {45, {{"vibrato.knob", 69}}},       {46, {{"vibrato.knob", 115}}},
        {47, {{"vibrato.routing", 32}}},    {49, {{"vibrato.routing", 64}}},
        {51, {{"rotary.speed-preset", 64}}}, {52, {{"rotary.speed-preset", 0}}},
        {53, {{"rotary.speed-preset", 127}}}, {31, {{"percussion.enable", 0}}},
        {33, {{"percussion.volume", 127}}}, {38, {{"percussion.harmonic", 0}}},
        {21, {}},                           {60, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.program);
        std::vector<std::pair<std::string, int>> got;
        for (const Call &call : recall(row.program)) got.emplace_back(call.name, call.value);
        EXPECT_EQ(got, row.calls);
    }
}

TEST_F(ProgramsTest, OffsetMapsProgramNumbersToSlots)
{
    ASSERT_EQ(readFile("128 { reverbmix = 1 } 0 { reverbmix = 0.25 }"), 0);
    EXPECT_EQ(recall(127).size(), 1u) << "program 127 recalls slot 128";
    // Slot 0 was just given a reverb mix, so a first call of vibrato.knob shows that slot 1 was
    // used instead.
    EXPECT_EQ(recall(0).front().name, "vibrato.knob") << "program 0 recalls slot 1";
    EXPECT_EQ(recall(110).size(), 0u) << "slot 111 is undefined";

    config_item item{"test.cfg", 1, "pgm.controller.offset", "0"};
    EXPECT_EQ(progsConfig(p, &item), 1);
    // Slot 0 is defined by the file above and the offset now points at it, yet the recall must
    // make no call.
    EXPECT_EQ(recall(0).size(), 0u) << "slot 0 is never recalled";
    std::vector<Call> calls = recall(27);
    ASSERT_EQ(calls.size(), 1u) << "program 27 is now slot 27";
    EXPECT_EQ(calls[0].name, "reverb.mix");
    EXPECT_EQ(calls[0].value, 0);
    // Without the offset program 127 means slot 127, which is undefined, and slot 128 is out of
    // reach.
    EXPECT_EQ(recall(127).size(), 0u);
    item.value = "2";
    // Only the return value signals the refusal of 2; the offset of 0 set before stays in force.
    EXPECT_EQ(progsConfig(p, &item), -1);
    EXPECT_EQ(programOffset(p), 0);
}

TEST_F(ProgramsTest, RandomRegistrationChangesOnEachRecallAndIsStored)
{
    std::vector<std::vector<int>> seen;
    for (int i = 0; i < 4; ++i) {
        recall(54);
        // The drawn positions are written back into the slot, slot 55 for program 54, so they can
        // be read there after the recall.
        seen.push_back(upperDrawbars(55));
        for (int position : seen.back()) {
            EXPECT_GE(position, 0);
            EXPECT_LE(position, 8);
        }
    }
    // Only neighbouring draws have to differ. The sequence is the same in every run, so this
    // cannot fail by chance now and then.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);

    // The same engine history gives the same registrations.
    struct programs *again = allocProgs();
    // The copy shares the MIDI configuration and running state with the fixture; only the programs
    // are exchanged.
    struct velmora_modules other = modules;
    other.progs = again;
    uint8_t message[2] = {0xC0, 54};
    processMidiMessage(&other, message, 2);
    const struct program_slot *s = programSlot(again, 55);
    // The new object's first draw equals the fixture's first draw, so the random state belongs to
    // each programs object. A state shared by the whole process would give the fifth draw here.
    EXPECT_EQ(std::vector<int>(s->upper_drawbars, s->upper_drawbars + 9), seen[0]);
    freeProgs(again);
}

} // namespace
