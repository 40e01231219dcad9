/*
 * Builds the console and keeps its widgets, the engine, the MIDI inputs, the recorder and the
 * phone remote in step with one ConsoleState. Mouse gestures write the state directly, while MIDI
 * and playback values pass through the inbox, and takeDelivery() applies them in order.
 * consoleStateChanged() then refreshes the widgets without notification, so a value shown is not
 * written back, and feeds the recorder. Construction restores the state before any widget exists;
 * destruction silences the MIDI side before it deletes what that side delivers into.
 */
#include "VelmoraUIComponent.h"

#include <cmath>
#include <iostream>

#include "AppVersion.h"
#include "AudioStatus.h"
#include "ConsoleOutputGate.h"
#include "ConsoleRemote.h"
#include "ResourceFiles.h"
#include "startup/SafeModeSettings.h"
#include "VelmoraAudioEngine.h"
#include "console/ConsoleStateSaver.h"
#include "console/EngineBinding.h"
#include "dialogs/ConsoleDialogs.h"
#include "keyboards/ConsoleKeyboards.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "recording/MidiRecorder.h"
#include "recording/RecordingFiles.h"
#include "dialogs/RecordingPanel.h"
#include "i18n/Texts.h"

namespace
{
const juce::Colour CONSOLE_BACKGROUND(0xff2a2a2a);
const juce::Colour PANIC_RED(0xff8b0000);

// The rotary program-change mode's programs: STOP, SLOW, FAST.
constexpr int ROTARY_FIRST_PROGRAM = 52;

// Diagnostic lines of the console; the standard-output gate decides whether they show.
template <typename... Parts>
void log(const Parts&... parts)
{
    (std::cout << ... << parts) << std::endl;
}

// Where a control sits, from its panel and slot.
juce::Rectangle<int> boundsOf(const Controls::Row& row)
{
    using namespace ConsoleLayout;
    using Controls::Panel;
    switch (row.panel)
    {
        case Panel::drawbars:
        {
            // Indexed by manual, so a drawbar row must carry 0, 1 or 2, for upper, lower and
            // pedal.
            const int x[] = { upperDrawbarX, lowerDrawbarX, pedalDrawbarX };
            return { x[row.manual] + drawbarWidth * row.index, drawbarTop, drawbarWidth, drawbarHeight };
        }
        case Panel::vibratoTabs: return { vibratoX + tabSpacing * row.slot, tabTop, tabWidth, tabHeight };
        case Panel::percussionTabs: return { percussionX + tabSpacing * row.slot, tabTop, tabWidth, tabHeight };
        case Panel::knobs:
        {
            // Slots 0 to 4 use the first table and later ones the tonal table, counted from its
            // start: slot 6 takes tonalKnobColumns[1].
            const int x = row.slot < 5 ? knobColumns[row.slot] : tonalKnobColumns[row.slot - 5];
            return { x, knobTop, knobSize, knobSize };
        }
        case Panel::rotarySwitch: return ConsoleLayout::leslieSwitch();
    }
    // Reached only by a panel value that no case names; the control then gets no area at all.
    return {};
}

// Knobs sit above the cabinet picture; drawbars, tabs and the switch show through it.
bool paintsAbovePicture(const Controls::Row& row)
{
    return row.kind == Controls::Kind::knob || row.kind == Controls::Kind::selector;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Standard-output gate

int VelmoraUIComponent::ConditionalStreamBuf::overflow(int c)
{
    // With the gate shut the character is dropped but still reported as written. Returning eof
    // would set the stream's bad bit, and std::cout would then stay silent even after the gate
    // opened. A call with eof carries no character, so nothing is forwarded for it.
    if (c != traits_type::eof() && ConsoleOutputGate::isEnabled() && target != nullptr)
        return target->sputc((char) c);
    return traits_type::not_eof(c);
}

std::streamsize VelmoraUIComponent::ConditionalStreamBuf::xsputn(const char* s, std::streamsize n)
{
    if (ConsoleOutputGate::isEnabled() && target != nullptr)
        return target->sputn(s, n);
    // Claims the full count for dropped text, because a short count would also put the stream into
    // its failed state.
    return n;
}

int VelmoraUIComponent::ConditionalStreamBuf::sync()
{
    // Flushes whether the gate is open or shut, so text let through earlier is not held back.
    return target != nullptr ? target->pubsync() : 0;
}

// ---------------------------------------------------------------------------------------------
// Construction

VelmoraUIComponent::VelmoraUIComponent(VelmoraAudioEngine& engine)
    : audioEngine(engine), inbox(ControlInbox::create())
{
    // Promises that paint() covers every pixel, which its opening fillAll() does; nothing behind
    // the console is drawn.
    setOpaque(true);
    setLookAndFeel(&look);
    menuBar.setModel(&menus);
    addAndMakeVisible(menuBar);
    userManual = ResourceFiles::find("help.html");
    // The desktop's opener: it finds the program the user chose for the file's type.
    openWithSystem = [](const juce::File& file) {
        const juce::File opener("/usr/bin/xdg-open");
        // A false result makes the callers show a message, so a missing opener must not pass
        // silently.
        if (!opener.existsAsFile())
            return false;
        juce::ChildProcess process;
        // The path is an argument of its own, so spaces in it need no quoting. The result says
        // only that the opener was launched, not that it found a program for the file; the opener
        // keeps running after this object is gone.
        return process.start(juce::StringArray { opener.getFullPathName(), file.getFullPathName() }, 0);
    };

    const AppSettings settings = settingsManager.loadSettings();
    // The console as it was left, before anything shows or sounds it.
    if (settings.restoreConsoleState)
        if (const auto saved = ConsoleStateFile::load(ConsoleStateFile::defaultFile()))
            state.restore(*saved, Origin::restore);

    languageManager = std::make_unique<LanguageManager>();
    // Everything the console shows or opens reads its texts from the console's language.
    Texts::use(languageManager.get());
    // Made before createWidgets(), which asks it to add the preset strip and the preset keyboards
    // between the other layers.
    keyboards = std::make_unique<ConsoleKeyboards>(state, keyStates, audioEngine);
    keyboards->addManualsTo(*this);
    createWidgets();
    retranslate();
    // Registered only after the widgets exist, since consoleStateChanged() looks them up. The
    // restored values need no notification: createWidgets() has already shown them.
    state.addListener(this);

    // Defaults for every manual come first, so that a manual the configuration file does not set
    // still has a routing.
    for (int manual = 0; manual < ManualMidiRouting::numManuals; ++manual)
        manualRouting[(size_t) manual] = ManualMidiRouting::defaultFor(manual);

    midiLearnManager = std::make_unique<MidiLearnManager>();
    midiInputManager = std::make_unique<MidiInputManager>(*midiLearnManager, audioEngine);
    // The manager receives a bare pointer into this object's array; the destructor deletes the
    // manager while the array still exists.
    midiInputManager->setManualRouting(manualRouting.data());
    // Reads manual_config.json into the routing and hands the preset keys' MIDI to the inbox.
    keyboards->connectMidi(*midiInputManager, manualRouting, inbox);
    // Posts the program without judging it. Whether the mode is on, and whether channel and
    // program fit, is decided in applyRotaryProgramChange() at delivery, against the state of that
    // moment.
    midiInputManager->onProgramChangeForRotary = [weakInbox = std::weak_ptr<ControlInbox>(inbox)](int channel0,
                                                                                                   int program) {
        if (auto target = weakInbox.lock())
            target->postRotaryProgram(channel0, program);
    };
    // Holds a raw this, so the destructor has to clear it before anything it reaches is deleted.
    inbox->onDelivery = [this](const std::vector<ControlInbox::Item>& items) { takeDelivery(items); };

    loadAppSettings(settings);
    // Comes before the MIDI inputs open, so the note observer is in place when the first device
    // can play, and the first note is not missed.
    connectRecorders(settings);

    // std::cout outlives the console, so its own buffer is kept here for the destructor to put
    // back.
    previousStdoutBuffer = std::cout.rdbuf();
    stdoutGate = std::make_unique<ConditionalStreamBuf>(previousStdoutBuffer);
    std::cout.rdbuf(stdoutGate.get());
    // From here on log() prints nothing until something opens the gate again.
    ConsoleOutputGate::setEnabled(false);

    openMidiInputs(settings);

    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    // Clicks pass through the overlay until startLearning() makes it catch them; a learned mapping
    // sets it back to this.
    midiLearnOverlay.setInterceptsMouseClicks(false, false);
    midiLearnOverlay.onCancel = [safeThis] {
        if (safeThis == nullptr)
            return;
        safeThis->midiLearnManager->cancelLearning();
        safeThis->midiLearnOverlay.hideLearning();
    };
    addChildComponent(midiLearnOverlay);

    installMidiCallbacks();
    installMenuActions();
    // Right clicks on these widgets reach mouseDown() this way. The false leaves out events of
    // nested children, so the event's component is the widget itself, which getControlIdentifier()
    // compares by address.
    for (const auto& row : Controls::rows())
        if (row.learnable)
            widgets[(size_t) row.id]->addMouseListener(this, false);
    midiLearnManager->attachFile(MidiLearnManager::getDefaultMappingsFile());

    // From here on the engine plays what the console shows, now and after every restart.
    engineBinding = std::make_unique<EngineBinding>(state, audioEngine);
    // One setting governs both directions: with it off, the state is neither read at the start nor
    // written here.
    if (settings.restoreConsoleState)
        stateSaver = std::make_unique<ConsoleStateSaver>(state, ConsoleStateFile::defaultFile());
    dialogs = std::make_unique<ConsoleDialogs>(state, audioEngine, *languageManager, settingsManager);
    // Calls the member at the time of the message instead of copying it, so a function put into
    // showMessage later is the one the dialogs use.
    dialogs->seams.showMessage = [safeThis](juce::MessageBoxIconType icon, const juce::String& title,
                                            const juce::String& text) {
        if (safeThis != nullptr)
            safeThis->showMessage(icon, title, text);
    };
    // The phone remote moves the console through the inbox; its lamp opens the pairing dialog.
    remote = std::make_unique<ConsoleRemote>(state, inbox, ConsoleRemote::Actions::forKeyboards(*keyboards));
    addAndMakeVisible(remote->getIndicator());
    // Goes through showPairing() and not straight to the remote, so the lamp obeys the same safe
    // mode rule as the menu item.
    remote->getIndicator().onClick = [safeThis] {
        if (safeThis != nullptr)
            safeThis->showPairing();
    };

    // What the console says about its sound; a start that left no sound is said once, after
    // the tests' and the application's seams are in place.
    audioStatus = std::make_unique<AudioStatus>(audioEngine, *languageManager, showMessage);
    addAndMakeVisible(*audioStatus);
    // A JACK server back brings its MIDI port back too.
    audioStatus->onAudioBack = [safeThis] {
        if (safeThis != nullptr)
            safeThis->midiInputManager->detectAndOpenAllMidiDevices();
    };
    // Posted rather than called, so it runs only after the constructor has returned and the
    // message loop turns; the console may be gone by then, hence the check.
    juce::MessageManager::callAsync([safeThis] {
        if (safeThis != nullptr)
            safeThis->audioStatus->reportFailureIfSilent();
    });

    addChildComponent(loadingOverlay);
    // Safe mode shows no animation: the console is there at once.
    if (!(SafeModeSettings::instance().active && SafeModeSettings::instance().disableAnimations))
        juce::MessageManager::callAsync([safeThis] {
            if (safeThis != nullptr)
                safeThis->showStartupLoadingOverlay();
        });

    // Calls resized(), which uses the widgets, the keyboards and the remote's lamp, so all of them
    // must exist by now. MainWindow takes its own size from this one.
    setSize(consoleWidth, consoleHeight);
    setWantsKeyboardFocus(true);
    log("\n=== TAILLE FENETRE ===");
    log("Largeur : ", consoleWidth, " px");
    log("Hauteur : ", consoleHeight, " px");
    log("======================\n");

    // Only once the console sits in a window.
    if (auto* peer = getPeer())
        peer->setTitle("VelmoraUI");
    repaint();
    resized();
}

// Makes one widget for each row of the controls table and stores it under the row's id. A widget's
// callback writes the new value into the state as a mouse change. The raw widget pointer a
// callback captures cannot dangle, since the callback is a member of that same widget. A new kind
// of control needs a case here and, if none of the present casts fits it, a branch in showValue().
void VelmoraUIComponent::createWidgets()
{
    using Controls::Kind;
    for (const auto& row : Controls::rows())
    {
        std::unique_ptr<juce::Component> w;
        switch (row.kind)
        {
            case Kind::drawbar:
            {
                auto d = std::make_unique<DrawbarComponent>(row.caption, row.manual == 2);
                d->onValueChange = [this, id = row.id, d = d.get()] { state.set(id, d->getValue(), Origin::mouse); };
                w = std::move(d);
                break;
            }
            case Kind::toggle:
            {
                std::unique_ptr<TwoLineTab> tab;
                if (row.panel == Controls::Panel::vibratoTabs)
                    tab = std::make_unique<VibButtonComponent>(row.caption, row.subCaption);
                else
                    tab = std::make_unique<PercussionButtonComponent>(row.caption, row.subCaption);
                tab->onClick = [this, id = row.id, t = tab.get()] { state.set(id, t->getToggleState(), Origin::mouse); };
                w = std::move(tab);
                break;
            }
            case Kind::selector:
            case Kind::knob:
            {
                std::unique_ptr<RotaryKnobComponent> knob;
                if (row.kind == Kind::selector)
                    knob = std::make_unique<VibratoTypeKnob>(row.caption);
                else
                    knob = std::make_unique<RotaryKnobComponent>(row.caption);
                // A colour of 0 in the table means none is given, and the knob keeps the one from
                // its look.
                if (row.fillColour != 0)
                    knob->setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(row.fillColour));
                knob->onValueChange = [this, id = row.id, k = knob.get()] { state.set(id, k->getValue(), Origin::mouse); };
                w = std::move(knob);
                break;
            }
            case Kind::rotary:
            {
                auto sw = std::make_unique<LeslieSwitch3Way>();
                sw->onPositionChanged = [this, id = row.id](int p) { state.set(id, p, Origin::mouse); };
                w = std::move(sw);
                break;
            }
        }
        widgets[(size_t) row.id] = std::move(w);
        // Needs the widget in its slot, so it follows the move. It shows the state's value without
        // notification, which keeps the restored console from being written back as mouse changes.
        showValue(row.id);
    }

    // Siblings paint in the order they are added. The drawbars, tabs, switch and preset keys come
    // first, then the picture, then the knobs and the panic button, so moving one of these steps
    // changes what the picture covers.
    for (const auto& row : Controls::rows())
        if (!paintsAbovePicture(row))
            addAndMakeVisible(*widgets[(size_t) row.id]);
    keyboards->addPresetStripTo(*this);
    keyboards->addPresetKeyboardsTo(*this);
    addAndMakeVisible(consoleImage);
    for (const auto& row : Controls::rows())
        if (paintsAbovePicture(row))
            addAndMakeVisible(*widgets[(size_t) row.id]);

    panicButton.setColour(juce::TextButton::buttonColourId, PANIC_RED);
    panicButton.onClick = [this] { panic(); };
    addAndMakeVisible(panicButton);
}

DrawbarComponent& VelmoraUIComponent::drawbar(int manual, int index)
{
    // A pair with no drawbar stops a debug build; a release build falls back to the first upper
    // drawbar, because a reference has to refer to something.
    const auto id = Controls::drawbarId(manual, index);
    jassert(id.has_value());
    return widget<DrawbarComponent>(id.value_or(ControlId::upperDrawbar0));
}

void VelmoraUIComponent::loadAppSettings(const AppSettings& settings)
{
    audioEngine.setMetronomeBpm(settings.metronomeBpm);
    audioEngine.setMetronomeBeatsPerBar(settings.metronomeBeatsPerBar);
    audioEngine.setMetronomeVolume(settings.metronomeVolume);
    // Switched on last, so the metronome starts with the saved tempo, metre and volume. A saved
    // off makes no call and leaves the engine's own setting.
    if (settings.metronomeEnabled)
        audioEngine.setMetronomeEnabled(true);
}

// Picks one of three ways. Safe mode without a saved choice opens nothing; auto-detect, or no
// saved choice, opens everything; otherwise only the saved devices open. A saved choice outranks
// safe mode's block: with safe mode on, auto-detect saved as on and one name saved, the first two
// tests fail and just that device is opened.
void VelmoraUIComponent::openMidiInputs(const AppSettings& settings)
{
    const bool chosenByHand = !settings.midiInputNames.isEmpty() || !settings.midiInputIds.isEmpty();
    const auto& safeMode = SafeModeSettings::instance();
    if (safeMode.active && safeMode.disableMidiAutoDetect && !chosenByHand)
    {
        // Safe mode opens no device by itself; the player chooses them in the settings.
        log("Safe mode: MIDI devices are not opened automatically");
        midiInputManager->setAutoDetect(false);
    }
    else if ((settings.autoDetectMidi && !(safeMode.active && safeMode.disableMidiAutoDetect)) || !chosenByHand)
    {
        log("MIDI auto-detect enabled - opening all available devices...");
        midiInputManager->setAutoDetect(true);
    }
    else
    {
        // Names and indices are separate lists and may differ in length, so the log shows the
        // longer. A list of blank names counts as a choice but joins to an empty string, and then
        // the indices are used.
        const int count = juce::jmax(settings.midiInputNames.size(), settings.midiInputIds.size());
        log("Using ", count, " manually configured MIDI input(s)...");
        midiInputManager->setAutoDetect(false);
        // Names find the device, whatever place it has in today's list.
        if (settings.midiInputNames.joinIntoString({}).isNotEmpty())
            midiInputManager->openDevicesByName(settings.midiInputNames);
        else
            midiInputManager->openDevicesByIndex(settings.midiInputIds);
        for (const auto& name : midiInputManager->getOpenDeviceNames())
            log("  - ", name);
    }
    midiInputManager->onDeviceConnected = [](const juce::String& name) {
        log("New MIDI device connected: ", name);
    };
}

void VelmoraUIComponent::installMidiCallbacks()
{
    // Called on MIDI threads: values go to the inbox, which outlives nothing it serves.
    const std::weak_ptr<ControlInbox> weakInbox = inbox;
    midiLearnManager->onMappedValue = [weakInbox](const MidiLearnManager::MidiMapping& mapping, float value) {
        // A mapping whose identifier is not in the table, or whose control cannot be learned, is
        // dropped. Otherwise the conversion happens here, and the inbox receives a value in the
        // control's own range.
        const auto* row = Controls::find(mapping.ElementId.toRawUTF8());
        if (row == nullptr || !row->learnable)
            return;
        if (auto target = weakInbox.lock())
            target->postControl(row->id, Controls::fromLearnedValue(*row, value), Origin::midiLearn);
    };
    midiLearnManager->onUnmappedNote = [weakInbox](int channel0, int note, int velocity) {
        // Notes arrive on channel manual + 1.
        if (auto target = weakInbox.lock())
            target->postKey(channel0, note, velocity);
    };
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    // The work touches components, so it is moved to the message thread. The pointer is tested
    // there and not here, since the console may be deleted between the posting and the call.
    midiLearnManager->onMappingLearned = [safeThis](const MidiLearnManager::MidiMapping&) {
        // The learn manager saves its attached file itself on every change.
        juce::MessageManager::callAsync([safeThis] {
            if (safeThis == nullptr)
                return;
            safeThis->midiLearnOverlay.hideLearning();
            safeThis->midiLearnOverlay.setInterceptsMouseClicks(false, false);
            safeThis->refreshControlsPage();
        });
    };
}

// ---------------------------------------------------------------------------------------------
// Destruction

VelmoraUIComponent::~VelmoraUIComponent()
{
    // Nothing posted or scheduled may reach the console from here on.
    masterReference.clear();
    // The global texts must not keep pointing at a manager about to be deleted. The comparison
    // leaves them alone if another manager has been put in use since.
    if (&Texts::current() == languageManager.get())
        Texts::use(nullptr);
    // The inbox is shared and may outlive this object, and its callback holds a raw this.
    inbox->onDelivery = nullptr;
    // The windows the menus opened go first: the controls page works on the learn manager.
    controlsWindow.reset();
    helpWindow.reset();
    audioMidiWindow.reset(); // its monitor leaves the MIDI input manager
    recordingWindow.reset();
    audioStatus.reset();
    // Stops notes from reaching midiRecorder and the recording flags through the engine, which
    // lives on after the console.
    disconnectRecorders();
    log("=== VelmoraUI Destruction ===");

    // MIDI threads first: their observers go, then the devices close (releasing held keys),
    // so no thread delivers into anything the rest of this destructor deletes.
    midiLearnManager->onMappedValue = nullptr;
    midiLearnManager->onMappingLearned = nullptr;
    midiLearnManager->onUnmappedNote = nullptr;
    midiInputManager->onProgramChangeForRotary = nullptr;
    midiInputManager->onDeviceConnected = nullptr;
    // The keyboards were connected to the input manager, so they let go of it while it still
    // exists.
    keyboards->disconnectMidi(); // also saves the manual routing
    midiInputManager.reset();
    remote.reset(); // the server thread ends before what it posts into goes
    dialogs.reset();

    stateSaver.reset(); // writes what waits
    engineBinding.reset();
    state.removeListener(this);
    keyboards.reset(); // the note handlers leave their key states
    log("Listeners claviers UI detaches");

    menuBar.setModel(nullptr);
    log("=== VelmoraUI Destruction COMPLETE ===");

    // Flushes through the gate while it is still there, then restores the old buffer, and only
    // then deletes the gate. In another order a later write to std::cout would go through a
    // deleted buffer.
    std::cout.flush();
    std::cout.rdbuf(previousStdoutBuffer);
    stdoutGate.reset();

    loadingOverlay.setVisible(false);
    midiLearnOverlay.hideLearning();
    // Goes after the input manager, which was built on a reference to it, and after the overlay
    // and controls window that could still call it.
    midiLearnManager.reset();
    // The look is a member and is destroyed before the Component base, which must not be left
    // pointing at it.
    setLookAndFeel(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Language

bool VelmoraUIComponent::setLanguage(const juce::String& code)
{
    const bool loaded = languageManager->loadLanguage(code);
    // The choice is the player's from now on, also at the next start.
    if (loaded)
        languageManager->saveLanguage(languageManager->getCurrentCode());
    // Runs after a failed load too, so the console and the language menu agree on whatever
    // language the manager now holds.
    retranslate();
    // The open windows follow in place.
    Texts::languageChanged();
    return loaded;
}

void VelmoraUIComponent::retranslate()
{
    // Footages are the same in every language; knobs and tabs take their captions from the
    // language, the table's own when it has none.
    const Texts::Section text { "console" };
    for (const auto& row : Controls::rows())
    {
        // Drawbars and the rotary switch match neither cast below and keep what they show.
        juce::Component* w = widgets[(size_t) row.id].get();
        if (auto* knob = dynamic_cast<RotaryKnobComponent*>(w))
            knob->setCaption(text(row.key));
        else if (auto* tab = dynamic_cast<TwoLineTab*>(w))
        {
            // These are plain fields that trigger nothing when assigned, hence the repaint. The
            // second line has a key of its own, the control's key followed by .sub.
            tab->label = text(row.key);
            tab->subLabel = text(juce::String(row.key) + ".sub");
            tab->repaint();
        }
    }
    panicButton.setButtonText(text("panic"));
    ConsoleArtwork::Engravings words;
    // Each pair ties a field of the engravings to its text id, so a new engraved word needs a new
    // pair here as well as a text.
    for (auto [word, id] : { std::pair { &words.model, "engraving.model" }, std::pair { &words.upper, "engraving.upper" },
                             std::pair { &words.pedal, "engraving.pedal" }, std::pair { &words.lower, "engraving.lower" },
                             std::pair { &words.vibrato, "engraving.vibrato" },
                             std::pair { &words.percussion, "engraving.percussion" },
                             std::pair { &words.rotary, "engraving.rotary" } })
        *word = text(id);
    consoleImage.setEngravings(words);
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    menus.setLanguages(languageManager->getAvailableLanguages(), languageManager->getCurrentCode(),
                       [safeThis](const juce::String& code) {
                           if (safeThis != nullptr)
                               safeThis->setLanguage(code);
                       });
}

// ---------------------------------------------------------------------------------------------
// Painting and layout

void VelmoraUIComponent::paint(juce::Graphics& g)
{
    g.fillAll(CONSOLE_BACKGROUND);
    ConsoleArtwork::drawOpeningWells(g);
}

void VelmoraUIComponent::resized()
{
    menuBar.setBounds(0, 0, getWidth(), ConsoleLayout::menuHeight);
    consoleImage.setBounds(getLocalBounds());
    for (const auto& row : Controls::rows())
        widgets[(size_t) row.id]->setBounds(boundsOf(row));
    panicButton.setBounds(ConsoleLayout::panicButton());
    remote->getIndicator().setBounds(ConsoleLayout::connectionIndicator());
    // Tested because the constructor makes it late. It starts 565 pixels left of the lamp and is
    // 560 wide, which leaves a gap of 5.
    if (audioStatus != nullptr)
        audioStatus->setBounds(ConsoleLayout::connectionIndicator().getX() - 565, 0, 560, ConsoleLayout::menuHeight);
    keyboards->layOut();

    // Raised in this order, so the loading overlay ends up above the learning overlay and both
    // above the widgets. The false keeps the raise from taking the keyboard focus.
    for (juce::Component* overlay : std::initializer_list<juce::Component*> { &midiLearnOverlay, &loadingOverlay })
    {
        overlay->setBounds(getLocalBounds());
        overlay->toFront(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Menus

void VelmoraUIComponent::installMenuActions()
{
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    // Turns a member function into a menu action that does nothing once the console is gone.
    const auto on = [safeThis](void (VelmoraUIComponent::*action)()) {
        return [safeThis, action] {
            if (safeThis != nullptr)
                (safeThis.getComponent()->*action)();
        };
    };
    menus.setAction(ConsoleMenus::about, on(&VelmoraUIComponent::showAbout));
    menus.setAction(ConsoleMenus::userManual, on(&VelmoraUIComponent::openUserManual));
    menus.setAction(ConsoleMenus::saveConfiguration, on(&VelmoraUIComponent::showSaveConfigDialog));
    menus.setAction(ConsoleMenus::loadConfiguration, on(&VelmoraUIComponent::showLoadConfigDialog));
    menus.setAction(ConsoleMenus::leaveSafeMode, on(&VelmoraUIComponent::leaveSafeMode));
    menus.setAction(ConsoleMenus::midiControls, on(&VelmoraUIComponent::showControlsPage));
    menus.setAction(ConsoleMenus::help, on(&VelmoraUIComponent::showHelp));
    menus.setAction(ConsoleMenus::qrCode, on(&VelmoraUIComponent::showPairing));
    menus.setAction(ConsoleMenus::audioMidi, on(&VelmoraUIComponent::showAudioMidiSettings));
    menus.setAction(ConsoleMenus::recording, on(&VelmoraUIComponent::showRecordingPanel));
    // Tests the dialogs as well as the console: the actions are installed before the dialogs
    // exist, and the destructor deletes them while the console is still alive.
    const auto dialog = [safeThis](void (ConsoleDialogs::*show)()) {
        return [safeThis, show] {
            if (safeThis != nullptr && safeThis->dialogs != nullptr)
                (safeThis->dialogs.get()->*show)();
        };
    };
    menus.setAction(ConsoleMenus::leslieSettings, dialog(&ConsoleDialogs::showLeslieSettings));
    menus.setAction(ConsoleMenus::ampCabinet, dialog(&ConsoleDialogs::showAmpCabinet));
    menus.setAction(ConsoleMenus::tuning, dialog(&ConsoleDialogs::showTuning));
    menus.setItemShown(ConsoleMenus::leaveSafeMode, SafeModeSettings::instance().active);
}

void VelmoraUIComponent::leaveSafeMode()
{
    auto& safeMode = SafeModeSettings::instance();
    // Cleared before saving, so that the value saved is the new one. On failure it is set back,
    // which keeps memory and file in agreement. Success lifts the checks made at each use, such as
    // the one in showPairing(), at once; MIDI devices skipped at the start stay closed, since only
    // the constructor calls openMidiInputs().
    safeMode.active = false;
    if (!safeMode.saveSafeModeSettings())
    {
        safeMode.active = true; // still in force, and said so
        showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                    Texts::get("messages", "safeModeNotLeft") + "\n" + SafeModeSettings::getSettingsFile().getFullPathName());
        return;
    }
    menus.setItemShown(ConsoleMenus::leaveSafeMode, false);
    showMessage(juce::MessageBoxIconType::InfoIcon, Texts::get("messages", "safeModeTitle"),
                Texts::get("messages", "safeModeLeft"));
}

void VelmoraUIComponent::showControlsPage()
{
    // The window works on the learn manager by reference, so it must close before the manager
    // goes. Its page callbacks stay in the window after this builder has returned, which is why
    // they check a SafePointer while the builder itself uses this.
    controlsWindow.show([this](std::function<void()> close) {
        auto window = std::make_unique<ControlsWindow>(*midiLearnManager);
        window->onCloseRequested = close;
        auto& page = window->getPage();
        juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
        page.onLearn = [safeThis](const juce::String& id, const juce::String& name) {
            if (safeThis != nullptr)
                safeThis->startLearning(id, name);
        };
        page.onEdit = [safeThis](const juce::String& id, const juce::String& name) {
            if (safeThis != nullptr)
                safeThis->editMapping(id, name);
        };
        page.onInvertAllChanged = [safeThis](bool invert) {
            if (safeThis != nullptr)
                safeThis->midiInputManager->setInvertControllers(invert);
        };
        // The page is built anew, so it has to be told the current setting; afterwards
        // onInvertAllChanged carries changes the other way.
        page.setInvertAllState(midiInputManager->getInvertControllers());
        return window;
    });
}

void VelmoraUIComponent::showPairing()
{
    // Asked at each request and not once at start-up, so pairing works as soon as safe mode has
    // been left.
    const auto& safeMode = SafeModeSettings::instance();
    if (safeMode.active && safeMode.disableNetworking)
    {
        // Safe mode starts no server: nothing listens on the network.
        showMessage(juce::MessageBoxIconType::InfoIcon, Texts::get("messages", "safeModeTitle"),
                    Texts::get("messages", "safeModeNoRemote"));
        return;
    }
    remote->showPairingDialog();
}

void VelmoraUIComponent::showHelp()
{
    helpWindow.show([this](std::function<void()> close) {
        auto window = std::make_unique<HelpWindow>();
        window->onCloseRequested = close;
        return window;
    });
}

void VelmoraUIComponent::showAudioMidiSettings()
{
    audioMidiWindow.show([this](std::function<void()> close) {
        auto window = std::make_unique<AudioMidiSettingsDialog>(audioEngine, *midiInputManager);
        window->onCloseRequested = close;
        auto& settings = window->getSettings();
        // The window's own close request and one from inside the settings end in the same
        // function.
        settings.onCloseRequested = close;
        settings.showMessage = [safeThis = juce::Component::SafePointer<VelmoraUIComponent>(this)](
                                   juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) {
            if (safeThis != nullptr)
                safeThis->showMessage(icon, title, text);
        };
        settings.onAudioRestarted = [safeThis = juce::Component::SafePointer<VelmoraUIComponent>(this)] {
            // The new engine already has the state (the binding pushes it on every start); the
            // overlay tells the player why the sound paused.
            if (safeThis != nullptr)
                safeThis->startResynchronisation();
        };
        return window;
    });
}

void VelmoraUIComponent::startLearning(const juce::String& identifier, const juce::String& displayName)
{
    // The manager now waits for a MIDI message. The wait ends either when onMappingLearned hides
    // the overlay or when the overlay's onCancel calls cancelLearning(); hiding the overlay alone
    // would leave the manager learning.
    midiLearnManager->startLearning(identifier);
    midiLearnOverlay.showLearning(displayName);
    midiLearnOverlay.setInterceptsMouseClicks(true, true);
    midiLearnOverlay.toFront(false);
}

void VelmoraUIComponent::editMapping(const juce::String& identifier, const juce::String& displayName)
{
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    showMidiEditDialog(
        *midiLearnManager, identifier, displayName,
        [safeThis] {
            if (safeThis != nullptr)
                safeThis->refreshControlsPage();
        },
        midiEditPrompt);
}

void VelmoraUIComponent::refreshControlsPage()
{
    // Does nothing when the page is not open or not visible, so callers need not ask first.
    if (auto* window = getControlsWindow(); window != nullptr && window->isVisible())
        window->getPage().refreshAll();
}

void VelmoraUIComponent::showAbout()
{
    const Texts::Section text { "about" };
    showMessage(juce::MessageBoxIconType::InfoIcon, text("title"),
                juce::String("VelmoraV3 ") + AppVersion::text() + "\n" + text("subtitle") + "\n\n" + "\n"
                    + text("thanks") + "\n\n" + text("credit1") + "\n" + text("credit2") + "\n" + "\n"
                    + text("rights"));
}

void VelmoraUIComponent::openUserManual()
{
    const juce::File manual = userManual;
    // Tells a missing file apart from a missing opener, because the player has to do something
    // different about each.
    if (!manual.existsAsFile())
    {
        showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "helpFileTitle"),
                    Texts::get("messages", "helpFileMissing") + "\n" + manual.getFullPathName() + "\n\n"
                        + Texts::get("messages", "helpFileHint"));
        return;
    }
    if (!openWithSystem(manual))
        showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                    Texts::get("messages", "noManualOpener") + "\n" + manual.getFullPathName());
}

// ---------------------------------------------------------------------------------------------
// The state shown, recorded and fed back

void VelmoraUIComponent::showValue(ControlId id)
{
    // Shows one value on its widget, whichever of three types that is. Nothing here may notify:
    // the widgets' callbacks write the state, so a notification would send the value back as a
    // mouse change and lose its real origin. A button counts as on above 0.5.
    const double v = state.get(id);
    auto* w = widgets[(size_t) id].get();
    if (auto* slider = dynamic_cast<juce::Slider*>(w))
        slider->setValue(v, juce::dontSendNotification);
    else if (auto* button = dynamic_cast<juce::Button*>(w))
        button->setToggleState(v > 0.5, juce::dontSendNotification);
    else if (auto* sw = dynamic_cast<LeslieSwitch3Way*>(w))
    {
        // The fraction is cut off and the result limited, so 1.9 gives 1 and 5 gives 2, and the
        // cast yields one of the three positions. Assigning the field does not call
        // onPositionChanged, but it does not redraw either, hence the repaint.
        sw->position = (LeslieSwitch3Way::Position) juce::jlimit(0, 2, (int) v);
        sw->repaint();
    }
}

void VelmoraUIComponent::consoleStateChanged(const ConsoleState::Change& change)
{
    // Done for every origin and before the test below, whose early return concerns only the
    // recorder. A mouse change passes here too and sets its widget to the value the state
    // accepted.
    for (const auto& row : Controls::rows())
        if (change.has(row.id))
            showValue(row.id);

    // The recorder keeps what the player did, not what it plays back or what a start restores.
    if (!onControlChangeForRecorder || change.origin == Origin::player || change.origin == Origin::restore
        || !audioEngine.isRunning())
        return;
    // Sends one controller event for each changed control that has a recorded channel and
    // controller. The value is read from the state and scaled for MIDI; playBackControl() decodes
    // it again with fromRecorded().
    for (const auto& row : Controls::rows())
        if (change.has(row.id) && row.recorded.exists())
            onControlChangeForRecorder(juce::MidiMessage::controllerEvent(
                row.recorded.channel, row.recorded.controller, Controls::toRecordedValue(row, state.get(row.id))));
}

// Applies a delivery in the order it arrived, joining neighbouring control values into one state
// change. Controls A and B, a key, then control C become a change of A and B, the key, and a
// change of C. Fewer changes mean fewer listener calls, while nothing overtakes a key or a preset.
void VelmoraUIComponent::takeDelivery(const std::vector<ControlInbox::Item>& items)
{
    using Kind = ControlInbox::Kind;
    ControlBatch batch;
    // Only a placeholder: the first control value replaces it before any batch is applied.
    Origin batchOrigin = Origin::midiLearn;
    const auto flush = [&] {
        if (!batch.empty())
            state.apply(batch, batchOrigin);
        batch.clear();
    };
    for (const auto& item : items)
    {
        if (item.kind == Kind::control)
        {
            // Consecutive values of one origin form one change.
            if (!batch.empty() && item.origin != batchOrigin)
                flush();
            batchOrigin = item.origin;
            batch.push_back({ (ControlId) item.index, item.value });
            continue;
        }
        // Values waiting in the batch go first. Otherwise a drawbar moved just before a preset key
        // would be applied after the preset and overwrite part of it.
        flush();
        switch (item.kind)
        {
            // The index packs two numbers as 128 times the manual plus the note: 188 is manual 1,
            // note 60. The true says the note has already reached the engine, so here it only
            // moves the key on screen.
            case Kind::key: updateKeyboardFromMidi(item.index / 128, item.index % 128, (int) item.value, true); break;
            case Kind::presetNote: keyboards->handlePresetNote(item.index / 128, item.index % 128, (int) item.value); break;
            case Kind::presetProgram: keyboards->handlePresetProgram(item.index, (int) item.value); break;
            case Kind::rotaryProgram: applyRotaryProgramChange(item.index, (int) item.value); break;
            case Kind::control: break;
        }
    }
    // Applies the last run of control values, which no other item followed.
    flush();
}

// ---------------------------------------------------------------------------------------------
// Deferred start-up

void VelmoraUIComponent::scheduleOverlaySteps(const OverlayStep* steps, size_t count)
{
    // A new run makes the timers of an older one void, since those cannot be recalled. If a
    // resynchronisation starts 2 seconds into the start-up overlay, the start-up's hide, due at
    // 5.3 seconds, finds a different number and does nothing; the new overlay stays until 6
    // seconds.
    const int sequence = ++overlaySequence;
    for (size_t i = 0; i < count; ++i)
    {
        // Copied into the timer's function, so the caller's array need not last; the status text
        // itself is a pointer and must stay valid, as a string literal does.
        const OverlayStep step = steps[i];
        juce::WeakReference<VelmoraUIComponent> weakSelf(this);
        juce::Timer::callAfterDelay(step.delayMs, [weakSelf, step, sequence] {
            auto* self = weakSelf.get();
            if (self == nullptr || self->overlaySequence != sequence)
                return;
            // A null status marks the closing step. A list without one would leave the overlay up,
            // blocking the console.
            if (step.status == nullptr)
                self->loadingOverlay.hide();
            else
                self->loadingOverlay.setStatus(Texts::get("overlay", step.status), step.progress);
        });
    }
}

void VelmoraUIComponent::showStartupLoadingOverlay()
{
    // Delays count from the call, not from the step before, and the texts follow the clock alone.
    // The last step hides the overlay 300 milliseconds after the bar is full, so the full bar can
    // be seen.
    static const OverlayStep steps[] = {
        { 500, "warmingUp", 0.1f },
        { 1000, "oscillators", 0.2f },
        { 1500, "reverb", 0.3f },
        { 2000, "rotor", 0.4f },
        { 2500, "midi", 0.5f },
        { 3000, "warmedUp", 0.6f },
        { 3500, "fadingIn", 0.7f },
        { 4000, "almostReady", 0.8f },
        { 4500, "finalizing", 0.9f },
        { 5000, "ready", 1.0f },
        { 5300, nullptr, 0.0f },
    };
    loadingOverlay.setBounds(getLocalBounds());
    loadingOverlay.show(Texts::get("overlay", "starting"));
    // Must follow show(), which clears the status and hides the bar.
    loadingOverlay.setStatus(Texts::get("overlay", "engine"), 0.05f);
    scheduleOverlaySteps(steps, std::size(steps));
}

void VelmoraUIComponent::startResynchronisation()
{
    static const OverlayStep steps[] = {
        { 500, "dsp", 0.3f },
        { 1500, "drawbars", 0.5f },
        { 2500, "controls", 0.7f },
        { 3500, "finalizing", 0.9f },
        { 4000, nullptr, 0.0f },
    };
    // Laid over the whole console before it is shown, so that the controls are blocked from its
    // first moment.
    loadingOverlay.setBounds(getLocalBounds());
    loadingOverlay.show(Texts::get("overlay", "synchronizing"));
    loadingOverlay.setStatus(Texts::get("overlay", "waiting"), 0.1f);
    scheduleOverlaySteps(steps, std::size(steps));
    // The texts take their time; the state does not wait for them.
    engineBinding->pushAll();
}

// Both names push the complete state, so one call is enough even when drawbars and controls are
// wanted.
void VelmoraUIComponent::resendDrawbarValues() { engineBinding->pushAll(); }
void VelmoraUIComponent::resendControlState() { engineBinding->pushAll(); }

// ---------------------------------------------------------------------------------------------
// Gestures

void VelmoraUIComponent::panic()
{
    // Silences the engine first and then releases the keys, whose note-offs find nothing left
    // sounding. With the engine stopped the keys are left as they are.
    if (audioEngine.isRunning())
    {
        audioEngine.allNotesOff();
        for (int manual = 0; manual < Controls::numManuals; ++manual)
            keyStates.of(manual).allNotesOff(0); // every channel, the keys lit by MIDI inputs too
    }
    log("PANIC: All Notes Off");
    // Puts the release into the take as well, once for each manual on channel manual + 1.
    // playBackControl() answers it by releasing that manual's keys, so a recorded panic works in
    // playback too.
    if (onControlChangeForRecorder)
        for (int channel = 1; channel <= Controls::numManuals; ++channel)
            onControlChangeForRecorder(juce::MidiMessage::controllerEvent(channel, Controls::allNotesOffController, 0));
}

bool VelmoraUIComponent::keyPressed(const juce::KeyPress& key)
{
    // Returns whatever the menu action reports, so the key counts as used only if the help was
    // really performed.
    if (key.getKeyCode() == juce::KeyPress::F1Key)
        return menus.perform(ConsoleMenus::help);
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        toggleRotarySpeed();
        return true;
    }
    // Leaves other keys unused, so the framework can offer them to parent components.
    return false;
}

void VelmoraUIComponent::toggleRotarySpeed()
{
    // FAST goes to SLOW, while both SLOW and STOP go to FAST, so the key starts a stopped rotor
    // but never stops it. Writing as a mouse change gets the gesture recorded like a click on the
    // switch.
    const bool fast = state.position(ControlId::leslie) == LeslieSwitch3Way::FAST;
    state.set(ControlId::leslie, fast ? LeslieSwitch3Way::SLOW : LeslieSwitch3Way::FAST, Origin::mouse);
}

void VelmoraUIComponent::mouseDown(const juce::MouseEvent& event)
{
    // Clicks on the console's own background arrive here too, without any listener, and belong to
    // no control.
    if (!event.mods.isPopupMenu() || event.eventComponent == this)
        return;
    const juce::String identifier = getControlIdentifier(event.eventComponent);
    if (identifier.isNotEmpty())
        showMidiLearnContextMenu(*event.eventComponent, identifier);
}

juce::String VelmoraUIComponent::getControlIdentifier(const juce::Component* component) const
{
    // Compares addresses, so only the widget itself matches. The null test keeps a null argument
    // from matching an empty slot. No match gives an empty string, which mouseDown() takes as no
    // menu.
    for (const auto& row : Controls::rows())
        if (row.learnable && component != nullptr && widgets[(size_t) row.id].get() == component)
            return row.key;
    return {};
}

void VelmoraUIComponent::showMidiLearnContextMenu(juce::Component& component, const juce::String& identifier)
{
    if (midiLearnManager == nullptr)
        return;
    const juce::String displayName = Texts::get("controls", identifier);
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    midiLearnMenu(identifier).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&component).withMousePosition(),
        [safeThis, identifier, displayName](int result) {
            // The menu is asynchronous, and the console may have gone while it was open.
            if (safeThis == nullptr || safeThis->midiLearnManager == nullptr)
                return;
            auto& self = *safeThis;
            // The numbers are the item ids set in midiLearnMenu(), so both places must change
            // together. A menu closed without a choice returns 0 and falls to the default case.
            switch (result)
            {
                case 1: self.startLearning(identifier, displayName); break;
                case 2: self.editMapping(identifier, displayName); break;
                case 3:
                    self.midiLearnManager->removeMapping(identifier);
                    self.refreshControlsPage();
                    break;
                case 4:
                    self.midiLearnManager->assignMapping(MidiLearnManager::getDefaultMapping(identifier));
                    self.refreshControlsPage();
                    break;
                case 5: self.dialogs->showExpressionRange(); break;
                case 6: self.dialogs->showExpressionToEQ(); break;
                case 7: self.setRotaryProgramChangeMode(!self.isRotaryProgramChangeMode()); break;
                default: break;
            }
        });
}

juce::PopupMenu VelmoraUIComponent::midiLearnMenu(const juce::String& identifier)
{
    // Edit and clear need a mapping to work on and reset needs a default, so without one they are
    // shown disabled. That lets the case for reset assign the default without testing it again.
    const bool hasMapping = midiLearnManager->getMapping(identifier).has_value();
    const bool hasDefault = MidiLearnManager::getDefaultMapping(identifier).ElementId.isNotEmpty();
    const Texts::Section text { "learn_menu" };
    juce::PopupMenu menu;
    menu.addSectionHeader(text("header") + " - " + Texts::get("controls", identifier));
    menu.addSeparator();
    menu.addItem(1, text("learn"));
    menu.addItem(2, text("edit"), hasMapping);
    menu.addItem(3, text("clear"), hasMapping);
    menu.addSeparator();
    menu.addItem(4, text("reset"), hasDefault);
    // Adds items for two particular controls: the ranges for expression and the program-change
    // mode for the rotary switch. The mode's tick is read from the state each time the menu is
    // built.
    if (identifier == Controls::row(ControlId::expression).key)
    {
        menu.addSeparator();
        menu.addItem(5, text("expressionRange"));
        menu.addItem(6, text("expressionEq"));
    }
    if (identifier == Controls::row(ControlId::leslie).key)
    {
        menu.addSeparator();
        menu.addItem(7, text("rotaryMode"), true, state.isRotaryProgramChangeMode());
    }
    return menu;
}

// ---------------------------------------------------------------------------------------------
// Inbound: MIDI learn values, keys, program changes

void VelmoraUIComponent::updateUIFromMidi(const juce::String& identifier, float value)
{
    // Writes the state directly and not through the inbox, so it belongs on the message thread.
    // The test and the conversion are the same as for values arriving from the learn manager.
    const auto* row = Controls::find(identifier.toRawUTF8());
    if (row != nullptr && row->learnable)
        state.set(row->id, Controls::fromLearnedValue(*row, value), Origin::midiLearn);
}

void VelmoraUIComponent::updateKeyboardFromMidi(int manual, int note, int velocity, bool alreadyPlayed)
{
    if (manual < 0 || manual >= Controls::numManuals || note < 0 || note > 127)
        return;
    auto& keys = keyStates.of(manual);
    // The channel carries the difference between a note to be played and one only to be shown. Key
    // states keep held notes by channel, so a note-off must come with the same alreadyPlayed as
    // its note-on; otherwise the key stays down.
    const int channel = alreadyPlayed ? UIKeyboardNoteHandler::displayOnlyChannel : 1;
    // MIDI velocities become 0 to 1: 127 gives 1.0, 64 gives about 0.5, and larger values are
    // limited to 127. A velocity of 0 is a release.
    if (velocity > 0)
        keys.noteOn(channel, note, (float) juce::jmin(velocity, 127) / 127.0f);
    else
        keys.noteOff(channel, note, 0.0f);
}

void VelmoraUIComponent::applyRotaryProgramChange(int channel0, int program)
{
    // Channels count from 0 here, so only the first MIDI channel is heard. The mode is tested at
    // delivery, so turning it off also stops programs that were already waiting.
    if (!state.isRotaryProgramChangeMode() || channel0 != 0 || program < ROTARY_FIRST_PROGRAM
        || program > ROTARY_FIRST_PROGRAM + 2)
        return;
    // Programs 52, 53 and 54 give positions 0, 1 and 2.
    state.set(ControlId::leslie, program - ROTARY_FIRST_PROGRAM, Origin::midi);
}

// These functions only forward to the keyboards, so they may be called once the constructor has
// made those and until the destructor deletes them.
void VelmoraUIComponent::exportCurrentBank() { keyboards->exportCurrentBank(); }
void VelmoraUIComponent::importBankToCurrentSlot() { keyboards->importBankToCurrentSlot(); }
void VelmoraUIComponent::showNewBankDialog() { keyboards->showNewBankDialog(); }
void VelmoraUIComponent::showPresetOptionsMenu() { keyboards->showPresetOptionsMenu(); }
void VelmoraUIComponent::showSaveConfigDialog() { keyboards->showSaveConfigDialog(); }
void VelmoraUIComponent::showLoadConfigDialog() { keyboards->showLoadConfigDialog(); }
bool VelmoraUIComponent::saveConfiguration(const juce::File& file) { return keyboards->saveConfiguration(file); }
bool VelmoraUIComponent::loadConfiguration(const juce::File& file) { return keyboards->loadConfiguration(file); }

// ---------------------------------------------------------------------------------------------
// Recording: the MIDI take's feeds, its playback, the automatic WAV start

void VelmoraUIComponent::connectRecorders(const AppSettings& settings)
{
    midiRecorder = std::make_unique<MidiRecorder>();
    autoRecordArmed = settings.autoStartRecording;
    recordingsFolder = RecordingFiles::folderFor(settings.recordingsFolder);
    // Holds a bare pointer to the recorder, so disconnectRecorders() must clear it before the
    // recorder goes. Emptying it is also how panic() and consoleStateChanged() learn that there is
    // nothing to record into.
    onControlChangeForRecorder = [recorder = midiRecorder.get()](const juce::MidiMessage& m) { recorder->recordEvent(m); };

    // Every note reaches the engine through the facade, from the keys, the MIDI inputs and the
    // player alike: recording it there records it once, on its manual's channel. Removed in the
    // destructor before the recorder goes.
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    // The raw this serves the part that runs at once, while the callback is installed. The
    // SafePointer goes into the posted call, which may run after the console has been deleted.
    audioEngine.onNotePlayed = [this, safeThis](int manual, int note, int velocity) {
        // The manual becomes channel manual + 1, and MIDI channels end at 16.
        if (manual < 0 || manual > 15 || note < 0 || note > 127)
            return;
        midiRecorder->recordEvent(velocity > 0
                                      ? juce::MidiMessage::noteOn(manual + 1, note, (juce::uint8) juce::jmin(velocity, 127))
                                      : juce::MidiMessage::noteOff(manual + 1, note));
        // The exchange stands last on purpose: it sets the pending flag only when a start is
        // really posted. A chord of four notes thus posts one start, as the later three find the
        // flag set. Placed earlier, it could set the flag with no call to clear it, and automatic
        // starts would end.
        if (velocity > 0 && autoRecordArmed.load() && !audioEngine.isRecording() && !autoRecordPending.exchange(true))
            juce::MessageManager::callAsync([safeThis] {
                if (safeThis != nullptr)
                    safeThis->startAutomaticRecording();
            });
    };
    audioEngine.onRecordingInterrupted = [safeThis](const juce::String& reason) {
        if (safeThis != nullptr)
            safeThis->showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "recordingStopped"),
                                  reason);
    };
}

void VelmoraUIComponent::disconnectRecorders()
{
    audioEngine.onNotePlayed = nullptr;
    audioEngine.onRecordingInterrupted = nullptr;
    onControlChangeForRecorder = nullptr;
}

void VelmoraUIComponent::startAutomaticRecording()
{
    // Asked again because a recording may have been started by hand between the note and this
    // call.
    if (!audioEngine.isRecording() && audioEngine.hasEngine())
    {
        recordingsFolder.createDirectory();
        // A failure says nothing: the next note tries again.
        audioEngine.startRecording(RecordingFiles::uniqueFile(recordingsFolder, juce::Time::getCurrentTime()));
    }
    // Cleared whatever happened above; left set, it would keep every later note from posting a
    // start.
    autoRecordPending = false;
}

RecordingControlDialog* VelmoraUIComponent::getRecordingWindow() const
{
    // Null while no recording window is open.
    return dynamic_cast<RecordingControlDialog*>(recordingWindow.get());
}

void VelmoraUIComponent::showRecordingPanel()
{
    juce::Component::SafePointer<VelmoraUIComponent> safeThis(this);
    recordingWindow.show([this, safeThis](std::function<void()> close) {
        auto window = std::make_unique<RecordingControlDialog>(*midiRecorder, audioEngine, settingsManager);
        window->onCloseRequested = close;
        auto& panel = window->getPanel();
        panel.showMessage = [safeThis](juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) {
            if (safeThis != nullptr)
                safeThis->showMessage(icon, title, text);
        };
        panel.revealFolder = [safeThis](const juce::File& folder) {
            if (safeThis != nullptr && !safeThis->openWithSystem(folder))
                safeThis->showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                                      Texts::get("messages", "noFolderOpener") + "\n" + folder.getFullPathName());
        };
        // Leaves alreadyPlayed at its default, unlike a key delivered by the inbox, which has
        // already sounded.
        panel.onPlayedNote = [safeThis](int manual, int note, int velocity) {
            if (safeThis != nullptr)
                safeThis->updateKeyboardFromMidi(manual, note, velocity);
        };
        panel.onPlayedControl = [safeThis](int manual, int controller, int value) {
            if (safeThis != nullptr)
                safeThis->playBackControl(manual, controller, value);
        };
        // A take stopped in the middle of a note never delivers its note-off, so the keys it holds
        // are released here.
        panel.onPlaybackStopped = [safeThis] {
            if (safeThis != nullptr)
                safeThis->releaseAllKeys();
        };
        // Reaches the note callback without reconnecting the recorders: the callback reads the
        // flag afresh at every note.
        panel.onAutoStartChanged = [safeThis](bool armed) {
            if (safeThis != nullptr)
                safeThis->autoRecordArmed = armed;
        };
        panel.onFolderChanged = [safeThis](const juce::File& folder) {
            if (safeThis != nullptr)
                safeThis->recordingsFolder = folder;
        };
        return window;
    });
}

void VelmoraUIComponent::playBackControl(int manual, int controller, int value)
{
    // All notes off belongs to no control in the table, so it is handled before the decoding. It
    // releases only the manual whose channel carried it.
    if (controller == Controls::allNotesOffController)
    {
        if (manual >= 0 && manual < Controls::numManuals)
            keyStates.of(manual).allNotesOff(0);
        return;
    }
    // The table counts channels from 1, hence manual + 1; a controller it does not know is
    // dropped. The inbox keeps the value in order with MIDI and remote values, and the player
    // origin keeps consoleStateChanged() from recording it a second time.
    if (const auto decoded = Controls::fromRecorded(manual + 1, controller, value))
        inbox->postControl(decoded->id, decoded->value, Origin::player);
}

void VelmoraUIComponent::releaseAllKeys()
{
    // Channel 0 stands for all channels, so keys shown by MIDI inputs are released as well. Unlike
    // panic() it works through the key states alone and does not ask whether the engine runs.
    for (int manual = 0; manual < Controls::numManuals; ++manual)
        keyStates.of(manual).allNotesOff(0);
}
