// The synthesis modules of one engine, built in the order engine creation builds them but
// without an audio device or the amp and EQ, so that a fuzz input can be read into an organ
// through the real dispatch and the organ then played: values a parser accepted must also be
// safe to render with.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <sys/stat.h>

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
constexpr int kKeyEvery = 8;
constexpr int kRenderEvery = 2;
static_assert(kKeyEvery % kRenderEvery == 0, "a held key must be rendered");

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
        pristine_programs_ = allocProgs();
        copyProgs(pristine_programs_, modules_.progs);
    }

    ~Organ()
    {
        freeProgs(pristine_programs_);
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

    // The program slots as after creation: what one input defined is not there for the next.
    void restorePrograms() { copyProgs(modules_.progs, pristine_programs_); }

    // Controllers on one manual's channel (the next manual each time), each program the
    // input defined recalled, and, every kRenderEvery inputs, a short piece rendered through
    // the whole mono-to-stereo chain, now and then with a key held. Kept small: this runs for
    // every input.
    // An input that read no program file can have defined no program: its slots need no
    // comparing with the built-in ones.
    void play(bool may_define_programs = true)
    {
        const int channel = inputs_ % 3;
        // A sounding key makes the tone block cost some twenty times a silent one: one input
        // in kKeyEvery plays one, the others render the organ as the last one left it.
        const bool is_key_played = inputs_ % kKeyEvery == 0;
        if (is_key_played) midi(0x90 | channel, 36 + inputs_ / kKeyEvery % 48, 100);
        // A quarter of the controllers each time: all of them on every channel every 12 inputs.
        const int first = 1 + inputs_ / 3 % 4 * 30;
        for (int controller = first; controller < first + 30 && controller < 120; ++controller)
            midi(0xB0 | channel, controller, (controller * 37 + inputs_) & 0x7F);
        // Program change n recalls slot n + offset; one built-in program is recalled too.
        const int offset = programOffset(modules_.progs);
        for (int slot = 0; slot < PROGRAM_SLOT_COUNT; ++slot) {
            const bool is_changed = may_define_programs
                                    && memcmp(programSlot(modules_.progs, slot), programSlot(pristine_programs_, slot),
                                              sizeof(struct program_slot))
                                           != 0;
            const int program = slot - offset;
            if ((is_changed || slot == 1 + inputs_ % 8) && program >= 0 && program <= 127) {
                const uint8_t message[2] = {(uint8_t)(0xC0 | channel), (uint8_t)program};
                processMidiMessage(&modules_, message, 2);
            }
        }
        // What an input set stays in the organ: the next rendering input renders it too.
        if (inputs_ % kRenderEvery == 0) render();
        if (is_key_played) midi(0xB0 | channel, 123, 0);
        ++inputs_;
    }

private:
    void midi(int status, int data1, int data2)
    {
        const uint8_t message[3] = {(uint8_t)status, (uint8_t)data1, (uint8_t)data2};
        processMidiMessage(&modules_, message, 3);
    }

    // One tone block, and the first part of it through the effects: the effects cost per
    // sample, and their state moves on from input to input all the same.
    void render()
    {
        constexpr int kEffectSamples = 8;
        renderToneBlock(modules_.tonegen, tone_);
        preampProcess(modules_.preamp, tone_, preamp_, kEffectSamples);
        reverbProcess(modules_.reverb, preamp_, reverb_, kEffectSamples);
        whirlProcess(modules_.whirl, reverb_, left_, right_, nullptr, nullptr, nullptr, nullptr, kEffectSamples);
    }

    struct velmora_modules modules_ = {};
    struct programs *pristine_programs_ = nullptr;
    int inputs_ = 0;
    float tone_[kBlock], preamp_[kBlock], reverb_[kBlock], left_[kBlock], right_[kBlock];
};

// The readers report each fault with its own write to standard error, a system call even
// when the fuzzer has closed it; buffered, a report costs next to nothing. Call first thing.
inline void bufferStandardError()
{
    static char buffer[1 << 16];
    setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
}

// Where the targets write the input as a file: a memory file system when there is one, as
// writing and truncating a file on disk costs more than reading and playing it.
inline std::string scratchDirectory()
{
    struct stat info;
    return stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
}

// Building an organ takes tens of milliseconds (the tone generator's wave tables), some
// hundred times what reading and playing one input takes, so inputs share one. Each input
// starts from the built-in programs; the settings it gave the other modules stay for the
// inputs after it, as they would in a running engine, until the organ is renewed after
// kInputsPerOrgan inputs. The first input of a run always gets a fresh organ, so a single
// input replayed on its own behaves as in isolation.
inline Organ &sharedOrgan()
{
    constexpr int kInputsPerOrgan = 16384;
    static std::unique_ptr<Organ> organ;
    static int inputs = 0;
    if (!organ || inputs++ % kInputsPerOrgan == kInputsPerOrgan - 1) {
        organ.reset(); // one organ at a time
        organ.reset(new Organ());
    }
    organ->restorePrograms();
    return *organ;
}

} // namespace velmora_fuzz
