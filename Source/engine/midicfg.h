// MIDI controller mapping and event dispatch: note tables per manual channel, the
// table of named control functions the modules register, and controller assignments.
#pragma once

#include <stdint.h>

#include "config.h"
#include "modules.h"

#define MIDICFG_FUNCTION_COUNT 69

// A control function receives its module's user data and a value 0..127 (audio thread).
typedef void (*control_function)(void *user_data, unsigned char value);

struct midicfg *allocMidiCfg(struct running_config *state);
void freeMidiCfg(struct midicfg *m);

// Setup (engine creation), in this order: reset, defaults, module registrations, tables.
void resetControllerMapping(struct midicfg *m);
void installDefaultControllerMap(struct midicfg *m);
int controlFunctionIndex(const char *name);
void registerControlFunction(struct midicfg *m, const char *name, control_function fn, void *user_data);
void initMidiTables(struct midicfg *m);
// Records the initial controller values in the running-configuration record.
void initRunningConfig(struct running_config *state, struct midicfg *m);

// Audio thread.
void invokeControlFunction(struct midicfg *m, const char *name, unsigned char value);
void reportControlValue(struct midicfg *m, const char *name, unsigned char value);
void reportControlValueByIndex(struct midicfg *m, int function_index, unsigned char value);
void processMidiMessage(struct velmora_modules *modules, const uint8_t *message, int length);

// Split and transposition setters (programs); each rebuilds the affected note tables.
void setKeyboardSplit(struct midicfg *m, int pedal_split, int lower_split,
                      int upper_in_split_transpose, int lower_split_transpose, int pedal_split_transpose);
void setKeyboardTransposeGlobal(struct midicfg *m, int semitones);
void setKeyboardTransposeUpper(struct midicfg *m, int semitones);
void setKeyboardTransposeLower(struct midicfg *m, int semitones);
void setKeyboardTransposePedals(struct midicfg *m, int semitones);

// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int midiConfig(struct midicfg *m, const config_item *item);
