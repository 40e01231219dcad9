// The engine's output as a JACK client of its own: two ports with names a patchbay can keep,
// and a server that may go away and come back without taking the program with it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct velmora_jack_output;

// Fills frames of interleaved stereo; called on JACK's process thread.
typedef void (*velmora_jack_render_fn)(void *user, float *interleaved, unsigned long frames);

// Opens the client, its ports out_left and out_right, starts processing and connects the
// ports to the server's playback ports. Null with a reason in error when no server answers,
// the server runs at another rate or the client cannot be made.
velmora_jack_output *velmora_jack_output_open(const char *client_name, uint32_t sample_rate,
                                              velmora_jack_render_fn render, void *user, char *error,
                                              size_t error_size);
// Safe after the server went away: a gone server is only left, never asked anything.
void velmora_jack_output_close(velmora_jack_output *output);
// True once the server shut down under this client.
bool velmora_jack_output_lost(const velmora_jack_output *output);
uint32_t velmora_jack_output_buffer_size(const velmora_jack_output *output);
const char *velmora_jack_output_client_name(const velmora_jack_output *output);

// The rate of the JACK server this process would join, or 0 when none answers.
uint32_t velmora_jack_server_rate(void);
