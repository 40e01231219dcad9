// POSIX side of the platform layer: XDG configuration folder and the boot-time clock.
#include "platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {

// Copies text into out; -1 when it is empty or does not fit.
int copyPath(char *out, size_t size, const char *text, const char *suffix)
{
    if (!out || size == 0 || !text || !*text) return -1;
    int written = snprintf(out, size, "%s%s", text, suffix);
    if (written < 0 || (size_t)written >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

} // namespace

int velmora_platform_app_data_dir(char *out, size_t size)
{
    // Same folder the application framework reports as the user's application data on Linux.
    const char *config_home = getenv("XDG_CONFIG_HOME");
    if (config_home && *config_home) return copyPath(out, size, config_home, "");
    return copyPath(out, size, getenv("HOME"), "/.config");
}

unsigned long velmora_platform_tick_ms(void)
{
    struct timespec now;
    // Boot time counts suspended periods too, like a system tick count does.
#ifdef CLOCK_BOOTTIME
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
#endif
        clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long)now.tv_sec * 1000ul + (unsigned long)(now.tv_nsec / 1000000);
}
