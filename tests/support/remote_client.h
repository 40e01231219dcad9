// A raw TCP client for the remote server's tests: it connects over loopback, sends bytes as
// they are given, and reads lines while the message loop runs (the server's replies may wait
// for work posted to it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "message_loop.h"

namespace velmora_test {

class RawClient
{
public:
    RawClient() = default;
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    ~RawClient() { close(); }

    // receiveBuffer > 0 shrinks the socket's receive buffer (a client that reads little).
    bool connectTo(int port, int receiveBuffer = 0)
    {
        close();
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ended = false;
        received.clear();
        return ::connect(fd, (const sockaddr *)&address, sizeof address) == 0;
    }

    // Sends everything, waiting for room at most timeoutMs; false when the server is gone.
    bool send(const std::string &bytes, int timeoutMs = 3000)
    {
        size_t done = 0;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += (size_t)n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            pump(5);
        }
        return true;
    }
    bool sendLine(const std::string &line) { return send(line + "\n"); }

    // Takes in what has arrived; notes the end of the stream (or a reset).
    void readAvailable()
    {
        if (fd < 0 || ended)
            return;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, (size_t)n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                ended = true;
            return;
        }
    }

    // The next line, waiting at most timeoutMs with the message loop running.
    std::optional<std::string> nextLine(int timeoutMs = 5000)
    {
        waitFor([this] {
            readAvailable();
            return received.find('\n') != std::string::npos || ended;
        }, timeoutMs);
        const auto newline = received.find('\n');
        if (newline == std::string::npos)
            return std::nullopt;
        std::string line = received.substr(0, newline);
        received.erase(0, newline + 1);
        return line;
    }

    // True once the server has ended the connection, within timeoutMs.
    bool waitForEnd(int timeoutMs = 5000)
    {
        return waitFor([this] {
            readAvailable();
            return ended;
        }, timeoutMs);
    }

    bool hasEnded() const { return ended; }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Closes with a reset instead of an orderly end.
    void reset()
    {
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }
    int handle() const { return fd; }

private:
    int fd = -1;
    bool ended = false;
    std::string received;
};

// The "type" of a line the server sent, by plain text search (tests read their own output).
inline std::string typeOfLine(const std::string &line)
{
    const std::string key = "\"type\": \"";
    const auto at = line.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return line.substr(start, line.find('"', start) - start);
}

} // namespace velmora_test
