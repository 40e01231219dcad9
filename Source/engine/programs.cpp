// Program definitions: 129 partial registrations, filled from a built-in table and
// optional definition files, recalled by MIDI program changes on the audio thread.
#include "programs.h"

#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "midicfg.h"
#include "rng.h"
#include "tonegen.h"

// Turns program definitions written as text into slots of settings, and replays one slot into the
// engine when a program is selected. Text from a file or from memory passes through one tokenizer
// and one parser, which hands each name and value to setProgramProperty; that checks the value,
// stores it in the slot and raises the matching flag. recallProgram later goes by those flags,
// sending flagged values to the tone generator and the MIDI control functions and skipping the
// rest. The slots, the slot being accumulated and the random state are shared through this struct,
// which allocProgs creates and fills with the built-in table first.
struct programs {
    int32_t offset;       // added to the program number; 1 for controllers counting from 1
    int32_t current_slot; // slot of the last definition read, -1 before any
    struct program_slot slots[PROGRAM_SLOT_COUNT];
    // Random registrations: seeded once, so the same input always sounds the same.
    struct velmora_rng rng;
};

namespace {

// Highest valid index, 128: with the starting offset of 1, program change 127 lands exactly on it.
constexpr int LAST_SLOT = PROGRAM_SLOT_COUNT - 1;
// Longest token text kept, not counting the terminating zero, so token buffers are one byte
// larger.
constexpr int TOKEN_MAX_CHARS = 279;
constexpr int TRANSPOSE_LIMIT = 127;
constexpr int LAST_NOTE = 127;
constexpr int DRAWBAR_MAX_POSITION = 8;

// Built-in slots, in the program-file syntax so they go through the same checks.
const char BUILTIN_PROGRAMS[] = R"PGM(
1 { name="Jazz 1 all", drawbarsupper=888000000, vibrato=c3, vibratoupper=on, perc=on, percvol=soft,
    percspeed=fast, percharm=third, overdrive=on, rotaryspeed=slow }
2 { name="Upper 758 757 200", drawbarsupper=758757200 }
3 { name="Upper 758 016 200", drawbarsupper=758016200 }
4 { name="Upper 703 713 153", drawbarsupper=703713153 }
5 { name="Standard B", drawbarsupper=888000000 }
6 { name="Standard B mid whistl", drawbarsupper=888000004 }
7 { name="Gospel", drawbarsupper=888000008 }
8 { name="Blues 1", drawbarsupper=888800000 }
9 { name="Blues 2", drawbarsupper=885324588 }
10 { name="Upper 880 000 000", drawbarsupper=880000000 }
11 { name="888110000 C3 Perc 3rd", drawbarsupper=888110000, vibrato=c3, perc=on, percharm=third }
12 { name="Upper 800 800 000", drawbarsupper=800800000 }
13 { name="Upper 888 400 080", drawbarsupper=888400080 }
14 { name="838000000 C3", drawbarsupper=838000000, vibrato=c3 }
15 { name="888630000 Perc 2nd", drawbarsupper=888630000, perc=on, percharm=second }
16 { name="Green Onions 2", drawbarsupper=808800008 }
17 { name="Upper 800 808 000", drawbarsupper=800808000 }
18 { name="AWSOP", drawbarsupper=680808000, perc=on, percvol=soft, percspeed=fast }
19 { name="Upper 848 848 448", drawbarsupper=848848448 }
20 { name="Upper 808 080 808", drawbarsupper=808080808 }
21 { name="Upper 667 076 606", drawbarsupper=667076606 }
22 { name="Silence", drawbarsupper=000000000 }
23 { name="8' solo", drawbarsupper=008000000 }
24 { name="Upper 800 008 888", drawbarsupper=800008888 }
25 { name="Upper 800 006 666", drawbarsupper=800006666 }
26 { name="Upper 800 004 444", drawbarsupper=800004444 }
27 { name="Reverb  0", reverbmix=0 }
28 { name="Reverb 16", reverbmix=0.16 }
29 { name="Reverb 25", reverbmix=0.25 }
30 { name="Reverb 33", reverbmix=0.33 }
31 { name="Reverb 50", reverbmix=0.5 }
32 { name="Percussion OFF", perc=off }
33 { name="Percussion ON", perc=on }
34 { name="Percussion SOFT", percvol=soft }
35 { name="Percussion NORMAL", percvol=normal }
36 { name="Percussion FAST", percspeed=fast }
37 { name="Percussion SLOW", percspeed=slow }
38 { name="P.Harmonic 2nd", percharm=second }
39 { name="P.Harmonic 3rd", percharm=third }
40 { name="Overdrive OFF", overdrive=off }
41 { name="Overdrive ON", overdrive=on }
42 { name="Vibrato V1", vibrato=v1 }
43 { name="Vibrato V2", vibrato=v2 }
44 { name="Vibrato V3", vibrato=v3 }
45 { name="Vibrato C1", vibrato=c1 }
46 { name="Vibrato C2", vibrato=c2 }
47 { name="Vibrato C3", vibrato=c3 }
48 { name="Vib lower on", vibratolower=on }
49 { name="Vib lower off", vibratolower=off }
50 { name="Vib upper on", vibratoupper=on }
51 { name="Vib upper off", vibratoupper=off }
52 { name="Rotary STOP", rotaryspeed=stop }
53 { name="Rotary SLOW", rotaryspeed=slow }
54 { name="Rotary FAST", rotaryspeed=fast }
55 { name="Random", drawbarsupper=random }
56 { name="Random", drawbarsupper=random }
57 { name="Lowr/Upr Split", keysplitlower=58 }
58 { name="Pd/Lw/Up Split", keysplitlower=66, keysplitpedals=48, trssplitpedals=-12 }
59 { name="Pdal/Upr Split", keysplitpedals=54, trssplitpedals=-12 }
60 { name="No split", keysplitlower=0, keysplitpedals=0 }
61 { name="Brassy pedals", drawbarspedals=888444221 }
62 { name="Hollow pedals", drawbarspedals=806300000 }
63 { name="Cute pedals", drawbarspedals=648260002 }
64 { name="L:Cello", drawbarslower=004545440 }
65 { name="L:Flute & String", drawbarslower=004432220 }
66 { name="L:Clarinet", drawbarslower=007373430 }
67 { name="L:Salicional", drawbarslower=004544222 }
68 { name="L:Great no reeds", drawbarslower=006644322 }
69 { name="L:Open Diaposon", drawbarslower=005642200 }
70 { name="L:Full Great", drawbarslower=006845433 }
71 { name="L:Tibia Clausa", drawbarslower=008030000 }
72 { name="L:Full Great with 16'", drawbarslower=427866244 }
73 { name="L:Cello 8'", drawbarslower=004545440 }
74 { name="L:Dulciana 8'", drawbarslower=005432000 }
75 { name="L:Vibraharp 8'", drawbarslower=004800000 }
76 { name="L:Vox 8' & Tibia 4'", drawbarslower=003800460 }
77 { name="L:String Accomp. 8'", drawbarslower=006554322 }
78 { name="L:Open Diapason 8'", drawbarslower=005642200 }
79 { name="L:Full Accomp. 16'", drawbarslower=435434334 }
80 { name="L:Tibia 8'", drawbarslower=008030000 }
81 { name="L:Bombarde 16'", drawbarslower=847767666 }
82 { name="U:Stopped Flute", drawbarsupper=005320000 }
83 { name="U:Dulciana", drawbarsupper=004432000 }
84 { name="U:French Horn", drawbarsupper=008740000 }
85 { name="U:Salicional", drawbarsupper=004544222 }
86 { name="U:Flutes 8'&4'", drawbarsupper=005403000 }
87 { name="U:Oboe Horn", drawbarsupper=004675300 }
88 { name="U:Swell Diapason", drawbarsupper=005644320 }
89 { name="U:Trumpet", drawbarsupper=006876540 }
90 { name="U:Full Swell", drawbarsupper=327645222 }
91 { name="U:French Horn 8'", drawbarsupper=008740000 }
92 { name="U:Tibias 8'&4'", drawbarsupper=008408004 }
93 { name="U:Clarinet 8'", drawbarsupper=008080840 }
94 { name="U:Novel Solo 8'", drawbarsupper=088800880 }
95 { name="U:Theatre Solo 16'", drawbarsupper=608088000 }
96 { name="U:Oboe Horn 8'", drawbarsupper=004685300 }
97 { name="U:Full Tibias 16'", drawbarsupper=608807006 }
98 { name="U:Trumpet 8'", drawbarsupper=006888654 }
99 { name="U:Full Theatre Brass ", drawbarsupper=768878667 }
100 { name="Full Organ", drawbarsupper=888888888 }
101 { name="888110000 C3 Perc 2nd", drawbarsupper=888110000, vibrato=c3, perc=on, percharm=second }
102 { name="Green Onions 1", drawbarsupper=888800000 }
103 { name="Upper 888 800 000", drawbarsupper=888800000 }
104 { name="888000000 C3 Perc 3rd", drawbarsupper=888000000, vibrato=c3, perc=on, percharm=third }
105 { name="888800000 C3 Perc Slo", drawbarsupper=888800000, vibrato=c3, perc=on, percvol=soft,
      percspeed=fast, percharm=third, rotaryspeed=slow }
106 { name="888000000 Perc 2nd", drawbarsupper=888000000, perc=on, percharm=second }
107 { name="Upper 888 000 000", drawbarsupper=888000000 }
108 { name="888788678 C3 Fast", drawbarsupper=888788678, vibrato=c3, rotaryspeed=fast }
109 { name="Reggae", drawbarsupper=808000008 }
110 { name="Waa-waa (2nd bar)", drawbarsupper=888800000, percvol=soft, percspeed=fast, percharm=third }
)PGM";

// Characters come from a file or from a text in memory.
struct token_source {
    // When this is set, characters come from the file and text and position are not used; when it
    // is null, they come from text.
    FILE *file;
    const char *text;
    size_t position;
    int line; // line breaks passed so far
};

// Returns the next character as an unsigned char value, or EOF. At the end of a text the position
// stays on the terminating zero, so further calls keep returning EOF; the tokenizer reads once
// more after a comment that ends the text.
int readChar(struct token_source *source)
{
    int c;
    if (source->file) {
        c = getc(source->file);
    } else {
        // The cast keeps bytes above 127 positive, so none can be taken for EOF or reach isalnum
        // and isspace as an invalid negative value.
        c = source->text[source->position] ? (unsigned char)source->text[source->position] : EOF;
        if (c != EOF) ++source->position;
    }
    if (c == '\n') ++source->line;
    return c;
}

// Gives back the character just read. Only one may be pending, because ungetc promises no more
// than that. The line count is undone as well, so a newline that ends a word is not counted twice.
void unreadChar(struct token_source *source, int c)
{
    // EOF did not advance the position, so stepping back here would deliver the last real
    // character a second time.
    if (c == EOF) return;
    if (c == '\n') --source->line;
    if (source->file) ungetc(c, source->file);
    else --source->position;
}

// Quoted strings have their own kind so that their content cannot pass for punctuation.
// TOKEN_ERROR stands for an unterminated string or a stray character.
enum token_kind { TOKEN_END, TOKEN_WORD, TOKEN_STRING, TOKEN_PUNCTUATION, TOKEN_ERROR };

// Signs and the decimal point belong to words, so that -12 and 0.16 each arrive as one token. EOF
// is a legal argument to isalnum and gives false, which ends a word at the end of the source.
bool isWordChar(int c) { return isalnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }

// The token is terminated after each call. Characters past the limit are dropped while the caller
// goes on consuming them, so the tail of an overlong word does not turn into the next token.
void appendChar(char *token, int *length, int c)
{
    if (*length < TOKEN_MAX_CHARS) token[(*length)++] = (char)c;
    token[*length] = '\0';
}

// One token into token (TOKEN_MAX_CHARS + 1 bytes).
int readProgramToken(struct token_source *source, char *token)
{
    int length = 0;
    token[0] = '\0';
    int c;
    // Skips white space and comments, which run from # to the end of the line, until a character
    // that starts a token turns up.
    for (;;) {
        c = readChar(source);
        if (c == EOF) return TOKEN_END;
        if (isspace(c)) continue;
        if (c == '#') {
            while (c != EOF && c != '\n') c = readChar(source);
            continue;
        }
        break;
    }
    // Inside quotes, everything but the closing quote and the backslash is plain text, including
    // #, commas, braces and line breaks. The quotes themselves are not stored.
    if (c == '"') {
        for (;;) {
            c = readChar(source);
            if (c == EOF) return TOKEN_ERROR;
            if (c == '"') return TOKEN_STRING;
            if (c == '\\') {
                // The character after a backslash is taken as it stands: \" puts a quote into the
                // string without ending it, and \n gives the letter n.
                c = readChar(source);
                if (c == EOF) return TOKEN_ERROR;
            }
            appendChar(token, &length, c);
        }
    }
    if (c == ',' || c == '=' || c == '{' || c == '}') {
        appendChar(token, &length, c);
        return TOKEN_PUNCTUATION;
    }
    if (!isWordChar(c)) {
        appendChar(token, &length, c);
        return TOKEN_ERROR;
    }
    while (isWordChar(c)) {
        appendChar(token, &length, c);
        c = readChar(source);
    }
    // The character that ended the word belongs to the next token: in perc=on, the = read after
    // perc has to come back as punctuation.
    unreadChar(source, c);
    return TOKEN_WORD;
}

// The kind is tested first, so a quoted "}" counts as text and does not close a definition.
bool isPunctuation(int kind, const char *token, char which)
{
    return kind == TOKEN_PUNCTUATION && token[0] == which;
}

// Words and quoted strings are interchangeable as program numbers, property names and values, so a
// drawbar value may be quoted to hold blanks.
bool isText(int kind) { return kind == TOKEN_WORD || kind == TOKEN_STRING; }

// Prints two lines, the particular cause and then the general "bad program definition".
void reportSyntaxError(const char *file_name, int line, const char *message)
{
    fprintf(stderr, "ERROR : %s : in file %s on line %d\n", message, file_name, line);
    fprintf(stderr, "ERROR : %s : in file %s on line %d\n", "bad program definition", file_name, line);
}

// Prints only the general line, for errors whose cause propertyError has already printed.
void reportBadDefinition(const char *file_name, int line)
{
    fprintf(stderr, "ERROR : %s : in file %s on line %d\n", "bad program definition", file_name, line);
}

// Property messages: "<message> in file <file> on line <line>".
int propertyError(const char *file_name, int line, const char *format, const char *argument)
{
    // The format must take exactly one string argument. The buffer leaves 128 bytes for the
    // wording around a token of full length, and snprintf cuts whatever is longer.
    char message[TOKEN_MAX_CHARS + 128];
    snprintf(message, sizeof message, format, argument);
    fprintf(stderr, "%s in file %s on line %d\n", message, file_name, line);
    // The constant result lets callers report a bad value and fail in a single return statement.
    return -1;
}

// Compares without regard to case. The list must end with a null pointer, which is what stops the
// loop.
bool isOneOf(const char *value, const char *const *words)
{
    for (; *words; ++words)
        if (strcasecmp(value, *words) == 0) return true;
    return false;
}

bool parseInteger(const char *value, long *out)
{
    char *end = nullptr;
    // strtol signals overflow through errno and does not reset it on success, so an old error
    // would otherwise make a good number look bad.
    errno = 0;
    long number = strtol(value, &end, 10);
    // The whole value has to be a number that fits a long: an empty value and "12x" are both
    // refused.
    if (end == value || *end != '\0' || errno != 0) return false;
    *out = number;
    return true;
}

// 1 on, 0 off, -1 neither.
int parseOnOff(const char *value)
{
    static const char *const on_words[] = {"on", "yes", "true", "enabled", nullptr};
    static const char *const off_words[] = {"off", "no", "none", "false", "disabled", nullptr};
    if (isOneOf(value, on_words)) return 1;
    if (isOneOf(value, off_words)) return 0;
    long number;
    // Any nonzero number means on, so 1, 127 and -1 all give 1. The words are tried first, and
    // what is neither word nor number falls through to -1.
    if (parseInteger(value, &number)) return number != 0;
    return -1;
}

// Nine positions 0..8; white space, "-" and "_" may separate them.
int parseDrawbars(const char *file_name, int line, const char *value, int32_t positions[PROGRAM_DRAWBAR_COUNT])
{
    // Digits are gathered here and copied only when all nine are present, so a bad or short
    // registration leaves the slot's earlier positions untouched.
    int32_t read[PROGRAM_DRAWBAR_COUNT];
    int count = 0;
    for (const char *c = value; *c && count < PROGRAM_DRAWBAR_COUNT; ++c) {
        if (isspace((unsigned char)*c) || *c == '-' || *c == '_') continue;
        if (*c < '0' || *c > '0' + DRAWBAR_MAX_POSITION) {
            // The message takes a string, so the offending character is wrapped as one. The digit
            // 9 ends up here too, since positions stop at 8.
            char illegal[2] = {*c, '\0'};
            return propertyError(file_name, line, "Illegal char in drawbar registration '%s'", illegal);
        }
        read[count++] = *c - '0';
    }
    // Separators do not count towards the nine: "888-000" holds six positions and is refused as
    // incomplete.
    if (count < PROGRAM_DRAWBAR_COUNT)
        return propertyError(file_name, line, "Drawbar registration incomplete '%s'", value);
    memcpy(positions, read, sizeof read);
    return 0;
}

// Reads a real under the "C" numeric locale (setup thread only: the switch is process-wide).
bool scanFloat(const char *value, float *out)
{
    const char *current = setlocale(LC_NUMERIC, nullptr);
    // The name is duplicated because a later setlocale call may overwrite the string it returned.
    // When the locale is "C" already, saved stays null and nothing is switched or restored.
    char *saved = (current && strcmp(current, "C") != 0) ? strdup(current) : nullptr;
    if (saved) setlocale(LC_NUMERIC, "C");
    // Under a locale with a decimal comma, "0.16" would stop at the point and be read as 0, hence
    // the switch around this call.
    bool ok = sscanf(value, "%f", out) == 1;
    if (saved) {
        setlocale(LC_NUMERIC, saved);
        free(saved);
    }
    return ok;
}

int setDrawbarProperty(struct program_slot *slot, const char *file_name, int line, const char *value,
                       int32_t *positions, uint32_t flag)
{
    // No positions are stored for "random". The flags alone record the wish, and recallProgram
    // draws new positions at each recall.
    if (strcasecmp(value, "random") == 0) {
        slot->flags |= flag | PROGRAM_DRAWBARS_RANDOM | PROGRAM_DEFINED;
        return 0;
    }
    // Flags are raised only after the value has been accepted, so a failed property does not mark
    // its manual as defined.
    if (parseDrawbars(file_name, line, value, positions) != 0) return -1;
    slot->flags |= flag | PROGRAM_DEFINED;
    return 0;
}

// Two-way choices sharing one shape: the first word list sets the field to 1.
int setChoice(struct program_slot *slot, int16_t *field, uint32_t flag, const char *value,
              const char *const *one_words, const char *const *zero_words, const char *file_name, int line,
              const char *error)
{
    // The caller's lists decide what a word means. "high" gives 1 for percspeed, where it means
    // fast, but 0 for percharm, where it means third, and 0 for percvol, where it means normal.
    if (isOneOf(value, one_words)) *field = 1;
    else if (isOneOf(value, zero_words)) *field = 0;
    else return propertyError(file_name, line, error, value);
    slot->flags |= flag | PROGRAM_DEFINED;
    return 0;
}

int setSwitch(struct program_slot *slot, int16_t *field, uint32_t flag, const char *value, const char *file_name,
              int line, const char *error)
{
    // Takes the same words as the other switches, plus numbers, so perc=yes and perc=1 both store
    // 1.
    int state = parseOnOff(value);
    if (state < 0) return propertyError(file_name, line, error, value);
    *field = (int16_t)state;
    slot->flags |= flag | PROGRAM_DEFINED;
    return 0;
}

int setSplit(struct program_slot *slot, int16_t *field, uint32_t flag, const char *value, const char *file_name,
             int line, const char *range_error, const char *parse_error)
{
    int note;
    if (sscanf(value, "%d", &note) != 1) return propertyError(file_name, line, parse_error, value);
    // Note 0 is a real value and is stored and flagged like the others; built-in program 60 sets
    // both splits to it. Recall therefore has to look at the flag, not at whether the number is
    // zero.
    if (note < 0 || note > LAST_NOTE) return propertyError(file_name, line, range_error, value);
    *field = (int16_t)note;
    slot->flags |= flag | PROGRAM_DEFINED;
    return 0;
}

int setTranspose(struct program_slot *slot, int16_t *field, uint32_t flag, const char *value, const char *file_name,
                 int line)
{
    int semitones;
    if (sscanf(value, "%d", &semitones) != 1)
        return propertyError(file_name, line, "Transpose: integer expected : '%s'", value);
    // A shift of 127 either way spans the whole MIDI note range and fits the 16-bit field.
    if (semitones < -TRANSPOSE_LIMIT || semitones > TRANSPOSE_LIMIT)
        return propertyError(file_name, line, "Transpose: argument out of range : '%s'", value);
    *field = (int16_t)semitones;
    slot->flags |= flag | PROGRAM_DEFINED;
    return 0;
}

int setVibratoSwitch(struct program_slot *slot, int bit, uint32_t flag, const char *value, const char *file_name,
                     int line)
{
    int state = parseOnOff(value);
    if (state < 0) return propertyError(file_name, line, "Unrecognized keyword '%s'", value);
    // Only the one bit changes, so the knob code and the other manual's switch survive. Built-in
    // program 1 stores c3 as 0x83, and turning the upper switch on makes it 0x283.
    if (state) slot->vibrato = (int16_t)(slot->vibrato | bit);
    else slot->vibrato = (int16_t)(slot->vibrato & ~bit);
    slot->flags |= flag | PROGRAM_DEFINED;
    return 0;
}

// Reads definitions of the form number { name=value, ... } until the source ends and returns 0.
// The first error stops the reading with 2, and whatever was stored before it stays in the slots.
int parseSource(struct programs *p, const char *file_name, struct token_source *source)
{
    char token[TOKEN_MAX_CHARS + 1];
    char property[TOKEN_MAX_CHARS + 1];
    char message[TOKEN_MAX_CHARS + 64];
    for (;;) {
        int kind = readProgramToken(source, token);
        if (kind == TOKEN_END) return 0;
        int number;
        // A token is needed even for the check, so this also catches stray punctuation and token
        // errors. The sign is part of a word, so "-3" parses here and is refused by the range test
        // below.
        if (!isText(kind) || sscanf(token, "%d", &number) != 1) {
            reportSyntaxError(file_name, source->line, "program number expected");
            return 2;
        }
        // Negative numbers are refused too: they would address no slot.
        if (number < 0 || number > LAST_SLOT) {
            char text[32];
            snprintf(text, sizeof text, "%d", number);
            propertyError(file_name, source->line, "Program number %s out of range", text);
            reportBadDefinition(file_name, source->line);
            return 2;
        }
        // A new slot starts afresh; repeated definitions of one slot accumulate.
        if (number != p->current_slot) {
            // Clearing the flags is enough, because recall ignores values without one. Only
            // definitions that directly follow each other accumulate: in the order 5, 5, 6, 5 the
            // second 5 adds to the first, and the last one starts over.
            p->slots[number].flags = 0;
            p->current_slot = number;
        }
        kind = readProgramToken(source, token);
        if (!isPunctuation(kind, token, '{')) {
            reportSyntaxError(file_name, source->line, "assignment list expected");
            return 2;
        }
        for (;;) {
            kind = readProgramToken(source, token);
            if (isPunctuation(kind, token, '}')) break;
            // Commas are skipped wherever a property name could begin, so they are optional
            // between properties and may also trail the last one.
            if (isPunctuation(kind, token, ',')) continue;
            // The end of the source inside an open definition arrives here as TOKEN_END, which is
            // not text, so a missing } is reported and the loop ends.
            if (!isText(kind)) {
                reportSyntaxError(file_name, source->line, "identifier expected.");
                return 2;
            }
            // The name has to be saved, because the tokens for = and the value are read into the
            // same buffer.
            memcpy(property, token, sizeof property);
            kind = readProgramToken(source, token);
            if (!isPunctuation(kind, token, '=')) {
                snprintf(message, sizeof message, "'=' expected after '%s'", property);
                reportSyntaxError(file_name, source->line, message);
                return 2;
            }
            kind = readProgramToken(source, token);
            if (!isText(kind)) {
                snprintf(message, sizeof message, "bad expression after '%s='", property);
                reportSyntaxError(file_name, source->line, message);
                return 2;
            }
            // The cause has already been printed when this fails, so only the general line
            // follows.
            if (setProgramProperty(p, file_name, source->line, number, property, token) != 0) {
                reportBadDefinition(file_name, source->line);
                return 2;
            }
        }
    }
}

// Sends a stored 1 as 127 and a stored 0 as 0, the two ends of the MIDI value range. For
// percussion volume that means soft sends 127 and normal sends 0.
void applySwitchFunction(struct midicfg *m, int function, int is_on)
{
    invokeControlFunctionByIndex(m, function, is_on ? 127 : 0);
}

} // namespace

struct programs *allocProgs(void)
{
    // Zeroed memory leaves all flags clear, so a slot that no definition fills stays undefined and
    // is ignored on recall.
    struct programs *p = (struct programs *)calloc(1, sizeof(struct programs));
    if (!p) return nullptr;
    p->offset = 1;
    p->current_slot = -1;
    velmora_rng_seed(&p->rng, VELMORA_RNG_SEED);
    parseProgramText(p, "built-in programs", BUILTIN_PROGRAMS);
    // A file's first definition must not accumulate onto the last built-in slot.
    p->current_slot = -1;
    return p;
}

void freeProgs(struct programs *p) { free(p); }

void copyProgs(struct programs *to, const struct programs *from)
{
    // The slots are arrays inside the struct, so plain assignment copies them by value. A null on
    // either side, or copying onto itself, does nothing.
    if (to && from && to != from) *to = *from;
}

int progsConfig(struct programs *p, const config_item *item)
{
    if (!p) return 0;
    int value;
    int result = config_get_int("pgm.controller.offset", item, &value);
    // Zero and negative results go back unchanged, and the offset keeps its value.
    if (result <= 0) return result;
    if (value > 1) return -1;
    p->offset = value;
    return 1;
}

int parseProgramFile(struct programs *p, const char *path)
{
    if (!p) return 2;
    // A null path never reaches fopen, so errno is cleared to keep an older error out of the
    // message; ENOENT is reported instead.
    errno = 0;
    FILE *file = path ? fopen(path, "r") : nullptr;
    if (!file) {
        int error = errno ? errno : ENOENT;
        fprintf(stderr, "%s: %s\n", path ? path : "", strerror(error));
        return 2;
    }
    struct token_source source = {file, nullptr, 0, 0};
    int result = parseSource(p, path, &source);
    fclose(file);
    return result;
}

int parseProgramText(struct programs *p, const char *file_name, const char *text)
{
    if (!p || !text) return 2;
    // The null file selects reading from memory. Each call starts at the beginning of the text
    // with a fresh line count.
    struct token_source source = {nullptr, text, 0, 0};
    return parseSource(p, file_name ? file_name : "", &source);
}

int setProgramProperty(struct programs *p, const char *file_name, int line, int slot_number, const char *property,
                       const char *value)
{
    // The slot number is checked before it becomes an index, so direct callers are held to 0..128
    // just as the parser is.
    if (!p || !property || !value || slot_number < 0 || slot_number > LAST_SLOT) return -1;
    if (!file_name) file_name = "";
    struct program_slot *slot = &p->slots[slot_number];

    static const char *const high_normal[] = {"normal", "high", "hi", nullptr};
    static const char *const low_soft[] = {"soft", "low", "lo", nullptr};
    static const char *const fast_words[] = {"fast", "high", "hi", nullptr};
    static const char *const slow_words[] = {"slow", "low", "lo", nullptr};
    static const char *const second_words[] = {"second", "2nd", "low", "lo", nullptr};
    static const char *const third_words[] = {"third", "3rd", "high", "hi", nullptr};
    static const char *const rotary_fast[] = {"tremolo", "fast", "high", "hi", nullptr};
    static const char *const rotary_slow[] = {"chorale", "slow", "low", "lo", nullptr};
    static const char *const rotary_stop[] = {"stop", "zero", "break", "stopped", nullptr};
    static const char *const no_effect[] = {"attackenv", "attacklvl", "attackdur", "rotary", nullptr};

    if (strcasecmp(property, "name") == 0) {
        // Longer names are cut to 21 characters, and the result is always terminated.
        snprintf(slot->name, PROGRAM_NAME_MAX_CHARS + 1, "%s", value);
        // A name alone makes the slot defined, though recalling such a slot applies no setting.
        slot->flags |= PROGRAM_DEFINED;
        return 0;
    }
    if (strcasecmp(property, "drawbars") == 0 || strcasecmp(property, "drawbarsupper") == 0)
        return setDrawbarProperty(slot, file_name, line, value, slot->upper_drawbars, PROGRAM_DRAWBARS_UPPER);
    if (strcasecmp(property, "drawbarslower") == 0)
        return setDrawbarProperty(slot, file_name, line, value, slot->lower_drawbars, PROGRAM_DRAWBARS_LOWER);
    if (strcasecmp(property, "drawbarspedals") == 0)
        return setDrawbarProperty(slot, file_name, line, value, slot->pedal_drawbars, PROGRAM_DRAWBARS_PEDAL);
    if (strcasecmp(property, "vibrato") == 0 || strcasecmp(property, "vibratoknob") == 0) {
        // The two arrays are parallel: knobs[i] is stored as codes[i], and the loop bound of 6 has
        // to match both lengths.
        static const char *const knobs[] = {"v1", "v2", "v3", "c1", "c2", "c3"};
        static const int codes[] = {1, 2, 3, PROGRAM_VIBRATO_CHORUS | 1, PROGRAM_VIBRATO_CHORUS | 2,
                                    PROGRAM_VIBRATO_CHORUS | 3};
        for (int i = 0; i < 6; ++i) {
            if (strcasecmp(value, knobs[i]) != 0) continue;
            // Replaces the low byte and keeps the switch bits above it, so vibrato and
            // vibratoupper may come in either order. With 0x200 already set, c2 gives 0x282.
            slot->vibrato = (int16_t)((slot->vibrato & 0xFF00) | codes[i]);
            slot->flags |= PROGRAM_VIBRATO_KNOB | PROGRAM_DEFINED;
            return 0;
        }
        return propertyError(file_name, line, "Unrecognized vibrato value '%s'", value);
    }
    if (strcasecmp(property, "vibratoupper") == 0)
        return setVibratoSwitch(slot, PROGRAM_VIBRATO_UPPER_ON, PROGRAM_VIBRATO_UPPER, value, file_name, line);
    if (strcasecmp(property, "vibratolower") == 0)
        return setVibratoSwitch(slot, PROGRAM_VIBRATO_LOWER_ON, PROGRAM_VIBRATO_LOWER, value, file_name, line);
    if (strcasecmp(property, "perc") == 0)
        return setSwitch(slot, &slot->percussion_on, PROGRAM_PERCUSSION_ON, value, file_name, line,
                         "Unrecognized percussion enabled value '%s'");
    if (strcasecmp(property, "percvol") == 0)
        return setChoice(slot, &slot->percussion_soft, PROGRAM_PERCUSSION_VOLUME, value, low_soft, high_normal,
                         file_name, line, "Unrecognized percussion volume argument '%s'");
    if (strcasecmp(property, "percspeed") == 0)
        return setChoice(slot, &slot->percussion_fast, PROGRAM_PERCUSSION_DECAY, value, fast_words, slow_words,
                         file_name, line, "Unrecognized percussion speed argument '%s'");
    if (strcasecmp(property, "percharm") == 0)
        return setChoice(slot, &slot->percussion_second, PROGRAM_PERCUSSION_HARMONIC, value, second_words,
                         third_words, file_name, line, "Unrecognized percussion harmonic option '%s'");
    if (strcasecmp(property, "overdrive") == 0)
        return setSwitch(slot, &slot->overdrive, PROGRAM_OVERDRIVE, value, file_name, line,
                         "Unrecognized overdrive select argument '%s'");
    if (strcasecmp(property, "rotaryspeed") == 0) {
        // Unlike the two-way choices this has three states, so it stores an enum value. Any one of
        // the lists may match, and an unknown word returns before the flag is raised.
        if (isOneOf(value, rotary_fast)) slot->rotary_speed = PROGRAM_ROTARY_FAST;
        else if (isOneOf(value, rotary_slow)) slot->rotary_speed = PROGRAM_ROTARY_SLOW;
        else if (isOneOf(value, rotary_stop)) slot->rotary_speed = PROGRAM_ROTARY_STOP;
        else return propertyError(file_name, line, "Unrecognized rotary speed argument '%s'", value);
        slot->flags |= PROGRAM_ROTARY_SPEED | PROGRAM_DEFINED;
        return 0;
    }
    if (strcasecmp(property, "reverbmix") == 0) {
        float mix;
        if (!scanFloat(value, &mix)) return propertyError(file_name, line, "Unrecognized reverb mix value : '%s'", value);
        // Written as a negated range test because sscanf accepts "nan", and NaN fails both
        // comparisons, so it is refused along with values outside 0..1.
        if (!(mix >= 0.0f && mix <= 1.0f)) {
            char text[64];
            snprintf(text, sizeof text, "%f", mix);
            return propertyError(file_name, line, "Reverb mix value out of range : %s", text);
        }
        slot->reverb_mix = mix;
        slot->flags |= PROGRAM_REVERB_MIX | PROGRAM_DEFINED;
        return 0;
    }
    if (strcasecmp(property, "keysplitlower") == 0)
        return setSplit(slot, &slot->lower_split, PROGRAM_LOWER_SPLIT, value, file_name, line,
                        "Lower split: MIDI note number out of range: '%s'",
                        "Lower split: unparsable MIDI note number : '%s'");
    if (strcasecmp(property, "keysplitpedals") == 0)
        return setSplit(slot, &slot->pedal_split, PROGRAM_PEDAL_SPLIT, value, file_name, line,
                        "Pedal split: MIDI note number out of range: '%s'",
                        "Pedal split: unparsable MIDI note number : '%s'");
    // The transpose properties differ only in field and flag, so each is a row with a pointer to
    // its member, and all go through setTranspose for the same range check.
    static const struct {
        const char *name;
        int16_t program_slot::*field;
        uint32_t flag;
    } transposes[] = {
        {"trssplitpedals", &program_slot::transpose_pedal_split, PROGRAM_TRANSPOSE_PEDAL_SPLIT},
        {"trssplitlower", &program_slot::transpose_lower_split, PROGRAM_TRANSPOSE_LOWER_SPLIT},
        {"trssplitupper", &program_slot::transpose_upper_split, PROGRAM_TRANSPOSE_UPPER_SPLIT},
        {"transpose", &program_slot::transpose, PROGRAM_TRANSPOSE},
        {"transposeupper", &program_slot::transpose_upper, PROGRAM_TRANSPOSE_UPPER},
        {"transposelower", &program_slot::transpose_lower, PROGRAM_TRANSPOSE_LOWER},
        {"transposepedals", &program_slot::transpose_pedal, PROGRAM_TRANSPOSE_PEDAL},
    };
    for (const auto &row : transposes)
        if (strcasecmp(property, row.name) == 0)
            return setTranspose(slot, &(slot->*row.field), row.flag, value, file_name, line);
    // These names are accepted so that definitions using them still load, but the value is neither
    // checked nor stored, and no flag is raised.
    if (isOneOf(property, no_effect)) return 0;
    return propertyError(file_name, line, "Unrecognized property '%s'", property);
}

int loadProgramFile(struct velmora_modules *modules, const char *path)
{
    if (!modules || !modules->progs) return -1;
    // Folds the parser's 0 or 2 into 0 or -1.
    return parseProgramFile(modules->progs, path) == 0 ? 0 : -1;
}

void installProgram(struct velmora_modules *modules, int program) { recallProgram(modules, program); }

void recallProgram(struct velmora_modules *modules, int program)
{
    if (!modules || !modules->progs) return;
    struct programs *p = modules->progs;
    // With offset 1, program 0 recalls slot 1 and program 127 recalls slot 128. With offset 0,
    // program 5 recalls slot 5.
    int number = program + p->offset;
    // Slot 0 can be defined and inspected, but this test keeps it from being recalled.
    if (number < 1 || number > LAST_SLOT) return;
    struct program_slot *slot = &p->slots[number];
    uint32_t flags = slot->flags;
    if (!(flags & PROGRAM_DEFINED)) return;
    struct midicfg *m = modules->midicfg;
    struct tonegen *t = modules->tonegen;

    // The row order matters: the row index is later passed to setManualDrawbars as the manual, 0
    // for upper, 1 for lower and 2 for pedals.
    struct {
        uint32_t flag;
        int32_t *positions;
    } manuals[MIDICFG_MANUAL_COUNT] = {
        {PROGRAM_DRAWBARS_UPPER, slot->upper_drawbars},
        {PROGRAM_DRAWBARS_LOWER, slot->lower_drawbars},
        {PROGRAM_DRAWBARS_PEDAL, slot->pedal_drawbars},
    };
    if (flags & PROGRAM_DRAWBARS_RANDOM) {
        // Draws nine positions for each flagged manual and writes them into the slot itself, so
        // programSlot shows the last ones drawn. The remainder by 9 gives 0..8.
        for (auto &manual : manuals) {
            if (!(flags & manual.flag)) continue;
            for (int i = 0; i < PROGRAM_DRAWBAR_COUNT; ++i)
                manual.positions[i] = (int32_t)(velmora_rng_next(&p->rng) % (DRAWBAR_MAX_POSITION + 1));
        }
    }
    for (int manual = 0; manual < MIDICFG_MANUAL_COUNT; ++manual) {
        // Drawbars go straight to the tone generator and are skipped when there is none; the
        // settings below go through the MIDI configuration.
        if (!(flags & manuals[manual].flag) || !t) continue;
        unsigned int positions[PROGRAM_DRAWBAR_COUNT];
        for (int i = 0; i < PROGRAM_DRAWBAR_COUNT; ++i) positions[i] = (unsigned int)manuals[manual].positions[i];
        setManualDrawbars(t, manual, positions);
    }

    if (flags & PROGRAM_VIBRATO_KNOB) {
        int knob = slot->vibrato & 0xFF;
        // Spreads the six knob settings 23 apart, alternating V and C: v1 gives 46 - 46 = 0, c1
        // gives 46 - 23 = 23, v2 gives 46, c2 69, v3 92 and c3 138 - 23 = 115.
        int value = 46 * (knob & 0x0F) - ((knob & PROGRAM_VIBRATO_CHORUS) ? 23 : 46);
        invokeControlFunctionByIndex(m, CF_VIBRATO_KNOB, (unsigned char)value);
    }
    // Routing bits: 0 lower manual, 1 upper manual through the scanner.
    if (flags & (PROGRAM_VIBRATO_UPPER | PROGRAM_VIBRATO_LOWER)) {
        // Starts from the routing now in force, so a slot that defines the switch of one manual
        // keeps the other manual's bit.
        int routing = t ? toneVibratoRouting(t) & 3 : 0;
        if (flags & PROGRAM_VIBRATO_UPPER) {
            routing = (routing & ~2) | ((slot->vibrato & PROGRAM_VIBRATO_UPPER_ON) ? 2 : 0);
            invokeControlFunctionByIndex(m, CF_VIBRATO_ROUTING, (unsigned char)(routing * 32));
        }
        // Builds on the value the upper step left in routing. Starting from 0 with both switches
        // on, the first call sends 2 * 32 = 64 and this one sends 3 * 32 = 96.
        if (flags & PROGRAM_VIBRATO_LOWER) {
            routing = (routing & ~1) | ((slot->vibrato & PROGRAM_VIBRATO_LOWER_ON) ? 1 : 0);
            invokeControlFunctionByIndex(m, CF_VIBRATO_ROUTING, (unsigned char)(routing * 32));
        }
    }

    if (flags & PROGRAM_PERCUSSION_ON) applySwitchFunction(m, CF_PERCUSSION_ENABLE, slot->percussion_on);
    if (flags & PROGRAM_PERCUSSION_VOLUME) applySwitchFunction(m, CF_PERCUSSION_VOLUME, slot->percussion_soft);
    if (flags & PROGRAM_PERCUSSION_DECAY) applySwitchFunction(m, CF_PERCUSSION_DECAY, slot->percussion_fast);
    if (flags & PROGRAM_PERCUSSION_HARMONIC) applySwitchFunction(m, CF_PERCUSSION_HARMONIC, slot->percussion_second);
    if (flags & PROGRAM_OVERDRIVE) applySwitchFunction(m, CF_OVERDRIVE_ENABLE, slot->overdrive);

    // Maps the three speeds onto the controller range: slow 0 gives 0, stop 1 gives 63.5 rounded
    // up to 64, and fast 2 gives 127.
    if (flags & PROGRAM_ROTARY_SPEED)
        invokeControlFunctionByIndex(m, CF_ROTARY_SPEED_PRESET, (unsigned char)ceil(slot->rotary_speed * 63.5));
    // Scales 0..1 to 0..127 and rounds down: 0.5 gives 63, and 127 is reached only at exactly 1.
    if (flags & PROGRAM_REVERB_MIX)
        invokeControlFunctionByIndex(m, CF_REVERB_MIX, (unsigned char)floor(slot->reverb_mix * 127.0));

    // The split settings are gathered into one call. All five values are passed, but those without
    // a flag may be zero or left from an earlier definition, so the mask names the ones that
    // count.
    unsigned int split_fields = 0;
    if (flags & PROGRAM_PEDAL_SPLIT) split_fields |= MIDICFG_SPLIT_PEDAL;
    if (flags & PROGRAM_LOWER_SPLIT) split_fields |= MIDICFG_SPLIT_LOWER;
    if (flags & PROGRAM_TRANSPOSE_UPPER_SPLIT) split_fields |= MIDICFG_SPLIT_TRANSPOSE_UPPER;
    if (flags & PROGRAM_TRANSPOSE_LOWER_SPLIT) split_fields |= MIDICFG_SPLIT_TRANSPOSE_LOWER;
    if (flags & PROGRAM_TRANSPOSE_PEDAL_SPLIT) split_fields |= MIDICFG_SPLIT_TRANSPOSE_PEDAL;
    if (split_fields)
        setKeyboardSplit(m, split_fields, slot->pedal_split, slot->lower_split, slot->transpose_upper_split,
                         slot->transpose_lower_split, slot->transpose_pedal_split);
    // These shifts are separate from the split transposes above, and each is sent only if the slot
    // defines it; a defined 0 is sent too, which lets a program ask for no shift.
    if (flags & PROGRAM_TRANSPOSE) setKeyboardTransposeGlobal(m, slot->transpose);
    if (flags & PROGRAM_TRANSPOSE_UPPER) setKeyboardTransposeUpper(m, slot->transpose_upper);
    if (flags & PROGRAM_TRANSPOSE_LOWER) setKeyboardTransposeLower(m, slot->transpose_lower);
    if (flags & PROGRAM_TRANSPOSE_PEDAL) setKeyboardTransposePedals(m, slot->transpose_pedal);
}

const struct program_slot *programSlot(const struct programs *p, int slot)
{
    // Returns a pointer into the table, not a copy, so it is valid only as long as p is. Undefined
    // slots are returned as well; their flags lack PROGRAM_DEFINED.
    if (!p || slot < 0 || slot > LAST_SLOT) return nullptr;
    return &p->slots[slot];
}

int programOffset(const struct programs *p) { return p ? p->offset : 0; }
