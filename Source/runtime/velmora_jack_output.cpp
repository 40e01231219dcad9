// JACK output of the engine through libjack directly. PortAudio's JACK host asserts (and so
// ends the program) when it closes a stream or terminates after its server went away, and it
// cannot join a new server without terminating: with a client of our own, a lost server is
// only left and a new one joined.
#include "velmora_jack_output.h"

#include <jack/jack.h>

#include <atomic>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Interleaved scratch for the largest period we render at once; bigger periods play silence.
constexpr jack_nframes_t MAX_FRAMES = 8192;

void quietenLibrary()
{
    // A missing server is an ordinary answer here, not something for standard error.
    static const bool quietened = [] {
        jack_set_error_function([](const char *) {});
        jack_set_info_function([](const char *) {});
        return true;
    }();
    (void)quietened;
}

} // namespace

struct velmora_jack_output {
    jack_client_t *client = nullptr;
    jack_port_t *ports[2] = {nullptr, nullptr};
    velmora_jack_render_fn render = nullptr;
    void *user = nullptr;
    float *scratch = nullptr;
    std::atomic<bool> lost{false};
    // Asked of the client while it was there: a client whose server is gone answers nothing.
    char name[256] = "";
};

namespace {

int process(jack_nframes_t frames, void *arg)
{
    auto *o = static_cast<velmora_jack_output *>(arg);
    auto *left = static_cast<float *>(jack_port_get_buffer(o->ports[0], frames));
    auto *right = static_cast<float *>(jack_port_get_buffer(o->ports[1], frames));
    if (frames > MAX_FRAMES) {
        memset(left, 0, sizeof(float) * frames);
        memset(right, 0, sizeof(float) * frames);
        return 0;
    }
    o->render(o->user, o->scratch, frames);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        left[i] = o->scratch[2 * i];
        right[i] = o->scratch[2 * i + 1];
    }
    return 0;
}

// A JACK thread, once the server stopped: from here on the client is only closed.
void shutdown(void *arg) { static_cast<velmora_jack_output *>(arg)->lost.store(true); }

void connectToPlayback(jack_client_t *client, jack_port_t *const ports[2])
{
    const char **playback =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    for (int i = 0; playback != nullptr && playback[i] != nullptr && i < 2; ++i)
        jack_connect(client, jack_port_name(ports[i]), playback[i]);
    jack_free(playback);
}

void destroy(velmora_jack_output *o)
{
    if (o->client) jack_client_close(o->client);
    free(o->scratch);
    delete o;
}

} // namespace

velmora_jack_output *velmora_jack_output_open(const char *client_name, uint32_t sample_rate,
                                              velmora_jack_render_fn render, void *user, char *error,
                                              size_t error_size)
{
    quietenLibrary();
    auto *o = new (std::nothrow) velmora_jack_output();
    if (!o) {
        snprintf(error, error_size, "Out of memory");
        return nullptr;
    }
    o->render = render;
    o->user = user;
    jack_status_t status{};
    o->client = jack_client_open(client_name, JackNoStartServer, &status);
    if (!o->client) {
        snprintf(error, error_size, "No JACK server is running");
        destroy(o);
        return nullptr;
    }
    const jack_nframes_t rate = jack_get_sample_rate(o->client);
    if (rate != sample_rate) {
        snprintf(error, error_size, "The JACK server runs at %u Hz, not at %u Hz", (unsigned)rate,
                 (unsigned)sample_rate);
        destroy(o);
        return nullptr;
    }
    o->scratch = static_cast<float *>(calloc(2 * MAX_FRAMES, sizeof(float)));
    o->ports[0] = jack_port_register(o->client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    o->ports[1] = jack_port_register(o->client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!o->scratch || !o->ports[0] || !o->ports[1]) {
        snprintf(error, error_size, "The JACK ports could not be made");
        destroy(o);
        return nullptr;
    }
    jack_set_process_callback(o->client, process, o);
    jack_on_shutdown(o->client, shutdown, o);
    if (jack_activate(o->client) != 0) {
        snprintf(error, error_size, "The JACK server did not start the client");
        destroy(o);
        return nullptr;
    }
    connectToPlayback(o->client, o->ports);
    snprintf(o->name, sizeof o->name, "%s", jack_get_client_name(o->client));
    return o;
}

void velmora_jack_output_close(velmora_jack_output *o)
{
    if (!o) return;
    // libjack crashes closing a client whose server went away, or is going while we quit
    // before its shutdown reached us: such a client (and what its threads may still reach)
    // is left as it is, a few kilobytes per lost server.
    if (o->lost.load() || velmora_jack_server_rate() == 0) return;
    jack_deactivate(o->client);
    destroy(o);
}

bool velmora_jack_output_lost(const velmora_jack_output *o) { return o && o->lost.load(); }

uint32_t velmora_jack_output_buffer_size(const velmora_jack_output *o)
{
    return o && !o->lost.load() ? (uint32_t)jack_get_buffer_size(o->client) : 0;
}

const char *velmora_jack_output_client_name(const velmora_jack_output *o)
{
    return o ? o->name : "";
}

uint32_t velmora_jack_server_rate(void)
{
    quietenLibrary();
    jack_status_t status{};
    jack_client_t *probe = jack_client_open("velmora-probe", JackNoStartServer, &status);
    if (!probe) return 0;
    const uint32_t rate = (uint32_t)jack_get_sample_rate(probe);
    jack_client_close(probe);
    return rate;
}
