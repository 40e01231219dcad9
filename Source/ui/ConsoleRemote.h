// The phone remote on the console: the server, the lamp and the pairing dialog. Remote control
// messages become values posted into the console's inbox (origin remote); preset keys, bank
// choice and state requests are posted to the message thread; a state request is answered
// from the console's state, and while a phone is paired every change of another origin is
// pushed to it, at most twenty times a second. The console owns it; message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

#include "console/ConsoleState.h"
#include "console/ControlInbox.h"
#include "remote/ConnectionIndicator.h"
#include "remote/PairingDialog.h"
#include "remote/TCPController.h"

class ConsoleKeyboards;

class ConsoleRemote : private ConsoleState::Listener, private juce::Timer
{
public:
    // What the remote does beyond the state, as seams; forKeyboards gives the console's own.
    struct Actions
    {
        std::function<void(int manual, int number)> pressPresetKey; // manual 0 upper, else lower; 1..9
        std::function<void(int id)> selectBank;                     // 1..4, as the bank selector's ids
        std::function<int()> currentBank;
        static Actions forKeyboards(ConsoleKeyboards& keyboards);
    };

    static constexpr int pushIntervalMs = 50;

    ConsoleRemote(ConsoleState& state, std::shared_ptr<ControlInbox> inbox, Actions actions);
    ~ConsoleRemote() override;

    // Where the server listens; tests choose a spare port on loopback.
    int port = velmora::RemoteProtocol::defaultPort;
    juce::String bindAddress;
    velmora::QRCodeDialogContent::Environment dialogEnvironment;

    // Makes the secret, opens the dialog (or brings it to the front), then starts the server.
    void showPairingDialog();
    // Closes the dialog, if open (the phone paired, or the dialog asked).
    void closePairingDialog();
    velmora::PairingWindow* getPairingWindow() { return pairingWindow.get(); }

    velmora::TCPController& getServer() { return server; }
    velmora::ConnectionIndicator& getIndicator() { return indicator; }

    // The full state, in the protocol's order, to the paired phone.
    void sendFullState();

private:
    enum StateMessage
    {
        upperDrawbars,
        lowerDrawbars,
        pedalDrawbars,
        percussion,
        vibrato,
        leslie,
        volumes,
        effects,
        presets,
        stateMessageCount,
    };

    // The state message a control is sent in (drawbars by manual), or -1 for none.
    static int messageOf(const Controls::Row& row);
    void installServerObservers();
    void send(int messages);
    void consoleStateChanged(const ConsoleState::Change& change) override;
    void timerCallback() override;
    void connectionChanged(bool connected, const juce::String& info);
    void controlArrived(const Controls::Row* row, double remoteValue);
    // Server thread: runs the work on the message thread, unless too much already waits.
    void post(std::function<void(ConsoleRemote&)> work);
    double remoteValue(const char* group, const char* parameter) const;

    ConsoleState& state;
    std::weak_ptr<ControlInbox> inbox;
    Actions actions;
    velmora::TCPController server;
    velmora::ConnectionIndicator indicator;
    std::unique_ptr<velmora::PairingWindow> pairingWindow;
    // State messages waiting for the next push, one bit per StateMessage; message thread.
    int dirty = 0;
    int lastBank = 0;
    // Work posted from the server thread and not yet run; the bound keeps a flood from piling up.
    std::atomic<int> postsWaiting { 0 };
    std::atomic<bool> stateRequested { false };
    // Made on the message thread before the server starts; copies go to the server thread.
    juce::WeakReference<ConsoleRemote> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ConsoleRemote)
};
