// Rotary speaker presets: the limits of the thirty parameters, the .les file in both
// directions, its refusals, the remembered last preset, and the road of every parameter
// into the engine (heard at once, or built into the next engine).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RotaryParameters.h"
#include "modules.h"
#include "temporary_home.h"
#include "velmora_engine_internal.h"
#include "whirl.h"

using namespace Rotary;

TEST(RotaryPresetsTest, EveryParameterIsHeldWithinItsLimits)
{
    EXPECT_EQ(rows().size(), 30u);
    for (const auto& r : rows())
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(clampToRow(r, r.minimum - 1000.0), clampToRow(r, r.minimum));
        EXPECT_EQ(clampToRow(r, r.maximum + 1000.0), clampToRow(r, r.maximum));
        EXPECT_EQ(clampToRow(r, std::nan("")), r.minimum);
        EXPECT_NEAR(clampToRow(r, r.defaultValue), r.defaultValue, 1e-4);
        EXPECT_GE(r.defaultValue, r.minimum);
        EXPECT_LE(r.defaultValue, r.maximum);
        if (r.isInteger) {
            EXPECT_EQ(clampToRow(r, r.minimum + 0.6), r.minimum + 1);
        }
    }
    // Values from a file, as the preset reader takes them.
    struct Case
    {
        const char* json;
        Parameter p;
        double expected;
    };
    const Case cases[] = {
        { R"({"speed":{"hornRpmFast":1200}})", hornRpmFast, 900 },
        { R"({"hornComb":{"delayA":0}})", combDelayA, 1 },
        { R"({"hornFilterA":{"type":12}})", hornFilterAType, 8 },
        { R"({"spatial":{"hornLevel":-3}})", hornLevel, 0 },
        { R"({"drumFilter":{"frequency":1e300}})", drumFilterFrequency, 2000 },
        { R"({"hornFilterB":{"q":"high"}})", hornFilterBQ, (double) 0.1f }, // not a number: 0, then limited
        { R"({"speed":{}})", drumRpmSlow, 5 },                              // missing in a present section: 0
        { R"({"spatial":{"hornRadius":30}})", hornRpmSlow, (double) 40.32f }, // absent section: default
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        LesliePreset preset;
        ASSERT_TRUE(preset.fromJson(c.json));
        EXPECT_EQ(preset.get(c.p), c.expected);
    }
}

TEST(RotaryPresetsTest, PresetFilesRoundTripAndRefuseWhatIsNotAPreset)
{
    velmora_test::TemporaryHome home;
    LesliePreset preset;
    preset.name = juce::String::fromUTF8("Cabine \xc3\xa9troite");
    preset.description = "Tight \"quoted\" horn";
    for (const auto& r : rows())
        preset.set(r.id, r.minimum + (r.maximum - r.minimum) * 0.3);
    const juce::File file = home.folder().getChildFile("presets/tight.les");
    ASSERT_TRUE(preset.saveToFile(file));
    const juce::String text = file.loadFileAsString();
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_TRUE(text.startsWith("{\"version\": \"1.0\", \"name\": ")) << text;
    EXPECT_LT(text.indexOf("\"hornFilterA\""), text.indexOf("\"spatial\""));

    const auto loaded = LesliePreset::fromFile(file);
    ASSERT_TRUE(loaded.preset.has_value()) << loaded.error;
    EXPECT_EQ(loaded.preset->name, preset.name);
    EXPECT_EQ(loaded.preset->description, preset.description);
    EXPECT_EQ(loaded.preset->values, preset.values);

    struct Bad
    {
        const char* name;
        juce::String content; // empty name: the file is not written at all
        bool exists;
    };
    const Bad bads[] = {
        { "not json", "version 1.0", true },
        { "empty", "", true },
        { "an array", "[1,2,3]", true },
        { "missing", {}, false },
    };
    for (const Bad& b : bads)
    {
        SCOPED_TRACE(b.name);
        const juce::File f = home.folder().getChildFile(juce::String(b.name) + ".les");
        if (b.exists) {
            ASSERT_TRUE(f.replaceWithText(b.content));
        }
        const auto result = LesliePreset::fromFile(f);
        EXPECT_FALSE(result.preset.has_value());
        EXPECT_EQ(result.error, "Failed to load preset from file: " + f.getFullPathName());
    }
    const juce::File huge = home.folder().getChildFile("huge.les");
    ASSERT_TRUE(huge.replaceWithText("{\"name\":\"" + juce::String::repeatedString("x", 70000) + "\"}"));
    EXPECT_FALSE(LesliePreset::fromFile(huge).preset.has_value());
}

TEST(RotaryPresetsTest, TheLastPresetIsRememberedAndComesBackWithItsSpeeds)
{
    velmora_test::TemporaryHome home;
    const juce::File settings = LeslieSettings::defaultFile();
    EXPECT_TRUE(settings.isAChildOf(home.folder()));
    EXPECT_EQ(settings.getParentDirectory().getFileName(), "Velmora");

    RotaryParameters nothing;
    EXPECT_FALSE(LeslieSettings::applyLastPresetAtStart(nothing)); // no settings file at all

    LesliePreset preset;
    preset.set(hornRpmFast, 500.0);
    preset.set(hornFilterAFrequency, 3000.0);
    const juce::File file = home.folder().getChildFile("fast.les");
    ASSERT_TRUE(preset.saveToFile(file));
    ASSERT_TRUE(LeslieSettings::setLastPresetPath(file));
    EXPECT_EQ(LeslieSettings::getLastPresetPath(), file.getFullPathName());

    RotaryParameters parameters;
    std::vector<RotorSettings> rotors;
    std::vector<velmora_rotary_voicing_t> voicings;
    parameters.onRotorChanged = [&](const RotorSettings& r) { rotors.push_back(r); };
    parameters.onVoicingChanged = [&](const velmora_rotary_voicing_t& v) { voicings.push_back(v); };
    ASSERT_TRUE(LeslieSettings::applyLastPresetAtStart(parameters));
    ASSERT_EQ(rotors.size(), 1u);
    EXPECT_EQ(rotors[0].hornFastRpm, 500.0);
    ASSERT_EQ(voicings.size(), 1u);
    EXPECT_EQ(voicings[0].horn_filter_a.hz, 3000.0);

    // A preset that went missing is passed over in silence.
    file.deleteFile();
    RotaryParameters again;
    EXPECT_FALSE(LeslieSettings::applyLastPresetAtStart(again));
    EXPECT_EQ(again.getAll(), defaults());
}

namespace
{
constexpr int kRate = 48000;

// A chord through an offline engine with the rotary speaker turning fast; the left channel.
struct OfflineOrgan
{
    velmora_engine_t* engine = nullptr;
    explicit OfflineOrgan(const velmora_rotary_voicing_t* voicing = nullptr)
    {
        velmora_engine_config_t config;
        velmora_engine_default_config(&config);
        config.rotary_voicing = voicing;
        engine = velmora_engine_create_offline(&config);
        for (int i = 0; i < 9; ++i)
            velmora_engine_control_change(engine, 0, 70 + i, 0); // pulled out
        velmora_engine_control_change(engine, 0, 1, 127); // fast
        for (int note : { 48, 60, 64, 67, 72, 84 })
            velmora_engine_note_on(engine, 0, note, 127);
        render(8192);
    }
    ~OfflineOrgan() { velmora_engine_destroy(engine); }
    // Both channels, interleaved: some parameters shape one microphone only.
    std::vector<float> render(int frames)
    {
        std::vector<float> block(256 * 2), both;
        while ((int) both.size() < 2 * frames)
        {
            velmora_engine_render(engine, block.data(), 256);
            both.insert(both.end(), block.begin(), block.end());
        }
        return both;
    }
};

double difference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0, e = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        d += (a[i] - b[i]) * (a[i] - b[i]);
        e += a[i] * a[i];
    }
    return std::sqrt(d / std::max(e, 1e-20));
}

// A value far from the default that the rotary speaker's designer accepts.
double movedValue(const Row& r)
{
    switch (r.id)
    {
        case hornFilterAType: case hornFilterBType: case drumFilterType: return r.defaultValue == 0 ? 6 : 0;
        case hornFilterAQ: case hornFilterBQ: case drumFilterQ: return 4.0;
        case hornFilterAGain: case hornFilterBGain: case drumFilterGain: return 6.0;
        default: return r.defaultValue + (r.maximum - r.defaultValue > r.defaultValue - r.minimum ? 0.7 : -0.7)
                                              * std::max(r.maximum - r.defaultValue, r.defaultValue - r.minimum);
    }
}
} // namespace

// Live rows change the sound of a running engine; restart rows are built into the next one
// and heard there; speed rows travel through the rotor settings (their own tests follow them
// to the engine).
TEST(RotaryPresetsTest, EveryParameterChangesTheSoundOrWaitsForTheNextEngine)
{
    for (const auto& r : rows())
    {
        SCOPED_TRACE(r.name);
        SCOPED_TRACE(r.section);
        RotaryParameters parameters;
        // A low-pass takes no gain: gains are heard on a peaking filter.
        if (juce::String(r.name) == "gain")
            parameters.set((Parameter) (r.id - 3), 6);
        const velmora_rotary_voicing_t before = parameters.voicing();
        parameters.set(r.id, movedValue(r));
        ASSERT_NE(parameters.get(r.id), defaults()[(size_t) r.id]);
        const velmora_rotary_voicing_t after = parameters.voicing();
        if (r.road == Road::speed)
        {
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
            EXPECT_NE(parameters.rotor(), RotaryParameters().rotor());
            continue;
        }
        if (r.road == Road::restart)
        {
            // The new engine holds the value.
            OfflineOrgan organ(&after);
            whirl_state state {};
            whirl_get_state(velmora_engine_get_modules(organ.engine)->whirl, &state);
            const double held = r.id == combFeedbackA ? state.horn_comb_feedback[0]
                                : r.id == combDelayA  ? state.horn_comb_delay[0]
                                : r.id == combFeedbackB ? state.horn_comb_feedback[1]
                                : r.id == combDelayB  ? state.horn_comb_delay[1]
                                : r.id == hornRadius  ? state.horn_radius_cm
                                : r.id == drumRadius  ? state.drum_radius_cm
                                : r.id == drumMicWidth ? state.drum_width
                                                       : state.horn_width;
            EXPECT_NEAR(held, parameters.get(r.id), 1e-4);
            // And the rebuilt engine sounds different from one built with the old value.
            OfflineOrgan old(&before);
            const auto a = old.render(kRate / 4), b = organ.render(kRate / 4);
            EXPECT_GT(difference(a, b), 0.01);
            continue;
        }
        // Live: two engines fed the same, one of them handed the new voicing while it plays.
        OfflineOrgan same(&before), changed(&before);
        velmora_engine_set_rotary_voicing(changed.engine, &after);
        const auto a = same.render(kRate / 4), b = changed.render(kRate / 4);
        EXPECT_GT(difference(a, b), 0.01);
    }
}
