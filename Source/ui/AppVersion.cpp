#include "AppVersion.h"

// Given to this file alone by the build, so that a new version recompiles nothing else.
const char* AppVersion::text() { return VELMORA_VERSION; }
