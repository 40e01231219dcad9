// Placeholder until the program definitions land.
#include "programs.h"

#include <stdlib.h>

struct programs {
    int program_count;
};

struct programs *allocProgs(void) { return (struct programs *)calloc(1, sizeof(struct programs)); }
void freeProgs(struct programs *p) { free(p); }
int progsConfig(struct programs *, const config_item *) { return 0; }
int loadProgramFile(struct velmora_modules *, const char *) { return -1; }
void installProgram(struct velmora_modules *, int) {}
