// Preset records, their JSON, the bank files of a preset keyboard, bank exports and the
// program text reader.
#include "FactoryPresets.h"
#include "PresetBanks.h"
#include "PresetData.h"
#include "ProgramLibrary.h"
#include "UserFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "temporary_home.h"

namespace
{
using Drawbars = std::array<int, PresetData::numDrawbars>;

// The parser writes into the array it is given, so a failed parse can leave it half changed. "888
// 0000 09" fails at its last digit, with eight drawbars already set and the ninth still 1.
TEST(PresetFilesTest, DrawbarStrings)
{
    // No case writes a 1, so a 1 left in the result marks a drawbar the parser never reached.
    const Drawbars start { 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    const Drawbars organ { 8, 8, 8, 0, 0, 0, 0, 0, 0 };
    struct Case
    {
        const char* text;
        bool parses;
        // Compared on failure too, so what a refused text leaves behind is part of the contract.
        Drawbars expected;
    };
    const Case cases[] = {
        { "888 0000 00", true, organ },
        { "888-0000-00", true, organ },
        { "888_0000_00", true, organ },
        { "\"888000000\"", true, organ },
        { "8880000000", false, start },             // ten digits: nothing changes
        { "8880x0000", false, { 8, 8, 8, 0, 1, 1, 1, 1, 1 } }, // stops at the letter
        { "888 0000 09", false, { 8, 8, 8, 0, 0, 0, 0, 0, 1 } }, // 9 is no setting
        { "", false, start },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh copy for each case, or the digits of one case would show through in the next.
        Drawbars d = start;
        EXPECT_EQ(PresetJson::parseDrawbarString(c.text, d), c.parses);
        EXPECT_EQ(d, c.expected);
    }
    EXPECT_EQ(PresetJson::drawbarString(organ), "888 0000 00");
}

// Presets are compared whole after a trip through JSON text. The sparse object then shows that an
// absent member takes a fixed value instead of making the read fail.
TEST(PresetFilesTest, PresetObjectsRoundTripAndMissingMembersReadAsEmpty)
{
    PresetData p;
    p.name = "Gospel";
    p.drawbars = { 0, 0, 8, 8, 8, 8, 8, 8, 0 };
    p.percOn = p.perc3rd = p.vibratoUpper = true;
    p.vibratoPosition = 5; // V3
    p.rotarySpeed = 2;
    // 0.25 has an exact binary value, so rounding in the text cannot upset the comparison below.
    p.reverbMix = 0.25f;
    const juce::var json = PresetJson::presetToJson(p);
    EXPECT_EQ((int) json["vibratoMode"], 3); // V3 as files spell it
    EXPECT_EQ(PresetJson::presetFromJson(juce::JSON::parse(juce::JSON::toString(json, true))), p);

    // vibratoMode 4 is C1 in the files' order, which is selector position 0.
    const PresetData sparse = PresetJson::presetFromJson(juce::JSON::parse("{\"name\":\"x\",\"vibratoMode\":4}"));
    EXPECT_EQ(sparse.rotarySpeed, 0); // a missing speed reads as stop
    EXPECT_EQ(sparse.drawbars, PresetData().drawbars);
    EXPECT_EQ(sparse.vibratoPosition, 0); // C1
    // A value that is no object gives a default preset, not an error.
    EXPECT_EQ(PresetJson::presetFromJson(juce::var(3)), PresetData());
    // Every file spelling of the vibrato lands on the selector position of the same label.
    const char* const labels[] = { "C1", "V1", "C2", "V2", "C3", "V3" };
    const char* const fileOrder[] = { "V1", "V2", "V3", "C1", "C2", "C3" };
    // Modes count from 1 and positions from 0. Mode 2 is V2 in the files, which sits at position 3
    // among the labels, so the conversion must return 3.
    for (int mode = 1; mode <= 6; ++mode)
        EXPECT_STREQ(labels[PresetJson::vibratoModeToPosition(mode)], fileOrder[mode - 1]);
}

// Bank 1 is fed a file of the wrong length or one that cannot be read. The slots the file does not
// fill must hold unused defaults, not factory registrations, because the file exists.
TEST(PresetFilesTest, BankFilesWithTooManyOrTooFewPresets)
{
    velmora_test::TemporaryHome home("preset_banks_home");
    // All drawbars are 0 in these presets while a default preset has its first at 8, so the first
    // drawbar alone tells a loaded slot from a default one.
    auto presetList = [](int count) {
        juce::String list;
        for (int i = 0; i < count; ++i)
            list << (i > 0 ? "," : "") << "{\"name\":\"P" << i << "\",\"drawbars\":\"000 0000 00\"}";
        return "{\"version\":\"1.0\",\"presets\":[" + list + "]}";
    };
    struct Case
    {
        const char* name;
        juce::String text;
        // Keys count from 1, so keys 1 to named come from the file: with four presets, keys 1 to 4
        // are used and 5 to 9 are not.
        int named; // slots loaded from the file
    };
    const Case cases[] = {
        { "twelve: the first nine", presetList(12), 9 },
        { "four: the rest stay default", presetList(4), 4 },
        { "no presets array", "{\"version\":\"1.0\"}", 0 },
        { "not JSON", "{\"presets\":[", 0 },
        { "nested too deep", juce::String::repeatedString("[", 100000), 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PresetBanks banks(ManualType::Lower);
        // The cases share one home, so each must overwrite the bank file before loading, or it
        // would read the previous case's text.
        ASSERT_TRUE(UserFiles::writeTextWhole(banks.getBankFile(1), c.text));
        banks.loadPresetBanks();
        for (int key = 1; key <= 9; ++key)
        {
            const PresetData p = banks.getPreset(1, key);
            EXPECT_EQ(p.isUsed(), key <= c.named) << key;
            EXPECT_EQ(p.drawbars[0], key <= c.named ? 0 : 8) << key;
            // Bank A has no file: a new install's registrations.
            EXPECT_TRUE(banks.getPreset(0, key) == FactoryPresets::bank(ManualType::Lower, 0)[(size_t) key - 1]);
        }
    }
}

// A new install starts with named registrations in both banks of both manuals; a bank file that
// exists is read as it is and never written over.
TEST(PresetFilesTest, ANewInstallGetsTheFactoryBanksAndAnExistingFileIsLeftAlone)
{
    velmora_test::TemporaryHome home("factory_banks_home");
    PresetBanks existing(ManualType::Upper);
    // Compact JSON with a CRLF at the end, unlike the spaced layout a save produces, so even a
    // rewrite with the same presets would show in the text comparison.
    const juce::String mine = "{\"version\":\"1.0\",\"presets\":[{\"name\":\"Mine\",\"drawbars\":\"800 0000 08\"}]}\r\n";
    ASSERT_TRUE(UserFiles::writeTextWhole(existing.getBankFile(0), mine));
    existing.loadPresetBanks();
    EXPECT_EQ(existing.getBankFile(0).loadFileAsString(), mine);
    EXPECT_EQ(existing.getPreset(0, 1).name, "Mine");
    // A short file is not topped up from the factory bank: key 2 stays unused.
    EXPECT_FALSE(existing.getPreset(0, 2).isUsed());
    EXPECT_EQ(existing.getPreset(1, 1).name, "Percussive Jazz"); // bank B had no file

    // The checks below need a home without bank files; the one above already holds the Upper
    // manual's.
    velmora_test::TemporaryHome fresher("factory_banks_fresh_home");
    for (const ManualType manual : { ManualType::Upper, ManualType::Lower })
        for (int bank = 0; bank < 2; ++bank)
        {
            SCOPED_TRACE(getManualName(manual) + " " + juce::String(bank));
            PresetBanks fresh(manual);
            fresh.loadPresetBanks();
            // No save is called here: loading is what writes the missing file.
            EXPECT_TRUE(fresh.getBankFile(bank).existsAsFile());
            juce::StringArray names;
            for (int key = 1; key <= 9; ++key)
            {
                const PresetData p = fresh.getPreset(bank, key);
                EXPECT_TRUE(p.isUsed());
                EXPECT_TRUE(std::any_of(p.drawbars.begin(), p.drawbars.end(), [](int d) { return d < 8; })) << p.name;
                names.addIfNotAlreadyThere(p.name);
            }
            EXPECT_EQ(names.size(), 9); // every key its own name
            // What was written reads back as the same registrations.
            PresetBanks reread(manual);
            reread.loadPresetBanks();
            for (int key = 1; key <= 9; ++key)
                EXPECT_TRUE(reread.getPreset(bank, key) == fresh.getPreset(bank, key));
        }
    // The pedal keyboard gets no factory file from a load.
    PresetBanks pedal(ManualType::Pedal);
    pedal.loadPresetBanks();
    EXPECT_FALSE(pedal.getBankFile(0).exists());
}

TEST(PresetFilesTest, BanksSaveReloadAndCustomBanks)
{
    velmora_test::TemporaryHome home("preset_banks_home");
    PresetBanks banks(ManualType::Upper);
    PresetData p;
    p.name = "Preset 3";
    p.drawbars = { 8, 8, 8, 0, 0, 0, 0, 0, 0 };
    // storePreset takes only a key and writes to the current bank, so the bank must be chosen
    // first for the preset to land in bank 1, key 3.
    banks.setBank(1);
    ASSERT_TRUE(banks.storePreset(3, p));
    ASSERT_TRUE(banks.savePresetBanks());
    // One save covers both banks, including bank 0, where nothing was stored.
    EXPECT_TRUE(banks.getBankFile(0).existsAsFile());
    EXPECT_TRUE(banks.getBankFile(1).loadFileAsString().contains("\"drawbars\": \"888 0000 00\""));

    ASSERT_TRUE(banks.addCustomBank("Jazz"));
    // Names may repeat, so a bank is known by its index and not by its name.
    ASSERT_TRUE(banks.addCustomBank("Jazz"));
    ASSERT_TRUE(banks.saveCustomBanks());
    EXPECT_EQ(banks.getCustomBanksFile().loadFileAsString(), "{\"banks\": [\"Jazz\", \"Jazz\"]}");

    PresetBanks again(ManualType::Upper);
    again.loadPresetBanks();
    EXPECT_EQ(again.getPreset(1, 3), p);
    EXPECT_EQ(again.getBankNames(), juce::StringArray({ "Bank A", "Bank B", "Jazz", "Jazz" }));
    // The index is clamped to the banks that exist. There are four here, so 99 becomes 3, the
    // second "Jazz", and -4 below becomes 0.
    again.setBank(99);
    EXPECT_EQ(again.getCurrentBank(), 3);
    EXPECT_FALSE(again.getPreset(3).isUsed()); // a custom bank holds no presets
    EXPECT_FALSE(again.storePreset(3, p));
    again.setBank(-4);
    EXPECT_EQ(again.getCurrentBank(), 0);
}

// Every list reads back as it was written: elements that are not strings are converted (an
// object not by where it lies in memory), characters beyond U+FFFF survive their escapes.
TEST(PresetFilesTest, CustomBankElementsConvertToTheSameNamesEveryTime)
{
    const struct
    {
        const char* text;
        juce::StringArray names;
    } rows[] = {
        { "{\"banks\": [\"Jazz\", 12, true]}", { "Jazz", "12", "1" } },
        { "{\"banks\": [{\"x\": 1}, [1, 2]]}", { "{\"x\": 1}", "[1, 2]" } },
        // A character beyond U+FFFF escaped as a surrogate pair, as JSON writers do; a lone half.
        { "{\"banks\": [\"Jazz \\ud83c\\udfb9\", \"x\\ud83cy\", \"\\udfb9\"]}",
          { juce::String(juce::CharPointer_UTF8("Jazz \xf0\x9f\x8e\xb9")),
            juce::String(juce::CharPointer_UTF8("x\xef\xbf\xbdy")), juce::String(juce::CharPointer_UTF8("\xef\xbf\xbd")) } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        const auto names = PresetJson::readCustomBanks(row.text);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(*names, row.names);
        // The first read settles the names: 12 has become the string "12" and a lone surrogate
        // U+FFFD. Writing them out and reading them again must change nothing more.
        EXPECT_EQ(PresetJson::readCustomBanks(PresetJson::customBanksText(*names)), names);
    }
}

// Two ways for a save to fail: the target file's name is taken by a folder, then the presets
// folder's name is taken by a file. Both must return false and leave what is there untouched.
TEST(PresetFilesTest, FailedWriteIsReportedAndLeavesTheFileAlone)
{
    velmora_test::TemporaryHome home("preset_banks_home");
    PresetBanks banks(ManualType::Upper);
    ASSERT_TRUE(banks.savePresetBanks());
    const juce::String before = banks.getBankFile(0).loadFileAsString();
    // A folder where the file should be: the rename cannot replace it.
    ASSERT_TRUE(banks.getBankFile(0).deleteFile());
    ASSERT_TRUE(banks.getBankFile(0).createDirectory().wasOk());
    // The file inside keeps the folder from being empty, since an empty one could simply be
    // deleted to make room for the new file.
    ASSERT_TRUE(banks.getBankFile(0).getChildFile("keep").replaceWithText("x"));
    EXPECT_FALSE(banks.savePresetBanks());
    EXPECT_TRUE(banks.getBankFile(0).isDirectory());
    // A failed save must also clear away its temporary file.
    EXPECT_EQ(banks.getPresetsFolder().findChildFiles(juce::File::findFiles, false, "*.tmp").size(), 0);

    // No folder can be made where a file lies.
    PresetBanks lower(ManualType::Lower);
    // The folder has to go first, so that a plain file can take its name.
    ASSERT_TRUE(PresetBanks::getPresetsFolder().deleteRecursively());
    ASSERT_TRUE(PresetBanks::getPresetsFolder().replaceWithText(before));
    EXPECT_FALSE(lower.savePresetBanks());
    EXPECT_FALSE(lower.saveCustomBanks());
    EXPECT_EQ(PresetBanks::getPresetsFolder().loadFileAsString(), before);
}

TEST(PresetFilesTest, ExportThenImportRoundTrip)
{
    PresetJson::BankExport out;
    out.bankName = "Bank_B";
    juce::Array<PresetData> upper, lower;
    for (int i = 0; i < 9; ++i)
    {
        PresetData p;
        p.name = "U" + juce::String(i);
        // Each preset has a different drawbar pushed in, so a list read back in another order
        // would not compare equal.
        p.drawbars[(size_t) i] = 0;
        p.vibratoPosition = i % 6;
        upper.add(p);
        // The array took its own copy of p, so the new name does not reach the preset already in
        // upper.
        p.name = "L" + juce::String(i);
        lower.add(p);
    }
    out.upperPresets = upper;
    out.lowerPresets = lower;
    // juce::Time counts months from 0, so 11 is December, and hour 18 is written as 6 with pm.
    const juce::String text = PresetJson::exportText(out, juce::Time(2026, 11, 14, 18, 28, 40));
    EXPECT_TRUE(text.contains("\"exportDate\": \"14 Dec 2026 6:28:40pm\"")) << text;
    EXPECT_TRUE(text.contains("\"format\": \"VelmoraPresetBank\""));
    const auto in = PresetJson::readExport(text);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->bankName, "Bank_B");
    EXPECT_EQ(*in->upperPresets, upper);
    EXPECT_EQ(*in->lowerPresets, lower);

    // The format member is not required. A missing bank name reads as "Inconnu", and a missing
    // list stays without a value, which differs from an empty list.
    const auto noFormat = PresetJson::readExport("{\"upperPresets\":[{\"name\":\"A\"}]}");
    ASSERT_TRUE(noFormat.has_value());
    EXPECT_EQ(noFormat->bankName, "Inconnu");
    EXPECT_EQ(noFormat->upperPresets->size(), 1);
    EXPECT_FALSE(noFormat->lowerPresets.has_value());
    EXPECT_FALSE(PresetJson::readExport("[1,2]").has_value());
}

// The same text is read once for each manual, and each read takes only the entries whose numbers
// belong to that manual: 82 is slot 0 of Upper, 64 slot 0 of Lower and 3 slot 4 of Pedal.
TEST(PresetFilesTest, ProgramTextEntriesLandInTheirSlots)
{
    // An entry may span lines, and drawbar digits may be grouped freely, quoted or not. The
    // numbers 99 and 99999999999999 belong to no manual; the latter exceeds 32 bits and must not
    // wrap round into a valid slot.
    const char* text = "# registrations\n"
                       "82 { name=\"Full\", drawbars=888888888, perc=on, percvol=soft, vibrato=c3,\n"
                       "     rotaryspeed=tremolo, reverbmix=0.5 }\n"
                       "64 { drawbars=\"00 8800 000\", vibratolower=yes }\n"
                       "3 { name=\"Bass\", drawbars=80 8000 000 }\n"
                       "99 { name=\"Nowhere\" }\n"
                       "99999999999999 { name=\"Huge\" }\n";
    ProgramLibrary library;
    // The result counts the entries taken. Later reads into the same library keep the other
    // manuals' presets, as the checks below rely on.
    EXPECT_EQ(library.readText(text, ManualType::Upper), 1);
    EXPECT_EQ(library.readText(text, ManualType::Lower), 1);
    EXPECT_EQ(library.readText(text, ManualType::Pedal), 1);
    const PresetData full = library.getPreset(ManualType::Upper, 0);
    EXPECT_EQ(full.name, "Full");
    EXPECT_EQ(full.drawbars, Drawbars({ 8, 8, 8, 8, 8, 8, 8, 8, 8 }));
    EXPECT_TRUE(full.percOn && full.percSoft);
    EXPECT_EQ(full.vibratoPosition, 4); // C3
    EXPECT_EQ(full.rotarySpeed, 2);
    EXPECT_FLOAT_EQ(full.reverbMix, 0.5f);
    const PresetData lower = library.getPreset(ManualType::Lower, 0);
    // An entry without a name is called after its number in the text, 64, not after its slot, 0.
    EXPECT_EQ(lower.name, "Preset 64");
    EXPECT_EQ(lower.drawbars, Drawbars({ 0, 0, 8, 8, 0, 0, 0, 0, 0 }));
    EXPECT_TRUE(lower.vibratoLower);
    EXPECT_EQ(library.getPreset(ManualType::Pedal, 4).drawbars, Drawbars({ 8, 0, 8, 0, 0, 0, 0, 0, 0 }));
}
} // namespace
