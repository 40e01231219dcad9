// The synthesis modules of one engine, built in the order engine creation builds them but
// without an audio device or the process-wide amp and EQ, so that a fuzz input can be read
// into a fresh organ and the organ then played: values a parser accepted must also be safe
// to render with.
#pragma once

#include <stdint.h>

#include <memory>

#include "midicfg.h"
#include "modules.h"
#include "preamp.h"
#include "programs.h"
#include "reverb.h"
#include "tonegen.h"
#include "vibrato.h"
#include "whirl.h"

namespace velmora_fuzz {

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = TONEGEN_BLOCK_SIZE;

class Organ {
public:
    Organ()
    {
        velmora_set_sample_rate(kSampleRate);
        modules_.state = allocRunningConfig();
        modules_.progs = allocProgs();
        modules_.reverb = allocReverb();
        modules_.whirl = allocWhirl();
        modules_.tonegen = allocTonegen();
        modules_.midicfg = allocMidiCfg(modules_.state);
        modules_.preamp = allocPreamp();
        resetControllerMapping(modules_.midicfg);
        installDefaultControllerMap(modules_.midicfg);
        initToneGenerator(modules_.tonegen, modules_.midicfg);
        toneScaleBusGains(modules_.tonegen, 18, 26, 1.4f);
        initVibrato(modules_.tonegen, modules_.midicfg);
        initPreamp(modules_.preamp, modules_.midicfg);
        initReverb(modules_.reverb, modules_.midicfg, kSampleRate);
        initWhirl(modules_.whirl, modules_.midicfg, kSampleRate);
        initRunningConfig(modules_.state, modules_.midicfg);
        initMidiTables(modules_.midicfg);
        static const unsigned int manual[9] = {8, 8, 8, 0, 0, 0, 0, 0, 0};
        static const unsigned int pedal[9] = {8, 8, 0, 0, 0, 0, 0, 0, 0};
        setManualDrawbars(modules_.tonegen, 0, manual);
        setManualDrawbars(modules_.tonegen, 1, manual);
        setManualDrawbars(modules_.tonegen, 2, pedal);
    }

    ~Organ()
    {
        freeReverb(modules_.reverb);
        freeWhirl(modules_.whirl);
        freeTonegen(modules_.tonegen);
        freeMidiCfg(modules_.midicfg);
        freePreamp(modules_.preamp);
        freeProgs(modules_.progs);
        freeRunningConfig(modules_.state);
    }

    Organ(const Organ &) = delete;
    Organ &operator=(const Organ &) = delete;

    struct velmora_modules *modules() { return &modules_; }

    // A fresh set of program slots (the built-in table), as after creation.
    void renewPrograms()
    {
        freeProgs(modules_.progs);
        modules_.progs = allocProgs();
    }

    // Keys on every manual, every controller on every manual channel, every program, with
    // blocks rendered through the whole mono-to-stereo chain in between.
    void play()
    {
        for (int channel = 0; channel < 3; ++channel)
            for (int note = 20; note < 100; note += 7) midi(0x90 | channel, note, 100);
        render(1);
        for (int channel = 0; channel < 3; ++channel)
            for (int controller = 1; controller < 120; ++controller)
                midi(0xB0 | channel, controller, (controller * 37 + channel * 11) & 0x7F);
        render(1);
        for (int program = 0; program < 128; ++program) {
            const uint8_t message[2] = {0xC0, (uint8_t)program};
            processMidiMessage(&modules_, message, 2);
            if (program % 32 == 31) render(1);
        }
        for (int channel = 0; channel < 3; ++channel)
            for (int note = 0; note < 128; note += 5) midi(0x90 | channel, note, 64);
        render(1);
        midi(0xB0, 123, 0);
    }

private:
    void midi(int status, int data1, int data2)
    {
        const uint8_t message[3] = {(uint8_t)status, (uint8_t)data1, (uint8_t)data2};
        processMidiMessage(&modules_, message, 3);
    }

    void render(int blocks)
    {
        for (int i = 0; i < blocks; ++i) {
            renderToneBlock(modules_.tonegen, tone_);
            preampProcess(modules_.preamp, tone_, preamp_, kBlock);
            reverbProcess(modules_.reverb, preamp_, reverb_, kBlock);
            whirlProcess(modules_.whirl, reverb_, left_, right_, nullptr, nullptr, nullptr, nullptr, kBlock);
        }
    }

    struct velmora_modules modules_ = {};
    float tone_[kBlock], preamp_[kBlock], reverb_[kBlock], left_[kBlock], right_[kBlock];
};

// Building an organ takes tens of milliseconds (the tone generator's wave tables), far too
// long for every input, so consecutive inputs share one, renewed every few inputs to bound
// what they can leave behind for each other. The first input of a run always gets a fresh
// organ, so a single reproduced input behaves exactly as in isolation.
inline Organ &sharedOrgan()
{
    constexpr int kInputsPerOrgan = 32;
    static std::unique_ptr<Organ> organ;
    static int inputs = 0;
    if (!organ || inputs++ % kInputsPerOrgan == kInputsPerOrgan - 1) {
        organ.reset(); // one organ at a time
        organ.reset(new Organ());
    }
    return *organ;
}

} // namespace velmora_fuzz
