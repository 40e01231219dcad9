// manual_config.json and configuration snapshots: malformed values, restarts, partial files.
#include "ConfigurationSnapshot.h"
#include "ManualConfig.h"
#include "UserFiles.h"

#include <gtest/gtest.h>

#include "temporary_home.h"

namespace
{
TEST(ConfigurationFilesTest, ManualConfigValuesAreClamped)
{
    struct Case
    {
        const char* name;
        const char* upper; // the "upper" member's text
        int channel, octave, noteMin, noteMax;
        const char* device;
    };
    const Case cases[] = {
        { "in range", R"({"midiChannel":5,"octaveTranspose":-1,"midiDevice":"Keys","noteMin":40,"noteMax":90})", 5, -1, 40, 90, "Keys" },
        { "channel 0", R"({"midiChannel":0})", 1, 0, 36, 97, "" },
        { "channel 17", R"({"midiChannel":17})", 16, 0, 36, 97, "" },
        { "huge transpose", R"({"octaveTranspose":2147483647})", 1, 2, 36, 97, "" },
        { "huge negative transpose", R"({"octaveTranspose":-1e300})", 1, -2, 36, 97, "" },
        { "inverted range", R"({"noteMin":90,"noteMax":30})", 1, 0, 30, 90, "" },
        { "notes out of range", R"({"noteMin":-5,"noteMax":500})", 1, 0, 0, 127, "" },
        { "strings and junk", R"({"midiChannel":"3","octaveTranspose":"abc","noteMin":null,"noteMax":[1]})", 3, 0, 36, 97, "" },
        { "no object", "7", 1, 0, 36, 97, "" },
        { "negative and exponent numbers", R"({"midiChannel":-12,"noteMin":4.8e1,"noteMax":1E+2})", 1, 0, 48, 100, "" },
        { "digits beyond 64 bits: refused whole", R"({"midiChannel":99999999999999999999})", 1, 0, 36, 97, "" },
        { "exponent beyond 32 bits: refused whole", R"({"midiChannel":3,"noteMin":1e9999999999})", 1, 0, 36, 97, "" },
        { "missing channel keeps the default", R"({"noteMin":48})", 1, 0, 48, 97, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto table = ManualConfig::parse(juce::String(R"({"upper":)") + c.upper + R"(,"pedal":12})");
        const ManualMidiRouting& r = table[0];
        EXPECT_EQ(r.midiChannel, c.channel);
        EXPECT_EQ(r.octaveTranspose, c.octave);
        EXPECT_EQ(r.noteMin, c.noteMin);
        EXPECT_EQ(r.noteMax, c.noteMax);
        EXPECT_EQ(r.midiDevice, c.device);
        // A pedal member that is no object and a missing lower member take their defaults.
        EXPECT_EQ(table[1].midiChannel, 2);
        EXPECT_EQ(table[2].midiChannel, 3);
        EXPECT_EQ(table[2].noteMin, 24);
        EXPECT_EQ(table[2].noteMax, 49);
    }
    EXPECT_EQ(ManualConfig::parse("{\"upper\":").at(0).midiChannel, 1);
}

TEST(ConfigurationFilesTest, RoutingSurvivesARestart)
{
    velmora_test::TemporaryHome home("manual_config_home");
    EXPECT_EQ(ManualConfig::load()[1].midiChannel, 2); // no file: defaults
    auto table = ManualConfig::defaults();
    table[1].midiChannel = 9;
    table[1].octaveTranspose = 2;
    table[1].midiDevice = "Lower Keys";
    table[2].noteMax = 59;
    ASSERT_TRUE(ManualConfig::save(table));
    const juce::String text = ManualConfig::getDefaultFile().loadFileAsString();
    EXPECT_TRUE(text.startsWith(R"({"upper": {"midiChannel": 1, "octaveTranspose": 0, "midiDevice": "", "noteMin": 36, "noteMax": 97})"))
        << text;
    const auto loaded = ManualConfig::load();
    EXPECT_EQ(loaded[1].midiChannel, 9);
    EXPECT_EQ(loaded[1].octaveTranspose, 2);
    EXPECT_EQ(loaded[1].midiDevice, "Lower Keys");
    EXPECT_EQ(loaded[2].noteMax, 59);
}

TEST(ConfigurationFilesTest, SnapshotRoundTrip)
{
    velmora_test::TemporaryHome home("snapshot_home");
    ConfigurationSnapshot s;
    for (int i = 0; i < 9; ++i)
    {
        s.upperDrawbars[(size_t) i] = i % 9;
        s.lowerDrawbars[(size_t) i] = 8 - i;
    }
    s.pedalDrawbars = { 0, 4, 8 };
    s.percussion = ConfigurationSnapshot::Percussion { true, false, true, false };
    s.vibrato = ConfigurationSnapshot::Vibrato { true, false, 5 };
    s.knobs = ConfigurationSnapshot::Knobs { 10, 20, 100 };
    s.rotarySpeed = 0; // stop
    const juce::File file = home.folder().getChildFile("My Organ.dmd");
    ASSERT_TRUE(s.save(file, juce::Time(2026, 11, 14, 18, 28, 40)));
    const juce::String text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("<VelmoraConfiguration version=\"1.0\" date=\"14 Dec 2026 6:28:40pm\">")) << text;
    EXPECT_TRUE(text.contains("<Leslie position=\"1\"/>")); // the file writes stop as 1
    EXPECT_TRUE(text.contains("<Vibrato upper=\"1\" lower=\"0\" type=\"5\"/>"));
    const auto back = ConfigurationSnapshot::load(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->upperDrawbars, s.upperDrawbars);
    EXPECT_EQ(back->lowerDrawbars, s.lowerDrawbars);
    EXPECT_EQ(back->pedalDrawbars, s.pedalDrawbars);
    EXPECT_TRUE(back->percussion->onOff && back->percussion->decayFast && !back->percussion->volumeNormal);
    EXPECT_EQ(back->vibrato->position, 5);
    EXPECT_EQ(back->knobs->reverb, 20);
    EXPECT_EQ(back->rotarySpeed, 0);
}

TEST(ConfigurationFilesTest, PartialAndBrokenSnapshots)
{
    const auto partial = ConfigurationSnapshot::fromXml(
        R"(<VelmoraConfiguration><UpperDrawbars><Drawbar3 value="2"/><Drawbar12 value="0"/><Drawbar4/></UpperDrawbars>)"
        R"(<Knobs keyclick="300"/><Leslie position="0"/><Vibrato type="-4"/></VelmoraConfiguration>)");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->upperDrawbars[3], 2);
    EXPECT_EQ(partial->upperDrawbars[4], 8); // no value: 8
    EXPECT_FALSE(partial->upperDrawbars[0].has_value());
    EXPECT_FALSE(partial->lowerDrawbars[0].has_value());
    EXPECT_FALSE(partial->percussion.has_value());
    EXPECT_EQ(partial->knobs->keyclick, 127);
    EXPECT_EQ(partial->knobs->expression, 127); // missing expression: full
    EXPECT_EQ(partial->rotarySpeed, 1);         // 0 in the file is slow
    EXPECT_EQ(partial->vibrato->position, 0);

    const auto empty = ConfigurationSnapshot::fromXml("<VelmoraConfiguration/>");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->rotarySpeed.has_value());
    EXPECT_FALSE(empty->knobs.has_value());

    // Processing instructions among the elements: JUCE's parser never returns on some.
    for (const char* broken : { "", "<Other/>", "<VelmoraConfiguration>", "not xml", "<V><??>V",
                                "<VelmoraConfiguration><Knobs/><?x a?>x</VelmoraConfiguration>" })
        EXPECT_FALSE(ConfigurationSnapshot::fromXml(broken).has_value()) << broken;
    EXPECT_FALSE(ConfigurationSnapshot::fromXml(juce::String::repeatedString("<a>", 200000)).has_value());
    EXPECT_FALSE(ConfigurationSnapshot::load(juce::File("/nonexistent/x.dmd")).has_value());
}

TEST(ConfigurationFilesTest, ExtensionIsSettledAndLargeFilesRefused)
{
    velmora_test::TemporaryHome home("snapshot_home");
    const juce::File dir = home.folder();
    EXPECT_EQ(UserFiles::withExtension(dir.getChildFile("set"), ".dmd"), dir.getChildFile("set.dmd"));
    EXPECT_EQ(UserFiles::withExtension(dir.getChildFile("set.xml"), ".dmd"), dir.getChildFile("set.dmd"));
    EXPECT_EQ(UserFiles::withExtension(dir.getChildFile("set.DMD"), ".dmd"), dir.getChildFile("set.DMD"));

    const juce::File big = dir.getChildFile("big.pres");
    ASSERT_TRUE(big.replaceWithText(juce::String::repeatedString(" ", (int) UserFiles::maxFileBytes + 1)));
    juce::String text;
    EXPECT_EQ(UserFiles::readText(big, text), UserFiles::ReadStatus::tooLarge);
    EXPECT_TRUE(text.isEmpty());
}
} // namespace
