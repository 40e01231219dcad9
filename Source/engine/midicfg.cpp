// Placeholder until the controller mapping lands: notes on channels 1..3 reach the manuals.
#include "midicfg.h"

#include <stdlib.h>

#include "programs.h"
#include "tonegen.h"

struct midicfg {
    struct running_config *state;
};

struct midicfg *allocMidiCfg(struct running_config *state)
{
    struct midicfg *m = (struct midicfg *)calloc(1, sizeof(struct midicfg));
    if (m) m->state = state;
    return m;
}
void freeMidiCfg(struct midicfg *m) { free(m); }
void resetControllerMapping(struct midicfg *) {}
void installDefaultControllerMap(struct midicfg *) {}
int controlFunctionIndex(const char *) { return -1; }
void registerControlFunction(struct midicfg *, const char *, control_function, void *) {}
void initMidiTables(struct midicfg *) {}
void initRunningConfig(struct running_config *, struct midicfg *) {}
void invokeControlFunction(struct midicfg *, const char *, unsigned char) {}
void reportControlValue(struct midicfg *, const char *, unsigned char) {}
void reportControlValueByIndex(struct midicfg *, int, unsigned char) {}
void processMidiMessage(struct velmora_modules *modules, const uint8_t *message, int length)
{
    if (length != 3) return;
    int kind = message[0] & 0xF0;
    int channel = message[0] & 0x0F;
    int note = message[1] & 0x7F;
    static const int base[3] = {36, 36, 24};
    static const int first_key[3] = {0, 64, 128};
    static const int key_count[3] = {61, 61, 32};
    if (channel > 2 || (kind != 0x80 && kind != 0x90)) return;
    int offset = note - base[channel];
    if (offset < 0 || offset >= key_count[channel]) return;
    unsigned int key = (unsigned int)(first_key[channel] + offset);
    if (kind == 0x90 && message[2] != 0) toneKeyDown(modules->tonegen, key);
    else toneKeyUp(modules->tonegen, key);
}
void setKeyboardSplit(struct midicfg *, int, int, int, int, int) {}
void setKeyboardTransposeGlobal(struct midicfg *, int) {}
void setKeyboardTransposeUpper(struct midicfg *, int) {}
void setKeyboardTransposeLower(struct midicfg *, int) {}
void setKeyboardTransposePedals(struct midicfg *, int) {}
int midiConfig(struct midicfg *, const config_item *) { return 0; }
