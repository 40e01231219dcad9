#include "wav_file_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <immintrin.h>

#include "lanes.h"

namespace velmora_render {
namespace {

// The WAV writer's own conversion of a float sample to its 32-bit scale: full scale at and
// beyond +-1, otherwise the product rounded to nearest (even on a tie) by adding 1.5 * 2^52 and
// keeping the low word, so the file holds the bytes the writer's float path would give.
inline int32_t toWriterInteger(float sample)
{
    const double value = sample;
    const double shifted = (double)INT32_MAX * value + 6755399441055744.0;
    int64_t bits;
    memcpy(&bits, &shifted, sizeof bits);
    const int32_t rounded = (int32_t)bits;
    return value <= -1.0 ? INT32_MIN : value >= 1.0 ? INT32_MAX : rounded;
}

// The same for four frames at once, on processors with AVX2. Samples at or below -1 become
// -2 and those above 1 become 1, so that bounding the product to the 32-bit range in double
// gives full scale exactly where the single-sample form does (a NaN passes through as there).
VELMORA_WIDE inline __m256i toWriterIntegersWide(__m256 samples)
{
    const __m256d scale = _mm256_set1_pd((double)INT32_MAX), shift = _mm256_set1_pd(6755399441055744.0);
    const __m256d lowest = _mm256_set1_pd((double)INT32_MIN);
    const __m256 at_most_one = _mm256_min_ps(_mm256_set1_ps(1.0f), samples);
    const __m256 bounded = _mm256_blendv_ps(at_most_one, _mm256_set1_ps(-2.0f),
                                            _mm256_cmp_ps(samples, _mm256_set1_ps(-1.0f), _CMP_LE_OQ));
    const __m256d first = _mm256_add_pd(
        _mm256_max_pd(lowest, _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(bounded)), scale)), shift);
    const __m256d second = _mm256_add_pd(
        _mm256_max_pd(lowest, _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(bounded, 1)), scale)), shift);
    // The low word of each double, back in frame order.
    const __m256 words = _mm256_shuffle_ps(_mm256_castpd_ps(first), _mm256_castpd_ps(second), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(words), _MM_SHUFFLE(3, 1, 2, 0));
}

// Eight frames of interleaved output as 24-bit little-endian samples: the top three bytes of
// each converted word, as the writer packs them; the count of frames packed. Writes up to 4
// bytes past the last packed frame.
VELMORA_WIDE int packWide24(const float *interleaved, uint8_t *out, int frames)
{
    // Within each 128-bit lane, bytes 1..3 of four words, then four bytes nobody keeps.
    const __m256i top_bytes = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, //
                                               1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= frames; i += 8, out += 48) {
        const __m256i a = _mm256_shuffle_epi8(toWriterIntegersWide(_mm256_loadu_ps(interleaved + 2 * i)), top_bytes);
        const __m256i b = _mm256_shuffle_epi8(toWriterIntegersWide(_mm256_loadu_ps(interleaved + 2 * i + 8)), top_bytes);
        _mm_storeu_si128((__m128i *)out, _mm256_castsi256_si128(a));
        _mm_storeu_si128((__m128i *)(out + 12), _mm256_extracti128_si256(a, 1));
        _mm_storeu_si128((__m128i *)(out + 24), _mm256_castsi256_si128(b));
        _mm_storeu_si128((__m128i *)(out + 36), _mm256_extracti128_si256(b, 1));
    }
    return i;
}

} // namespace

WavFileWriter::WavFileWriter(juce::FileOutputStream &stream, int sample_rate, int bits)
    : stream(stream), sample_rate(sample_rate), bits(bits), frame_bytes(2 * bits / 8),
      bytes((size_t)CHUNK_FRAMES * (size_t)frame_bytes + SLACK_BYTES)
{
    is_written = stream.writeRepeatedByte(0, HEADER_BYTES);
}

bool WavFileWriter::add(const float *interleaved, int frames)
{
    while (frames > 0 && is_written) {
        const int n = std::min(frames, CHUNK_FRAMES - filled);
        pack(interleaved, bytes.data() + (size_t)filled * (size_t)frame_bytes, n);
        filled += n;
        interleaved += 2 * (size_t)n;
        frames -= n;
        if (filled == CHUNK_FRAMES) flush();
    }
    return is_written;
}

bool WavFileWriter::finish()
{
    flush();
    if (!is_written) return false;
    if (!stream.setPosition(0)) return is_written = false;
    writeHeader();
    stream.flush();
    return is_written = is_written && stream.getStatus().wasOk();
}

void WavFileWriter::pack(const float *interleaved, uint8_t *out, int frames) const
{
    int i = 0;
    if (bits == 24) {
        if (HAS_WIDE_LANES) i = packWide24(interleaved, out, frames);
        for (; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const uint32_t word = (uint32_t)toWriterInteger(interleaved[2 * i + ch]);
                uint8_t *sample = out + 6 * i + 3 * ch;
                sample[0] = (uint8_t)(word >> 8);
                sample[1] = (uint8_t)(word >> 16);
                sample[2] = (uint8_t)(word >> 24);
            }
    } else if (bits == 16) {
        for (; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const uint32_t word = (uint32_t)toWriterInteger(interleaved[2 * i + ch]);
                out[4 * i + 2 * ch] = (uint8_t)(word >> 16);
                out[4 * i + 2 * ch + 1] = (uint8_t)(word >> 24);
            }
    } else {
        // A float file stores the samples' own bits (little-endian, as this processor).
        memcpy(out, interleaved, (size_t)frames * 8);
    }
}

void WavFileWriter::flush()
{
    if (filled > 0 && is_written) {
        is_written = stream.write(bytes.data(), (size_t)filled * (size_t)frame_bytes);
        data_bytes += (uint64_t)filled * (uint64_t)frame_bytes;
    }
    filled = 0;
}

void WavFileWriter::chunkHeader(const char *name, uint32_t size)
{
    is_written = is_written && stream.write(name, 4) && stream.writeInt((int)size);
}

void WavFileWriter::writeHeader()
{
    // Whole frames of at most four bytes a sample keep the data even: no pad byte.
    const bool is_rf64 = data_bytes >= 0x100000000ULL;
    const uint64_t riff_bytes = 4 + 8 + 40 + 8 + data_bytes + (8 + 28);
    chunkHeader(is_rf64 ? "RF64" : "RIFF", is_rf64 ? 0xffffffffu : (uint32_t)riff_bytes);
    is_written = is_written && stream.write("WAVE", 4);
    if (is_rf64) {
        chunkHeader("ds64", 28);
        is_written = is_written && stream.writeInt64((juce::int64)riff_bytes)
                     && stream.writeInt64((juce::int64)data_bytes) && stream.writeRepeatedByte(0, 12);
        // The extensible format, with no channel mask, as the framework writes it then.
        chunkHeader("fmt ", 40);
        is_written = is_written && stream.writeShort((short)0xfffe);
    } else {
        chunkHeader("JUNK", 52);
        is_written = is_written && stream.writeRepeatedByte(0, 52);
        chunkHeader("fmt ", 16);
        is_written = is_written && stream.writeShort(bits < 32 ? 1 : 3); // PCM or IEEE float
    }
    is_written = is_written && stream.writeShort(2) && stream.writeInt(sample_rate)
                 && stream.writeInt(frame_bytes * sample_rate) && stream.writeShort((short)frame_bytes)
                 && stream.writeShort((short)bits);
    if (is_rf64) {
        static const uint8_t guid_tail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        is_written = is_written && stream.writeShort(22) && stream.writeShort((short)bits) && stream.writeInt(0)
                     && stream.writeInt(bits < 32 ? 1 : 3) && stream.writeShort(0) && stream.writeShort(0x0010)
                     && stream.write(guid_tail, sizeof guid_tail);
    }
    chunkHeader("data", is_rf64 ? 0xffffffffu : (uint32_t)data_bytes);
}

} // namespace velmora_render
