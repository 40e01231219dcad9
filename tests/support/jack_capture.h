// What the audio device plays, heard through the JACK server: a client of our own whose two
// inputs are connected from another client's outputs, keeping what arrives while armed in a
// buffer made in advance (the process callback only copies).
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace velmora_test {

class JackCapture {
public:
    explicit JackCapture(size_t capacityFrames) : left_(capacityFrames), right_(capacityFrames) {}

    ~JackCapture()
    {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }

    // Connects every audio output port whose name starts with the prefix (the first two go to
    // left and right), opening the client on the server JACK_DEFAULT_SERVER names the first
    // time. Called again until the ports exist, it keeps that one client instead of adding and
    // removing one at every try beside a program that is starting.
    bool connectFrom(const std::string &portPrefix)
    {
        if (client_ == nullptr && !open()) return false;
        const char **ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        int connected = 0;
        for (int i = 0; ports != nullptr && ports[i] != nullptr && connected < 2; ++i) {
            if (std::string(ports[i]).rfind(portPrefix, 0) != 0) continue;
            const int result = jack_connect(client_, ports[i], jack_port_name(in_[connected]));
            if (result == 0 || result == EEXIST) ++connected;
        }
        jack_free(ports);
        return connected == 2;
    }

    // Names of the audio outputs there are, for a message when none matched.
    std::string outputNames() const
    {
        std::string names;
        if (client_ == nullptr) return names;
        const char **ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) names += std::string(ports[i]) + " ";
        jack_free(ports);
        return names;
    }

    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }
    size_t frames() const { return written_.load(); }
    // Read once disarmed.
    const std::vector<float> &left() const { return left_; }
    const std::vector<float> &right() const { return right_; }

private:
    bool open()
    {
        jack_status_t status;
        jack_client_t *client = jack_client_open("velmora_test_capture", JackNoStartServer, &status);
        if (client == nullptr) return false;
        in_[0] = jack_port_register(client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &JackCapture::process, this);
        if (in_[0] == nullptr || in_[1] == nullptr || jack_activate(client) != 0) {
            jack_client_close(client);
            return false;
        }
        client_ = client;
        return true;
    }

    static int process(jack_nframes_t count, void *self)
    {
        auto &c = *static_cast<JackCapture *>(self);
        if (!c.armed_.load()) return 0;
        const auto *l = static_cast<const float *>(jack_port_get_buffer(c.in_[0], count));
        const auto *r = static_cast<const float *>(jack_port_get_buffer(c.in_[1], count));
        size_t at = c.written_.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < count && at < c.left_.size(); ++i, ++at) {
            c.left_[at] = l[i];
            c.right_[at] = r[i];
        }
        c.written_.store(at, std::memory_order_release);
        return 0;
    }

    jack_client_t *client_ = nullptr;
    jack_port_t *in_[2] = {nullptr, nullptr};
    std::atomic<bool> armed_{false};
    std::atomic<size_t> written_{0};
    std::vector<float> left_, right_;
};

} // namespace velmora_test
