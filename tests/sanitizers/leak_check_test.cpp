// Run under LeakSanitizer by scripts/sanitize: the sound libraries are probed as every engine
// test probes them (their leaks suppressed by library name), and one leak of our own, which
// must be the only one reported (the test's expected output names its size).
#include <portaudio.h>

#include <gtest/gtest.h>

namespace
{
int* volatile kept = nullptr;

// 24 bytes, lost on purpose.
__attribute__((noinline)) void leakOnPurpose()
{
    kept = new int[6];
    kept = nullptr;
}
} // namespace

TEST(LeakCheck, OnlyALeakOfOursIsReported)
{
    ASSERT_EQ(Pa_Initialize(), paNoError);
    EXPECT_GE(Pa_GetDeviceCount(), 0);
    Pa_Terminate();
    leakOnPurpose();
}
