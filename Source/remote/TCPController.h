// The phone remote's server: one TCP client at a time, paired by a secret, on a thread of its
// own ("TCPController"). That thread alone touches the sockets: it accepts, reads, frames and
// reads messages, checks the secret, times clients out and writes what waits in the outbox.
// Other threads only queue lines and wake it, so the message thread never waits on the network.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "midi/LockedObserver.h"
#include "remote/RemoteProtocol.h"

namespace velmora
{
class TCPController
{
public:
    // A client that lets this much output wait is dropped rather than waited for.
    static constexpr size_t outboxLimitBytes = 64 * 1024;
    // A wrong secret is answered this much later, so guessing is slow.
    static constexpr std::uint32_t refusalDelayMs = 250;

    TCPController();
    ~TCPController();

    // A client that has not paired by then is dropped, so is a paired one silent that long (a
    // phone sends heartbeats). Set before start; tests shorten them.
    std::uint32_t pairingTimeoutMs = 5000;
    std::uint32_t idleTimeoutMs = 10000;

    // Message thread. Listens on the port (0: any free one) on every IPv4 address, or on the
    // one given; true when listening (at once when already running).
    bool start(int port, const juce::String& bindAddress = {});
    // Message thread: signals the thread, ends the connections, joins it. Also the destructor.
    void stop();
    bool isRunning() const { return running.load(); }
    int getPort() const { return boundPort.load(); }

    // Any thread. The secret a client must present; empty refuses every client. With
    // dropPairedClient, a client paired under the old secret is disconnected.
    void setSecret(const juce::String& newSecret, bool dropPairedClient);
    bool isClientConnected() const { return clientConnected.load(); }
    juce::String getClientAddress() const;

    // Any thread: queues one line for the paired client (nothing is queued without one).
    void sendMessage(const juce::var& object);
    void sendDrawbarState(int manual, const std::array<int, 9>& values);
    void sendPercussionState(bool on, int volume, int decay, int harmonic);
    void sendVibratoState(bool upper, bool lower, int vibratoType);
    void sendLeslieState(bool enable, int speed, bool brake);
    void sendVolumesState(double master, double expression, double swell);
    void sendEffectsState(bool reverbEnable, double reverbMix, bool odEnable, double odAmount);
    void sendPresetState(int bank, int upper, int lower);

    // Observers, called on the server thread only for a paired client (connection changes for
    // any pairing); each must hand its work on quickly (post it) and never call back into stop.
    LockedObserver<> onRequestState;
    LockedObserver<int, int, int> onDrawbar; // manual, index, value
    LockedObserver<const juce::String&, int> onPercussion;
    LockedObserver<const juce::String&, int> onVibrato;
    LockedObserver<const juce::String&, int> onLeslie;
    LockedObserver<const juce::String&, double> onVolume;
    LockedObserver<const juce::String&, const juce::String&, double> onEffect;
    LockedObserver<const juce::String&, int, int> onPreset; // action, manual, index
    LockedObserver<bool, const juce::String&> onConnectionChanged;

private:
    void run();
    bool acceptClient(std::uint32_t now); // false when none waits
    void readClient(std::uint32_t now);
    void writeClient();
    void handleLine(const std::string& line, std::uint32_t now);
    void dispatch(const RemoteProtocol::Message& m);
    void checkTimers(std::uint32_t now);
    void queueLine(const juce::String& line, bool onlyWhenPaired);
    // Server thread: ends the client; info goes to onConnectionChanged when it was paired.
    void dropClient(const juce::String& info);
    void wake();

    // Written on the message thread before the thread starts and after it is joined; the
    // thread reads them while it runs.
    int listenSocket = -1, wakeFd = -1;
    std::thread thread;
    std::atomic<bool> running { false }, stopRequested { false };
    std::atomic<int> boundPort { 0 };
    // Set by the server thread, read anywhere.
    std::atomic<bool> clientConnected { false };

    // Server thread only.
    int clientSocket = -1;
    RemoteProtocol::LineReader reader;
    std::uint32_t acceptedAtMs = 0, lastActivityMs = 0, refuseAtMs = 0;
    std::uint32_t closeByMs = 0;
    bool refusing = false;          // a wrong secret waits for its answer; nothing more is read
    bool closingAfterFlush = false; // the answer is queued; the client goes once it is written
    bool pairedNotified = false;    // onConnectionChanged(true) was called for this client

    // Under lock: the secret, the outbox, the peer text and the requests to the thread.
    mutable std::mutex lock;
    juce::String secret;
    juce::String clientAddress;
    std::string outbox;
    bool outboxOverflowed = false;
    bool dropRequested = false;
};

// Compares in a time that depends only on the lengths; an empty expected secret never matches.
bool secretsMatch(const juce::String& expected, const juce::String& given);
} // namespace velmora
