// A busy organ for the whole-engine benchmarks and the real-time safety test: every stage of
// the chain switched on, and the three ways of holding keys that bound the renderer's work.
#pragma once

#include <cstdlib>

#include "velmora_engine.h"

namespace velmora_test {

enum class KeyLoad { Idle, Chord, AllKeys };

inline const char *keyLoadName(KeyLoad load)
{
    switch (load) {
    case KeyLoad::Idle: return "idle";
    case KeyLoad::Chord: return "chord10";
    case KeyLoad::AllKeys: return "allkeys";
    }
    return "?";
}

constexpr int kUpperChannel = 0;
constexpr int kLowerChannel = 1;
constexpr int kPedalChannel = 2;

// Default note ranges of the three manuals.
constexpr int kManualFirstNote = 36, kManualLastNote = 96;
constexpr int kPedalFirstNote = 24, kPedalLastNote = 55;

// PortAudio must never start a sound server of its own from a test or a benchmark.
inline void keepSoundServersAway()
{
    setenv("JACK_NO_START_SERVER", "1", 0);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 0);
}

inline velmora_engine_t *createEngine(unsigned sample_rate, unsigned buffer_size, int device_id = -1)
{
    keepSoundServersAway();
    velmora_engine_config_t config;
    velmora_engine_default_config(&config);
    config.sample_rate = sample_rate;
    config.buffer_size = buffer_size;
    config.device_id = device_id;
    return velmora_engine_create(&config);
}

// Drawbars pulled fully out on every manual, chorus C3 on both manuals, percussion and
// overdrive on, reverb mix 0.3, rotary fast, swell open, amp with a cabinet, EQ tilted.
// Controls travel through the event ring: render a few blocks before measuring.
inline void enableEveryFeature(velmora_engine_t *engine)
{
    for (int channel = kUpperChannel; channel <= kPedalChannel; ++channel)
        for (int drawbar = 0; drawbar < 9; ++drawbar)
            velmora_engine_control_change(engine, channel, 70 + drawbar, 0); // 0 = loudest step
    velmora_engine_control_change(engine, kUpperChannel, 7, 127);   // swell open
    velmora_engine_control_change(engine, kUpperChannel, 92, 127);  // vibrato knob: C3
    velmora_engine_control_change(engine, kUpperChannel, 95, 127);  // scanner on both manuals
    velmora_engine_control_change(engine, kUpperChannel, 80, 127);  // percussion on
    velmora_engine_control_change(engine, kUpperChannel, 65, 127);  // overdrive on
    velmora_engine_control_change(engine, kUpperChannel, 91, 38);   // reverb mix 38/127 = 0.3
    velmora_engine_control_change(engine, kUpperChannel, 1, 127);   // rotary fast
    velmora_engine_set_keyclick_gain(engine, 0.5f);

    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_ENABLED, 1.0f);
    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_CABINET, 2.0f);
    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_GAIN, 6.0f);
    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_BASS, 7.0f);
    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_MID, 4.0f);
    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_TREBLE, 6.0f);
    velmora_engine_set_amp_parameter(engine, VELMORA_AMP_VOLUME, 7.0f);
    velmora_engine_set_eq_low(engine, 7.0f);
    velmora_engine_set_eq_mid(engine, 4.0f);
    velmora_engine_set_eq_high(engine, 6.5f);
}

// Ten notes over the three manuals: a six-note upper voicing, a three-note lower one, a pedal.
inline void holdChord(velmora_engine_t *engine)
{
    static const int upper[] = {60, 64, 67, 70, 72, 76};
    static const int lower[] = {48, 52, 55};
    for (int note : upper) velmora_engine_note_on(engine, kUpperChannel, note, 100);
    for (int note : lower) velmora_engine_note_on(engine, kLowerChannel, note, 100);
    velmora_engine_note_on(engine, kPedalChannel, 36, 100);
}

// All 154 keys: 61 upper, 61 lower, 32 pedals.
inline void holdEveryKey(velmora_engine_t *engine)
{
    for (int note = kManualFirstNote; note <= kManualLastNote; ++note) {
        velmora_engine_note_on(engine, kUpperChannel, note, 100);
        velmora_engine_note_on(engine, kLowerChannel, note, 100);
    }
    for (int note = kPedalFirstNote; note <= kPedalLastNote; ++note)
        velmora_engine_note_on(engine, kPedalChannel, note, 100);
}

inline void holdKeys(velmora_engine_t *engine, KeyLoad load)
{
    if (load == KeyLoad::Chord) holdChord(engine);
    if (load == KeyLoad::AllKeys) holdEveryKey(engine);
}

} // namespace velmora_test
