// Small C-callable platform layer for the engine: the per-user application data
// folder and a millisecond tick count.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the per-user application data folder (no trailing separator) into out.
// Returns 0 on success, -1 when it is unknown or does not fit.
int velmora_platform_app_data_dir(char *out, size_t size);

// Milliseconds since the system started (wraps like any unsigned long).
unsigned long velmora_platform_tick_ms(void);

#ifdef __cplusplus
}
#endif
