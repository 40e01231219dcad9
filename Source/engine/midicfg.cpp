// MIDI controller mapping and event dispatch: turns 3-byte messages into key presses,
// control-function calls and program changes for the synthesis modules.
#include "midicfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "programs.h"
#include "tonegen.h"

namespace {

// Function numbers index this table, which follows the order of the MIDICFG_FUNCTIONS list.
// controlFunctionIndex and controlFunctionName both rely on that order.
const char *const FUNCTION_NAMES[MIDICFG_FUNCTION_COUNT] = {
#define MIDICFG_FUNCTION_NAME(id, name) name,
    MIDICFG_FUNCTIONS(MIDICFG_FUNCTION_NAME)
#undef MIDICFG_FUNCTION_NAME
};
// Stops the build when an entry is added to or dropped from the list without this count being
// changed as well.
static_assert(MIDICFG_FUNCTION_COUNT == 69, "the controller vocabulary has 69 functions");

// Keys of the three manuals share one number space: 61 upper keys (0..60), 61 lower keys (64..124)
// and 32 pedals (128..159). Numbers 61..63 and 125..127 are gaps that the note tables do not
// produce.
constexpr int FIRST_UPPER_KEY = 0;
constexpr int LAST_UPPER_KEY = 60;
constexpr int FIRST_LOWER_KEY = 64;
constexpr int LAST_LOWER_KEY = 124;
constexpr int FIRST_PEDAL_KEY = 128;
constexpr int LAST_PEDAL_KEY = 159;
// Notes that play the lowest key of each manual without transposition.
constexpr int MANUAL_BASE_NOTE = 36;
constexpr int PEDAL_BASE_NOTE = 24;
constexpr int DEFAULT_NOTE_TABLE_MODE = 2;
constexpr int TRANSPOSE_LIMIT = 127;

constexpr int CONTROLLER_ALL_SOUND_OFF = 120;
constexpr int CONTROLLER_ALL_NOTES_OFF = 123;

} // namespace

// Owned copies of the (channel, controller) pairs bound to one function.
struct controller_binding {
    uint8_t channel;
    uint8_t controller;
    struct controller_binding *next;
};

// One callable target. clearEntry puts doNothing into fn, so the dispatch code calls it without a
// null test; function_index tells whether something real is there.
struct control_entry {
    control_function fn;
    void *user_data;
    int function_index; // -1 when nothing real is bound
};

// Per function: the target for calls by name or index, which works even when no controller is
// mapped, and the list of pairs mapped to it. The nodes are owned here and released by
// freeBindings.
struct function_entry {
    struct control_entry entry;
    struct controller_binding *bindings;
};

// Holds the mapping in two stages. function_controller records which controller a function wants
// on each manual; dispatch holds the targets, filled when a function registers. A mapping changed
// after registration does not move targets already in dispatch.
struct midicfg {
    // Borrowed: freeMidiCfg leaves it alone. Values that reach a bound function are recorded in
    // it.
    struct running_config *state;

    // 0-based MIDI channels of the manuals.
    uint8_t channel[MIDICFG_MANUAL_COUNT];

    // Added to the manual's own transposition in each zone and table, so one semitone here shifts
    // the whole instrument.
    int32_t transpose;
    // transpose_upper counts only while neither split is set; the other two belong to the lower
    // and pedal channels, split or not.
    int32_t transpose_upper, transpose_lower, transpose_pedals;
    // These act on the upper channel only, one for each zone of a split keyboard.
    int32_t transpose_upper_split, transpose_lower_split, transpose_pedal_split;
    // Notes of the upper channel below these play the pedals / the lower manual; 0 = no split.
    int32_t pedal_split, lower_split;
    int32_t note_table_mode;

    // Set once initMidiTables has pointed the channels at their tables.
    int tables_ready;

    // Key number for each note, or MIDICFG_NONE for a silent note. Rebuilding happens in place, so
    // the pointers in channel_note_table stay valid.
    uint8_t note_table[MIDICFG_MANUAL_COUNT][MIDICFG_NOTE_COUNT];
    // Audio thread reads; rebuilt only during setup.
    const uint8_t *channel_note_table[MIDICFG_CHANNEL_COUNT];

    // Indexed by function number; this is the route for calls that do not come from a MIDI
    // controller.
    struct function_entry functions[MIDICFG_FUNCTION_COUNT];
    // Second index is the function number and the content is the controller, although the row is
    // as long as the controller range. Resets clear that full length.
    uint8_t function_controller[MIDICFG_MANUAL_COUNT][MIDICFG_CONTROLLER_COUNT];
    // Indexed by manual and controller. Each slot is a copy of the registered target, so an
    // incoming message needs one lookup and no search.
    struct control_entry dispatch[MIDICFG_MANUAL_COUNT][MIDICFG_CONTROLLER_COUNT];
    // Null for a channel that no manual uses; control messages there are dropped.
    const struct control_entry *channel_dispatch[MIDICFG_CHANNEL_COUNT];
    // Key each sounding note pressed, so that its release reaches the same key even
    // when a program changed the splits or transpositions meanwhile. Audio thread.
    uint8_t held_key[MIDICFG_CHANNEL_COUNT][MIDICFG_NOTE_COUNT];
    // Indexed by channel rather than manual, unlike dispatch: 1 turns the incoming value v into
    // 127 - v.
    uint8_t reversed[MIDICFG_CHANNEL_COUNT][MIDICFG_CONTROLLER_COUNT];
};

namespace {

// Stands in for an absent function, so that fn can be called unconditionally.
void doNothing(void *, unsigned char) {}

// function_index must become -1 here, because isBound looks at nothing else and a 0 would mean
// that function 0 is bound.
void clearEntry(struct control_entry *entry)
{
    entry->fn = doNothing;
    entry->user_data = nullptr;
    entry->function_index = -1;
}

bool isBound(const struct control_entry *entry) { return entry->function_index >= 0; }

// Leaves the list empty, so a second call does nothing. The next pointer is read before its node
// is freed.
void freeBindings(struct function_entry *function)
{
    struct controller_binding *node = function->bindings;
    while (node) {
        struct controller_binding *next = node->next;
        free(node);
        node = next;
    }
    function->bindings = nullptr;
}

void removeBinding(struct function_entry *function, int channel, int controller)
{
    // Walks the address of each link rather than the node, so the head needs no special case.
    // After a removal the link is not advanced: it already leads to the following node, which must
    // be tested too.
    struct controller_binding **link = &function->bindings;
    while (*link) {
        struct controller_binding *node = *link;
        if (node->channel == channel && node->controller == controller) {
            *link = node->next;
            free(node);
        } else {
            link = &node->next;
        }
    }
}

void addBinding(struct function_entry *function, int channel, int controller)
{
    struct controller_binding *node = (struct controller_binding *)malloc(sizeof(struct controller_binding));
    if (!node) return;
    node->channel = (uint8_t)channel;
    node->controller = (uint8_t)controller;
    node->next = nullptr;
    // Finds the end of the list, so pairs stay in the order in which they were bound.
    struct controller_binding **link = &function->bindings;
    while (*link) link = &(*link)->next;
    *link = node;
}

// When several manuals share the channel, the lowest manual number is returned; -1 means that none
// uses it.
int manualOfChannel(const struct midicfg *m, int channel)
{
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual)
        if (m->channel[manual] == channel) return manual;
    return -1;
}

// Drops whatever function a (channel, controller) pair reached, with its reverse flag.
void unbindController(struct midicfg *m, int channel, int controller)
{
    int manual = manualOfChannel(m, channel);
    if (manual < 0 || channel >= MIDICFG_CHANNEL_COUNT) {
        fprintf(stderr, "ignored request to remove unmapped midi-CC\n");
        return;
    }
    // Searches by controller, because function_controller is indexed by function. The dispatch
    // slot is left as it is: a target already registered there goes on being called.
    for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f) {
        if (m->function_controller[manual][f] != controller) continue;
        m->function_controller[manual][f] = MIDICFG_NONE;
        removeBinding(&m->functions[f], channel, controller);
    }
    m->reversed[channel][controller] = 0;
}

// A function has one controller per manual: the new one replaces the old.
void bindController(struct midicfg *m, int manual, int controller, int function_index, bool is_reversed)
{
    int channel = m->channel[manual];
    // Frees the controller from its former function first. If it was already bound to this same
    // function, the slot is now MIDICFG_NONE and the replacement step below is skipped.
    unbindController(m, channel, controller);
    struct function_entry *function = &m->functions[function_index];
    // Example: with percussion enable on controller 66 of the upper manual, binding controller 80
    // finds previous = 66, removes that pair and stores 80. The pairs for 66 on the other manuals
    // stay.
    int previous = m->function_controller[manual][function_index];
    if (previous != MIDICFG_NONE) {
        m->function_controller[manual][function_index] = MIDICFG_NONE;
        // The pair remembers the channel it was made on, which may have changed since;
        // pairs now on another manual's channel belong to that manual and stay.
        bool is_current = false, is_stale = false;
        for (struct controller_binding *node = function->bindings; node; node = node->next) {
            if (node->controller != previous) continue;
            if (node->channel == channel) is_current = true;
            else if (manualOfChannel(m, node->channel) < 0) is_stale = true;
        }
        // The reverse flag goes along with the pair; otherwise the next function bound to the old
        // controller could inherit a turned direction.
        if (is_current) {
            removeBinding(function, channel, previous);
            m->reversed[channel][previous] = 0;
        } else if (is_stale) {
            fprintf(stderr, "ignored request to remove unmapped midi-CC\n");
        }
    }
    m->function_controller[manual][function_index] = (uint8_t)controller;
    addBinding(function, channel, controller);
    // Written last and for both cases, since unbindController has just cleared the flag of this
    // controller.
    m->reversed[channel][controller] = is_reversed ? 1 : 0;
}

void bindFunction(struct midicfg *m, int manual, int controller, int function_index)
{
    bindController(m, manual, controller, function_index, false);
}

void bindOnAllManuals(struct midicfg *m, int controller, int function_index)
{
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual) bindFunction(m, manual, controller, function_index);
}

// Note n plays key (first_key + n - base_note) while that key stays within the manual.
void fillRange(uint8_t *table, int first_note, int last_note, int base_note, int first_key, int last_key)
{
    // Clamping the notes keeps the writes inside the table even when a large transposition pushes
    // the range past either end. A first note above the last writes nothing.
    if (first_note < 0) first_note = 0;
    if (last_note > MIDICFG_NOTE_COUNT - 1) last_note = MIDICFG_NOTE_COUNT - 1;
    for (int note = first_note; note <= last_note; ++note) {
        // With base note 36 and first key 0, note 36 gives key 0 and note 96 gives key 60; note 97
        // gives 61, above the last upper key, and stays silent.
        int key = first_key + (note - base_note);
        table[note] = (key >= first_key && key <= last_key) ? (uint8_t)key : (uint8_t)MIDICFG_NONE;
    }
}

int maxInt(int a, int b) { return a > b ? a : b; }

// Cuts the upper channel into up to three zones from the bottom: pedals, lower, upper. With splits
// at 48 and 60 and no transposition, notes 24..47 play keys 128..151, notes 48..59 play 76..87,
// and the upper keys start at note 60 with key 24.
void buildUpperTable(struct midicfg *m)
{
    uint8_t *table = m->note_table[MIDICFG_UPPER];
    memset(table, MIDICFG_NONE, MIDICFG_NOTE_COUNT);
    // First note not yet given to a zone. Each zone starts there or at its own base note,
    // whichever is higher, so zones cannot overlap.
    int boundary = 0;
    if (m->pedal_split > 0) {
        // Transposing up lowers the base note: with +12 it is 12 instead of 24, so a given note
        // plays a key twelve higher.
        int base = PEDAL_BASE_NOTE - m->transpose_pedal_split - m->transpose;
        fillRange(table, maxInt(0, base), m->pedal_split - 1, base, FIRST_PEDAL_KEY, LAST_PEDAL_KEY);
        boundary = m->pedal_split;
    }
    // A lower split at or under the pedal split leaves no room for a lower zone, and the upper
    // zone then begins right at the pedal split.
    if (m->lower_split > boundary) {
        int base = MANUAL_BASE_NOTE - m->transpose_lower_split - m->transpose;
        fillRange(table, maxInt(boundary, base), m->lower_split - 1, base, FIRST_LOWER_KEY, LAST_LOWER_KEY);
        boundary = m->lower_split;
    }
    bool is_split = m->pedal_split > 0 || m->lower_split > 0;
    // One set split is enough to switch to the split transposition, even where the lower zone came
    // out empty.
    int upper_transpose = is_split ? m->transpose_upper_split : m->transpose_upper;
    int base = MANUAL_BASE_NOTE - upper_transpose - m->transpose;
    fillRange(table, maxInt(boundary, base), MIDICFG_NOTE_COUNT - 1, base, FIRST_UPPER_KEY, LAST_UPPER_KEY);
}

// Lower and pedal channels: every key is played by one note, when that note exists.
void buildStraightTable(uint8_t *table, int base_note, int transpose, int first_key, int last_key)
{
    // Notes that no key claims must read as silent; without this, a rebuild after a transposition
    // would leave the old keys in place.
    memset(table, MIDICFG_NONE, MIDICFG_NOTE_COUNT);
    for (int key = first_key; key <= last_key; ++key) {
        int note = base_note - transpose + (key - first_key);
        // Two transpositions of up to 127 each can put the note far outside the table (36 + 254 =
        // 290), so the test guards the write. Note 0 is left silent here.
        if (note >= 1 && note <= MIDICFG_NOTE_COUNT - 1) table[note] = (uint8_t)key;
    }
}

void buildLowerTable(struct midicfg *m)
{
    buildStraightTable(m->note_table[MIDICFG_LOWER], MANUAL_BASE_NOTE, m->transpose_lower + m->transpose,
                       FIRST_LOWER_KEY, LAST_LOWER_KEY);
}

void buildPedalTable(struct midicfg *m)
{
    buildStraightTable(m->note_table[MIDICFG_PEDALS], PEDAL_BASE_NOTE, m->transpose_pedals + m->transpose,
                       FIRST_PEDAL_KEY, LAST_PEDAL_KEY);
}

void pointChannelsAtTables(struct midicfg *m)
{
    // Clears all channels first, so that a manual moved from channel 0 to channel 3 no longer
    // answers on 0.
    for (int channel = 0; channel < MIDICFG_CHANNEL_COUNT; ++channel) {
        m->channel_note_table[channel] = nullptr;
        m->channel_dispatch[channel] = nullptr;
    }
    // Later manuals win when two share a channel.
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual) {
        int channel = m->channel[manual];
        m->channel_note_table[channel] = m->note_table[manual];
        // Notes and controllers of a channel are pointed at the same manual, so the two cannot
        // disagree when a channel is shared.
        m->channel_dispatch[channel] = m->dispatch[manual];
    }
}

int clampTranspose(int semitones)
{
    if (semitones < -TRANSPOSE_LIMIT) return -TRANSPOSE_LIMIT;
    if (semitones > TRANSPOSE_LIMIT) return TRANSPOSE_LIMIT;
    return semitones;
}

int clampNote(int note)
{
    if (note < 0) return 0;
    if (note > MIDICFG_NOTE_COUNT - 1) return MIDICFG_NOTE_COUNT - 1;
    return note;
}

void recordValue(struct midicfg *m, int function_index, int value)
{
    running_config_set_function_value(m->state, function_index, value);
}

// Keys of the configuration store, by manual.
const char *const CHANNEL_KEYS[MIDICFG_MANUAL_COUNT] = {"midi.upper.channel", "midi.lower.channel",
                                                         "midi.pedals.channel"};
const char *const MANUAL_DIRECTIVES[MIDICFG_MANUAL_COUNT] = {"upper", "lower", "pedals"};
const char CONTROLLER_KEY_PREFIX[] = "midi.controller.";

// "midi.controller.<manual>.<cc>" = function name (trailing "-" reverses) or "unmap".
int configureController(struct midicfg *m, const config_item *item)
{
    // midiConfig has already matched the prefix, without regard to case, so skipping its length is
    // valid.
    const char *rest = item->name + strlen(CONTROLLER_KEY_PREFIX);
    int manual = -1;
    for (int i = 0; i < MIDICFG_MANUAL_COUNT; ++i) {
        size_t length = strlen(MANUAL_DIRECTIVES[i]);
        // The dot test rejects longer words that merely begin with a manual's name. It is reached
        // only after the name has matched, so the index lies within the string.
        if (strncasecmp(rest, MANUAL_DIRECTIVES[i], length) == 0 && rest[length] == '.') {
            manual = i;
            rest += length + 1;
            break;
        }
    }
    if (manual < 0) {
        config_report(item, "directive 'upper', 'lower' or 'pedals' expected");
        return -1;
    }
    char *end = nullptr;
    long controller = strtol(rest, &end, 10);
    // Rejects an empty number, trailing characters as in "80x", and values outside the controller
    // range, before the number is used as an index.
    if (end == rest || *end != '\0' || controller < 0 || controller >= MIDICFG_CONTROLLER_COUNT) {
        config_report(item, "controller number out of range");
        return -1;
    }
    const char *value = item->value ? item->value : "";
    if (strcasecmp(value, "unmap") == 0) {
        unbindController(m, m->channel[manual], (int)controller);
        return 1;
    }
    // The lookup compares only the length of the table's name, so a trailing "-" does not prevent
    // a match and is examined separately below.
    int function_index = controlFunctionIndex(value);
    if (function_index < 0) {
        config_report(item, "name of controllable function not found");
        return -1;
    }
    size_t length = strlen(value);
    bool is_reversed = length > 0 && value[length - 1] == '-';
    bindController(m, manual, (int)controller, function_index, is_reversed);
    return 1;
}

} // namespace

// Returns null when memory is short. The zeroed record has empty binding lists, which
// resetControllerMapping can therefore walk. No controller is mapped yet, and the channels have no
// tables until initMidiTables runs.
struct midicfg *allocMidiCfg(struct running_config *state)
{
    struct midicfg *m = (struct midicfg *)calloc(1, sizeof(struct midicfg));
    if (!m) return nullptr;
    m->state = state;
    m->channel[MIDICFG_UPPER] = 0;
    m->channel[MIDICFG_LOWER] = 1;
    m->channel[MIDICFG_PEDALS] = 2;
    m->note_table_mode = DEFAULT_NOTE_TABLE_MODE;
    // Zero is a real key (the lowest upper one), so the zeroed memory must be overwritten to mean
    // that nothing is held.
    memset(m->held_key, MIDICFG_NONE, sizeof m->held_key);
    resetControllerMapping(m);
    return m;
}

void freeMidiCfg(struct midicfg *m)
{
    if (!m) return;
    for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f) freeBindings(&m->functions[f]);
    free(m);
}

// Drops the mapping as well as the registered functions, so both have to be set up again
// afterwards. The transpositions, splits and channels are kept.
void resetControllerMapping(struct midicfg *m)
{
    if (!m) return;
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual) {
        for (int c = 0; c < MIDICFG_CONTROLLER_COUNT; ++c) clearEntry(&m->dispatch[manual][c]);
        memset(m->function_controller[manual], MIDICFG_NONE, MIDICFG_CONTROLLER_COUNT);
    }
    for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f) {
        clearEntry(&m->functions[f].entry);
        freeBindings(&m->functions[f]);
    }
    memset(m->reversed, 0, sizeof m->reversed);
}

// Fills in the mapping only. Functions must register after it, because registration is what copies
// targets to the mapped controllers.
void installDefaultControllerMap(struct midicfg *m)
{
    if (!m) return;
    bindOnAllManuals(m, 1, CF_ROTARY_SPEED_PRESET);
    bindOnAllManuals(m, 7, CF_SWELLPEDAL1);
    bindOnAllManuals(m, 11, CF_SWELLPEDAL2);
    bindFunction(m, MIDICFG_UPPER, 30, CF_VIBRATO_UPPER);
    bindFunction(m, MIDICFG_UPPER, 31, CF_VIBRATO_LOWER);
    bindOnAllManuals(m, 64, CF_ROTARY_SPEED_TOGGLE);
    bindOnAllManuals(m, 65, CF_OVERDRIVE_ENABLE);
    bindOnAllManuals(m, 66, CF_PERCUSSION_ENABLE);
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual)
        for (int drawbar = 0; drawbar < MIDICFG_DRAWBARS_PER_MANUAL; ++drawbar)
            bindFunction(m, manual, 70 + drawbar, midicfgDrawbarFunction(manual, drawbar));
    // Replaces controller 66 on the upper manual, since a function has one controller per manual;
    // 66 still switches percussion on the lower and pedal manuals.
    bindFunction(m, MIDICFG_UPPER, 80, CF_PERCUSSION_ENABLE);
    bindFunction(m, MIDICFG_UPPER, 81, CF_PERCUSSION_VOLUME);
    bindFunction(m, MIDICFG_UPPER, 82, CF_PERCUSSION_DECAY);
    bindFunction(m, MIDICFG_UPPER, 83, CF_PERCUSSION_HARMONIC);
    bindFunction(m, MIDICFG_UPPER, 91, CF_REVERB_MIX);
    bindFunction(m, MIDICFG_UPPER, 92, CF_VIBRATO_KNOB);
    bindFunction(m, MIDICFG_UPPER, 93, CF_OVERDRIVE_CHARACTER);
    bindFunction(m, MIDICFG_UPPER, 94, CF_CONVOLUTION_MIX);
    bindFunction(m, MIDICFG_UPPER, 95, CF_VIBRATO_ROUTING);
}

// Returns the first table name that the given text begins with, or -1. Text after the match is
// ignored, and where one table name begins another, the one listed earlier wins.
int controlFunctionIndex(const char *name)
{
    if (!name) return -1;
    for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f)
        if (strncmp(name, FUNCTION_NAMES[f], strlen(FUNCTION_NAMES[f])) == 0) return f;
    return -1;
}

const char *controlFunctionName(int function_index)
{
    if (function_index < 0 || function_index >= MIDICFG_FUNCTION_COUNT) return nullptr;
    return FUNCTION_NAMES[function_index];
}

void registerControlFunction(struct midicfg *m, const char *name, control_function fn, void *user_data)
{
    // An unknown name gives -1, which the indexed version ignores.
    registerControlFunctionByIndex(m, controlFunctionIndex(name), fn, user_data);
}

// Installs the target in the dispatch slot of each manual where the function has a controller,
// then in the function's own entry. A null fn withdraws it from the same places.
void registerControlFunctionByIndex(struct midicfg *m, int index, control_function fn, void *user_data)
{
    if (!m || index < 0 || index >= MIDICFG_FUNCTION_COUNT) return;
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual) {
        // Read now and not again later, which is why the mapping has to be complete before
        // functions register.
        int controller = m->function_controller[manual][index];
        if (controller == MIDICFG_NONE) continue;
        struct control_entry *entry = &m->dispatch[manual][controller];
        if (!fn) {
            clearEntry(entry);
            continue;
        }
        // Only a warning: the newer target takes the slot.
        if (isBound(entry)) fprintf(stderr, "midi:WARNING, multiple allocation of controller %d!\n", controller);
        entry->fn = fn;
        entry->user_data = user_data;
        entry->function_index = index;
    }
    struct control_entry *function = &m->functions[index].entry;
    if (!fn) {
        clearEntry(function);
        return;
    }
    if (isBound(function))
        fprintf(stderr, "midi:WARNING, multiple allocation of control-function %s!\n", FUNCTION_NAMES[index]);
    function->fn = fn;
    function->user_data = user_data;
    function->function_index = index;
}

void initMidiTables(struct midicfg *m)
{
    if (!m) return;
    buildUpperTable(m);
    buildLowerTable(m);
    buildPedalTable(m);
    pointChannelsAtTables(m);
    // From here on, midiConfig applies channel and transposition changes at once instead of only
    // storing them.
    m->tables_ready = 1;
}

// Only records values in the state; it calls no control function, so the sound modules must
// already hold the same settings.
void initRunningConfig(struct running_config *state, struct midicfg *)
{
    // What the organ holds once creation is over: the engine's first registration
    // (888000000 on the manuals, 880000000 on the pedals; value 0 is the loudest
    // step), full swell, percussion off / normal / fast / third, vibrato V1 on
    // neither manual, slow rotor, overdrive off, the reverb's 0.1 mix.
    static const struct {
        int function;
        // On the controller scale 0..127. The reverb's 13 corresponds to its 0.1 mix: 13 / 127 is
        // about 0.102.
        int value;
    } initial[] = {
        {CF_PERCUSSION_ENABLE, 0},   {CF_PERCUSSION_DECAY, 127}, {CF_PERCUSSION_HARMONIC, 0},
        {CF_PERCUSSION_VOLUME, 0},   {CF_VIBRATO_KNOB, 0},       {CF_VIBRATO_ROUTING, 0},
        {CF_VIBRATO_UPPER, 0},       {CF_VIBRATO_LOWER, 0},      {CF_SWELLPEDAL1, 127},
        {CF_SWELLPEDAL2, 127},       {CF_ROTARY_SPEED_PRESET, 0}, {CF_OVERDRIVE_ENABLE, 0},
        {CF_REVERB_MIX, 13},
    };
    // Nine positions, left to right: 888000000 becomes three zeros and six times 127, because the
    // scale runs backwards.
    static const int manual_drawbars[MIDICFG_DRAWBARS_PER_MANUAL] = {0, 0, 0, 127, 127, 127, 127, 127, 127};
    static const int pedal_drawbars[MIDICFG_DRAWBARS_PER_MANUAL] = {0, 0, 127, 127, 127, 127, 127, 127, 127};
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual)
        for (int drawbar = 0; drawbar < MIDICFG_DRAWBARS_PER_MANUAL; ++drawbar)
            running_config_set_function_value(
                state, midicfgDrawbarFunction(manual, drawbar),
                (manual == MIDICFG_PEDALS ? pedal_drawbars : manual_drawbars)[drawbar]);
    for (const auto &row : initial) running_config_set_function_value(state, row.function, row.value);
}

void invokeControlFunction(struct midicfg *m, const char *name, unsigned char value)
{
    invokeControlFunctionByIndex(m, controlFunctionIndex(name), value);
}

// Calls the function directly, without the controller's reverse flag, and records the value if
// something is bound. An unbound function is doNothing, and nothing is recorded.
void invokeControlFunctionByIndex(struct midicfg *m, int index, unsigned char value)
{
    if (!m || index < 0 || index >= MIDICFG_FUNCTION_COUNT) return;
    // Values with the top bit set are held at the maximum: 200 becomes 127, where masking would
    // have given 72.
    if (value & 0x80) value = 127;
    const struct control_entry *function = &m->functions[index].entry;
    function->fn(function->user_data, value);
    reportControlValueByIndex(m, index, value);
}

void reportControlValue(struct midicfg *m, const char *name, unsigned char value)
{
    reportControlValueByIndex(m, controlFunctionIndex(name), value);
}

// Records a value without calling the function, for a setting that was changed by other means.
// Unbound functions are skipped.
void reportControlValueByIndex(struct midicfg *m, int function_index, unsigned char value)
{
    if (!m || function_index < 0 || function_index >= MIDICFG_FUNCTION_COUNT) return;
    if (!isBound(&m->functions[function_index].entry)) return;
    recordValue(m, function_index, value & 0x7F);
}

int parseMidiMessage(const struct midicfg *m, const uint8_t *message, int length, struct midi_action *action)
{
    // Cleared before any early return, so the caller finds defined fields even when the message is
    // ignored.
    memset(action, 0, sizeof *action);
    action->kind = MIDI_ACTION_NONE;
    if (!m || !message || length < 2) return MIDI_ACTION_NONE;
    int kind = message[0] & 0xF0;
    int channel = message[0] & 0x0F;
    // Program change is the one kind accepted with two bytes; the others need exactly three.
    if (length != 3 && !(length == 2 && kind == 0xC0)) return MIDI_ACTION_NONE;
    int data1 = message[1] & 0x7F;
    int data2 = length == 3 ? message[2] & 0x7F : 0;
    action->channel = channel;
    switch (kind) {
    case 0x80:
    case 0x90: {
        int key = midiNoteToKey(m, channel, data1);
        // By MIDI convention a note-on with velocity 0 is a release.
        bool is_press = kind == 0x90 && data2 != 0;
        // A release whose note is silent now is still passed on if the channel has a table: the
        // note may have been pressed before the tables moved, and processMidiMessage then finds
        // its key in held_key.
        if (key == MIDICFG_NONE && (is_press || !m->channel_note_table[channel])) return MIDI_ACTION_NONE;
        action->note = data1;
        action->key = key;
        action->value = data2;
        action->kind = is_press ? MIDI_ACTION_KEY_DOWN : MIDI_ACTION_KEY_UP;
        break;
    }
    case 0xB0:
        action->controller = data1;
        action->value = data2;
        if (data1 == CONTROLLER_ALL_SOUND_OFF || data1 == CONTROLLER_ALL_NOTES_OFF) {
            action->kind = MIDI_ACTION_ALL_KEYS_UP;
        } else if ((data1 >= 1 && data1 <= 31) || (data1 >= 33 && data1 <= 119)) {
            // Bank select (0, 32) and the channel-mode messages never reach a function.
            action->kind = MIDI_ACTION_CONTROL;
        }
        break;
    case 0xC0:
        action->program = data1;
        action->kind = MIDI_ACTION_PROGRAM;
        break;
    default:
        break;
    }
    return action->kind;
}

// Decodes one message and carries it out. It writes held_key, so it belongs to the thread that
// plays the notes.
void processMidiMessage(struct velmora_modules *modules, const uint8_t *message, int length)
{
    if (!modules || !modules->midicfg) return;
    struct midicfg *m = modules->midicfg;
    struct midi_action action;
    switch (parseMidiMessage(m, message, length, &action)) {
    case MIDI_ACTION_KEY_DOWN: {
        uint8_t *held = &m->held_key[action.channel][action.note];
        // A note pressed again after the tables moved lets go of its old key first.
        if (*held != MIDICFG_NONE && *held != action.key && modules->tonegen) toneKeyUp(modules->tonegen, *held);
        *held = (uint8_t)action.key;
        // Sent even if the note already holds this key; only a differing old key was released
        // above.
        if (modules->tonegen) toneKeyDown(modules->tonegen, (unsigned int)action.key);
        break;
    }
    case MIDI_ACTION_KEY_UP: {
        uint8_t *held = &m->held_key[action.channel][action.note];
        // The remembered key wins over the table. Example: note 40 pressed key 4; after a
        // transposition of +2 the table gives key 6, yet the release goes to key 4.
        int key = *held != MIDICFG_NONE ? *held : action.key;
        *held = MIDICFG_NONE;
        // Both sources can be empty, when a silent note is released that was not held.
        if (key != MIDICFG_NONE && modules->tonegen) toneKeyUp(modules->tonegen, (unsigned int)key);
        break;
    }
    case MIDI_ACTION_ALL_KEYS_UP:
        // Covers all channels, whichever one the message came on, to match the release of the keys
        // of all manuals below.
        memset(m->held_key, MIDICFG_NONE, sizeof m->held_key);
        if (modules->tonegen)
            for (unsigned int key = 0; key <= (unsigned int)LAST_PEDAL_KEY; ++key) toneKeyUp(modules->tonegen, key);
        break;
    case MIDI_ACTION_CONTROL: {
        const struct control_entry *table = m->channel_dispatch[action.channel];
        if (!table) break;
        const struct control_entry *entry = &table[action.controller];
        // A reversed controller sends 127 for 0 and 27 for 100.
        int value = m->reversed[action.channel][action.controller] ? 127 - action.value : action.value;
        entry->fn(entry->user_data, (unsigned char)value);
        // Records the value after reversal, the same one the function received. The test keeps
        // index -1 of an empty slot out of the state.
        if (isBound(entry)) recordValue(m, entry->function_index, value);
        break;
    }
    case MIDI_ACTION_PROGRAM:
        installProgram(modules, action.program);
        break;
    default:
        break;
    }
}

// Gives the key the note would press now. Out-of-range arguments and channels without a manual
// give MIDICFG_NONE.
int midiNoteToKey(const struct midicfg *m, int channel, int note)
{
    if (!m || channel < 0 || channel >= MIDICFG_CHANNEL_COUNT || note < 0 || note >= MIDICFG_NOTE_COUNT)
        return MIDICFG_NONE;
    const uint8_t *table = m->channel_note_table[channel];
    return table ? table[note] : MIDICFG_NONE;
}

// Gives the key the note actually pressed and still holds, which can differ from midiNoteToKey
// after a split or transposition.
int midiHeldKey(const struct midicfg *m, int channel, int note)
{
    if (!m || channel < 0 || channel >= MIDICFG_CHANNEL_COUNT || note < 0 || note >= MIDICFG_NOTE_COUNT)
        return MIDICFG_NONE;
    return m->held_key[channel][note];
}

int midiFunctionController(const struct midicfg *m, int manual, int function_index)
{
    if (!m || manual < 0 || manual >= MIDICFG_MANUAL_COUNT || function_index < 0 ||
        function_index >= MIDICFG_FUNCTION_COUNT)
        return MIDICFG_NONE;
    return m->function_controller[manual][function_index];
}

void setKeyboardSplit(struct midicfg *m, unsigned int fields, int pedal_split, int lower_split,
                      int upper_in_split_transpose, int lower_split_transpose, int pedal_split_transpose)
{
    if (!m) return;
    // Only the fields named in the mask change. A negative split is clamped to 0 and so turns that
    // split off.
    if (fields & MIDICFG_SPLIT_PEDAL) m->pedal_split = clampNote(pedal_split);
    if (fields & MIDICFG_SPLIT_LOWER) m->lower_split = clampNote(lower_split);
    if (fields & MIDICFG_SPLIT_TRANSPOSE_UPPER) m->transpose_upper_split = clampTranspose(upper_in_split_transpose);
    if (fields & MIDICFG_SPLIT_TRANSPOSE_LOWER) m->transpose_lower_split = clampTranspose(lower_split_transpose);
    if (fields & MIDICFG_SPLIT_TRANSPOSE_PEDAL) m->transpose_pedal_split = clampTranspose(pedal_split_transpose);
    // Splits affect the upper channel alone, so the other two tables need no rebuild.
    buildUpperTable(m);
}

void setKeyboardTransposeGlobal(struct midicfg *m, int semitones)
{
    if (!m) return;
    m->transpose = clampTranspose(semitones);
    buildUpperTable(m);
    buildLowerTable(m);
    buildPedalTable(m);
}

// While a split is set, the value is stored but has no effect; it comes into force when the table
// is rebuilt with both splits at 0.
void setKeyboardTransposeUpper(struct midicfg *m, int semitones)
{
    if (!m) return;
    m->transpose_upper = clampTranspose(semitones);
    buildUpperTable(m);
}

void setKeyboardTransposeLower(struct midicfg *m, int semitones)
{
    if (!m) return;
    m->transpose_lower = clampTranspose(semitones);
    buildLowerTable(m);
}

void setKeyboardTransposePedals(struct midicfg *m, int semitones)
{
    if (!m) return;
    m->transpose_pedals = clampTranspose(semitones);
    buildPedalTable(m);
}

// Takes one configuration item: 1 when it was used, 0 when the key is not one of these, -1 when
// its value is bad.
int midiConfig(struct midicfg *m, const config_item *item)
{
    if (!m || !item || !item->name) return 0;
    int value = 0;
    int result;

    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual) {
        result = config_get_int_range(CHANNEL_KEYS[manual], item, &value, 1, MIDICFG_CHANNEL_COUNT);
        if (result == 0) continue;
        if (result < 0) return -1;
        // The configuration counts channels from 1, messages from 0. The range check above keeps
        // the result a valid index.
        m->channel[manual] = (uint8_t)(value - 1);
        // The file is read after the tables were built: follow the new channel at once.
        if (m->tables_ready) pointChannelsAtTables(m);
        return 1;
    }

    static const struct {
        const char *key;
        // A pointer to the member, so one loop can serve the seven settings.
        int32_t midicfg::*field;
    } transposes[] = {
        {"midi.transpose", &midicfg::transpose},
        {"midi.upper.transpose", &midicfg::transpose_upper},
        {"midi.lower.transpose", &midicfg::transpose_lower},
        {"midi.pedals.transpose", &midicfg::transpose_pedals},
        {"midi.upper.transpose.split", &midicfg::transpose_upper_split},
        {"midi.lower.transpose.split", &midicfg::transpose_lower_split},
        {"midi.pedals.transpose.split", &midicfg::transpose_pedal_split},
    };
    for (const auto &row : transposes) {
        result = config_get_int_range(row.key, item, &value, -TRANSPOSE_LIMIT, TRANSPOSE_LIMIT);
        if (result == 0) continue;
        if (result < 0) return -1;
        m->*row.field = value;
        // A row does not say which manual it affects, so all three tables are rebuilt. Before
        // initMidiTables it is enough to store the value.
        if (m->tables_ready) {
            buildUpperTable(m);
            buildLowerTable(m);
            buildPedalTable(m);
        }
        return 1;
    }

    // Must be tested before the general prefix below: this key starts with the same prefix, and
    // configureController would reject "reset" as an unknown manual.
    result = config_get_int("midi.controller.reset", item, &value);
    if (result < 0) return -1;
    if (result > 0) {
        // Forgets the mapping but keeps registered functions, unlike resetControllerMapping. A
        // value of 0 is accepted and changes nothing.
        if (value != 0) {
            for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual)
                memset(m->function_controller[manual], MIDICFG_NONE, MIDICFG_CONTROLLER_COUNT);
            memset(m->reversed, 0, sizeof m->reversed);
            for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f) freeBindings(&m->functions[f]);
        }
        return 1;
    }

    if (strncasecmp(item->name, CONTROLLER_KEY_PREFIX, strlen(CONTROLLER_KEY_PREFIX)) == 0)
        return configureController(m, item);
    return 0;
}
