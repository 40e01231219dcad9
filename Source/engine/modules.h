// The set of synthesis modules one engine owns, handed to the configuration
// dispatcher and the MIDI dispatcher.
#pragma once

struct reverb;
struct whirl;
struct tonegen;
struct programs;
struct midicfg;
struct preamp;
struct running_config;

struct velmora_modules {
    struct reverb *reverb;
    struct whirl *whirl;
    struct tonegen *tonegen;
    struct programs *progs;
    struct midicfg *midicfg;
    struct preamp *preamp;
    struct running_config *state;
};

// Process-wide sample rate (Hz), 48000 until an engine is created; the tone
// generator and the scanner read it while they initialise.
double velmora_sample_rate(void);
void velmora_set_sample_rate(double rate_hz);
