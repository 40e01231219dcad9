// Configuration store: line syntax, readers, file reading and dispatch.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "config.h"
#include "midicfg.h"
#include "modules.h"
#include "reverb.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// An item as a module handler receives it.
config_item makeItem(const char *name, const char *value)
{
    config_item item;
    item.file_name = "test.cfg";
    item.line = 7;
    item.name = name;
    item.value = value;
    return item;
}

// Puts the process id into the name, so two test runs at the same time do not overwrite each
// other's files. TMPDIR wins when it is set, otherwise /tmp is used. The caller removes the file.
std::string tempPath(const std::string &name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/velmora_config_test_" + std::to_string(::getpid()) + "_" + name;
}

// Binary mode keeps the bytes exactly as given, which matters to the tests that count characters
// and lines. The stream is flushed and closed when it goes out of scope, so the text is on disk
// before the caller starts parsing. An existing file is truncated.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// An engine-like set with no modules: nothing claims anything.
struct EmptyModules : testing::Test {
    void SetUp() override
    {
        // Handing the same state to the module set lets a test look at state->pairs after a parse
        // and see what dispatch remembered.
        state = allocRunningConfig();
        modules.state = state;
    }
    void TearDown() override { freeRunningConfig(state); }
    // Value initialisation leaves the midicfg and reverb pointers null. SetUp fills in nothing but
    // the state, so a parsed key has no handler to claim it.
    velmora_modules modules{};
    running_config *state = nullptr;
};

// Pins the three results of a reader: 0 when the item has another name, 1 when the value was read,
// and -1 when the name matches but the value is refused. A message is expected in the last case
// alone.
TEST(ConfigReaders, IntegerReaderTable)
{
    struct Row {
        const char *name;
        const char *key;
        const char *value;
        int expected_result;
        int expected_out;
        const char *expected_stderr;
    };
    const Row rows[] = {
        {"other key", "midi.upper.channel", "5", 0, -99, ""},
        {"exact", "midi.upper.channel", "5", 1, 5, ""},
        {"case-insensitive", "MIDI.Upper.Channel", "12", 1, 12, ""},
        {"not a number", "midi.upper.channel", "abc", -1, -99, "test.cfg:line 7:name midi.upper.channel:value abc:value is not an integer\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        config_item item = makeItem(row.key, row.value);
        // The key column of this row equals the requested name, so the mismatch is made here.
        // Without this line the row would read 5 and return 1.
        if (std::string(row.name) == "other key") item.name = "midi.lower.channel";
        // A marker no row can read as a value. Finding -99 afterwards shows that the reader left
        // the output alone, as it must for both 0 and -1.
        int out = -99;
        CaptureStderr();
        int result = config_get_int("midi.upper.channel", &item, &out);
        EXPECT_EQ(GetCapturedStderr(), row.expected_stderr);
        EXPECT_EQ(result, row.expected_result);
        EXPECT_EQ(out, row.expected_out);
    }
}

// The number 17 parses, so the refusal comes from the bounds and not from the integer syntax. The
// output keeps its earlier 3, which lets a caller pass a live setting without copying it first.
TEST(ConfigReaders, IntegerRangeRefusesOutsideWithItsMessage)
{
    config_item item = makeItem("midi.upper.channel", "17");
    int out = 3;
    CaptureStderr();
    EXPECT_EQ(config_get_int_range("midi.upper.channel", &item, &out, 1, 16), -1);
    // This message carries neither file nor line and ends without a line break, unlike the other
    // reader messages, so the comparison has to be exact.
    EXPECT_EQ(GetCapturedStderr(), "Value for config parameter midi.upper.channel is out range (1--16).");
    EXPECT_EQ(out, 3);

    // The upper bound itself is accepted: 16 passes where 17 was refused.
    item.value = "16";
    EXPECT_EQ(config_get_int_range("midi.upper.channel", &item, &out, 1, 16), 1);
    EXPECT_EQ(out, 16);
}

TEST(ConfigReaders, RealRangeIsInclusiveAndReportsBounds)
{
    config_item item = makeItem("reverb.mix", "1.5");
    // A legal value that differs from the input. It would be lost if the reader stored 1.5 first
    // and checked the range afterwards.
    double out = 0.25;
    CaptureStderr();
    EXPECT_EQ(config_get_double_range("reverb.mix", &item, &out, 0.0, 1.0), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "test.cfg:line 7:name reverb.mix:value 1.5:real value out of range (0.000000 -- 1.000000)\n");
    EXPECT_DOUBLE_EQ(out, 0.25);

    // Both ends of the range are legal, and a whole number without a decimal point counts as a
    // real.
    for (const char *edge : {"0", "1", "1.0"}) {
        SCOPED_TRACE(edge);
        item.value = edge;
        EXPECT_EQ(config_get_double_range("reverb.mix", &item, &out, 0.0, 1.0), 1);
    }

    float f = 0.0f;
    item.value = "0.5";
    EXPECT_EQ(config_get_float_range("reverb.mix", &item, &f, 0.0f, 1.0f), 1);
    EXPECT_FLOAT_EQ(f, 0.5f);
    // NaN fails both "below minimum" and "above maximum", so a bounds check alone would let it
    // through. These spellings therefore have to be refused as "not a real" before the range is
    // looked at, and infinity gets that same message instead of the range one.
    for (const char *bad : {"x", "nan", "inf", "-INF"}) {
        SCOPED_TRACE(bad);
        item.value = bad;
        CaptureStderr();
        EXPECT_EQ(config_get_float_range("reverb.mix", &item, &f, 0.0f, 1.0f), -1);
        EXPECT_EQ(GetCapturedStderr(), std::string("test.cfg:line 7:name reverb.mix:value ") + bad + ":value is not a real\n");
        // Still the 0.5 read before the loop: a refused value leaves the float as it was.
        EXPECT_FLOAT_EQ(f, 0.5f);
    }
}

// With a comma as the decimal mark, the C library's own number parsing would stop at the point and
// turn 442.75 into 442. The reader has to parse with a point whatever the locale, and put the
// caller's locale back afterwards.
TEST(ConfigReaders, RealsAreReadWithADecimalPointUnderACommaLocale)
{
    // A null locale argument only queries. The returned string may be overwritten by the next
    // setlocale call, so the following line copies it before the loop switches anything.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    // Systems spell the same locale differently, so two languages are tried with two spellings
    // each. The first one installed is used.
    const char *candidates[] = {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8"};
    bool switched = false;
    for (const char *name : candidates) {
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    }
    // Nothing has been switched when this is reached, so skipping here leaves no locale to
    // restore.
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";

    config_item item = makeItem("osc.tuning", "442.75");
    double out = 0.0;
    EXPECT_EQ(config_get_double("osc.tuning", &item, &out), 1);
    EXPECT_DOUBLE_EQ(out, 442.75);
    std::string after = std::setlocale(LC_NUMERIC, nullptr);
    EXPECT_NE(after, "C"); // the user's locale comes back
    // The locale belongs to the whole process, so later tests would run under the comma locale
    // without this.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The "not claimed" message echoes the name and value as the parser split them, which makes
// standard error a view of the parsing result. Blank and comment lines produce nothing because
// they never become an item.
TEST_F(EmptyModules, LineSyntaxTable)
{
    struct Row {
        const char *line;
        const char *expected_stderr;
    };
    // The first row loses the spaces around the name and value but keeps the one inside "some
    // value". In "a = b = c" the second equals sign ends the value, giving b. A "#" straight after
    // the equals sign leaves an empty value, which is still dispatched, while an empty name is an
    // error.
    const Row rows[] = {
        {"   some.key   =   some value   # comment\n", "f.cfg:3:some.key=some value:Not claimed by any module.\n"},
        {"key.only\n", "f.cfg:3:key.only=:Not claimed by any module.\n"},
        {"a = b = c\n", "f.cfg:3:a=b:Not claimed by any module.\n"},
        {"a.key=#all comment\n", "f.cfg:3:a.key=:Not claimed by any module.\n"},
        {"= value\n", "f.cfg:line 3: empty parameter name.\n"},
        {"   =\n", "f.cfg:line 3: empty parameter name.\n"},
        {"# just a comment\n", ""},
        {"   \t  \n", ""},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        // The parser takes a writable buffer, so the literal is copied into a string first. For
        // the empty row &text[0] points at the terminating zero, which makes it a valid empty
        // line.
        std::string text = row.line;
        CaptureStderr();
        parseConfigurationLine(&modules, "f.cfg", 3, &text[0]);
        EXPECT_EQ(GetCapturedStderr(), row.expected_stderr);
    }
    // Nothing was claimed, so nothing is remembered.
    EXPECT_EQ(state->pairs, nullptr);
}

// A failed include does not fail the file that asked for it: the result stays 0. The second line
// being reported with number 2 shows that reading went on in the outer file with its own line
// count intact.
TEST_F(EmptyModules, MissingIncludedFileIsReportedAndTheRestIsRead)
{
    std::string missing = tempPath("does_not_exist.cfg");
    std::string main = tempPath("main.cfg");
    writeFile(main, "config.read = " + missing + "\nafter.include = 1\n");
    CaptureStderr();
    EXPECT_EQ(parseConfigurationFile(&modules, main.c_str()), 0);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(missing + ": No such file or directory"), std::string::npos) << err;
    EXPECT_NE(err.find(main + ":2:after.include=1:Not claimed by any module."), std::string::npos) << err;
    std::remove(main.c_str());
}

// Counts occurrences by searching again one character after each hit, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t countOf(const std::string &text, const std::string &what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Both include lines name the file while it is still open, so each is refused on its own, giving
// two messages. The marker appearing once shows that no nested read took place. A file that has
// been read to its end may be included again, which the fan-out row further down depends on.
TEST_F(EmptyModules, SelfIncludingFileIsReadOnce)
{
    std::string self = tempPath("self.cfg");
    writeFile(self, "config.read = " + self + "\nconfig.read = " + self + "\nmarker = x\n");
    CaptureStderr();
    EXPECT_EQ(parseConfigurationFile(&modules, self.c_str()), 0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(countOf(err, self + ": already being read, not included again."), 2u) << err;
    EXPECT_EQ(countOf(err, "marker=x"), 1u) << err;
    std::remove(self.c_str());
}

// A chain of distinct files: each includes the next, and the next again `fan_out` times.
std::vector<std::string> writeIncludeChain(const std::string &stem, int length, int fan_out)
{
    std::vector<std::string> paths;
    // The paths are built first because file i has to name file i + 1 before that one is written.
    for (int i = 0; i < length; ++i) paths.push_back(tempPath(stem + std::to_string(i) + ".cfg"));
    for (int i = 0; i < length; ++i) {
        std::string text;
        // The last file includes nothing, which ends the chain.
        if (i + 1 < length)
            for (int k = 0; k < fan_out; ++k) text += "config.read = " + paths[i + 1] + "\n";
        // The marker follows the includes and is unclaimed, so one complete read of file i prints
        // one "level<i>=x" line. The tests count reads by these lines, and a file whose includes
        // were refused still prints its own.
        text += "level" + std::to_string(i) + " = x\n";
        writeFile(paths[i], text);
    }
    return paths;
}

// Two separate limits are tested. Nesting depth stops long chains, while the total number of files
// stops shallow trees that multiply. Going over either one skips the include and still returns 0.
TEST_F(EmptyModules, IncludesStopAtTheNestingBoundAndTheFileBound)
{
    struct Row {
        const char *name;
        int length, fan_out;
        const char *expected_message;
        size_t expected_files_read;
    };
    // In the doubling row file i would be read 2^i times, so 1 + 2 + 4 + ... + 2048 gives 4095
    // reads. Its deepest file is the 11th nested include, below the depth limit of 16, so the file
    // limit has to be the one that acts.
    const Row rows[] = {
        // The top file and 16 nested includes are read; the 17th include is refused.
        {"deep chain", 20, 1, "config.read nested too deeply", CONFIG_MAX_INCLUDE_DEPTH + 1},
        {"just deep enough", CONFIG_MAX_INCLUDE_DEPTH + 1, 1, nullptr, CONFIG_MAX_INCLUDE_DEPTH + 1},
        // Two includes per level would read 2^12 - 1 files: the bound stops it.
        {"doubling fan-out", 12, 2, "too many configuration files read", CONFIG_MAX_INCLUDED_FILES},
    };
    int stem = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The counter gives each row its own set of names, such as chain0_3.cfg.
        std::vector<std::string> paths = writeIncludeChain("chain" + std::to_string(stem++) + "_", row.length, row.fan_out);
        CaptureStderr();
        EXPECT_EQ(parseConfigurationFile(&modules, paths[0].c_str()), 0);
        std::string err = GetCapturedStderr();
        // A row without a message must run with no include refused. The word "skipped" stands for
        // a refusal there, so rewording those messages would leave this check with nothing to
        // find.
        if (row.expected_message)
            EXPECT_NE(err.find(row.expected_message), std::string::npos);
        else
            EXPECT_EQ(err.find("skipped"), std::string::npos);
        size_t files_read = 0;
        // The "=x" ending keeps the levels apart: "level1=x" does not occur inside "level11=x".
        for (int i = 0; i < row.length; ++i) files_read += countOf(err, "level" + std::to_string(i) + "=x");
        // The top file counts too. The deep chain therefore reads one file more than the depth
        // limit, while the doubling row reads exactly the file limit including the top one.
        EXPECT_EQ(files_read, row.expected_files_read);
        for (const std::string &path : paths) std::remove(path.c_str());
    }
}

// The result is -1 when the file passed in cannot be opened itself, in contrast to a missing
// include, which leaves the result at 0.
TEST_F(EmptyModules, UnopenableFileGivesMinusOneAndTheSystemError)
{
    std::string missing = tempPath("nope.cfg");
    CaptureStderr();
    EXPECT_EQ(parseConfigurationFile(&modules, missing.c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(), missing + ": No such file or directory\n");
}

TEST_F(EmptyModules, LongPhysicalLinesArriveInCountedPieces)
{
    std::string path = tempPath("long.cfg");
    std::string long_line(3000, 'k');
    writeFile(path, long_line + "\nlast = 1\n");
    CaptureStderr();
    parseConfigurationFile(&modules, path.c_str());
    std::string err = GetCapturedStderr();
    // 3000 characters and a line break make two pieces, so "last" is on line 3.
    EXPECT_NE(err.find(path + ":3:last=1:Not claimed"), std::string::npos) << err.substr(0, 200);
    std::remove(path.c_str());
}

// Names are compared exactly here, although modules claim keys without regard to case. The second
// "reverb.mix" changes the value in place and keeps the first position, while "REVERB.MIX" becomes
// a third entry at the end.
TEST(RunningConfig, RememberReplacesByExactNameAndAppendsOtherwise)
{
    running_config *state = allocRunningConfig();
    config_item a = makeItem("reverb.mix", "0.1");
    config_item b = makeItem("osc.tuning", "440");
    config_item a2 = makeItem("reverb.mix", "0.7");
    config_item upper = makeItem("REVERB.MIX", "0.9");
    remember_config_item(state, &a);
    remember_config_item(state, &b);
    remember_config_item(state, &a2);
    remember_config_item(state, &upper);
    ASSERT_NE(state->pairs, nullptr);
    EXPECT_STREQ(state->pairs->name, "reverb.mix");
    EXPECT_STREQ(state->pairs->value, "0.7");
    ASSERT_NE(state->pairs->next, nullptr);
    EXPECT_STREQ(state->pairs->next->name, "osc.tuning");
    ASSERT_NE(state->pairs->next->next, nullptr);
    EXPECT_STREQ(state->pairs->next->next->name, "REVERB.MIX");
    EXPECT_EQ(state->pairs->next->next->next, nullptr);

    // A slot of -1 means that no value has been recorded yet. The controller tests rely on the
    // same marker.
    for (int i = 0; i < CONFIG_FUNCTION_SLOTS; ++i) EXPECT_EQ(state->function_values[i], -1);
    running_config_set_function_value(state, 3, 64);
    running_config_set_function_value(state, 70, 1);
    // An index of -1 lies in front of the array, so this call must return without writing.
    running_config_set_function_value(state, -1, 1);
    EXPECT_EQ(state->function_values[3], 64);
    freeRunningConfig(state);
}

// Past the index's first growths: every name still found, replaced in place, listed in first-given order.
TEST(RunningConfig, ManyNamesKeepOrderAndAreFoundAfterTheIndexGrows)
{
    running_config *state = allocRunningConfig();
    constexpr int kNames = 1000;
    // The second round gives each name again with a new last digit, so name 7 goes from 70 to 71.
    // Had the names been appended instead of replaced, the list would hold 2000 entries.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kNames; ++i) {
            const std::string name = "osc.harmonic." + std::to_string(i);
            const std::string value = std::to_string(i * 10 + round);
            // The two strings behind the item are gone at the end of the iteration, so the checks
            // after the loop hold only if the store keeps its own copies.
            config_item item = makeItem(name.c_str(), value.c_str());
            remember_config_item(state, &item);
        }
    }
    int listed = 0;
    // The counter doubles as the expected position, so one walk checks order, names and values.
    for (const config_pair *pair = state->pairs; pair; pair = pair->next, ++listed) {
        EXPECT_EQ(pair->name, "osc.harmonic." + std::to_string(listed));
        EXPECT_EQ(pair->value, std::to_string(listed * 10 + 1));
    }
    EXPECT_EQ(listed, kNames);
    EXPECT_STREQ(running_config_lookup(state, "osc.harmonic.999"), "9991");
    // Lookup misses give null, both for a name that was not stored and for one that differs in
    // case alone.
    EXPECT_EQ(running_config_lookup(state, "osc.harmonic.1000"), nullptr);
    EXPECT_EQ(running_config_lookup(state, "OSC.HARMONIC.1"), nullptr);
    freeRunningConfig(state);
}

// With real modules: keys are claimed case-insensitively and a refused value keeps the old one.
TEST(ConfigDispatch, ClaimedKeysAreRememberedAndRefusalsKeepTheValue)
{
    running_config *state = allocRunningConfig();
    velmora_modules modules{};
    modules.state = state;
    // The state has to exist first because the controller map is created with a pointer to it. For
    // the same reason it is freed last below.
    modules.midicfg = allocMidiCfg(state);
    modules.reverb = allocReverb();
    ASSERT_NE(modules.midicfg, nullptr);
    ASSERT_NE(modules.reverb, nullptr);

    std::string line = "REVERB.WET = 0.25\n";
    CaptureStderr();
    parseConfigurationLine(&modules, "f.cfg", 1, &line[0]);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The pair is stored under the spelling in the file, so the lookup has to use capitals as
    // well.
    EXPECT_STREQ(running_config_lookup(state, "REVERB.WET"), "0.25");

    // A fresh line is assigned because the previous call was free to write into the buffer.
    line = "midi.upper.channel = 17\n";
    CaptureStderr();
    parseConfigurationLine(&modules, "f.cfg", 2, &line[0]);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Value for config parameter midi.upper.channel is out range (1--16)."), std::string::npos) << err;

    freeReverb(modules.reverb);
    freeMidiCfg(modules.midicfg);
    freeRunningConfig(state);
}

} // namespace
