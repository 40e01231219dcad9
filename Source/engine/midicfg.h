// MIDI controller mapping and event dispatch: note tables per manual channel, the
// table of named control functions the modules register, and controller assignments.
#pragma once

#include <stdint.h>

#include "config.h"
#include "modules.h"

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

// The controllable functions, in index order: one list from which both the indices
// (CF_...) and the names that configuration and program files use are made.
#define MIDICFG_FUNCTIONS(X) \
    X(CF_UPPER_DRAWBAR16, "upper.drawbar16") \
    X(CF_UPPER_DRAWBAR513, "upper.drawbar513") \
    X(CF_UPPER_DRAWBAR8, "upper.drawbar8") \
    X(CF_UPPER_DRAWBAR4, "upper.drawbar4") \
    X(CF_UPPER_DRAWBAR223, "upper.drawbar223") \
    X(CF_UPPER_DRAWBAR2, "upper.drawbar2") \
    X(CF_UPPER_DRAWBAR135, "upper.drawbar135") \
    X(CF_UPPER_DRAWBAR113, "upper.drawbar113") \
    X(CF_UPPER_DRAWBAR1, "upper.drawbar1") \
    X(CF_LOWER_DRAWBAR16, "lower.drawbar16") \
    X(CF_LOWER_DRAWBAR513, "lower.drawbar513") \
    X(CF_LOWER_DRAWBAR8, "lower.drawbar8") \
    X(CF_LOWER_DRAWBAR4, "lower.drawbar4") \
    X(CF_LOWER_DRAWBAR223, "lower.drawbar223") \
    X(CF_LOWER_DRAWBAR2, "lower.drawbar2") \
    X(CF_LOWER_DRAWBAR135, "lower.drawbar135") \
    X(CF_LOWER_DRAWBAR113, "lower.drawbar113") \
    X(CF_LOWER_DRAWBAR1, "lower.drawbar1") \
    X(CF_PEDAL_DRAWBAR16, "pedal.drawbar16") \
    X(CF_PEDAL_DRAWBAR513, "pedal.drawbar513") \
    X(CF_PEDAL_DRAWBAR8, "pedal.drawbar8") \
    X(CF_PEDAL_DRAWBAR4, "pedal.drawbar4") \
    X(CF_PEDAL_DRAWBAR223, "pedal.drawbar223") \
    X(CF_PEDAL_DRAWBAR2, "pedal.drawbar2") \
    X(CF_PEDAL_DRAWBAR135, "pedal.drawbar135") \
    X(CF_PEDAL_DRAWBAR113, "pedal.drawbar113") \
    X(CF_PEDAL_DRAWBAR1, "pedal.drawbar1") \
    X(CF_PERCUSSION_ENABLE, "percussion.enable") \
    X(CF_PERCUSSION_DECAY, "percussion.decay") \
    X(CF_PERCUSSION_HARMONIC, "percussion.harmonic") \
    X(CF_PERCUSSION_VOLUME, "percussion.volume") \
    X(CF_VIBRATO_KNOB, "vibrato.knob") \
    X(CF_VIBRATO_ROUTING, "vibrato.routing") \
    X(CF_VIBRATO_UPPER, "vibrato.upper") \
    X(CF_VIBRATO_LOWER, "vibrato.lower") \
    X(CF_SWELLPEDAL1, "swellpedal1") \
    X(CF_SWELLPEDAL2, "swellpedal2") \
    X(CF_ROTARY_SPEED_PRESET, "rotary.speed-preset") \
    X(CF_ROTARY_SPEED_TOGGLE, "rotary.speed-toggle") \
    X(CF_ROTARY_SPEED_SELECT, "rotary.speed-select") \
    X(CF_WHIRL_HORN_FILTER_A_TYPE, "whirl.horn.filter.a.type") \
    X(CF_WHIRL_HORN_FILTER_A_HZ, "whirl.horn.filter.a.hz") \
    X(CF_WHIRL_HORN_FILTER_A_Q, "whirl.horn.filter.a.q") \
    X(CF_WHIRL_HORN_FILTER_A_GAIN, "whirl.horn.filter.a.gain") \
    X(CF_WHIRL_HORN_FILTER_B_TYPE, "whirl.horn.filter.b.type") \
    X(CF_WHIRL_HORN_FILTER_B_HZ, "whirl.horn.filter.b.hz") \
    X(CF_WHIRL_HORN_FILTER_B_Q, "whirl.horn.filter.b.q") \
    X(CF_WHIRL_HORN_FILTER_B_GAIN, "whirl.horn.filter.b.gain") \
    X(CF_WHIRL_DRUM_FILTER_TYPE, "whirl.drum.filter.type") \
    X(CF_WHIRL_DRUM_FILTER_HZ, "whirl.drum.filter.hz") \
    X(CF_WHIRL_DRUM_FILTER_Q, "whirl.drum.filter.q") \
    X(CF_WHIRL_DRUM_FILTER_GAIN, "whirl.drum.filter.gain") \
    X(CF_WHIRL_HORN_BRAKEPOS, "whirl.horn.brakepos") \
    X(CF_WHIRL_DRUM_BRAKEPOS, "whirl.drum.brakepos") \
    X(CF_WHIRL_HORN_ACCELERATION, "whirl.horn.acceleration") \
    X(CF_WHIRL_HORN_DECELERATION, "whirl.horn.deceleration") \
    X(CF_WHIRL_DRUM_ACCELERATION, "whirl.drum.acceleration") \
    X(CF_WHIRL_DRUM_DECELERATION, "whirl.drum.deceleration") \
    X(CF_OVERDRIVE_ENABLE, "overdrive.enable") \
    X(CF_OVERDRIVE_CHARACTER, "overdrive.character") \
    X(CF_OVERDRIVE_INPUTGAIN, "overdrive.inputgain") \
    X(CF_OVERDRIVE_OUTPUTGAIN, "overdrive.outputgain") \
    X(CF_XOV_CTL_BIASED_FB2, "xov.ctl_biased_fb2") \
    X(CF_XOV_CTL_BIASED_FB, "xov.ctl_biased_fb") \
    X(CF_XOV_CTL_BIASED_GFB, "xov.ctl_biased_gfb") \
    X(CF_XOV_CTL_BIASED, "xov.ctl_biased") \
    X(CF_XOV_CTL_SAGTOBIAS, "xov.ctl_sagtobias") \
    X(CF_REVERB_MIX, "reverb.mix") \
    X(CF_CONVOLUTION_MIX, "convolution.mix")

enum midicfg_function {
#define MIDICFG_FUNCTION_ID(id, name) id,
    MIDICFG_FUNCTIONS(MIDICFG_FUNCTION_ID)
#undef MIDICFG_FUNCTION_ID
    MIDICFG_FUNCTION_COUNT
};

// Drawbar functions run 16' .. 1' for the upper, then the lower, then the pedal manual.
#define MIDICFG_DRAWBARS_PER_MANUAL 9
inline int midicfgDrawbarFunction(int manual, int drawbar)
{
    return CF_UPPER_DRAWBAR16 + manual * MIDICFG_DRAWBARS_PER_MANUAL + drawbar;
}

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
void registerControlFunctionByIndex(struct midicfg *m, int function_index, control_function fn, void *user_data);
void initMidiTables(struct midicfg *m);
// Records the initial controller values in the running-configuration record.
void initRunningConfig(struct running_config *state, struct midicfg *m);

// Audio thread.
void invokeControlFunction(struct midicfg *m, const char *name, unsigned char value);
void invokeControlFunctionByIndex(struct midicfg *m, int function_index, unsigned char value);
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
