// MIDI controller mapping and event dispatch: note tables per manual channel, the
// table of named control functions the modules register, and controller assignments.
#pragma once

#include <stdint.h>

#include "config.h"
#include "modules.h"

#define MIDICFG_FUNCTION_COUNT 69
#define MIDICFG_CHANNEL_COUNT 16
#define MIDICFG_NOTE_COUNT 128
#define MIDICFG_CONTROLLER_COUNT 128
#define MIDICFG_MANUAL_COUNT 3
// Note and controller table entry meaning "nothing here".
#define MIDICFG_NONE 255

enum midicfg_manual { MIDICFG_UPPER = 0, MIDICFG_LOWER = 1, MIDICFG_PEDALS = 2 };

// Which split settings a call to setKeyboardSplit changes.
enum midicfg_split_field {
    MIDICFG_SPLIT_PEDAL = 1 << 0,
    MIDICFG_SPLIT_LOWER = 1 << 1,
    MIDICFG_SPLIT_TRANSPOSE_UPPER = 1 << 2,
    MIDICFG_SPLIT_TRANSPOSE_LOWER = 1 << 3,
    MIDICFG_SPLIT_TRANSPOSE_PEDAL = 1 << 4,
};

// A control function receives its module's user data and a value 0..127 (audio thread).
typedef void (*control_function)(void *user_data, unsigned char value);

// What one incoming message asks of the organ, before anything is done.
enum midi_action_kind {
    MIDI_ACTION_NONE = 0,
    MIDI_ACTION_KEY_DOWN,
    MIDI_ACTION_KEY_UP,
    MIDI_ACTION_ALL_KEYS_UP,
    MIDI_ACTION_CONTROL,
    MIDI_ACTION_PROGRAM,
};

struct midi_action {
    int kind;
    int channel;
    int note;       // note number of key actions
    int key;        // organ key 0..159 for key actions; a release may carry MIDICFG_NONE
    int controller; // control change number
    int value;      // data byte, already masked to 7 bits
    int program;    // program change number
};

struct midicfg *allocMidiCfg(struct running_config *state);
void freeMidiCfg(struct midicfg *m);

// Setup (engine creation), in this order: reset, defaults, module registrations, tables.
void resetControllerMapping(struct midicfg *m);
void installDefaultControllerMap(struct midicfg *m);
// Index of the first function name that prefixes name, or -1. Any thread.
int controlFunctionIndex(const char *name);
// The function's name, or null outside 0..68.
const char *controlFunctionName(int function_index);
void registerControlFunction(struct midicfg *m, const char *name, control_function fn, void *user_data);
void initMidiTables(struct midicfg *m);
// Records the initial controller values in the running-configuration record.
void initRunningConfig(struct running_config *state, struct midicfg *m);

// Audio thread.
void invokeControlFunction(struct midicfg *m, const char *name, unsigned char value);
void reportControlValue(struct midicfg *m, const char *name, unsigned char value);
void reportControlValueByIndex(struct midicfg *m, int function_index, unsigned char value);
// Decodes one message into an action without acting on it; returns the action kind.
// A release is reported even for a note the table no longer maps: the key it pressed
// may still be held (processMidiMessage remembers it).
int parseMidiMessage(const struct midicfg *m, const uint8_t *message, int length, struct midi_action *action);
void processMidiMessage(struct velmora_modules *modules, const uint8_t *message, int length);
// Organ key played by a note on a channel, or MIDICFG_NONE.
int midiNoteToKey(const struct midicfg *m, int channel, int note);
// Key a sounding note holds down, or MIDICFG_NONE; audio thread.
int midiHeldKey(const struct midicfg *m, int channel, int note);
// Controller bound to a function on a manual (MIDICFG_NONE when none); setup thread.
int midiFunctionController(const struct midicfg *m, int manual, int function_index);

// Split and transposition setters (programs); each rebuilds the affected note tables.
// setKeyboardSplit changes only the fields named in the midicfg_split_field mask.
void setKeyboardSplit(struct midicfg *m, unsigned int fields, int pedal_split, int lower_split,
                      int upper_in_split_transpose, int lower_split_transpose, int pedal_split_transpose);
void setKeyboardTransposeGlobal(struct midicfg *m, int semitones);
void setKeyboardTransposeUpper(struct midicfg *m, int semitones);
void setKeyboardTransposeLower(struct midicfg *m, int semitones);
void setKeyboardTransposePedals(struct midicfg *m, int semitones);

// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int midiConfig(struct midicfg *m, const config_item *item);
