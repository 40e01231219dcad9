// The console's one state: every control's value and the organ settings the console keeps
// (rotor, amp, expression-to-EQ link, rotary program-change mode). Owned and changed on the
// message thread; every path that moves a control goes through set or apply, and listeners
// hear of each change once, with where it came from.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

#include "ControlTable.h"
#include "RotorSettings.h"

// Where a change comes from: listeners skip their own echoes, the recorder skips playback.
enum class Origin
{
    mouse,     // the console's own gestures: mouse, wheel and keys
    midiLearn, // a mapped MIDI controller, note or program
    midi,      // other MIDI messages (the rotary program-change mode)
    preset,    // preset keys, cancel, drawbar pages
    snapshot,
    remote,
    player,
    dialog,
    restore, // the state saved at the last quit
};

struct ControlChange
{
    ControlId id;
    double value;
};
using ControlBatch = std::vector<ControlChange>;

struct AmpSettings
{
    bool enabled = false;
    float gain = 5.0f, bass = 5.0f, mid = 5.0f, treble = 5.0f, volume = 5.0f; // 0..10
    int cabinet = 0;                                                          // 0..4
    bool operator==(const AmpSettings& o) const
    {
        return enabled == o.enabled && gain == o.gain && bass == o.bass && mid == o.mid && treble == o.treble
               && volume == o.volume && cabinet == o.cabinet;
    }
};

// The expression pedal also sweeps the treble and middle bands between their ends (0..10).
struct ExpressionLink
{
    bool trebleOn = false, middleOn = false;
    float trebleMin = 5.0f, trebleMax = 5.0f, middleMin = 5.0f, middleMax = 5.0f;
    bool operator==(const ExpressionLink& o) const
    {
        return trebleOn == o.trebleOn && middleOn == o.middleOn && trebleMin == o.trebleMin
               && trebleMax == o.trebleMax && middleMin == o.middleMin && middleMax == o.middleMax;
    }
};

// A whole or partial state, as the console state file holds it.
struct StateRecord
{
    ControlBatch controls;
    std::optional<RotorSettings> rotor;
    std::optional<AmpSettings> amp;
    std::optional<ExpressionLink> link;
};

class ConsoleState
{
public:
    using RotorSettings = ::RotorSettings;
    using ControlSet = std::bitset<Controls::count>;

    enum Setting
    {
        rotorSetting = 1,
        ampSetting = 2,
        linkSetting = 4,
        rotaryModeSetting = 8,
    };

    // One notification: the controls and settings that changed, and where the change came from.
    struct Change
    {
        ControlSet controls;
        int settings = 0;
        Origin origin = Origin::mouse;
        bool has(ControlId id) const { return controls.test((size_t) id); }
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void consoleStateChanged(const Change& change) = 0;
    };

    ConsoleState();

    double get(ControlId id) const { return values[(size_t) id]; }
    bool isOn(ControlId id) const { return get(id) > 0.5; }
    int position(ControlId id) const { return (int) get(id); }

    // The curve constant of the curve knob (-1.5..1.5) and the expression level it gives.
    float expressionCurveConstant() const;
    float expressionLevel() const;

    // A value (clamped to its control's range) or a batch; one notification when anything
    // changed. An expression change also moves the linked EQ bands, in the same notification.
    void set(ControlId id, double value, Origin origin);
    void apply(const ControlBatch& batch, Origin origin);

    const RotorSettings& getRotor() const { return rotor; }
    const AmpSettings& getAmp() const { return amp; }
    const ExpressionLink& getExpressionLink() const { return link; }
    bool isRotaryProgramChangeMode() const { return rotaryProgramChangeMode; }
    void setRotor(const RotorSettings& settings, Origin origin);
    void setAmp(const AmpSettings& settings, Origin origin);
    void setExpressionLink(const ExpressionLink& settings, Origin origin);
    void setRotaryProgramChangeMode(bool on, Origin origin);
    // Everything a record holds; the settings go first, so that the controls' notification
    // finds them in place.
    void restore(const StateRecord& record, Origin origin);

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

private:
    void store(ControlId id, double value, ControlSet& changed);
    void notify(const Change& change);

    std::array<double, Controls::count> values {};
    RotorSettings rotor;
    AmpSettings amp;
    ExpressionLink link;
    bool rotaryProgramChangeMode = false;
    juce::ListenerList<Listener> listeners;
};
