// The console's controls, one row each: the identifier the mappings file stores, the caption,
// range and default, the road to the engine, and every way the control is written as a MIDI
// value, a preset or snapshot field or a remote message. Code that needs a fact about a
// control looks up its row; nothing else lists the controls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

enum class ControlId : int
{
    // 9 upper, 9 lower and 3 pedal drawbars in footage order; see drawbarId().
    upperDrawbar0 = 0,
    lowerDrawbar0 = 9,
    pedalDrawbar0 = 18,
    percOnOff = 21,
    percVol,
    percDecay,
    percHarm,
    vibUpper,
    vibLower,
    vibratoType,
    keyclick,
    reverb,
    expression,
    expressionCurve,
    eqHigh,
    eqMid,
    eqLow,
    harmUpper,
    harmLower,
    leslie,
};

namespace Controls
{
constexpr int count = (int) ControlId::leslie + 1;
constexpr int numManuals = 3;

// What a control is on the console, and so what its values are.
enum class Kind : std::uint8_t
{
    drawbar,  // 0 = pulled fully out (loudest) .. 8 = pushed fully in, whole steps
    toggle,   // 0 off, 1 on
    selector, // vibrato selector 0..5 = C1, V1, C2, V2, C3, V3
    knob,     // 0..127, whole steps
    rotary,   // 0 STOP, 1 SLOW, 2 FAST (the facade's speeds)
};

// The facade operation a control's value reaches the engine through.
enum class Route : std::uint8_t
{
    drawbar,            // setDrawbar(manual, index, value / 8)
    percussionEnabled,
    percussionVolume,   // setPercussionVolumeNormal(on)
    percussionDecay,    // the tab shows FAST: setPercussionDecaySlow(!on)
    percussionHarmonic, // setPercussionThirdHarmonic(on)
    vibratoUpper,
    vibratoLower,
    vibratoType,        // all six positions
    keyClick,           // value / 127
    reverb,             // value / 127
    expression,         // the expression curve of (expression / 127, the curve knob's constant)
    eqHigh,             // value / 127 x 10
    eqMid,
    eqLow,
    harmonicAttenuation, // setHarmonicAttenuation(manual, value / 127)
    rotarySpeed,
};

// Where a control sits on the console.
enum class Panel : std::uint8_t
{
    drawbars,      // by manual and index
    vibratoTabs,   // slot 0..1
    percussionTabs, // slot 0..3
    knobs,          // slot 0..4 left of Panic, 5..9 right of it
    rotarySwitch,
};

// A MIDI control change on channel 1..16; channel 0 means none.
struct MidiAddress
{
    int channel = 0;
    int controller = 0;
    bool exists() const { return channel != 0; }
};

// The preset record's field a control is kept in (and how).
enum class PresetField : std::uint8_t
{
    none,
    drawbar,          // drawbars[index] of the manual's own preset
    percussionOn,     // upper manual's presets only
    percussionSoft,   // the negation of the volume tab, only with percussion on
    percussionFast,   // only with percussion on
    percussionThird,  // only with percussion on
    vibratoPosition,  // either manual's presets
    vibratoUpper,     // upper manual's presets
    vibratoLower,     // lower manual's presets
    rotarySpeed,      // either manual's presets
    reverbMix,        // 0..1; 0 leaves the reverb alone
};

// The snapshot record's field a control is kept in.
enum class SnapshotField : std::uint8_t
{
    none,
    drawbar,
    percussionOn,
    percussionVolumeNormal,
    percussionDecayFast,
    percussionThird,
    vibratoUpper,
    vibratoLower,
    vibratoPosition,
    keyclick,
    reverb,
    expression,
    rotarySpeed,
};

struct Row
{
    ControlId id;
    const char* key;         // stored in the mappings and console state files
    bool learnable;          // the MIDI-learn menu and page offer it
    const char* caption;     // painted on the control (drawbars: the footage)
    const char* subCaption;  // the tabs' second line
    const char* displayName; // on the MIDI controls page
    Kind kind;
    double minimum, maximum, defaultValue;
    Route route;
    int manual, index; // drawbars and harmonic knobs; -1 otherwise
    Panel panel;
    int slot;
    std::uint32_t fillColour; // knobs' arc, 0 keeps the knob's own
    MidiAddress learnDefault; // the default MIDI-learn mapping
    MidiAddress recorded;     // what the MIDI recorder writes and the player reads back
    PresetField presetField;
    SnapshotField snapshotField;
    const char* remoteGroup;     // remote message kind, or null
    const char* remoteParameter; // its parameter
};

const std::array<Row, count>& rows();
inline const Row& row(ControlId id) { return rows()[(size_t) id]; }
// The row a stored identifier names (exact, case-sensitive), if any.
const Row* find(const char* key);

// The drawbar of a manual (0 upper, 1 lower, 2 pedal), or nothing outside its range.
std::optional<ControlId> drawbarId(int manual, int index);
int drawbarCount(int manual);

// A value made valid for its control: clamped and whole (a knob's 63.5 shows and sounds as 64),
// a toggle on above one half. NaN gives the minimum.
double clampToRow(const Row& r, double value);

// MIDI learn: the console value of a bound value 0..1 (outside values are held at the ends).
double fromLearnedValue(const Row& r, float value01);

// The MIDI recorder: the controller value (0..127) a console value is recorded as.
int toRecordedValue(const Row& r, double value);
// The player: the control and console value a recorded control change stands for; channel
// 1..16. Read back through the MIDI-learn decoding, so a recorded value means the same to a
// mapped controller; the selector takes the nearest of its six recorded values instead.
struct Decoded
{
    ControlId id;
    double value;
};
std::optional<Decoded> fromRecorded(int channel, int controller, int value0to127);

// The remote: the row a message kind and parameter name (exact) stand for, other than the
// drawbars (see drawbarId); the console value of a remote value (knobs 0..1, the rotary 0 STOP,
// 1 SLOW, anything else FAST, toggles on when non-zero, the rest as they are), clamped to the
// row; and the remote value of a console value.
const Row* findRemote(const char* group, const char* parameter);
double fromRemoteValue(const Row& r, double value);
double toRemoteValue(const Row& r, double value);

// The controller the panic button records on channels 1 to 3 (all notes off).
constexpr int allNotesOffController = 123;
} // namespace Controls
