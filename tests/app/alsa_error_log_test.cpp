// ALSA's error lines: into the debug log under the user's data folder, none on the terminal.
#include "AlsaErrorLog.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>

TEST(AlsaErrorLogTest, LibraryErrorLinesGoToTheDebugLogNotToStandardError)
{
    const juce::String previousHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const juce::File home = juce::File::createTempFile("alsa_home");
    ASSERT_TRUE(home.createDirectory().wasOk());
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE(getDebugLogFile().isAChildOf(home));

    routeAlsaErrorsToDebugLog();
    testing::internal::CaptureStderr();
    snd_pcm_t* pcm = nullptr;
    // An unknown device name: ALSA reports it through its error handler.
    const int result = snd_pcm_open(&pcm, "velmora_no_such_device", SND_PCM_STREAM_PLAYBACK, 0);
    const std::string terminal = testing::internal::GetCapturedStderr();
    snd_lib_error_set_handler(nullptr);

    EXPECT_LT(result, 0);
    EXPECT_EQ(terminal.find("ALSA lib"), std::string::npos) << terminal;
    const juce::String log = getDebugLogFile().loadFileAsString();
    EXPECT_TRUE(log.contains("ALSA lib ")) << log;
    EXPECT_TRUE(log.contains("velmora_no_such_device")) << log;

    setenv("HOME", previousHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
