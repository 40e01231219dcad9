// The stereo WAV files velmora-render writes: converted, packed and written in one pass.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace velmora_render {

// A stereo WAV file of 16- or 24-bit integers or 32-bit floats, written directly: the
// engine's interleaved output is converted and packed into a buffer kept for the whole render,
// and the header is the one the framework's WAV writer gives for the same format and length
// (no metadata, RF64 past 4 GiB of data), so the bytes are those that writer would write.
class WavFileWriter {
public:
    static constexpr int CHUNK_FRAMES = 4096;
    static constexpr int HEADER_BYTES = 104;

    // Leaves room for the header, written by finish() once the length is known.
    WavFileWriter(juce::FileOutputStream &stream, int sample_rate, int bits);

    // False once a write has failed.
    bool add(const float *interleaved, int frames);

    // Writes what is buffered, then the header; false if anything failed.
    bool finish();

private:
    static constexpr size_t SLACK_BYTES = 16; // the wide packing's overhang

    void pack(const float *interleaved, uint8_t *out, int frames) const;
    void flush();
    void chunkHeader(const char *name, uint32_t size);
    void writeHeader();

    juce::FileOutputStream &stream;
    const int sample_rate, bits, frame_bytes;
    std::vector<uint8_t> bytes;
    int filled = 0;
    uint64_t data_bytes = 0;
    bool is_written = true;
};

} // namespace velmora_render
