// A JACK dummy server only this test process uses, started and stopped by the test: for what
// must not touch the shared server (its rate, or taking it away under a running program).
#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmora_test {

class JackServer
{
public:
    explicit JackServer(int sampleRate = 48000, const juce::String& suffix = {})
        : name("velmora-test-" + juce::String(getpid()) + suffix), rate(sampleRate)
    {
    }
    ~JackServer() { stop(); }

    bool start()
    {
        pid = fork();
        if (pid == 0)
        {
            // The server goes with the test, even one ended by a sanitizer: left running it
            // would hold the test's output open and keep the test runner waiting.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const juce::String serverName = name;
            const juce::String serverRate(rate);
            execlp("jackd", "jackd", "-n", serverName.toRawUTF8(), "--no-realtime", "-d", "dummy", "-r",
                   serverRate.toRawUTF8(), "-p", "256", (char*) nullptr);
            _exit(127);
        }
        if (pid <= 0)
            return false;
        // Nothing of the caller's runs meanwhile: only the server's answer is awaited, with a
        // deadline generous enough for a loaded machine; the pause only spaces the questions.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answers())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool answers() const
    {
        jack_status_t status {};
        jack_client_t* probe = jack_client_open("velmora-test-probe", (jack_options_t) (JackNoStartServer | JackServerName),
                                                &status, name.toRawUTF8());
        if (probe == nullptr)
            return false;
        jack_client_close(probe);
        return true;
    }

    // Whether a port of this name exists on the server.
    bool hasPort(const juce::String& port) const
    {
        jack_status_t status {};
        jack_client_t* probe = jack_client_open("velmora-test-probe", (jack_options_t) (JackNoStartServer | JackServerName),
                                                &status, name.toRawUTF8());
        if (probe == nullptr)
            return false;
        const bool found = jack_port_by_name(probe, port.toRawUTF8()) != nullptr;
        jack_client_close(probe);
        return found;
    }

    const juce::String name;
    const int rate;

private:
    pid_t pid = -1;
};

} // namespace velmora_test
