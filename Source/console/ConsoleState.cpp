/*
 * Holds the control values and organ settings and tells listeners when they really change. Single
 * values and batches both run through apply, which stores them one by one, collects the changed
 * controls in a set and sends one notification at the end. Each organ setting is compared,
 * replaced and announced on its own. Listeners are called directly after the new values are in
 * place, so they can read them back at once.
 */
#include "ConsoleState.h"

#include "VelmoraAudioEngine.h"

ConsoleState::ConsoleState() : rotor(RotorSettings::defaults())
{
    for (const auto& r : Controls::rows())
        values[(size_t) r.id] = Controls::clampToRow(r, r.defaultValue);
}

float ConsoleState::expressionCurveConstant() const
{
    return VelmoraAudioEngine::expressionCurveConstant((float) get(ControlId::expressionCurve));
}

float ConsoleState::expressionLevel() const
{
    return VelmoraAudioEngine::expressionCurve((float) get(ControlId::expression) / 127.0f, expressionCurveConstant());
}

// Clamps before comparing, so pushing a control past its limit counts as no change once it sits
// there: with a maximum of 127, a 200 sent to a control at 127 flags nothing.
void ConsoleState::store(ControlId id, double value, ControlSet& changed)
{
    const double v = Controls::clampToRow(Controls::row(id), value);
    if (values[(size_t) id] == v)
        return;
    values[(size_t) id] = v;
    changed.set((size_t) id);
}

void ConsoleState::set(ControlId id, double value, Origin origin) { apply({ { id, value } }, origin); }

void ConsoleState::apply(const ControlBatch& batch, Origin origin)
{
    Change change;
    change.origin = origin;
    for (const auto& c : batch)
        store(c.id, c.value, change.controls);
    // The link follows the pedal, not a restored state (which holds the bands as they were).
    if (change.has(ControlId::expression) && origin != Origin::restore)
    {
        const float pedal = (float) get(ControlId::expression) / 127.0f;
        // Runs after the whole batch, so a linked band overrides an EQ value from the same batch.
        // With ends 2 and 8 and the pedal at 63.5, the band is 5 of 10 and is stored as 63.5.
        const auto linked = [&](bool on, float lo, float hi, ControlId band) {
            if (on)
                store(band, juce::jlimit(0.0f, 10.0f, lo + (hi - lo) * pedal) / 10.0f * 127.0f, change.controls);
        };
        linked(link.trebleOn, link.trebleMin, link.trebleMax, ControlId::eqHigh);
        linked(link.middleOn, link.middleMin, link.middleMax, ControlId::eqMid);
    }
    if (change.controls.any())
        notify(change);
}

void ConsoleState::setRotor(const RotorSettings& settings, Origin origin)
{
    if (settings == rotor)
        return;
    rotor = settings;
    notify({ {}, rotorSetting, origin });
}

void ConsoleState::setAmp(const AmpSettings& settings, Origin origin)
{
    if (settings == amp)
        return;
    amp = settings;
    notify({ {}, ampSetting, origin });
}

// Does not move the EQ bands itself; they follow at the next expression change.
void ConsoleState::setExpressionLink(const ExpressionLink& settings, Origin origin)
{
    if (settings == link)
        return;
    link = settings;
    notify({ {}, linkSetting, origin });
}

void ConsoleState::setRotaryProgramChangeMode(bool on, Origin origin)
{
    if (on == rotaryProgramChangeMode)
        return;
    rotaryProgramChangeMode = on;
    notify({ {}, rotaryModeSetting, origin });
}

// Each setting that differs sends its own notification before the one for the controls.
void ConsoleState::restore(const StateRecord& record, Origin origin)
{
    if (record.rotor)
        setRotor(*record.rotor, origin);
    if (record.amp)
        setAmp(*record.amp, origin);
    if (record.link)
        setExpressionLink(*record.link, origin);
    apply(record.controls, origin);
}

void ConsoleState::notify(const Change& change)
{
    listeners.call([&](Listener& l) { l.consoleStateChanged(change); });
}
