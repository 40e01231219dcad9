/*
 * Links a phone, reached through the server, with the console's state. Control changes arrive on
 * the server thread, are looked up in the Controls table and go to the inbox; presets, banks,
 * state requests and connection news are posted to the message thread instead. In the other
 * direction, changes of the state mark bits in dirty, and a timer that runs while a phone is
 * connected sends one message for each marked bit. The server is started by opening the pairing
 * dialog, which closes again when a phone connects.
 */
#include "ConsoleRemote.h"

#include <cstring>

#include "keyboards/ConsoleKeyboards.h"

namespace
{
constexpr int MAX_POSTS_WAITING = 32;
constexpr int PRESET_NOTE_VELOCITY = 100;
constexpr int LAST_PRESET_NUMBER = 9, LAST_REMOTE_BANK = 4;

// The phone's master and swell faders have no control of their own: like its expression
// fader, they move the expression pedal.
const char* volumeParameter(const juce::String& name)
{
    return name == "master" || name == "swell" || name == "expression" ? "expression" : "";
}
} // namespace

ConsoleRemote::Actions ConsoleRemote::Actions::forKeyboards(ConsoleKeyboards& keyboards)
{
    // The actions may be called after the keyboards are gone; then they do nothing, and the bank
    // reads as 1.
    juce::WeakReference<ConsoleKeyboards> weak(&keyboards);
    Actions a;
    a.pressPresetKey = [weak](int manual, int number) {
        if (auto* k = weak.get())
        {
            // As a MIDI note on the keyboard's own channel would: only while it takes notes.
            PresetKeyboard& target = manual == 0 ? k->getUpperPresetKeyboard() : k->getLowerPresetKeyboard();
            // Number 3 plays the note noteMin + 3; noteMin itself is not reached from the phone,
            // whose numbers are let through from 1 up.
            target.handleMidiNote(target.getMidiChannel(), target.noteMin + number, PRESET_NOTE_VELOCITY);
        }
    };
    a.selectBank = [weak](int id) {
        // An id the selector does not list is ignored, since setting it would leave the box
        // without a choice.
        if (auto* k = weak.get())
            if (k->getBankSelector().indexOfItemId(id) >= 0)
                k->getBankSelector().setSelectedId(id, juce::sendNotificationSync); // as the user's choice
    };
    a.currentBank = [weak] {
        auto* k = weak.get();
        return k != nullptr ? k->getCurrentBankId() : 1;
    };
    return a;
}

ConsoleRemote::ConsoleRemote(ConsoleState& consoleState, std::shared_ptr<ControlInbox> consoleInbox, Actions a)
    : state(consoleState), inbox(consoleInbox), actions(std::move(a))
{
    self = this; // here, once the weak-reference master below exists
    indicator.onClick = [this] { showPairingDialog(); };
    installServerObservers();
    state.addListener(this);
}

ConsoleRemote::~ConsoleRemote()
{
    // Nothing posted reaches this object from here on, and the server thread calls nothing.
    masterReference.clear();
    server.onRequestState = nullptr;
    server.onDrawbar = nullptr;
    server.onPercussion = nullptr;
    server.onVibrato = nullptr;
    server.onLeslie = nullptr;
    server.onVolume = nullptr;
    server.onEffect = nullptr;
    server.onPreset = nullptr;
    server.onConnectionChanged = nullptr;
    server.stop();
    stopTimer();
    state.removeListener(this);
    pairingWindow.reset();
}

// Finds the message that carries a control, or -1 for a control the phone is not told about.
// Callers must test for -1 before shifting by the result.
int ConsoleRemote::messageOf(const Controls::Row& row)
{
    struct GroupMessage
    {
        const char* group;
        StateMessage message;
    };
    static constexpr GroupMessage groups[] = {
        { "percussion", percussion }, { "vibrato", vibrato }, { "leslie", leslie },
        { "volume", volumes },        { "effect", effects },
    };
    // Relies on the drawbar messages standing in a row in manual order: manual 2 gives
    // upperDrawbars + 2.
    if (row.kind == Controls::Kind::drawbar)
        return upperDrawbars + row.manual;
    if (row.remoteGroup == nullptr)
        return -1;
    for (const auto& g : groups)
        if (std::strcmp(g.group, row.remoteGroup) == 0)
            return g.message;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// From the phone (server thread)

void ConsoleRemote::installServerObservers()
{
    server.onDrawbar = [this](int manual, int index, int value) {
        // The indexes come from the phone, so a pair without a drawbar gives no id and ends as a
        // null row.
        const auto id = Controls::drawbarId(manual, index);
        controlArrived(id ? &Controls::row(*id) : nullptr, value);
    };
    server.onPercussion = [this](const juce::String& param, int value) {
        controlArrived(Controls::findRemote("percussion", param.toRawUTF8()), value);
    };
    server.onVibrato = [this](const juce::String& param, int value) {
        controlArrived(Controls::findRemote("vibrato", param.toRawUTF8()), value);
    };
    server.onLeslie = [this](const juce::String& param, int value) {
        controlArrived(Controls::findRemote("leslie", param.toRawUTF8()), value);
    };
    server.onVolume = [this](const juce::String& param, double value) {
        controlArrived(Controls::findRemote("volume", volumeParameter(param)), value);
    };
    server.onEffect = [this](const juce::String& effect, const juce::String& param, double value) {
        controlArrived(Controls::findRemote("effect", (effect + "." + param).toRawUTF8()), value);
    };
    server.onPreset = [this](const juce::String& action, int manual, int number) {
        // Numbers outside 1 to 9 for keys and 1 to 4 for banks are dropped here, as is any other
        // action. The rest is posted because the actions touch components, which belong to the
        // message thread.
        if (action == "load" && number >= 1 && number <= LAST_PRESET_NUMBER)
            post([manual, number](ConsoleRemote& r) {
                if (r.actions.pressPresetKey)
                    r.actions.pressPresetKey(manual, number);
            });
        else if (action == "bank" && number >= 1 && number <= LAST_REMOTE_BANK)
            post([number](ConsoleRemote& r) {
                if (r.actions.selectBank)
                    r.actions.selectBank(number);
            });
    };
    server.onRequestState = [this] {
        // One reply waits at most: a flood of requests is answered once.
        if (!stateRequested.exchange(true))
            post([](ConsoleRemote& r) {
                r.stateRequested = false;
                r.sendFullState();
            });
    };
    server.onConnectionChanged = [this](bool connected, const juce::String& info) {
        post([connected, info](ConsoleRemote& r) { r.connectionChanged(connected, info); });
    };
}

// Runs on the server thread and so only hands the value on, turned from the phone's scale to the
// console's; the state itself is not touched.
void ConsoleRemote::controlArrived(const Controls::Row* row, double value)
{
    if (row == nullptr)
        return; // a parameter the console does not have
    // The inbox is not kept alive from here, and once it is gone changes are dropped.
    // Origin::remote marks the change so that consoleStateChanged does not send it back.
    if (auto target = inbox.lock())
        target->postControl(row->id, Controls::fromRemoteValue(*row, value), Origin::remote);
}

void ConsoleRemote::post(std::function<void(ConsoleRemote&)> work)
{
    // fetch_add returns the count before this post: with 32 waiting the next one sees 32, gives
    // its place back and is dropped.
    if (postsWaiting.fetch_add(1) >= MAX_POSTS_WAITING)
    {
        --postsWaiting;
        return;
    }
    const bool posted = juce::MessageManager::callAsync([weak = self, work = std::move(work)] {
        if (auto* remote = weak.get())
        {
            // The place is freed before the work runs, so work that posts again can use it.
            --remote->postsWaiting;
            work(*remote);
        }
    });
    // A refused call never runs, so the place it took is given back here.
    if (!posted)
        --postsWaiting;
}

// ---------------------------------------------------------------------------------------------
// To the phone (message thread)

double ConsoleRemote::remoteValue(const char* group, const char* parameter) const
{
    const auto* row = Controls::findRemote(group, parameter);
    // A parameter missing from the table reads as 0, which the switches in send take as off.
    return row != nullptr ? Controls::toRemoteValue(*row, state.get(row->id)) : 0.0;
}

void ConsoleRemote::send(int messages)
{
    if (!server.isClientConnected())
        return;
    // Each bit stands for one StateMessage: 1 << presets alone sends only the bank.
    const auto has = [messages](StateMessage m) { return (messages & (1 << m)) != 0; };
    for (int manual = 0; manual < Controls::numManuals; ++manual)
        if (has((StateMessage) (upperDrawbars + manual)))
        {
            std::array<int, 9> values {}; // the pedal's unused places stay 0
            for (int i = 0; i < Controls::drawbarCount(manual); ++i)
            {
                const auto& row = Controls::row(*Controls::drawbarId(manual, i));
                values[(size_t) i] = (int) Controls::toRemoteValue(row, state.get(row.id));
            }
            server.sendDrawbarState(manual, values);
        }
    if (has(percussion))
        server.sendPercussionState(remoteValue("percussion", "on") != 0.0, (int) remoteValue("percussion", "volume"),
                                   (int) remoteValue("percussion", "decay"),
                                   (int) remoteValue("percussion", "harmonic"));
    if (has(vibrato))
        server.sendVibratoState(remoteValue("vibrato", "upper") != 0.0, remoteValue("vibrato", "lower") != 0.0,
                                (int) remoteValue("vibrato", "type"));
    // The phone's rotor enable and brake, master, swell and overdrive have nothing behind them.
    if (has(leslie))
        server.sendLeslieState(true, (int) remoteValue("leslie", "speed"), false);
    if (has(volumes))
        server.sendVolumesState(1.0, remoteValue("volume", "expression"), 1.0);
    if (has(effects))
        server.sendEffectsState(true, remoteValue("effect", "reverb.mix"), false, 0.0);
    if (has(presets))
    {
        // Remembered so that timerCallback does not see the same bank as a new choice.
        lastBank = actions.currentBank ? actions.currentBank() : 1;
        server.sendPresetState(lastBank, 1, 1);
    }
}

void ConsoleRemote::sendFullState()
{
    // The full state covers whatever was still marked.
    dirty = 0;
    // One shifted by the count, less one, sets every bit below it: a count of 4 would give 15.
    send((1 << stateMessageCount) - 1);
}

// Only marks what changed; several moves of one drawbar between two ticks go out as one message
// with the last value.
void ConsoleRemote::consoleStateChanged(const ConsoleState::Change& change)
{
    // The phone that made a change already shows it.
    if (change.origin == Origin::remote || !server.isClientConnected())
        return;
    for (const auto& row : Controls::rows())
        if (change.has(row.id))
        {
            const int message = messageOf(row);
            if (message >= 0)
                dirty |= 1 << message;
        }
}

void ConsoleRemote::timerCallback()
{
    // The bank is not part of the state; the selector's choice is looked at here.
    if (actions.currentBank && actions.currentBank() != lastBank)
        dirty |= 1 << presets;
    if (dirty == 0)
        return;
    const int messages = dirty;
    dirty = 0;
    send(messages);
}

void ConsoleRemote::connectionChanged(bool connected, const juce::String& info)
{
    indicator.setConnected(connected, info);
    // Marks left from an earlier connection are dropped. Nothing is sent from here; the full state
    // goes out on request.
    dirty = 0;
    if (!connected)
    {
        stopTimer();
        return;
    }
    lastBank = actions.currentBank ? actions.currentBank() : 1;
    startTimer(pushIntervalMs);
    closePairingDialog();
}

// ---------------------------------------------------------------------------------------------
// The pairing dialog

void ConsoleRemote::showPairingDialog()
{
    if (pairingWindow != nullptr)
    {
        pairingWindow->toFront(true);
        return;
    }
    // The secret is in place before the server listens.
    auto content = std::make_unique<velmora::QRCodeDialogContent>(
        port,
        [weak = self](const juce::String& secret, bool replacesCode) {
            if (auto* remote = weak.get())
                remote->server.setSecret(secret, replacesCode);
        },
        dialogEnvironment);
    // content is empty after the move below, so this pointer is kept for the status line.
    auto* shown = content.get();
    pairingWindow = std::make_unique<velmora::PairingWindow>(std::move(content), [weak = self] {
        // Closed by its owner, after the click that asked has returned.
        juce::MessageManager::callAsync([weak] {
            if (auto* remote = weak.get())
                remote->closePairingDialog();
        });
    });
    // If the server cannot start, the window still opens and shows the failure with the port
    // number.
    if (!server.start(port, bindAddress))
        shown->setStatus("portInUse", juce::Colours::red, juce::String(port));
    pairingWindow->centreWithSize(pairingWindow->getWidth(), pairingWindow->getHeight());
    pairingWindow->setVisible(true);
}

// Reached from the window's posted close and from a new connection; with no window open it does
// nothing. It leaves the server running, which a phone that has just connected needs.
void ConsoleRemote::closePairingDialog() { pairingWindow.reset(); }
