// Controller mapping and event dispatch: note tables, the default controller map,
// registration, configuration keys and message parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "midicfg.h"
#include "control_recorder.h"
#include "modules.h"

namespace {

using velmora_test::ControlRecorder;

// Sets up a controller map with the default assignments but does not register functions or build
// the tables. A test can therefore apply configuration keys first and call finishSetup()
// afterwards, in the order an engine start would follow.
class MidiCfgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = allocRunningConfig();
        m = allocMidiCfg(state);
        ASSERT_NE(m, nullptr);
        resetControllerMapping(m);
        installDefaultControllerMap(m);
        modules.midicfg = m;
        modules.state = state;
    }
    void TearDown() override
    {
        freeMidiCfg(m);
        freeRunningConfig(state);
    }

    // The modules' registrations, then the tables, as at engine creation.
    void finishSetup()
    {
        recorder.registerEveryFunction(m);
        initMidiTables(m);
    }

    // Takes the bytes by value so that data() gives a writable pointer, then runs the full path
    // from decoding to the control function.
    void send(std::vector<uint8_t> message) { processMidiMessage(&modules, message.data(), (int)message.size()); }

    int configure(const char *name, const char *value)
    {
        config_item item{"test.cfg", 1, name, value};
        return midiConfig(m, &item);
    }

    // The last value recorded for a function, or -1 if there has been none. The name has to be a
    // known one, because an unknown name gives index -1, which is outside the array.
    int lastValue(const char *name) { return state->function_values[controlFunctionIndex(name)]; }

    struct running_config *state = nullptr;
    struct midicfg *m = nullptr;
    struct velmora_modules modules = {};
    ControlRecorder recorder;
};

TEST_F(MidiCfgTest, EveryFunctionNameFindsItselfAndLongerNamesFindTheirPrefix)
{
    for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f) {
        SCOPED_TRACE(controlFunctionName(f));
        EXPECT_EQ(controlFunctionIndex(controlFunctionName(f)), f);
        // Anything after a complete function name is ignored by the lookup. The configuration
        // syntax needs this, since a trailing minus sign marks a reversed controller.
        EXPECT_EQ(controlFunctionIndex((std::string(controlFunctionName(f)) + "-").c_str()), f);
    }
    EXPECT_EQ(controlFunctionIndex("reverb.mix-preset"), controlFunctionIndex("reverb.mix"));
    // Matching works in one direction only: a shortened function name finds nothing.
    EXPECT_EQ(controlFunctionIndex("upper.drawbar"), -1);
    EXPECT_EQ(controlFunctionIndex("nothing"), -1);
    EXPECT_EQ(controlFunctionIndex("convolution.mix"), 68);
}

// With no transposition, upper keys are note - 36, lower keys note + 28 and pedal keys note + 104.
// The rows probe both edges of each manual, such as 36 to 0 and 96 to 60 on the upper one, and the
// notes just outside. Channels without a manual map to nothing.
TEST_F(MidiCfgTest, DefaultNoteTables)
{
    finishSetup();
    struct Row {
        int channel, note, key;
    } rows[] = {
        {0, 35, MIDICFG_NONE}, {0, 36, 0},   {0, 96, 60},   {0, 97, MIDICFG_NONE},
        {1, 35, MIDICFG_NONE}, {1, 36, 64},  {1, 96, 124},  {1, 97, MIDICFG_NONE},
        {2, 23, MIDICFG_NONE}, {2, 24, 128}, {2, 55, 159},  {2, 56, MIDICFG_NONE},
        {3, 60, MIDICFG_NONE}, {15, 60, MIDICFG_NONE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel << " note " << row.note);
        EXPECT_EQ(midiNoteToKey(m, row.channel, row.note), row.key);
    }
}

// A split sends part of the notes on the upper channel to the lower manual or the pedals. The
// split point itself belongs to the higher part: with a split at 58, note 57 gives lower key 57 +
// 28 = 85 and note 58 gives upper key 22.
TEST_F(MidiCfgTest, SplitsAndTranspositionsMoveNotesBetweenManuals)
{
    constexpr unsigned PEDAL = MIDICFG_SPLIT_PEDAL, LOWER = MIDICFG_SPLIT_LOWER;
    constexpr unsigned T_UPPER = MIDICFG_SPLIT_TRANSPOSE_UPPER, T_PEDAL = MIDICFG_SPLIT_TRANSPOSE_PEDAL;
    struct Row {
        const char *name;
        // Selects which of the split arguments take effect. In the "unused" row the plain upper
        // transposition of 5 is ignored while the split is on, so note 40 gives 40 - 36 = 4. With
        // 12 as the transposition for split use it gives 16.
        unsigned split_fields;
        // The pedal rows shift by -12: note 36 becomes pedal note 24, which is key 128, and note
        // 53 becomes 41, which is key 145.
        int pedal_split, lower_split, upper_in_split, pedal_in_split;
        // The global shift is added to the manual's own. Note 34 on the lower manual with 1 and 1
        // becomes 36, which is key 64.
        int global, upper, lower, pedals;
        int channel, note, key;
    } rows[] = {
        // Notes below the lower split play the lower manual from its bottom key.
        {"lower split, bottom", LOWER, 0, 58, 0, 0, 0, 0, 0, 0, 0, 36, 64},
        {"lower split, last lower", LOWER, 0, 58, 0, 0, 0, 0, 0, 0, 0, 57, 85},
        {"lower split, first upper", LOWER, 0, 58, 0, 0, 0, 0, 0, 0, 0, 58, 22},
        {"lower split, below the manual", LOWER, 0, 58, 0, 0, 0, 0, 0, 0, 0, 35, MIDICFG_NONE},
        // Pedals an octave up below note 54: note 36 plays the lowest pedal.
        {"pedal split, bottom", PEDAL | T_PEDAL, 54, 0, 0, -12, 0, 0, 0, 0, 0, 36, 128},
        {"pedal split, top", PEDAL | T_PEDAL, 54, 0, 0, -12, 0, 0, 0, 0, 0, 53, 145},
        {"pedal split, upper", PEDAL | T_PEDAL, 54, 0, 0, -12, 0, 0, 0, 0, 0, 54, 18},
        {"three-way split, lower part", PEDAL | LOWER | T_PEDAL, 48, 66, 0, -12, 0, 0, 0, 0, 0, 48, 76},
        {"three-way split, upper part", PEDAL | LOWER | T_PEDAL, 48, 66, 0, -12, 0, 0, 0, 0, 0, 66, 30},
        {"upper transposition while split", LOWER | T_UPPER, 0, 40, 12, 0, 0, 0, 0, 0, 0, 40, 16},
        {"upper transposition unused while split", LOWER, 0, 40, 0, 0, 0, 5, 0, 0, 0, 40, 4},
        {"global up an octave, upper", 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 24, 0},
        {"global up an octave, lower", 0, 0, 0, 0, 0, 12, 0, 0, 0, 1, 84, 124},
        {"global up an octave, pedals", 0, 0, 0, 0, 0, 12, 0, 0, 0, 2, 12, 128},
        {"global adds to the manual's own", 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 34, 64},
        {"upper down a tone", 0, 0, 0, 0, 0, 0, -2, 0, 0, 0, 38, 0},
        {"upper transposition leaves lower", 0, 0, 0, 0, 0, 0, -2, 0, 0, 1, 36, 64},
        {"lower up a semitone", 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 35, 64},
        // Note 0 is never mapped on the straight tables.
        {"pedals two octaves up, note 0", 0, 0, 0, 0, 0, 0, 0, 0, 24, 2, 0, MIDICFG_NONE},
        {"pedals two octaves up, note 1", 0, 0, 0, 0, 0, 0, 0, 0, 24, 2, 1, 129},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own map, so no transposition or split leaks into the next. The tables
        // are built before the setters run, so every setter has to bring them up to date itself.
        struct midicfg *fresh = allocMidiCfg(state);
        initMidiTables(fresh);
        setKeyboardTransposeGlobal(fresh, row.global);
        setKeyboardTransposeUpper(fresh, row.upper);
        setKeyboardTransposeLower(fresh, row.lower);
        setKeyboardTransposePedals(fresh, row.pedals);
        setKeyboardSplit(fresh, row.split_fields, row.pedal_split, row.lower_split, row.upper_in_split, 0,
                         row.pedal_in_split);
        EXPECT_EQ(midiNoteToKey(fresh, row.channel, row.note), row.key);
        // Taking the splits away again gives the plain upper manual back.
        setKeyboardSplit(fresh, PEDAL | LOWER, 0, 0, 0, 0, 0);
        // The note that lands on the lowest key once the plain transpositions apply again. With
        // upper at -2 it is note 38, and with global at 12 it is note 24.
        EXPECT_EQ(midiNoteToKey(fresh, 0, 36 - row.upper - row.global), 0);
        freeMidiCfg(fresh);
    }
}

// The low four bits of the first byte are the channel and the high bits the kind of message. Data
// bytes lose bit 7, so 60 | 0x80 is read as 60. Messages that are too short are dropped, though a
// program change needs just two bytes. The all-notes-off row uses a channel that no manual listens
// to.
TEST_F(MidiCfgTest, MessagesDecodeToActions)
{
    finishSetup();
    struct Row {
        const char *name;
        std::vector<uint8_t> message;
        int kind, key, program;
    } rows[] = {
        {"note on", {0x90, 60, 100}, MIDI_ACTION_KEY_DOWN, 24, 0},
        {"velocity 0 releases", {0x90, 60, 0}, MIDI_ACTION_KEY_UP, 24, 0},
        {"note off", {0x80, 60, 64}, MIDI_ACTION_KEY_UP, 24, 0},
        {"pedal note 24", {0x92, 24, 1}, MIDI_ACTION_KEY_DOWN, 128, 0},
        {"data bytes masked", {0x90, 60 | 0x80, 100}, MIDI_ACTION_KEY_DOWN, 24, 0},
        {"unmapped note", {0x90, 35, 100}, MIDI_ACTION_NONE, 0, 0},
        {"unassigned channel", {0x95, 60, 100}, MIDI_ACTION_NONE, 0, 0},
        {"two-byte note on dropped", {0x90, 60}, MIDI_ACTION_NONE, 0, 0},
        {"two-byte control change dropped", {0xB0, 7}, MIDI_ACTION_NONE, 0, 0},
        {"two-byte program change", {0xC0, 5}, MIDI_ACTION_PROGRAM, 0, 5},
        {"three-byte program change", {0xC3, 9, 0}, MIDI_ACTION_PROGRAM, 0, 9},
        {"one byte", {0x90}, MIDI_ACTION_NONE, 0, 0},
        {"pitch bend ignored", {0xE0, 0, 64}, MIDI_ACTION_NONE, 0, 0},
        {"all notes off on any channel", {0xB9, 123, 0}, MIDI_ACTION_ALL_KEYS_UP, 0, 0},
        {"all sound off", {0xB0, 120, 0}, MIDI_ACTION_ALL_KEYS_UP, 0, 0},
        {"controller 7", {0xB1, 7, 90}, MIDI_ACTION_CONTROL, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct midi_action action;
        EXPECT_EQ(parseMidiMessage(m, row.message.data(), (int)row.message.size(), &action), row.kind);
        // The key is compared for presses and releases and the program for program changes. For
        // the other kinds the row's zeros are fillers.
        if (row.kind == MIDI_ACTION_KEY_DOWN || row.kind == MIDI_ACTION_KEY_UP) {
            EXPECT_EQ(action.key, row.key);
        }
        if (row.kind == MIDI_ACTION_PROGRAM) {
            EXPECT_EQ(action.program, row.program);
        }
    }
    // Bank select and the channel-mode numbers never reach a function.
    for (int controller : {0, 32, 121, 122, 124, 125, 126, 127}) {
        SCOPED_TRACE(controller);
        uint8_t message[3] = {0xB0, (uint8_t)controller, 127};
        struct midi_action action;
        EXPECT_EQ(parseMidiMessage(m, message, 3, &action), MIDI_ACTION_NONE);
        processMidiMessage(&modules, message, 3);
    }
    // The table above only decodes, so a recorded call could come from nowhere but the
    // processMidiMessage calls in the second loop.
    EXPECT_TRUE(recorder.calls.empty());
}

// Processing a press notes which key it took, by channel and note. The release uses that record
// instead of the current table, since a transposition in between would otherwise leave the old key
// sounding.
TEST_F(MidiCfgTest, ReleaseReachesTheKeyThePressTookAfterTheTablesMoved)
{
    finishSetup();
    send({0x90, 60, 100});
    send({0x91, 40, 100});
    EXPECT_EQ(midiHeldKey(m, 0, 60), 24);
    EXPECT_EQ(midiHeldKey(m, 1, 40), 68);
    // An octave up: note 60 now plays key 36, yet its release still lets go of key 24.
    setKeyboardTransposeGlobal(m, 12);
    struct midi_action action;
    uint8_t release[3] = {0x90, 60, 0};
    ASSERT_EQ(parseMidiMessage(m, release, 3, &action), MIDI_ACTION_KEY_UP);
    // Decoding alone follows the moved table: 60 + 12 - 36 = 36. Letting go of key 24 is the job
    // of processMidiMessage, which looks up the held key.
    EXPECT_EQ(action.key, 36);
    send({0x90, 60, 0});
    EXPECT_EQ(midiHeldKey(m, 0, 60), MIDICFG_NONE);
    // A release for a note the table no longer maps is still delivered.
    setKeyboardTransposeLower(m, 60);
    uint8_t lower_release[3] = {0x81, 40, 0};
    ASSERT_EQ(parseMidiMessage(m, lower_release, 3, &action), MIDI_ACTION_KEY_UP);
    EXPECT_EQ(action.key, MIDICFG_NONE);
    // The release above was decoded but not processed, so the note is still held here. All notes
    // off clears it even though it arrives on another channel.
    send({0xB5, 123, 0});
    EXPECT_EQ(midiHeldKey(m, 1, 40), MIDICFG_NONE);
}

// The same function may sit on different controllers per manual: percussion.enable is 80 on the
// upper channel and 66 on the other two. Rows without a function check that a number assigned on
// one manual does nothing on another.
TEST_F(MidiCfgTest, DefaultMapReachesFunctionsPerChannel)
{
    finishSetup();
    struct Row {
        int channel, controller;
        const char *function; // null: nothing happens
    } rows[] = {
        {0, 80, "percussion.enable"}, {0, 66, nullptr},           {1, 66, "percussion.enable"},
        {2, 66, "percussion.enable"}, {1, 80, nullptr},           {0, 7, "swellpedal1"},
        {1, 7, "swellpedal1"},        {2, 11, "swellpedal2"},     {0, 1, "rotary.speed-preset"},
        {2, 64, "rotary.speed-toggle"}, {1, 65, "overdrive.enable"}, {0, 30, "vibrato.upper"},
        {0, 31, "vibrato.lower"},     {1, 30, nullptr},           {0, 70, "upper.drawbar16"},
        {0, 78, "upper.drawbar1"},    {1, 74, "lower.drawbar223"}, {2, 70, "pedal.drawbar16"},
        {2, 78, "pedal.drawbar1"},    {0, 81, "percussion.volume"}, {0, 82, "percussion.decay"},
        {0, 83, "percussion.harmonic"}, {0, 91, "reverb.mix"},    {0, 92, "vibrato.knob"},
        {0, 93, "overdrive.character"}, {0, 94, "convolution.mix"}, {0, 95, "vibrato.routing"},
        {0, 2, nullptr},              {3, 7, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel << " controller " << row.controller);
        recorder.calls.clear();
        send({(uint8_t)(0xB0 | row.channel), (uint8_t)row.controller, 42});
        if (!row.function) {
            EXPECT_TRUE(recorder.calls.empty());
            continue;
        }
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].function, controlFunctionIndex(row.function));
        EXPECT_EQ(recorder.calls[0].value, 42);
        // The dispatched value is also written to the running configuration, under the function's
        // own index.
        EXPECT_EQ(lastValue(row.function), 42);
    }
}

// A trailing minus turns the value into 127 minus itself, so 100 arrives as 27. Both the function
// and the running configuration get the turned value.
TEST_F(MidiCfgTest, ReversedControllerInvertsValue)
{
    EXPECT_EQ(configure("midi.controller.upper.20", "swellpedal1-"), 1);
    EXPECT_EQ(configure("midi.controller.lower.7", "unmap"), 1);
    finishSetup();
    for (int value : {0, 100, 127}) {
        recorder.calls.clear();
        send({0xB0, 20, (uint8_t)value});
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].function, controlFunctionIndex("swellpedal1"));
        EXPECT_EQ(recorder.calls[0].value, 127 - value);
        EXPECT_EQ(lastValue("swellpedal1"), 127 - value);
    }
    // The new binding replaced controller 7 on the upper channel; the lower one was unmapped.
    recorder.calls.clear();
    // A function has one controller per manual, so binding 20 took 7 away from the upper channel.
    // The pedal channel was not configured and still reacts to 7.
    send({0xB0, 7, 10});
    send({0xB1, 7, 10});
    EXPECT_TRUE(recorder.calls.empty());
    send({0xB2, 7, 10});
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// The default map puts swellpedal1 on controller 7 for all three manuals, so registering it a
// second time gives three controller warnings and one for the function itself.
TEST_F(MidiCfgTest, RegistrationWarnsAboutDoubleAllocationAndCanUnregister)
{
    finishSetup();
    testing::internal::CaptureStderr();
    registerControlFunction(m, "swellpedal1", ControlRecorder::record, recorder.userData(35));
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings, "midi:WARNING, multiple allocation of controller 7!\n"
                        "midi:WARNING, multiple allocation of controller 7!\n"
                        "midi:WARNING, multiple allocation of controller 7!\n"
                        "midi:WARNING, multiple allocation of control-function swellpedal1!\n");

    // A null callback removes the registration, after which neither a controller nor a direct call
    // reaches the function.
    registerControlFunction(m, "swellpedal1", nullptr, nullptr);
    recorder.calls.clear();
    send({0xB0, 7, 10});
    invokeControlFunction(m, "swellpedal1", 10);
    EXPECT_TRUE(recorder.calls.empty());
    reportControlValue(m, "swellpedal1", 99);
    EXPECT_EQ(lastValue("swellpedal1"), -1) << "an unbound function records nothing";
}

TEST_F(MidiCfgTest, InvokeAndReportWriteTheRunningConfiguration)
{
    // Writes initial values straight into the running configuration, before a function is
    // registered. A function without an initial value stays at -1.
    initRunningConfig(state, m);
    EXPECT_EQ(lastValue("swellpedal1"), 127);
    EXPECT_EQ(lastValue("upper.drawbar16"), 0);
    EXPECT_EQ(lastValue("upper.drawbar4"), 127);
    EXPECT_EQ(lastValue("whirl.horn.filter.a.hz"), -1);
    finishSetup();
    EXPECT_TRUE(recorder.calls.empty()) << "initial values are recorded, not applied";

    // The value 200 has bit 7 set and is taken as full scale, 127. Masking it would have given 72.
    // The "-preset" ending is ignored by the name lookup.
    invokeControlFunction(m, "reverb.mix-preset", 200);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].function, controlFunctionIndex("reverb.mix"));
    EXPECT_EQ(recorder.calls[0].value, 127) << "bit 7 set means full scale";
    EXPECT_EQ(lastValue("reverb.mix"), 127);

    // Reporting handles the top bit differently from invoking: it is cleared, so 160 is recorded
    // as 32.
    reportControlValue(m, "rotary.speed-select", 0x80 | 32);
    EXPECT_EQ(lastValue("rotary.speed-select"), 32);
    reportControlValueByIndex(m, controlFunctionIndex("vibrato.knob"), 46);
    EXPECT_EQ(lastValue("vibrato.knob"), 46);
    EXPECT_EQ(recorder.calls.size(), 1u) << "reports never call the function";
}

// Refusals give -1 with a message and a foreign key gives 0 in silence. Accepted keys match
// without regard to case. A reset with value 0 is accepted too, but leaves the assignments alone.
TEST_F(MidiCfgTest, ConfigurationKeysAndTheirErrors)
{
    finishSetup();
    struct Row {
        const char *name, *value;
        int result;
        const char *message; // expected on standard error, "" for none
    } rows[] = {
        {"midi.upper.channel", "17", -1, "Value for config parameter midi.upper.channel is out range (1--16)."},
        {"midi.pedals.channel", "0", -1, "Value for config parameter midi.pedals.channel is out range (1--16)."},
        {"midi.lower.channel", "two", -1, "test.cfg:line 1:name midi.lower.channel:value two:value is not an integer\n"},
        {"midi.transpose", "128", -1, "Value for config parameter midi.transpose is out range (-127--127)."},
        {"midi.upper.transpose.split", "-128", -1,
         "Value for config parameter midi.upper.transpose.split is out range (-127--127)."},
        {"midi.controller.middle.7", "swellpedal1", -1,
         "test.cfg:line 1:name midi.controller.middle.7:value swellpedal1:directive 'upper', 'lower' or 'pedals' expected\n"},
        {"midi.controller.upper.128", "swellpedal1", -1,
         "test.cfg:line 1:name midi.controller.upper.128:value swellpedal1:controller number out of range\n"},
        {"midi.controller.pedals.x", "swellpedal1", -1,
         "test.cfg:line 1:name midi.controller.pedals.x:value swellpedal1:controller number out of range\n"},
        {"midi.controller.lower.20", "volume", -1,
         "test.cfg:line 1:name midi.controller.lower.20:value volume:name of controllable function not found\n"},
        {"osc.tuning", "440", 0, ""},
        {"MIDI.Pedals.Transpose", "5", 1, ""},
        {"midi.controller.reset", "0", 1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(configure(row.name, row.value), row.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    }
    // Rejected values left the channels alone; the accepted pedal transposition took effect.
    EXPECT_EQ(midiNoteToKey(m, 0, 36), 0);
    // Note 19 plus the accepted transposition of 5 is 24, the lowest pedal note.
    EXPECT_EQ(midiNoteToKey(m, 2, 19), 128);

    // Channels are written from 1 to 16 but stored from 0, so "4" is channel 3 in the calls below.
    // That is also why 0 is refused above.
    EXPECT_EQ(configure("midi.lower.channel", "4"), 1);
    EXPECT_EQ(midiNoteToKey(m, 3, 36), 64);
    EXPECT_EQ(midiNoteToKey(m, 1, 36), MIDICFG_NONE);

    // Moving a controller after the manual changed channel cannot remove the pair made
    // on the old one (the default controller 11).
    testing::internal::CaptureStderr();
    EXPECT_EQ(configure("midi.controller.lower.21", "swellpedal2"), 1);
    // The new assignment still succeeds. The message concerns the old one: it is looked for on the
    // manual's present channel, where the default pair was not made.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignored request to remove unmapped midi-CC\n");
    EXPECT_EQ(midiFunctionController(m, MIDICFG_LOWER, controlFunctionIndex("swellpedal2")), 21);
}

// A reset with value 1 clears both the configured and the default assignments on every manual.
// Tables built afterwards therefore have nothing to dispatch.
TEST_F(MidiCfgTest, ControllerResetClearsAssignments)
{
    EXPECT_EQ(configure("midi.controller.upper.20", "swellpedal2-"), 1);
    EXPECT_EQ(midiFunctionController(m, MIDICFG_UPPER, controlFunctionIndex("swellpedal2")), 20);
    EXPECT_EQ(configure("midi.controller.reset", "1"), 1);
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual)
        for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f)
            EXPECT_EQ(midiFunctionController(m, manual, f), MIDICFG_NONE);
    finishSetup();
    // If the reversed assignment had survived, this 0 would reach swellpedal2 as 127.
    send({0xB0, 20, 0});
    send({0xB0, 7, 0});
    EXPECT_TRUE(recorder.calls.empty());
}

} // namespace
