// Program definitions: built-in and file-defined registrations recalled by MIDI program changes.
#pragma once

#include <stdint.h>

#include "config.h"
#include "modules.h"

#define PROGRAM_SLOT_COUNT 129
#define PROGRAM_NAME_BYTES 24
#define PROGRAM_NAME_MAX_CHARS 21
#define PROGRAM_DRAWBAR_COUNT 9

// What a slot defines; only flagged settings are applied on recall.
enum program_flag : uint32_t {
    PROGRAM_DEFINED = 1u << 0,
    PROGRAM_DRAWBARS_UPPER = 1u << 1,
    PROGRAM_VIBRATO_KNOB = 1u << 8,
    PROGRAM_PERCUSSION_ON = 1u << 9,
    PROGRAM_PERCUSSION_VOLUME = 1u << 10,
    PROGRAM_PERCUSSION_DECAY = 1u << 11,
    PROGRAM_PERCUSSION_HARMONIC = 1u << 12,
    PROGRAM_OVERDRIVE = 1u << 13,
    PROGRAM_ROTARY_SPEED = 1u << 15,
    PROGRAM_REVERB_MIX = 1u << 16,
    PROGRAM_DRAWBARS_RANDOM = 1u << 17,
    PROGRAM_LOWER_SPLIT = 1u << 18,
    PROGRAM_DRAWBARS_LOWER = 1u << 19,
    PROGRAM_DRAWBARS_PEDAL = 1u << 20,
    PROGRAM_PEDAL_SPLIT = 1u << 21,
    PROGRAM_TRANSPOSE_PEDAL_SPLIT = 1u << 22,
    PROGRAM_TRANSPOSE_LOWER_SPLIT = 1u << 23,
    PROGRAM_TRANSPOSE_UPPER_SPLIT = 1u << 24,
    PROGRAM_TRANSPOSE = 1u << 25,
    PROGRAM_TRANSPOSE_UPPER = 1u << 26,
    PROGRAM_TRANSPOSE_LOWER = 1u << 27,
    PROGRAM_TRANSPOSE_PEDAL = 1u << 28,
    PROGRAM_VIBRATO_UPPER = 1u << 29,
    PROGRAM_VIBRATO_LOWER = 1u << 30,
};

// Vibrato word: low byte is the knob (1..3 V, 0x81..0x83 C); these bits carry the switches.
#define PROGRAM_VIBRATO_CHORUS 0x80
#define PROGRAM_VIBRATO_LOWER_ON (1 << 8)
#define PROGRAM_VIBRATO_UPPER_ON (1 << 9)

enum program_rotary_speed { PROGRAM_ROTARY_SLOW = 0, PROGRAM_ROTARY_STOP = 1, PROGRAM_ROTARY_FAST = 2 };

// One partial registration.
struct program_slot {
    char name[PROGRAM_NAME_BYTES];
    uint32_t flags;
    int32_t upper_drawbars[PROGRAM_DRAWBAR_COUNT]; // positions 0..8, 8 loudest, 16' first
    int32_t lower_drawbars[PROGRAM_DRAWBAR_COUNT];
    int32_t pedal_drawbars[PROGRAM_DRAWBAR_COUNT];
    int16_t vibrato;
    int16_t percussion_on, percussion_soft, percussion_fast, percussion_second, overdrive;
    int16_t rotary_speed;
    float reverb_mix;
    int16_t lower_split, pedal_split;
    int16_t transpose, transpose_upper, transpose_lower, transpose_pedal;
    int16_t transpose_upper_split, transpose_lower_split, transpose_pedal_split;
};

struct programs *allocProgs(void);
void freeProgs(struct programs *p);
// Makes to hold what from holds: every slot, the offset and the random state.
void copyProgs(struct programs *to, const struct programs *from);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int progsConfig(struct programs *p, const config_item *item);

// Setup thread. 0 when the whole file was read, 2 when it could not be opened or had an error.
int parseProgramFile(struct programs *p, const char *path);
// Same, reading definitions from a text in memory; file_name only labels the messages.
int parseProgramText(struct programs *p, const char *file_name, const char *text);
// Sets one property of a slot; 0, or -1 after printing why.
int setProgramProperty(struct programs *p, const char *file_name, int line, int slot, const char *property,
                       const char *value);
// Reads a program-definition file ("program.read"); setup thread. 0 on success, -1 on failure.
int loadProgramFile(struct velmora_modules *modules, const char *path);

// Recalls a program (MIDI program change 0..127): applies slot program + offset when
// it is 1..128 and defined, touching only what the slot defines. Audio thread.
void recallProgram(struct velmora_modules *modules, int program);
// The dispatcher's entry for a program change; same as recallProgram.
void installProgram(struct velmora_modules *modules, int program);

// Slot 0..128, or null; for inspection.
const struct program_slot *programSlot(const struct programs *p, int slot);
int programOffset(const struct programs *p);
