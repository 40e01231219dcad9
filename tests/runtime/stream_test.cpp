// The engine on a real, paced output: the JACK server with its dummy driver.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora_engine.h"
#include "velmora_engine_internal.h"

namespace {

const bool no_server_start = setenv("JACK_NO_START_SERVER", "1", 0) == 0;

int findJackOutput()
{
    std::vector<velmora_audio_device_info_t> devices(64);
    int count = velmora_audio_enumerate_devices(devices.data(), (int)devices.size());
    for (int i = 0; i < count && i < (int)devices.size(); ++i) {
        const velmora_audio_device_info_t &d = devices[i];
        if (std::string(d.host_api_name).find("JACK") != std::string::npos && d.max_output_channels >= 2)
            return d.device_index;
    }
    return -1;
}

// Callbacks per second over a short stretch of running.
double callbackRate(velmora_engine_t *engine)
{
    using Clock = std::chrono::steady_clock;
    const uint64_t first = velmora_engine_callback_count(engine);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const uint64_t last = velmora_engine_callback_count(engine);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return (double)(last - first) / seconds;
}

// Polls the condition until it holds or a generous deadline passes.
template <typename Condition>
bool waitFor(Condition condition, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The loudest sample captured since the last read.
float capturedPeak(velmora_engine_t *engine)
{
    std::vector<velmora_stereo_frame_t> frames(48000);
    float peak = 0.0f;
    for (size_t n; (n = velmora_engine_read_recorded_audio(engine, frames.data(), frames.size())) > 0;)
        for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::abs(frames[i].left), std::abs(frames[i].right)});
    return peak;
}

} // namespace

TEST(EngineStreamTest, RunsAtTheAudioPaceAndStartsAgainAfterStop)
{
    const int device = findJackOutput();
    if (device < 0) GTEST_SKIP() << "no JACK output device (start the JACK dummy server to run this test)";

    velmora_engine_config_t c = {};
    c.sample_rate = 48000;
    c.buffer_size = 256;
    c.device_id = device;
    c.tuning = 440.0;
    velmora_engine_t *engine = velmora_engine_create(&c);
    ASSERT_NE(engine, nullptr);
    const double expected_rate = 48000.0 / 256.0;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "start after stop");
        ASSERT_TRUE(velmora_engine_start(engine));
        EXPECT_TRUE(velmora_engine_is_running(engine));

        testing::internal::CaptureStdout();
        EXPECT_TRUE(velmora_engine_start(engine));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "[Velmora Audio Engine] INFO: Engine already running\n"),
                  std::string::npos);

        std::vector<float> out(2 * 256, 0.5f);
        EXPECT_EQ(velmora_engine_render(engine, out.data(), 256), -1) << "offline rendering waits for stop";
        EXPECT_EQ(out[0], 0.5f);

        velmora_engine_note_on(engine, 0, 60, 100);
        const double rate = callbackRate(engine);
        EXPECT_GT(rate, expected_rate * 0.25);
        EXPECT_LT(rate, expected_rate * 3.0);
        velmora_engine_stop(engine);
        EXPECT_FALSE(velmora_engine_is_running(engine));
        // Read once the stream is closed: these fields belong to the audio thread while it runs.
        const velmora_engine_counters_t k = velmora_engine_read_counters(engine);
        EXPECT_EQ(k.pending_events, 0u) << "the callback drains the ring";
        EXPECT_GT(k.fade_gain, 0.99f) << "the fade-in is over after a second";
    }
    velmora_engine_destroy(engine);
}

// Left unplayed, a running stream rests (silence without the modules); a key wakes it at once
// and it plays for as long as the key is held, then rests again once the sound has died away.
TEST(EngineStreamTest, RestsWhenSilentAndWakesForAKey)
{
    const int device = findJackOutput();
    if (device < 0) GTEST_SKIP() << "no JACK output device (start the JACK dummy server to run this test)";
    velmora_engine_config_t c = {};
    velmora_engine_default_config(&c);
    c.sample_rate = 48000;
    c.buffer_size = 256;
    c.device_id = device;
    velmora_engine_t *engine = velmora_engine_create(&c);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(velmora_engine_start(engine));
    const auto resting = [&] { return velmora_engine_read_counters(engine).resting_callbacks; };

    ASSERT_TRUE(waitFor([&] { return resting() > 0; })) << "never rested";
    velmora_engine_set_recording(engine, true);
    velmora_engine_control_change(engine, 0, 70, 0); // the 16' drawbar of the upper manual out
    velmora_engine_note_on(engine, 0, 69, 100);
    float peak = 0.0f;
    ASSERT_TRUE(waitFor([&] { return (peak = std::max(peak, capturedPeak(engine))) > 1.0e-3f; })) << "the key was not heard";

    // Held, the key keeps the stream awake.
    const uint64_t restingWhilePlaying = resting();
    const uint64_t from = velmora_engine_callback_count(engine);
    ASSERT_TRUE(waitFor([&] { return velmora_engine_callback_count(engine) > from + 400; }));
    EXPECT_EQ(resting(), restingWhilePlaying);
    EXPECT_GT(capturedPeak(engine), 1.0e-3f) << "the held key went quiet";

    velmora_engine_note_off(engine, 0, 69);
    EXPECT_TRUE(waitFor([&] { return resting() > restingWhilePlaying; })) << "did not rest again";
    velmora_engine_set_recording(engine, false);
    velmora_engine_stop(engine);
    velmora_engine_destroy(engine);
}

// Where ALSA's plugins are installed, their bridge to JACK is neither offered nor opened:
// closing the JACK client its probe opens could deadlock inside libjack and freeze the start.
TEST(DeviceProbeTest, TheAlsaBridgeToJackIsNeitherOfferedNorOpened)
{
    snd_config_t *bridge = nullptr;
    if (snd_config_update() < 0 || snd_config_search(snd_config, "pcm.jack", &bridge) != 0)
        GTEST_SKIP() << "ALSA's JACK bridge is not installed here";

    std::vector<velmora_audio_device_info_t> devices(128);
    const int count = velmora_audio_enumerate_devices(devices.data(), (int)devices.size());
    ASSERT_GE(count, 0);
    for (int i = 0; i < count && i < (int)devices.size(); ++i)
        EXPECT_FALSE(std::string(devices[i].host_api_name) == "ALSA" && std::string(devices[i].name) == "jack")
            << "offered as device " << i;

    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        EXPECT_EQ(line.find("libasound_module_pcm_jack"), std::string::npos) << line;
}
