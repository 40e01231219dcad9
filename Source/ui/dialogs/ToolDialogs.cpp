/*
 * Two tool windows that differ in when a move takes effect. In the amp window a control runs
 * commit(), which writes the AmpSettings into ConsoleState and redraws from what the state then
 * holds; amp changes from elsewhere arrive through the listener and go to show(). In the tuning
 * window the values wait in the sliders until applyChanges() passes them to the engine facade and,
 * once that succeeds, to the settings. Both fill in their texts in retranslate(), run by the
 * constructor and again by the language follower, and leave closing to the owner's onClose.
 */
#include "ToolDialogs.h"

#include "SettingsManager.h"
#include "VelmoraAudioEngine.h"

namespace
{
const juce::Colour BACKGROUND(0xff2a2a2a);
const juce::Colour ACCENT(0xff00aaff);
const juce::Colour TEXT(0xffe0e0e0);

// An empty text only styles the label; the constructors use that and leave the words to
// retranslate().
void styleCaption(juce::Label& l, const juce::String& text)
{
    l.setText(text, juce::dontSendNotification);
    l.setColour(juce::Label::textColourId, TEXT);
    l.setJustificationType(juce::Justification::centredLeft);
}

void styleValue(juce::Label& l)
{
    l.setColour(juce::Label::textColourId, juce::Colour(0xffffe082));
    l.setJustificationType(juce::Justification::centredRight);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Amp and cabinet

AmpSimComponent::AmpSimComponent(ConsoleState& s, LanguageManager& l) : state(s), language(l)
{
    enable.setColour(juce::ToggleButton::textColourId, TEXT);
    enable.setColour(juce::ToggleButton::tickColourId, ACCENT);
    enable.onClick = [this] { commit(); };
    addAndMakeVisible(enable);
    for (int k = 0; k < knobCount; ++k)
    {
        styleCaption(captions[(size_t) k], {});
        styleValue(values[(size_t) k]);
        auto& slider = sliders[(size_t) k];
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        // The interval also rounds values set in code: a stored 5.04 shows as 5.0, and because
        // commit() reads all the knobs, the next move of any control writes 5.0 back.
        slider.setRange(0.0, 10.0, 0.1);
        slider.setColour(juce::Slider::thumbColourId, ACCENT);
        slider.onValueChange = [this] { commit(); };
        for (juce::Component* c : { (juce::Component*) &captions[(size_t) k], (juce::Component*) &slider,
                                    (juce::Component*) &values[(size_t) k] })
            addAndMakeVisible(*c);
    }
    styleCaption(cabinetCaption, {});
    addAndMakeVisible(cabinetCaption);
    const char* const cabinets[] = { "Bypass (No Cabinet)", "VOX AC30 Blue Alnico", "Marshall 1960A Lead",
                                     "Fender Twin Reverb", "Hiwatt 4x12 Custom" };
    // Ids are the cabinet index plus one, because a ComboBox keeps id 0 for "nothing selected":
    // cabinet 2 is id 3.
    for (int i = 0; i < 5; ++i)
        cabinet.addItem(cabinets[i], i + 1);
    cabinet.onChange = [this] { commit(); };
    addAndMakeVisible(cabinet);
    retranslate();
    close.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(close);
    // The controls take the current amp before listening starts; show() is silent, so opening the
    // window writes nothing to the state.
    show(state.getAmp());
    state.addListener(this);
    setSize(width, height);
}

// The state keeps a pointer to this listener, so it must outlive the window and be told when the
// window goes.
AmpSimComponent::~AmpSimComponent() { state.removeListener(this); }

void AmpSimComponent::retranslate()
{
    const auto text = [this](const char* id, const char* english) {
        return language.getTextOr("amp_sim_dialog", id, juce::String::fromUTF8(english));
    };
    heading = text("heading", "Guitar Amp & Cabinet Simulation");
    enable.setButtonText(text("enable", "Enable Amp Simulation"));
    const char* const knobIds[knobCount][2] = {
        { "gain", "Gain:" }, { "bass", "Bass:" }, { "mid", "Mid:" }, { "treble", "Treble:" }, { "volume", "Volume:" }
    };
    for (int k = 0; k < knobCount; ++k)
        captions[(size_t) k].setText(text(knobIds[k][0], knobIds[k][1]), juce::dontSendNotification);
    cabinetCaption.setText(text("cabinet", "Cabinet:"), juce::dontSendNotification);
    // The cabinets' own names stay; only "none" is a word of the language.
    const int chosen = cabinet.getSelectedId();
    // The selected id has to be read before this: ComboBox reports 0 while its shown text differs
    // from the selected item's. Selecting the id again refreshes the shown text, silently, so that
    // a language change does not run commit().
    cabinet.changeItemText(1, text("bypass", "Bypass (No Cabinet)"));
    cabinet.setSelectedId(chosen, juce::dontSendNotification);
    close.setButtonText(text("close", "Close"));
    // During construction there is no parent window yet, so the name is set only by later runs.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName(text("title", "Guitar Amp & Cabinet"));
    repaint();
}

// Puts settings into the controls without notifications, so it can't set off commit(), which
// itself ends by calling it. The value labels read back from the sliders and so show the stepped
// number. With the amp off, the knobs and the cabinet box are disabled but keep their values.
void AmpSimComponent::show(const AmpSettings& amp)
{
    enable.setToggleState(amp.enabled, juce::dontSendNotification);
    const float knobValues[knobCount] = { amp.gain, amp.bass, amp.mid, amp.treble, amp.volume };
    for (int k = 0; k < knobCount; ++k)
    {
        sliders[(size_t) k].setValue(knobValues[k], juce::dontSendNotification);
        values[(size_t) k].setText(juce::String(sliders[(size_t) k].getValue(), 1), juce::dontSendNotification);
        sliders[(size_t) k].setEnabled(amp.enabled);
    }
    cabinet.setSelectedId(amp.cabinet + 1, juce::dontSendNotification);
    cabinet.setEnabled(amp.enabled);
}

// Starts from the state's own copy, so amp fields without a control here keep their values, then
// overwrites the enable flag, the knobs and the cabinet, whichever control moved. Showing the
// state's copy afterwards displays what it really holds.
void AmpSimComponent::commit()
{
    AmpSettings amp = state.getAmp();
    amp.enabled = enable.getToggleState();
    float* knobValues[knobCount] = { &amp.gain, &amp.bass, &amp.mid, &amp.treble, &amp.volume };
    for (int k = 0; k < knobCount; ++k)
        *knobValues[k] = (float) sliders[(size_t) k].getValue();
    // Undoes the plus one of the ids: id 3 gives cabinet 2. With nothing selected, 0 - 1 is raised
    // to 0, the bypass.
    amp.cabinet = juce::jlimit(0, 4, cabinet.getSelectedId() - 1);
    state.setAmp(amp, Origin::dialog);
    show(state.getAmp());
}

// The settings field is a bit mask, so an amp change bundled with others still matches. Changes of
// this window's own origin are passed over, since commit() refreshes the controls itself.
void AmpSimComponent::consoleStateChanged(const ConsoleState::Change& change)
{
    // Another road (a snapshot, a restored state) moved the amp: show it.
    if ((change.settings & ConsoleState::ampSetting) != 0 && change.origin != Origin::dialog)
        show(state.getAmp());
}

void AmpSimComponent::paint(juce::Graphics& g)
{
    g.fillAll(BACKGROUND);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(20.0f, juce::Font::bold));
    g.drawText(heading, 20, 12, getWidth() - 40, 30, juce::Justification::centred);
    g.setColour(juce::Colour(0xff404040));
    g.fillRect(20, 48, getWidth() - 40, 1);
}

// The fixed height of 400 leaves 360 inside the margins. Heading 40, switch and gap 40, five rows
// of 36 and the cabinet row with its gap 40 make 300, so the close button's 30 at the bottom stay
// clear of the rows.
void AmpSimComponent::resized()
{
    auto area = getLocalBounds().reduced(20);
    area.removeFromTop(40);
    enable.setBounds(area.removeFromTop(32));
    area.removeFromTop(8);
    for (int k = 0; k < knobCount; ++k)
    {
        auto row = area.removeFromTop(36);
        captions[(size_t) k].setBounds(row.removeFromLeft(90));
        values[(size_t) k].setBounds(row.removeFromRight(50));
        sliders[(size_t) k].setBounds(row.reduced(6, 4));
    }
    area.removeFromTop(10);
    auto row = area.removeFromTop(30);
    cabinetCaption.setBounds(row.removeFromLeft(90));
    cabinet.setBounds(row.reduced(6, 0));
    close.setBounds(area.removeFromBottom(30).withSizeKeepingCentre(120, 30));
}

// ---------------------------------------------------------------------------------------------
// Tuning and crosstalk

TuningCrosstalkComponent::TuningCrosstalkComponent(VelmoraAudioEngine& f, SettingsManager& s, LanguageManager& l,
                                                   DialogSeams& d)
    : facade(f), settings(s), language(l), seams(d)
{
    // Taken from the running engine, not from the saved settings, in the order of the Value enum.
    const double current[valueCount] = { facade.getTuning(), facade.getCompartmentCrosstalk(),
                                         facade.getTransformerCrosstalk(), facade.getTerminalStripCrosstalk(),
                                         facade.getWiringCrosstalk() };
    for (int v = 0; v < valueCount; ++v)
    {
        styleCaption(captions[(size_t) v], {});
        styleValue(values[(size_t) v]);
        auto& slider = sliders[(size_t) v];
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        // No interval is given, because Slider would round values set in code to it as well:
        // 0.0025118815 would become 0.0025. Only drags are stepped, through setStep().
        slider.setRange(v == tuning ? 220.0 : 0.0, v == tuning ? 880.0 : 0.5);
        slider.setStep(v == tuning ? 0.5 : 0.0001);
        slider.setColour(juce::Slider::thumbColourId, ACCENT);
        // Set before the handler: the crosstalk defaults lie between steps and must stay exact.
        slider.setValue(current[v], juce::dontSendNotification);
        // Nothing reaches the engine here; the star on the button marks values still waiting to be
        // applied.
        slider.onValueChange = [this, v] {
            updateLabel((Value) v);
            dirty = true;
            apply.setButtonText(text("apply", "Apply (restart audio)") + "*");
        };
        updateLabel((Value) v);
        for (juce::Component* c : { (juce::Component*) &captions[(size_t) v], (juce::Component*) &slider,
                                    (juce::Component*) &values[(size_t) v] })
            addAndMakeVisible(*c);
    }
    reset.onClick = [this] {
        // Reset only moves the sliders. The synchronous notification runs the handler above for
        // each value that really changes, so labels and star follow; a slider already at its
        // default stays quiet.
        const double defaults[valueCount] = { 440.0, 0.0025118815, 0.0, 0.0025118815, 0.0025118815 };
        for (int v = 0; v < valueCount; ++v)
            sliders[(size_t) v].setValue(defaults[v], juce::sendNotificationSync);
    };
    apply.onClick = [this] { applyChanges(); };
    close.onClick = [this] {
        if (onClose)
            onClose();
    };
    for (auto* b : { &reset, &apply, &close })
        addAndMakeVisible(*b);
    retranslate();
    setSize(width, height);
}

void TuningCrosstalkComponent::retranslate()
{
    heading = text("title", "Tuning & Crosstalk");
    explanation = text("explanation", "These settings model the physical tonewheel generator and require an audio "
                                      "restart to apply (like changing the sample rate).");
    const char* const ids[valueCount][2] = { { "tuning", "Tuning (A4):" },
                                             { "compartment", "Compartment Xtalk:" },
                                             { "transformer", "Transformer Xtalk:" },
                                             { "terminalStrip", "Terminal Strip Xtalk:" },
                                             { "wiring", "Wiring Xtalk (general):" } };
    for (int v = 0; v < valueCount; ++v)
        captions[(size_t) v].setText(text(ids[v][0], ids[v][1]), juce::dontSendNotification);
    reset.setButtonText(text("reset", "Reset to Defaults"));
    // The star is rebuilt from the flag, or a language change would drop the mark of waiting
    // changes.
    apply.setButtonText(text("apply", "Apply (restart audio)") + (dirty ? "*" : ""));
    close.setButtonText(text("close", "Close"));
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName(text("title", "Tuning & Crosstalk"));
    repaint();
}

juce::String TuningCrosstalkComponent::text(const juce::String& id, const juce::String& english) const
{
    return language.getTextOr("tuning_dialog", id, english);
}

// Crosstalk is held as a fraction and shown in percent: 0.0025118815 reads "0.25 %". One drag step
// of 0.0001 is 0.01 %, the last digit shown.
void TuningCrosstalkComponent::updateLabel(Value v)
{
    const double x = sliders[(size_t) v].getValue();
    values[(size_t) v].setText(v == tuning ? juce::String(x, 1) + " Hz" : juce::String(x * 100.0, 2) + " %",
                               juce::dontSendNotification);
}

void TuningCrosstalkComponent::applyChanges()
{
    double x[valueCount];
    for (int v = 0; v < valueCount; ++v)
        x[v] = sliders[(size_t) v].getValue();
    apply.setEnabled(false);
    apply.setButtonText(text("restarting", "Restarting..."));
    // The facade's start hands the new engine the console's whole state (amp, rotor, voicing).
    const bool ok = facade.applyTuningAndCrosstalk(x[tuning], x[compartment], x[transformer], x[terminalStrip], x[wiring]);
    apply.setEnabled(true);
    apply.setButtonText(text("apply", "Apply (restart audio)"));
    dirty = false;
    if (!ok)
    {
        seams.showMessage(juce::MessageBoxIconType::WarningIcon, text("errorTitle", "Error"),
                          text("errorText", "Failed to restart the audio engine with the new settings.\nYour previous "
                                            "audio settings should still be in effect."));
        return;
    }
    // Loaded first so that settings this window doesn't own are written back unchanged. A failed
    // restart has returned by now, so values the engine refused are not saved for the next start.
    AppSettings saved = settings.loadSettings();
    saved.tuningHz = x[tuning];
    saved.compartmentCrosstalk = x[compartment];
    saved.transformerCrosstalk = x[transformer];
    saved.terminalStripCrosstalk = x[terminalStrip];
    saved.wiringCrosstalk = x[wiring];
    if (!settings.saveSettings(saved))
    {
        seams.showMessage(juce::MessageBoxIconType::WarningIcon, text("errorTitle", "Error"),
                          text("saveFailed", "The audio engine restarted with the new settings, but they could not "
                                             "be saved for the next start."));
        return;
    }
    seams.showMessage(juce::MessageBoxIconType::InfoIcon, text("appliedTitle", "Applied"),
                      text("appliedText", "Tuning and crosstalk settings applied. Audio engine restarted."));
}

// The explanation ends at 48 + 44 = 92, above the first slider row, which resized() starts at 100.
void TuningCrosstalkComponent::paint(juce::Graphics& g)
{
    g.fillAll(BACKGROUND);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(20.0f, juce::Font::bold));
    g.drawText(heading, 20, 12, getWidth() - 40, 30, juce::Justification::centred);
    g.setColour(juce::Colour(0xffcccccc));
    g.setFont(juce::Font(13.0f, juce::Font::plain));
    g.drawFittedText(explanation, 20, 48, getWidth() - 40, 44, juce::Justification::centred, 3);
}

void TuningCrosstalkComponent::resized()
{
    auto area = getLocalBounds().reduced(20);
    area.removeFromTop(80);
    for (int v = 0; v < valueCount; ++v)
    {
        auto row = area.removeFromTop(42);
        captions[(size_t) v].setBounds(row.removeFromLeft(170));
        values[(size_t) v].setBounds(row.removeFromRight(80));
        sliders[(size_t) v].setBounds(row.reduced(6, 8));
    }
    auto buttons = area.removeFromBottom(30);
    // At the fixed width, 480 remain inside the margins: (480 - 20) / 3 gives 153 for each outer
    // button, and the 174 between them, less 10 on each side, gives the middle one 154.
    const int w = (buttons.getWidth() - 20) / 3;
    reset.setBounds(buttons.removeFromLeft(w));
    close.setBounds(buttons.removeFromRight(w));
    apply.setBounds(buttons.reduced(10, 0));
}
