// Entry point: the framework's main loop running the Velmora application.
#include "VelmoraApplication.h"

START_JUCE_APPLICATION(VelmoraApplication)
