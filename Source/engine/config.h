// Keyed configuration store of the synthesis core: the "key = value" file syntax,
// the typed readers every module uses to claim a key, and the running-configuration record.
#pragma once

#include <stdint.h>

#define CONFIG_FUNCTION_SLOTS 70
#define CONFIG_MAX_INCLUDE_DEPTH 16
#define CONFIG_MAX_INCLUDED_FILES 256

// One parsed line, handed to every module handler; strings are borrowed for the call.
typedef struct config_item {
    const char *file_name;
    uint32_t line;
    const char *name;
    const char *value;
} config_item;

struct config_pair {
    char *name;
    char *value;
    struct config_pair *next;
};

// What has been applied: name/value pairs and the last value of each controller function.
struct running_config {
    struct config_pair *pairs;
    int32_t *function_values; // CONFIG_FUNCTION_SLOTS entries, -1 = never set
    // Open-addressed index of pairs by name, so that storing a key does not walk every key
    // stored before it; index_size is a power of two, null slots are empty.
    struct config_pair *last_pair;
    struct config_pair **index;
    uint32_t *index_hash;
    uint32_t index_size;
    uint32_t pair_count;
};

struct velmora_modules;

struct running_config *allocRunningConfig(void);
void freeRunningConfig(struct running_config *state);
void remember_config_item(struct running_config *state, const config_item *item);
// Audio thread safe: writes one slot; indices outside 0..69 are ignored.
void running_config_set_function_value(struct running_config *state, int function_index, int value);
// The value last stored under name, or null.
const char *running_config_lookup(const struct running_config *state, const char *name);

// Readers: 0 when item is not key, 1 when *out was written, -1 on a bad value (reported).
int config_get_double(const char *key, const config_item *item, double *out);
int config_get_double_range(const char *key, const config_item *item, double *out, double min, double max);
int config_get_float(const char *key, const config_item *item, float *out);
int config_get_float_range(const char *key, const config_item *item, float *out, float min, float max);
int config_get_int(const char *key, const config_item *item, int *out);
int config_get_int_range(const char *key, const config_item *item, int *out, int min, int max);
void config_report(const config_item *item, const char *message);

// Setup thread only (engine creation): the numeric locale switch is process-wide.
int parseConfigurationFile(struct velmora_modules *modules, const char *path);
void parseConfigurationLine(struct velmora_modules *modules, const char *file_name, uint32_t line, char *text);
int dispatch_config_item(struct velmora_modules *modules, const config_item *item);
