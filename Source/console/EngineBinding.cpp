/*
 * Listens to the console state and passes its values to the engine facade, scaled to what each
 * setter takes. A change sends only the controls it names, plus the amp or rotor group if flagged,
 * while an engine start sends everything. Values are read from the state at the time of sending,
 * and nothing is sent while the engine is stopped.
 */
#include "EngineBinding.h"

EngineBinding::EngineBinding(ConsoleState& s, VelmoraAudioEngine& f) : state(s), facade(f)
{
    state.addListener(this);
    // The callback covers later starts, and the direct call below covers an engine that is already
    // running.
    facade.onEngineStarted = [this] { pushAll(); };
    pushAll();
}

EngineBinding::~EngineBinding()
{
    // The callback holds this object's pointer, so it must be cleared before the object goes. Both
    // the state and the facade have to outlive the binding.
    facade.onEngineStarted = nullptr;
    state.removeListener(this);
}

void EngineBinding::pushAll()
{
    if (!facade.isRunning())
        return;
    for (const auto& row : Controls::rows())
        if (row.id != ControlId::expressionCurve) // the expression carries it
            send(row);
    sendAmp();
    sendRotor();
}

void EngineBinding::consoleStateChanged(const ConsoleState::Change& change)
{
    // A stopped engine hears nothing; it gets the whole state when it starts again.
    if (!facade.isRunning())
        return;
    // The curve shares the expression's route. Changed alone, it sends the expression level;
    // changed together with the expression, it is skipped so that the level goes out once.
    for (const auto& row : Controls::rows())
        if (change.has(row.id) && !(row.id == ControlId::expressionCurve && change.has(ControlId::expression)))
            send(row);
    if ((change.settings & ConsoleState::ampSetting) != 0)
        sendAmp();
    if ((change.settings & ConsoleState::rotorSetting) != 0)
        sendRotor();
}

void EngineBinding::send(const Controls::Row& row)
{
    using Controls::Route;
    const double v = state.get(row.id);
    const bool on = v > 0.5;
    const float knob = (float) v / 127.0f;
    // There is no default branch, so a new Route needs a case here or its control never reaches
    // the engine.
    switch (row.route)
    {
        // Drawbar 8, pushed in, is sent as 1.0 and drawbar 0 as 0.0.
        case Route::drawbar: facade.setDrawbar(row.manual, row.index, (float) v / 8.0f); break;
        case Route::percussionEnabled: facade.setPercussionEnabled(on); break;
        case Route::percussionVolume: facade.setPercussionVolumeNormal(on); break;
        case Route::percussionDecay: facade.setPercussionDecaySlow(!on); break;
        case Route::percussionHarmonic: facade.setPercussionThirdHarmonic(on); break;
        case Route::vibratoUpper: facade.setVibratoUpper(on); break;
        case Route::vibratoLower: facade.setVibratoLower(on); break;
        case Route::vibratoType: facade.setVibratoType((int) v); break;
        case Route::keyClick: facade.setKeyClickLevel(knob); break;
        case Route::reverb: facade.setReverbLevel(knob); break;
        case Route::expression: facade.setExpression(state.expressionLevel()); break;
        case Route::eqHigh: facade.setEqHigh(knob * 10.0f); break;
        case Route::eqMid: facade.setEqMid(knob * 10.0f); break;
        case Route::eqLow: facade.setEqLow(knob * 10.0f); break;
        case Route::harmonicAttenuation: facade.setHarmonicAttenuation(row.manual, knob); break;
        case Route::rotarySpeed: facade.setRotarySpeed((int) v); break;
    }
}

// The change flag covers the group as a whole, so all its values are sent even if one changed. The
// enabled switch goes last, after the values it brings into play.
void EngineBinding::sendAmp()
{
    const AmpSettings& a = state.getAmp();
    facade.setAmpGain(a.gain);
    facade.setAmpBass(a.bass);
    facade.setAmpMid(a.mid);
    facade.setAmpTreble(a.treble);
    facade.setAmpVolume(a.volume);
    facade.setAmpCabinet(a.cabinet);
    facade.setAmpEnabled(a.enabled);
}

void EngineBinding::sendRotor()
{
    const auto& r = state.getRotor();
    facade.setHornSlowRpm(r.hornSlowRpm);
    facade.setHornFastRpm(r.hornFastRpm);
    facade.setDrumSlowRpm(r.drumSlowRpm);
    facade.setDrumFastRpm(r.drumFastRpm);
    facade.setHornAcceleration(r.hornAccelerationS);
    facade.setHornDeceleration(r.hornDecelerationS);
    facade.setDrumAcceleration(r.drumAccelerationS);
    facade.setDrumDeceleration(r.drumDecelerationS);
}
