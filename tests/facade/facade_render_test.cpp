// The facade's controls as heard: an engine driven through the facade and rendered offline.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraAudioEngine.h"
#include "engine_scenario.h"
#include "test_signals.h"
#include "velmora_engine_internal.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr unsigned long kBlockFrames = 256;
constexpr double kClickBandHz = 1500.0;

// Renders `frames` frames (whole blocks); returns the left channel.
std::vector<float> render(velmora_engine_t *engine, size_t frames)
{
    std::vector<float> block(kBlockFrames * 2), left;
    while (left.size() < frames) {
        velmora_engine_render(engine, block.data(), kBlockFrames);
        for (unsigned long i = 0; i < kBlockFrames; ++i) left.push_back(block[i * 2]);
    }
    return left;
}

// Renders until every queued event has been taken, then a little more.
void settle(velmora_engine_t *engine)
{
    while (velmora_engine_read_counters(engine).pending_events > 0) render(engine, kBlockFrames);
    render(engine, 4096);
}

struct Onset {
    double click_db;   // rms above 1.5 kHz in the onset over that of the steady tone, in dB
    double steady_rms; // the whole steady tone
};

// A low chord on the 16' and 8' drawbars, whose steady tone has almost nothing above 1.5 kHz:
// what is there at the onset is the click. Several wheels, so no single wheel's phase at the
// block boundary decides.
Onset measureOnset(float key_click_level)
{
    VelmoraAudioEngine facade;
    EXPECT_TRUE(facade.initialize(kSampleRate, (int)kBlockFrames, {}, {}, false, 0));
    velmora_engine_t *engine = facade.getEngineHandle();
    if (engine == nullptr) return {};
    facade.setReverbLevel(0.0f);
    for (int i = 0; i < 9; ++i) facade.setDrawbar(0, i, i == 0 || i == 2 ? 0.0f : 1.0f); // 0 = pulled out
    facade.setKeyClickLevel(key_click_level);
    EXPECT_EQ(facade.getKeyClickLevel(), key_click_level);
    settle(engine);

    for (int note : {48, 52, 55}) facade.noteOn(0, note, 127);
    const std::vector<float> left = render(engine, 3 * kSampleRate / 2);
    const std::vector<float> high = velmora_test::highPass(left.data(), left.size(), kClickBandHz, kSampleRate);

    const double loudest = velmora_test::peak(left.data(), left.size());
    const size_t onset = (size_t)(std::find_if(left.begin(), left.end(),
                                               [&](float x) { return std::fabs(x) > 0.01 * loudest; }) -
                                  left.begin());
    const size_t window = 1024, steady = kSampleRate; // one second on: the tone has settled
    EXPECT_LT(onset + window, steady);
    const double onset_high = velmora_test::rms(high.data() + onset, window);
    const double steady_high = velmora_test::rms(high.data() + steady, window * 8);
    return {20.0 * std::log10(onset_high / steady_high), velmora_test::rms(left.data() + steady, window * 8)};
}

TEST(FacadeRenderTest, KeyClickGrowsWithTheKnob)
{
    velmora_test::keepSoundServersAway();
    const float levels[] = {0.0f, 0.5f, 1.0f};
    std::vector<Onset> onsets;
    for (float level : levels) {
        onsets.push_back(measureOnset(level));
        printf("key click level %.1f: onset %.1f dB over the steady tone above %.0f Hz (steady rms %.4f)\n",
               (double)level, onsets.back().click_db, kClickBandHz, onsets.back().steady_rms);
    }
    for (size_t i = 0; i < onsets.size(); ++i) {
        SCOPED_TRACE("level " + std::to_string(levels[i]));
        // The knob changes the onset only: the steady tone stays the same.
        EXPECT_GT(onsets[i].steady_rms, 1e-3);
        EXPECT_NEAR(onsets[i].steady_rms, onsets[0].steady_rms, 0.05 * onsets[0].steady_rms);
        if (i > 0) {
            EXPECT_GT(onsets[i].click_db, onsets[i - 1].click_db + 3.0) << "more knob, more click";
        }
    }
    EXPECT_LT(onsets.front().click_db, 3.0) << "no key click: the onset is as smooth as the tone";
    EXPECT_GT(onsets.back().click_db, 15.0) << "full key click stands out over the tone";
}

} // namespace
