// The audio configuration a start opens: the saved one, the defaults on a first start, and in
// safe mode the default device at the safe buffer size and rate, or what the device accepts.
#pragma once

#include <juce_core/juce_core.h>

#include "SettingsManager.h"
#include "startup/SafeModeSettings.h"

struct AudioStart
{
    int sampleRate = 48000;
    int bufferSize = 256;
    juce::String device, deviceType; // empty: the default output
    bool exclusive = false;
    int latencyMs = 0;
    bool fromSettings = false; // the saved configuration (and the synth settings with it)
    // Safe mode and a first start: a device that refuses the rate or buffer size plays at its own.
    bool fitsTheDevice = false;

    // saved: the settings record when a settings file exists.
    static AudioStart choose(const AppSettings* saved, const SafeModeSettings& safeMode)
    {
        AudioStart start;
        start.fitsTheDevice = saved == nullptr;
        if (saved != nullptr)
        {
            start = { saved->sampleRate,   saved->bufferSize,    saved->outputDevice,
                      saved->audioAPI,     saved->exclusiveMode, saved->targetLatency, true };
        }
        if (safeMode.active && safeMode.useDefaultAudio)
        {
            start.sampleRate = (int) safeMode.sampleRate;
            start.bufferSize = safeMode.bufferSize;
            start.device = {};
            start.deviceType = {};
            start.exclusive = false;
            start.latencyMs = 0;
            start.fitsTheDevice = true;
        }
        return start;
    }
};
