// Program definitions: built-in and file-defined registrations recalled by MIDI program changes.
#pragma once

#include "config.h"
#include "modules.h"

struct programs *allocProgs(void);
void freeProgs(struct programs *p);
// Configuration handler: 1 handled, 0 not mine, -1 bad value.
int progsConfig(struct programs *p, const config_item *item);
// Reads a program-definition file ("program.read"); setup thread. 0 on success, -1 on failure.
int loadProgramFile(struct velmora_modules *modules, const char *path);
// Recalls a program (MIDI program change); audio thread.
void installProgram(struct velmora_modules *modules, int program);
