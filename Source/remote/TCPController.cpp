/*
 * Serves one TCP client at a time from a single thread that sleeps in poll on an eventfd, the
 * listening socket and the client's socket. Received bytes pass through the line reader to
 * handleLine, which answers heartbeats, checks the secret and hands other messages to the
 * observers once the client is paired. Output runs the other way: callers append lines to the
 * outbox under the lock and signal the eventfd, and the thread sends what the socket takes. A
 * client's end goes through dropClient, which resets the state for its successor. stop must join
 * the thread before it closes the descriptors polled there.
 */
#include "TCPController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora
{
namespace
{
// Longest sleep of the server thread. Timers have no descriptor of their own, so a deadline may be
// noticed about this much late.
constexpr int POLL_INTERVAL_MS = 100;
// One pass reads at most this much; whatever remains makes the next poll return at once.
constexpr size_t READ_CHUNK_BYTES = 4095;
// Room for a burst of connections while the thread catches up; a full queue makes a client wait
// a second for its retry.
constexpr int LISTEN_BACKLOG = 64;
// Connections taken from the queue in one pass; each newer one replaces the one before.
constexpr int ACCEPTS_PER_PASS = 16;
// A refused client gets this long to take its error line before it is cut off anyway.
constexpr std::uint32_t CLOSE_GRACE_MS = 1000;

std::uint32_t nowMs() { return juce::Time::getMillisecondCounter(); }
// Wrap-safe: the millisecond counter turns over every 49 days.
bool reached(std::uint32_t now, std::uint32_t deadline) { return (std::int32_t) (now - deadline) >= 0; }

// Bounds the drain to 16 reads of 4096 bytes, 64 KiB, so a peer that keeps sending cannot hold the
// thread here.
constexpr int CLOSE_DRAIN_READS = 16;

// Sets the caller's descriptor to -1, so a second call does nothing. On the listening socket the
// first recv fails and the drain ends at once.
void closeSocket(int& fd)
{
    if (fd < 0)
        return;
    // Input left unread would make the close a reset, which can cost the peer our last line.
    char scratch[4096];
    for (int i = 0; i < CLOSE_DRAIN_READS && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i)
    {
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
}
} // namespace

bool secretsMatch(const juce::String& expected, const juce::String& given)
{
    const std::string a = expected.toStdString(), b = given.toStdString();
    // This return also keeps the modulo below from dividing by zero.
    if (a.empty())
        return false;
    // Every byte of the given text is looked at whatever differs, so timing tells nothing.
    unsigned difference = (unsigned) (a.size() ^ b.size());
    // The index wraps round the expected text, so "abcabc" matches "abc" byte for byte; only the
    // length term, 6 ^ 3 = 5, makes the result differ.
    for (size_t i = 0; i < b.size(); ++i)
        difference |= (unsigned) ((unsigned char) b[i] ^ (unsigned char) a[i % a.size()]);
    return difference == 0;
}

TCPController::TCPController() = default;

TCPController::~TCPController() { stop(); }

// A failure before the thread starts closes what was opened and leaves the members untouched, so
// start can be called again.
bool TCPController::start(int port, const juce::String& bindAddress)
{
    if (running.load())
        return true;
    if (port < 0 || port > 65535)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons((std::uint16_t) port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindAddress.isNotEmpty() && ::inet_pton(AF_INET, bindAddress.toRawUTF8(), &address.sin_addr) != 1)
        return false;

    // Non-blocking, because a connection that poll reported may be gone by the time it is
    // accepted, and a blocking accept would then stall the thread.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Lets a restart bind the port while connections of the previous run still linger in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t length = sizeof address;
    // getsockname writes the real port back into address, so a request for port 0 ends with the
    // port the system chose in boundPort.
    if (::bind(fd, (const sockaddr*) &address, sizeof address) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0
        || ::getsockname(fd, (sockaddr*) &address, &length) != 0)
    {
        ::close(fd);
        return false;
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
    {
        ::close(fd);
        return false;
    }
    // Everything the thread reads is set before it is created. stopRequested must be cleared
    // because an earlier stop leaves it true.
    listenSocket = fd;
    wakeFd = wake;
    boundPort = ntohs(address.sin_port);
    stopRequested = false;
    running = true;
    thread = std::thread([this] { run(); });
    ::pthread_setname_np(thread.native_handle(), "TCPController");
    return true;
}

void TCPController::stop()
{
    if (!running.load())
        return;
    // The flag goes up before the wake, so the woken thread sees it at its next loop test instead
    // of sleeping again.
    stopRequested = true;
    wake();
    thread.join(); // the thread ends its client on the way out
    // Closed only after the join: the thread polls these descriptors, and a closed number could be
    // reused by another file in the meantime.
    closeSocket(listenSocket);
    ::close(wakeFd);
    wakeFd = -1;
    running = false;
}

void TCPController::setSecret(const juce::String& newSecret, bool dropPairedClient)
{
    {
        const std::lock_guard<std::mutex> locked(lock);
        secret = newSecret;
        // Only a paired client needs the request; one that has yet to connect is checked against
        // the new secret anyway.
        if (dropPairedClient && clientConnected.load())
            dropRequested = true;
    }
    wake();
}

juce::String TCPController::getClientAddress() const
{
    // dropClient leaves this text alone, so it still names the last accepted client after that one
    // has gone.
    const std::lock_guard<std::mutex> locked(lock);
    return clientAddress;
}

void TCPController::wake()
{
    // No descriptor exists before start or after stop.
    if (wakeFd < 0)
        return;
    // An eventfd takes an 8-byte count and adds it up, so several wakes before the thread reads
    // merge into one. A failed write can be ignored when the counter is full, as the descriptor is
    // readable then.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

// ---------------------------------------------------------------------------------------------
// Output

void TCPController::queueLine(const juce::String& line, bool onlyWhenPaired)
{
    {
        const std::lock_guard<std::mutex> locked(lock);
        // Tested under the lock that dropClient holds while it clears the outbox, so a line meant
        // for a client that has gone cannot land in the next one's output.
        if (onlyWhenPaired && !clientConnected.load())
            return;
        const std::string bytes = line.toStdString();
        // The 1 is the newline. With 65000 bytes waiting, a line of 535 just fits the 65536; one
        // of 536 is left out whole and marks the client for dropping.
        if (outbox.size() + bytes.size() + 1 > outboxLimitBytes)
            outboxOverflowed = true; // a client that stops reading is dropped, not waited for
        else
        {
            outbox += bytes;
            outbox += '\n';
        }
    }
    wake();
}

// The text is built on the calling thread before the lock is taken, even if no client is paired
// and queueLine then discards it.
void TCPController::sendMessage(const juce::var& object) { queueLine(RemoteProtocol::toLine(object), true); }

void TCPController::sendDrawbarState(int manual, const std::array<int, 9>& values)
{
    queueLine(RemoteProtocol::drawbarStateLine(manual, values), true);
}

void TCPController::sendPercussionState(bool on, int volume, int decay, int harmonic)
{
    queueLine(RemoteProtocol::percussionStateLine(on, volume, decay, harmonic), true);
}

void TCPController::sendVibratoState(bool upper, bool lower, int vibratoType)
{
    queueLine(RemoteProtocol::vibratoStateLine(upper, lower, vibratoType), true);
}

void TCPController::sendLeslieState(bool enable, int speed, bool brake)
{
    queueLine(RemoteProtocol::leslieStateLine(enable, speed, brake), true);
}

void TCPController::sendVolumesState(double master, double expression, double swell)
{
    queueLine(RemoteProtocol::volumesStateLine(master, expression, swell), true);
}

void TCPController::sendEffectsState(bool reverbEnable, double reverbMix, bool odEnable, double odAmount)
{
    queueLine(RemoteProtocol::effectsStateLine(reverbEnable, reverbMix, odEnable, odAmount), true);
}

void TCPController::sendPresetState(int bank, int upper, int lower)
{
    queueLine(RemoteProtocol::presetStateLine(bank, upper, lower), true);
}

// ---------------------------------------------------------------------------------------------
// The server thread

void TCPController::run()
{
    while (!stopRequested.load())
    {
        // Copied out under the lock because dropClient takes the same non-recursive mutex and must
        // be called without it.
        bool hasOutput = false, mustDrop = false;
        {
            const std::lock_guard<std::mutex> locked(lock);
            hasOutput = !outbox.empty();
            mustDrop = outboxOverflowed || dropRequested;
        }
        if (mustDrop && clientSocket >= 0)
            dropClient({});

        pollfd fds[3] {};
        int count = 0;
        fds[count++] = { wakeFd, POLLIN, 0 };
        // With a client paired, the listening socket is left out and newcomers wait in its queue.
        // A client under refusal no longer counts as paired, so a newcomer can replace it.
        const int listenSlot = clientConnected.load() ? -1 : count;
        if (listenSlot >= 0)
            fds[count++] = { listenSocket, POLLIN, 0 };
        const int clientSlot = clientSocket >= 0 ? count : -1;
        if (clientSlot >= 0)
        {
            // Once closed for reading (refused, or closing), nothing more is read from it.
            const short wanted = (short) ((refusing || closingAfterFlush ? 0 : POLLIN) | (hasOutput ? POLLOUT : 0));
            // POLLOUT is asked for only with output waiting; an idle socket is nearly always
            // writable, and poll would return at once in a busy loop.
            fds[count++] = { clientSocket, wanted, 0 };
        }
        // An interrupted poll counts as an empty pass: the revents are still zero and the timers
        // are checked. Another error ends the loop.
        if (::poll(fds, (nfds_t) count, POLL_INTERVAL_MS) < 0 && errno != EINTR)
            break;

        // Taken after poll, so the time slept counts towards the deadlines.
        const std::uint32_t now = nowMs();
        if (fds[0].revents & POLLIN)
        {
            // Reading resets the counter; left set, it would make every later poll return
            // immediately.
            std::uint64_t ignored;
            [[maybe_unused]] const auto n = ::read(wakeFd, &ignored, sizeof ignored);
        }
        if (clientSlot >= 0 && clientSocket >= 0)
        {
            const short events = fds[clientSlot].revents;
            if (events & POLLOUT)
                writeClient();
            // Tested again because writeClient may just have dropped the client.
            if (clientSocket >= 0 && (events & (POLLIN | POLLHUP | POLLERR)))
            {
                if (refusing || closingAfterFlush)
                {
                    // poll reports these two even when no events were asked for, so a refused
                    // client that hangs up is noticed before its grace ends.
                    if (events & (POLLHUP | POLLERR))
                        dropClient({});
                }
                else
                    readClient(now);
            }
        }
        if (listenSlot >= 0 && (fds[listenSlot].revents & POLLIN))
            for (int i = 0; i < ACCEPTS_PER_PASS && acceptClient(now); ++i)
            {
            }
        checkTimers(now);
    }
    dropClient({});
}

// True means a connection was taken from the queue, even one turned away as not local, so the
// caller goes on to the next.
bool TCPController::acceptClient(std::uint32_t now)
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenSocket, (sockaddr*) &peer, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    if (peer.sin_family != AF_INET || !RemoteProtocol::isLocalPeer(peer.sin_addr.s_addr))
    {
        ::close(fd);
        return true;
    }
    // The newcomer replaces a client that has not paired.
    if (clientSocket >= 0)
        dropClient({});

    // A phone needs little buffering; a small one bounds what a client that stops reading holds.
    const int sendBuffer = (int) outboxLimitBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Sends small state lines at once instead of holding them back to be merged.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // The refusal flags and the outbox need no reset here: dropClient left them clear, or no
    // client has come yet.
    clientSocket = fd;
    reader.clear();
    acceptedAtMs = lastActivityMs = now;
    const std::lock_guard<std::mutex> locked(lock);
    clientAddress = text;
    return true;
}

void TCPController::readClient(std::uint32_t now)
{
    char buffer[READ_CHUNK_BYTES];
    const ssize_t n = ::recv(clientSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0)
    {
        dropClient({}); // the peer closed its side: the end of the connection
        return;
    }
    if (n < 0)
    {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            dropClient({});
        return;
    }
    // Any received byte counts as activity, not only a heartbeat or a complete line.
    lastActivityMs = now;
    // One chunk can hold several lines: a connect followed by a drawbar message pairs the client
    // and moves the drawbar in the same pass.
    const bool fits = reader.append(buffer, (size_t) n, [this, now](const std::string& line) {
        // Lines after a refusal, or after the client went, are not acted on.
        if (clientSocket >= 0 && !refusing && !closingAfterFlush)
            handleLine(line, now);
    });
    if (!fits && clientSocket >= 0)
        dropClient({});
}

void TCPController::writeClient()
{
    // Remembered until the lock is released, since dropClient locks it again.
    bool failed = false;
    {
        const std::lock_guard<std::mutex> locked(lock);
        if (outbox.empty())
            return;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. The call cannot block, so the lock is held only briefly.
        const ssize_t n = ::send(clientSocket, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            outbox.erase(0, (size_t) n); // a partial write leaves the rest for the next pass
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            failed = true;
    }
    if (failed)
        dropClient({});
}

void TCPController::handleLine(const std::string& line, std::uint32_t now)
{
    const auto message = RemoteProtocol::parseLine(line);
    if (!message)
        return;
    using RemoteProtocol::MessageType;
    switch (message->type)
    {
        case MessageType::connect:
        {
            // Copied so that the comparison runs outside the lock.
            juce::String expected;
            {
                const std::lock_guard<std::mutex> locked(lock);
                expected = secret;
            }
            if (!secretsMatch(expected, message->secret))
            {
                // Nothing more reaches a paired client under a wrong secret; the answer waits.
                {
                    const std::lock_guard<std::mutex> locked(lock);
                    clientConnected = false;
                    outbox.clear();
                }
                // The delay is a deadline for checkTimers, not a sleep, so the thread keeps
                // running. A wrong secret at 1000 ms gets its error line in the first pass from
                // 1250 ms on.
                refusing = true;
                refuseAtMs = now + refusalDelayMs;
                return;
            }
            juce::String info;
            {
                const std::lock_guard<std::mutex> locked(lock);
                // Cutting at the colon first keeps a repeated connect from piling up ports:
                // "host:5000" becomes "host:6000".
                if (message->clientPort > 0)
                    clientAddress = clientAddress.upToFirstOccurrenceOf(":", false, false) + ":"
                                    + juce::String(message->clientPort);
                info = clientAddress;
                clientConnected = true;
            }
            // Queued before onRequestState is called, so the confirmation precedes the state that
            // request brings.
            queueLine(RemoteProtocol::connectedLine(), false);
            // Makes dropClient report the end later. A paired client that connects again is
            // announced again.
            pairedNotified = true;
            onConnectionChanged(true, info);
            onRequestState();
            return;
        }
        // Answered before pairing too, but this does not put off the pairing timeout, which counts
        // from the accept.
        case MessageType::heartbeat: queueLine(RemoteProtocol::heartbeatAckLine(), false); return;
        default:
            // Until the secret is checked, only connect and heartbeat are acted on.
            if (clientConnected.load())
                dispatch(*message);
            return;
    }
}

void TCPController::dispatch(const RemoteProtocol::Message& m)
{
    using RemoteProtocol::MessageType;
    // Values go on as parseLine gave them; a member the message lacked arrives as its default.
    switch (m.type)
    {
        case MessageType::requestState: onRequestState(); break;
        case MessageType::drawbar: onDrawbar(m.manual, m.index, m.intValue); break;
        case MessageType::percussion: onPercussion(m.param, m.intValue); break;
        case MessageType::vibrato: onVibrato(m.param, m.intValue); break;
        case MessageType::leslie: onLeslie(m.param, m.intValue); break;
        case MessageType::volume: onVolume(m.param, m.value); break;
        case MessageType::effect: onEffect(m.effect, m.param, m.value); break;
        case MessageType::preset: onPreset(m.action, m.manual, m.index); break;
        // handleLine deals with these two itself. Naming them instead of using a default lets the
        // compiler warn about a new type left out here.
        case MessageType::connect:
        case MessageType::heartbeat: break;
    }
}

void TCPController::checkTimers(std::uint32_t now)
{
    if (clientSocket < 0)
        return;
    if (refusing && reached(now, refuseAtMs))
    {
        // Second stage of a refusal: reading stays off, the error line is queued, and the client
        // has CLOSE_GRACE_MS to take it.
        refusing = false;
        closingAfterFlush = true;
        closeByMs = now + CLOSE_GRACE_MS;
        queueLine(RemoteProtocol::errorLine(), false);
        return;
    }
    if (closingAfterFlush)
    {
        bool flushed;
        {
            const std::lock_guard<std::mutex> locked(lock);
            flushed = outbox.empty();
        }
        // An empty outbox means the system has accepted the whole error line, not that the peer
        // has read it.
        if (flushed || reached(now, closeByMs))
            dropClient({});
        return;
    }
    // Keeps the pairing timeout off a client awaiting its refusal. One refused 4900 ms after its
    // accept would otherwise be cut at 5000, before its answer is due at 5150.
    if (refusing)
        return;
    if (!clientConnected.load() && reached(now, acceptedAtMs + pairingTimeoutMs))
        dropClient({});
    else if (clientConnected.load() && reached(now, lastActivityMs + idleTimeoutMs))
        dropClient("Heartbeat timeout");
}

// May be called without a client, as at the end of run. Must be called without the lock.
void TCPController::dropClient(const juce::String& info)
{
    closeSocket(clientSocket);
    {
        const std::lock_guard<std::mutex> locked(lock);
        clientConnected = false;
        outbox.clear();
        outboxOverflowed = false;
        dropRequested = false;
    }
    // Discards a half-received line, which would otherwise be joined to the next client's first
    // bytes.
    reader.clear();
    refusing = false;
    closingAfterFlush = false;
    // clientConnected cannot decide this: a paired client that then sends a wrong secret has it
    // cleared already, yet its end must still be reported. The observer runs outside the lock, so
    // it may call methods that take it.
    if (pairedNotified)
    {
        pairedNotified = false;
        onConnectionChanged(false, info);
    }
}
} // namespace velmora
