// The tone generator inside the whole engine: its blocks are used in order whatever the
// audio buffer size, and the upper 8' drawbar sounds the wheel pitches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "velmora_engine.h"

namespace {

const bool no_server_start = setenv("JACK_NO_START_SERVER", "1", 0) == 0;

constexpr uint32_t kRate = 48000;

// Rotary speaker bypassed and reverb dry, so the output is the organ signal through the preamp.
std::string writeDryConfig()
{
    char path[] = "/tmp/velmora_tonegen_render_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    const char text[] = "whirl.bypass=1\nreverb.mix=0\n";
    ssize_t written = write(fd, text, sizeof(text) - 1);
    close(fd);
    return written == (ssize_t)(sizeof(text) - 1) ? std::string(path) : std::string();
}

velmora_engine_config_t makeConfig(uint32_t buffer, const char *config_path)
{
    velmora_engine_config_t c;
    velmora_engine_default_config(&c);
    c.sample_rate = kRate;
    c.buffer_size = buffer;
    c.config_path = config_path;
    return c;
}

// One engine at a time: the amp and equaliser are process-wide.
struct Engine {
    velmora_engine_t *e;
    Engine(uint32_t buffer, const std::string &config_path)
        : e(velmora_engine_create_offline(&(const velmora_engine_config_t &)makeConfig(buffer, config_path.c_str())))
    {
    }
    ~Engine() { velmora_engine_destroy(e); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Renders total frames in callbacks of buffer frames; returns the left channel.
    std::vector<float> renderLeft(size_t total, uint32_t buffer)
    {
        std::vector<float> left;
        std::vector<float> interleaved(2 * (size_t)buffer);
        while (left.size() < total) {
            size_t n = total - left.size() < buffer ? total - left.size() : buffer;
            if (velmora_engine_render(e, interleaved.data(), (unsigned long)n) != 0) break;
            for (size_t i = 0; i < n; ++i) left.push_back(interleaved[2 * i]);
        }
        return left;
    }
};

// Frequency from the rising zero crossings, each placed by linear interpolation.
double zeroCrossingFrequency(const std::vector<float> &x, size_t from)
{
    double first = -1.0, last = -1.0;
    long crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            double at = (double)(i - 1) + x[i - 1] / (double)(x[i - 1] - x[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (double)(crossings - 1) * kRate / (last - first);
}

} // namespace

TEST(TonegenRenderEngineTest, HeldNoteIsTheSameWhateverTheBufferSize)
{
    std::string config = writeDryConfig();
    ASSERT_FALSE(config.empty());
    const size_t total = 3 * 4096 + 77;
    std::vector<float> reference;
    for (uint32_t buffer : {64u, 100u, 256u, 300u, 4096u}) {
        SCOPED_TRACE(buffer);
        Engine engine(buffer, config);
        ASSERT_NE(engine.e, nullptr);
        velmora_engine_note_on(engine.e, 0, 60, 100);
        std::vector<float> left = engine.renderLeft(total, buffer);
        ASSERT_EQ(left.size(), total);
        if (reference.empty()) {
            reference = left;
            double energy = 0.0;
            for (float v : left) energy += (double)v * v;
            EXPECT_GT(energy, 1e-3) << "the note must sound";
            continue;
        }
        size_t mismatches = 0;
        for (size_t i = 0; i < total; ++i)
            if (std::fabs(left[i] - reference[i]) > 1e-5f) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
    }
    unlink(config.c_str());
}

// One drawbar out: the manuals' 8' and the pedals' 16' sound the note played.
TEST(TonegenRenderEngineTest, EachManualSoundsThePitchOfItsGearRatios)
{
    std::string config = writeDryConfig();
    ASSERT_FALSE(config.empty());
    struct Row {
        const char *name;
        int channel, note, drawbar;
        double frequency_hz;
    } rows[] = {
        {"upper A4", 0, 69, 2, 440.0},
        {"upper C5 from its gear pair, not 523.25", 0, 72, 2, 523.077},
        {"lower A4", 1, 69, 2, 440.0},
        {"lower C5", 1, 72, 2, 523.077},
        {"pedal A2 at 16'", 2, 45, 0, 110.0},
        {"pedal A2 at 8'", 2, 45, 2, 220.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Engine engine(256, config);
        ASSERT_NE(engine.e, nullptr);
        // Drawbars on controllers 70..78 of the manual's channel: value 0 pulls one fully
        // out, 127 pushes it in.
        for (int j = 0; j < 9; ++j)
            velmora_engine_control_change(engine.e, row.channel, 70 + j, j == row.drawbar ? 0 : 127);
        engine.renderLeft(1024, 256);
        velmora_engine_note_on(engine.e, row.channel, row.note, 100);
        std::vector<float> left = engine.renderLeft(kRate + 4096, 256);
        double f = zeroCrossingFrequency(left, 4096);
        EXPECT_NEAR(f, row.frequency_hz, 0.03);
    }
    unlink(config.c_str());
}

// Program changes recall the built-in registrations: program n is slot n + 1.
TEST(TonegenRenderEngineTest, ProgramChangesRecallBuiltInRegistrations)
{
    std::string config = writeDryConfig();
    ASSERT_FALSE(config.empty());
    struct Row {
        const char *name;
        int program;
        double frequency_hz; // 0: silence
    } rows[] = {
        {"slot 22, every drawbar in", 21, 0.0},
        {"slot 23, the 8' alone", 22, 440.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Engine engine(256, config);
        ASSERT_NE(engine.e, nullptr);
        velmora_engine_program_change(engine.e, 0, row.program);
        engine.renderLeft(1024, 256);
        velmora_engine_note_on(engine.e, 0, 69, 100);
        std::vector<float> left = engine.renderLeft(kRate + 4096, 256);
        double energy = 0.0;
        for (size_t i = 4096; i < left.size(); ++i) energy += (double)left[i] * left[i];
        if (row.frequency_hz == 0.0) {
            EXPECT_LT(energy, 1e-9);
        } else {
            EXPECT_GT(energy, 1e-3);
            EXPECT_NEAR(zeroCrossingFrequency(left, 4096), row.frequency_hz, 0.03);
        }
    }
    unlink(config.c_str());
}
