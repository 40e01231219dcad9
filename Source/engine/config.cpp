// Configuration store: "key = value" lines, typed readers and the running-configuration record.
#include "config.h"

#include <cmath>
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "midicfg.h"
#include "modules.h"
#include "preamp.h"
#include "programs.h"
#include "reverb.h"
#include "tonegen.h"
#include "vibrato.h"
#include "whirl.h"

namespace {

// Sizes both the line buffer and the stdio buffer in parseFile, so each file being read holds 4096
// bytes of stack. At the deepest nesting, 17 files, that comes to 69632 bytes.
constexpr size_t LINE_BUFFER_BYTES = 2048;

// Switches the numeric locale to "C" for the lifetime of the guard when it is not already.
class CNumericLocale {
public:
    CNumericLocale()
    {
        const char *current = setlocale(LC_NUMERIC, nullptr);
        if (current && strcmp(current, "C") != 0) {
            // The string setlocale returns may be overwritten by a later setlocale call, so the
            // name is copied before the switch.
            saved_ = strdup(current);
            setlocale(LC_NUMERIC, "C");
        }
    }
    ~CNumericLocale()
    {
        if (saved_) {
            setlocale(LC_NUMERIC, saved_);
            free(saved_);
        }
    }
    // Not copyable, because two guards holding the same saved_ would both free it.
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    // Null when the locale was "C" already; the destructor then changes nothing, which makes
    // nested guards cheap.
    char *saved_ = nullptr;
};

// Case is ignored. A name shorter than the prefix does not match: "osc" differs from "osc." at its
// terminator.
bool hasPrefix(const char *name, const char *prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; }

bool isKey(const char *key, const config_item *item)
{
    return item && item->name && key && strcasecmp(key, item->name) == 0;
}

// Reads a real under the "C" locale; false when the value does not start with a number.
// "nan" and "inf" scan as numbers but would poison every sample they reach: refused too.
bool scanReal(const char *text, double *out)
{
    // The %lf conversion follows the locale's decimal sign. Under a locale with a decimal comma,
    // "0.5" would scan as 0.
    CNumericLocale locale;
    // *out may already be written when this returns false, as with "inf", so callers scan into a
    // local and copy only on success.
    return text && sscanf(text, "%lf", out) == 1 && std::isfinite(*out);
}

bool scanInt(const char *text, int *out)
{
    // Reads the leading integer and ignores what follows it: "12 ms" gives 12 and "3.7" gives 3.
    return text && sscanf(text, "%d", out) == 1;
}

// A null text becomes an empty string, so a null result means only that memory ran out. The caller
// frees the copy.
char *duplicate(const char *text)
{
    return strdup(text ? text : "");
}

void reportOpenFailure(const char *path)
{
    // Taken first, since the output call below may change errno.
    int error = errno;
    fprintf(stderr, "%s: %s\n", path ? path : "", strerror(error));
}

// The files being read, outermost first: a file that includes itself, directly or through
// others, is read once; and a bound on all files one top-level read may open, so that a few
// lines including each other cannot multiply into billions of reads.
struct ReadChain {
    // One entry more than the include limit, because the top-level file takes entry 0 and up to 16
    // nested files follow it. Device and inode together identify a file whatever path was used to
    // reach it.
    dev_t device[CONFIG_MAX_INCLUDE_DEPTH + 1];
    ino_t inode[CONFIG_MAX_INCLUDE_DEPTH + 1];
    int depth = 0;
    int files_opened = 0;
};

// Declared ahead because parseLine and parseFile call each other through config.read.
int parseFile(struct velmora_modules *modules, const char *path, ReadChain *chain);

// Trailing white space off, in place.
void trimRight(char *begin, char *end)
{
    while (end > begin && isspace((unsigned char)end[-1])) --end;
    *end = '\0';
}

// Splits one line in place by writing terminators into text, so text must be writable. For "key =
// 1 # x" the name becomes "key" and the value "1".
void parseLine(struct velmora_modules *modules, const char *file_name, uint32_t line, char *text, ReadChain *chain)
{
    char *p = text;
    while (*p && isspace((unsigned char)*p)) ++p;
    if (*p == '\0' || *p == '#') return;
    if (*p == '=') {
        fprintf(stderr, "%s:line %d: empty parameter name.\n", file_name, (int)line);
        return;
    }

    // Name: up to the first "=" or line break.
    char *name = p;
    while (*p && *p != '=' && *p != '\n' && *p != '\r') ++p;
    // Kept before trimming, because trimRight writes the name's terminator at name_end, which can
    // be the separator itself.
    char separator = *p;
    char *name_end = p;
    // Steps past the separator, but not past the end of the string when the line holds a name
    // alone.
    if (*p) ++p;
    trimRight(name, name_end);

    // Value: the next token up to "=" or a line break, cut at "#".
    char *value = p;
    // Leading blanks are skipped only up to the line break, so "key =" yields an empty value. The
    // value also ends at a second "=": "a=b=c" gives "b".
    if (separator == '=') {
        while (*value && isspace((unsigned char)*value) && *value != '\n' && *value != '\r') ++value;
        char *q = value;
        while (*q && *q != '=' && *q != '\n' && *q != '\r' && *q != '#') ++q;
        trimRight(value, q);
    } else {
        // A line without "=" still reaches the handlers, with an empty value rather than a null
        // one.
        static char empty_value[1] = {'\0'};
        value = empty_value;
    }

    // The two read directives are carried out here and do not go through dispatch_config_item, so
    // they are not themselves recorded as settings.
    if (strcasecmp(name, "config.read") == 0) {
        // depth counts the files now open, this one included. At 16 one more still fits, in entry
        // 16; at 17 the arrays are full and the include is refused.
        if (chain->depth > CONFIG_MAX_INCLUDE_DEPTH) {
            fprintf(stderr, "%s:line %d: config.read nested too deeply, '%s' skipped.\n", file_name, (int)line, value);
            return;
        }
        if (chain->files_opened >= CONFIG_MAX_INCLUDED_FILES) {
            fprintf(stderr, "%s:line %d: too many configuration files read, '%s' skipped.\n", file_name, (int)line,
                    value);
            return;
        }
        // The result is dropped on purpose of flow: a file that cannot be opened is reported by
        // parseFile, and reading goes on with the next line.
        parseFile(modules, value, chain);
        return;
    }
    if (strcasecmp(name, "program.read") == 0) {
        loadProgramFile(modules, value);
        return;
    }

    // The item only borrows pointers into the caller's line buffer, which the next line
    // overwrites; whatever must last has to be copied, as remember_config_item does.
    config_item item;
    item.file_name = file_name;
    item.line = line;
    item.name = name;
    item.value = value;
    dispatch_config_item(modules, &item);
}

int parseFile(struct velmora_modules *modules, const char *path, ReadChain *chain)
{
    errno = 0;
    FILE *file = (path && *path) ? fopen(path, "r") : nullptr;
    if (!file) {
        // fopen was not called for an empty path, so errno is set by hand to give the report a
        // reason.
        if (path && !*path) errno = ENOENT;
        reportOpenFailure(path);
        return -1;
    }
    // Read through a buffer on the stack: stdio would allocate one for every file opened, and a
    // chain of includes opens many.
    char read_buffer[LINE_BUFFER_BYTES];
    // Must come before the first read, and read_buffer must outlive the stream; both ways out
    // below close the file before returning.
    setvbuf(file, read_buffer, _IOFBF, sizeof read_buffer);
    // Counted before the repeat check, so refused repeats use up the allowance as well.
    ++chain->files_opened;
    struct stat info;
    if (fstat(fileno(file), &info) == 0) {
        // Only files still open are compared. A file that was read to its end may be included
        // again later.
        for (int i = 0; i < chain->depth; ++i) {
            if (chain->device[i] == info.st_dev && chain->inode[i] == info.st_ino) {
                fprintf(stderr, "%s: already being read, not included again.\n", path);
                fclose(file);
                return 0;
            }
        }
    } else {
        // Without an identity the file still takes an entry, so the depth stays balanced and the
        // entry holds defined values.
        info.st_dev = 0;
        info.st_ino = 0;
    }
    chain->device[chain->depth] = info.st_dev;
    chain->inode[chain->depth] = info.st_ino;
    ++chain->depth;

    // Held for the whole file, so the guard in scanReal finds "C" in place and need not switch for
    // each value.
    CNumericLocale locale;
    char buffer[LINE_BUFFER_BYTES];
    uint32_t line = 1;
    while (fgets(buffer, sizeof buffer, file)) {
        parseLine(modules, path, line, buffer, chain);
        ++line;
    }
    fclose(file);
    // Releases the entry taken above, so that the next sibling include starts at the same depth.
    --chain->depth;
    return 0;
}

} // namespace

// Returns null when memory is short, leaving nothing allocated. The name index is not built here;
// reserveSlot creates it with the first stored key.
struct running_config *allocRunningConfig(void)
{
    struct running_config *state = (struct running_config *)calloc(1, sizeof(struct running_config));
    if (!state) return nullptr;
    state->function_values = (int32_t *)malloc(sizeof(int32_t) * CONFIG_FUNCTION_SLOTS);
    if (!state->function_values) {
        free(state);
        return nullptr;
    }
    // calloc's zero would read as a real value, so each slot is marked as never set.
    for (int i = 0; i < CONFIG_FUNCTION_SLOTS; ++i) state->function_values[i] = -1;
    return state;
}

void freeRunningConfig(struct running_config *state)
{
    if (!state) return;
    struct config_pair *pair = state->pairs;
    while (pair) {
        // Read before the pair is freed, as the link lives inside it.
        struct config_pair *next = pair->next;
        free(pair->name);
        free(pair->value);
        free(pair);
        pair = next;
    }
    // The index only points at pairs released above; the list owns them. It is null if no key was
    // ever stored, which free accepts.
    free(state->index);
    free(state->index_hash);
    free(state->function_values);
    free(state);
}

namespace {

// FNV-1a over the name's bytes; the unsigned multiplication wraps by design of the language.
uint32_t hashName(const char *name)
{
    uint32_t hash = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p; ++p) hash = (hash ^ *p) * 16777619u;
    return hash;
}

// The slot holding name, or the empty slot where it would go.
uint32_t findSlot(const struct running_config *state, const char *name, uint32_t hash)
{
    // Works only because index_size is a power of two: 64 slots give mask 63, which also wraps the
    // probe from slot 63 to 0. The index must exist and have an empty slot, or the search for an
    // absent name would not end.
    const uint32_t mask = state->index_size - 1;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const struct config_pair *pair = state->index[slot];
        if (!pair || (state->index_hash[slot] == hash && strcmp(pair->name, name) == 0)) return slot;
    }
}

// Kept at most half full; false when it could not grow (the record then stays as it was).
bool reserveSlot(struct running_config *state)
{
    // With 64 slots the 32nd pair still fits, since 32 * 2 is 64. Once 32 are stored, the next
    // call asks for 66 and the table doubles to 128.
    if (state->index && (state->pair_count + 1) * 2 <= state->index_size) return true;
    const uint32_t size = state->index_size ? state->index_size * 2 : 64;
    struct config_pair **index = (struct config_pair **)calloc(size, sizeof(struct config_pair *));
    uint32_t *hashes = (uint32_t *)calloc(size, sizeof(uint32_t));
    // The size comparison catches the doubling wrapping round to a smaller number.
    if (!index || !hashes || size < state->index_size) {
        free(index);
        free(hashes);
        return false;
    }
    // A shallow copy that lets findSlot probe the new arrays while the record keeps its old ones
    // until the refill is complete.
    struct running_config grown = *state;
    grown.index = index;
    grown.index_hash = hashes;
    grown.index_size = size;
    // Slots depend on the mask, so each pair is placed afresh. Names in the list are unique, so
    // findSlot returns an empty slot here.
    for (struct config_pair *pair = state->pairs; pair; pair = pair->next) {
        const uint32_t hash = hashName(pair->name);
        const uint32_t slot = findSlot(&grown, pair->name, hash);
        index[slot] = pair;
        hashes[slot] = hash;
    }
    free(state->index);
    free(state->index_hash);
    state->index = index;
    state->index_hash = hashes;
    state->index_size = size;
    return true;
}

} // namespace

void remember_config_item(struct running_config *state, const config_item *item)
{
    if (!state || !item || !item->name) return;
    // Must precede findSlot: growing moves the slots, and before the first key there is no index
    // to search.
    if (!reserveSlot(state)) return;
    const uint32_t hash = hashName(item->name);
    const uint32_t slot = findSlot(state, item->name, hash);
    if (struct config_pair *pair = state->index[slot]) {
        // The new copy is made before the old value is freed, so a failed allocation keeps the old
        // value.
        char *value = duplicate(item->value);
        if (!value) return;
        free(pair->value);
        pair->value = value;
        return;
    }
    struct config_pair *pair = (struct config_pair *)calloc(1, sizeof(struct config_pair));
    if (!pair) return;
    pair->name = duplicate(item->name);
    pair->value = duplicate(item->value);
    // Nothing has been linked yet, so dropping the half-built pair leaves the record unchanged.
    if (!pair->name || !pair->value) {
        free(pair->name);
        free(pair->value);
        free(pair);
        return;
    }
    // New names go last, as before: the list keeps the order the keys were first given in.
    *(state->last_pair ? &state->last_pair->next : &state->pairs) = pair;
    // Null last_pair means an empty list, in which case the line above set the head instead.
    state->last_pair = pair;
    state->index[slot] = pair;
    state->index_hash[slot] = hash;
    ++state->pair_count;
}

void running_config_set_function_value(struct running_config *state, int function_index, int value)
{
    // A plain store with no allocation and no lock, which suits a call from the audio thread.
    if (!state || !state->function_values) return;
    if (function_index < 0 || function_index >= CONFIG_FUNCTION_SLOTS) return;
    state->function_values[function_index] = value;
}

const char *running_config_lookup(const struct running_config *state, const char *name)
{
    // No index exists until a key has been stored, and findSlot cannot search one of size 0.
    if (!state || !name || !state->index) return nullptr;
    const struct config_pair *pair = state->index[findSlot(state, name, hashName(name))];
    // The string belongs to the record and is freed when the same name is stored again, so it
    // should not be kept across such a store.
    return pair ? pair->value : nullptr;
}

void config_report(const config_item *item, const char *message)
{
    fprintf(stderr, "%s:line %d:name %s:value %s:%s\n", item->file_name ? item->file_name : "", (int)item->line,
            item->name ? item->name : "", item->value ? item->value : "", message);
}

int config_get_double(const char *key, const config_item *item, double *out)
{
    // A different key is no error: 0 is returned silently, and a handler can try its next key.
    if (!isKey(key, item)) return 0;
    double value;
    if (!scanReal(item->value, &value)) {
        config_report(item, "value is not a real");
        return -1;
    }
    *out = value;
    return 1;
}

int config_get_double_range(const char *key, const config_item *item, double *out, double min, double max)
{
    if (!isKey(key, item)) return 0;
    double value;
    if (!scanReal(item->value, &value)) {
        config_report(item, "value is not a real");
        return -1;
    }
    // Both limits are allowed values. *out keeps its previous content when the value is refused.
    if (value < min || value > max) {
        char message[128];
        snprintf(message, sizeof message, "real value out of range (%lf -- %lf)", min, max);
        config_report(item, message);
        return -1;
    }
    *out = value;
    return 1;
}

int config_get_float(const char *key, const config_item *item, float *out)
{
    double value;
    int result = config_get_double(key, item, &value);
    if (result == 1) *out = (float)value;
    return result;
}

int config_get_float_range(const char *key, const config_item *item, float *out, float min, float max)
{
    double value;
    // The check runs in double, before the value is narrowed to float.
    int result = config_get_double_range(key, item, &value, (double)min, (double)max);
    if (result == 1) *out = (float)value;
    return result;
}

int config_get_int(const char *key, const config_item *item, int *out)
{
    if (!isKey(key, item)) return 0;
    int value;
    if (!scanInt(item->value, &value)) {
        config_report(item, "value is not an integer");
        return -1;
    }
    *out = value;
    return 1;
}

int config_get_int_range(const char *key, const config_item *item, int *out, int min, int max)
{
    if (!isKey(key, item)) return 0;
    int value;
    if (!scanInt(item->value, &value)) {
        config_report(item, "value is not an integer");
        return -1;
    }
    if (value < min || value > max) {
        fprintf(stderr, "Value for config parameter %s is out range (%d--%d).", key, min, max);
        return -1;
    }
    *out = value;
    return 1;
}

int parseConfigurationFile(struct velmora_modules *modules, const char *path)
{
    // Each top-level call starts with an empty chain, so the depth and file limits apply per call.
    ReadChain chain;
    return parseFile(modules, path, &chain);
}

void parseConfigurationLine(struct velmora_modules *modules, const char *file_name, uint32_t line, char *text)
{
    if (!text) return;
    // The line itself is not a file, so the chain is empty and a config.read in it opens its file
    // at depth 0.
    ReadChain chain;
    parseLine(modules, file_name ? file_name : "", line, text, &chain);
}

int dispatch_config_item(struct velmora_modules *modules, const config_item *item)
{
    int sum = 0;
    // Every key of a module starts with one of its prefixes: a key goes only to the module
    // it names instead of past every module's whole list of keys.
    const char *name = item && item->name ? item->name : "";
    // A module that is absent takes no keys, so its settings end up reported as unclaimed below.
    if (modules) {
        if (modules->midicfg && hasPrefix(name, "midi.")) sum += midiConfig(modules->midicfg, item);
        if (modules->progs && hasPrefix(name, "pgm.")) sum += progsConfig(modules->progs, item);
        // The tone generator serves two prefixes, "osc." here and "scanner." for the scanner
        // record inside it.
        if (modules->tonegen && hasPrefix(name, "osc.")) sum += oscConfig(modules->tonegen, item);
        if (modules->tonegen && hasPrefix(name, "scanner."))
            sum += scannerConfig(&modules->tonegen->scanner, item);
        if (modules->preamp && (hasPrefix(name, "overdrive.") || hasPrefix(name, "xov.")))
            sum += preampConfig(modules->preamp, item);
        if (modules->whirl && hasPrefix(name, "whirl.")) sum += whirlConfig(modules->whirl, item);
        if (modules->reverb && hasPrefix(name, "reverb.")) sum += reverbConfig(modules->reverb, item);
    }
    if (sum == 0) {
        fprintf(stderr, "%s:%d:%s=%s:Not claimed by any module.\n", item->file_name ? item->file_name : "",
                (int)item->line, item->name ? item->name : "", item->value ? item->value : "");
    } else if (modules) {
        // Runs after the handlers, so the record holds only items for which they returned a
        // nonzero sum.
        remember_config_item(modules->state, item);
    }
    return sum;
}
