// Placeholder: the engine C interface is being written.
#include "velmora_engine.h"
