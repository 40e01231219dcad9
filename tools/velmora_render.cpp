// velmora-render: plays a Standard MIDI File through the engine offline and writes a stereo WAV.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "midi_events.h"
#include "velmora_engine.h"
#include "wav_file_writer.h"

namespace {

using velmora_render::Event;

constexpr int EXIT_RUNTIME_FAILURE = 1;
constexpr int EXIT_USAGE = 2;
// run() keeps its count of waiting events at or below this number.
constexpr size_t RING_CAPACITY = VELMORA_EVENT_RING_SIZE - 1;
constexpr double MAX_TAIL_SECONDS = 3600.0;
constexpr double DEFAULT_MAX_LENGTH_SECONDS = 3600.0;
// A day at 48000 Hz is 4,147,200,000 frames, more than 32 bits hold, which is why run() counts
// frames in 64 bits.
constexpr double MAX_LENGTH_LIMIT_SECONDS = 86400.0;
// Standard MIDI Files are small; this bounds what is read into memory.
constexpr juce::int64 MAX_MIDI_FILE_BYTES = 64 * 1024 * 1024;

const char *const USAGE_LINE = "usage: velmora-render [options] INPUT.mid OUTPUT.wav\n";

// The defaults are repeated as text in printHelp(), so a change here needs one there.
struct Options {
    int sample_rate = 48000;
    int buffer_frames = 256;
    std::string config_path;
    double tuning_hz = 440.0;
    int program = -1; // none
    double tail_seconds = 2.0;
    double max_length_seconds = DEFAULT_MAX_LENGTH_SECONDS;
    int bits = 24;
    bool is_quiet = false;
    std::string input, output;
};

// Not derived from std::exception: only the first handler in main() catches it, so it must not be
// thrown from run().
struct UsageError {
    std::string problem;
};

void printHelp()
{
    printf("%s", USAGE_LINE);
    printf("Renders a Standard MIDI File through the organ engine into a stereo WAV file.\n"
           "MIDI channel c (1..16) plays engine channel c - 1 (upper, lower, pedals on 1, 2, 3).\n\n"
           "  --rate HZ          44100 or 48000 (default 48000)\n"
           "  --buffer FRAMES    frames per processing call, 64..4096 (default 256)\n"
           "  --config FILE      engine configuration file (the key = value syntax)\n"
           "  --tuning HZ        A4 frequency, 220..880 (default 440)\n"
           "  --program N        program change N (0..127) on channel 1 before the first event\n"
           "  --tail SECONDS     rendering after the last event (default 2.0)\n"
           "  --max-length SECONDS\n"
           "                     longest render accepted, tail included (default 3600, at most 86400)\n"
           "  --bits 16|24|32    WAV sample format, 32 meaning 32-bit float (default 24)\n"
           "  --quiet            no progress bar and no summary\n"
           "  --help, --version\n");
}

// Accepts the text only if strtod() consumed all of it, so "2.0x" fails. strtod() also reads "inf"
// and "nan", which the finite check refuses. On failure *out keeps its value.
bool parseDouble(const std::string &text, double *out)
{
    if (text.empty()) return false;
    char *end = nullptr;
    double value = strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

bool parseInt(const std::string &text, int *out)
{
    if (text.empty()) return false;
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // strtol() returns the nearest limit of long on overflow, so the range test refuses that too
    // and makes the cast to int lossless.
    if (*end != '\0' || value < -1000000 || value > 1000000) return false;
    *out = (int)value;
    return true;
}

// Only builds the error; the caller throws it.
UsageError badValue(const std::string &option, const std::string &value, const char *expected)
{
    return UsageError{"invalid value '" + value + "' for " + option + " (expected " + expected + ")"};
}

// Throws UsageError; returns false when --help or --version was answered.
bool parseArguments(int argc, char **argv, Options *options)
{
    std::vector<std::string> positional;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" or an empty argument counts as a file name, as does everything after "--".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string value;
        bool has_inline_value = false;
        // The split is at the first equals sign, so --config=a=b gives the value "a=b". Arguments
        // with a single dash are not split.
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            has_inline_value = true;
        }
        if (arg == "--help" || arg == "--version" || arg == "--quiet") {
            if (has_inline_value) throw UsageError{"option " + arg + " takes no value"};
            // Answered as soon as it is met: a mistake earlier on the line is still reported, one
            // later is not.
            if (arg == "--help") {
                printHelp();
                return false;
            }
            if (arg == "--version") {
                printf("velmora-render %s\n", VELMORA_VERSION);
                return false;
            }
            options->is_quiet = true;
            continue;
        }
        const bool takes_value = arg == "--rate" || arg == "--buffer" || arg == "--config" || arg == "--tuning"
                                 || arg == "--program" || arg == "--tail" || arg == "--bits" || arg == "--max-length";
        // Tested before a value is fetched, so that a misspelt last option is called unknown and
        // not short of a value.
        if (!takes_value) throw UsageError{"unknown option " + arg};
        if (!has_inline_value) {
            if (i + 1 >= argc) throw UsageError{"missing value for " + arg};
            // The next argument is taken even if it starts with a dash: "--program -1" gets as far
            // as the range check and fails there.
            value = argv[++i];
        }
        double number = 0.0;
        int integer = 0;
        if (arg == "--rate") {
            if (!parseInt(value, &integer) || (integer != 44100 && integer != 48000))
                throw badValue(arg, value, "44100 or 48000");
            options->sample_rate = integer;
        } else if (arg == "--buffer") {
            if (!parseInt(value, &integer) || integer < 64 || integer > 4096)
                throw badValue(arg, value, "64..4096");
            options->buffer_frames = integer;
        } else if (arg == "--config") {
            if (value.empty()) throw badValue(arg, value, "a file name");
            options->config_path = value;
        } else if (arg == "--tuning") {
            if (!parseDouble(value, &number) || number < 220.0 || number > 880.0)
                throw badValue(arg, value, "220..880");
            options->tuning_hz = number;
        } else if (arg == "--program") {
            if (!parseInt(value, &integer) || integer < 0 || integer > 127) throw badValue(arg, value, "0..127");
            options->program = integer;
        } else if (arg == "--tail") {
            if (!parseDouble(value, &number) || number < 0.0 || number > MAX_TAIL_SECONDS)
                throw badValue(arg, value, "0..3600 seconds");
            options->tail_seconds = number;
        } else if (arg == "--max-length") {
            if (!parseDouble(value, &number) || !(number > 0.0) || number > MAX_LENGTH_LIMIT_SECONDS)
                throw badValue(arg, value, "seconds above 0, at most 86400");
            options->max_length_seconds = number;
        } else if (arg == "--bits") {
            if (!parseInt(value, &integer) || (integer != 16 && integer != 24 && integer != 32))
                throw badValue(arg, value, "16, 24 or 32");
            options->bits = integer;
        }
    }
    if (positional.size() < 2) throw UsageError{positional.empty() ? "missing INPUT.mid and OUTPUT.wav" : "missing OUTPUT.wav"};
    if (positional.size() > 2) throw UsageError{"unexpected argument '" + positional[2] + "'"};
    options->input = positional[0];
    options->output = positional[1];
    return true;
}

int fail(const std::string &message)
{
    fprintf(stderr, "velmora-render: %s\n", message.c_str());
    return EXIT_RUNTIME_FAILURE;
}

// The temporary WAV's name, for the signal handler: a run stopped by SIGINT or SIGTERM
// leaves nothing behind either.
char temporary_path[4096];
// volatile sig_atomic_t is the type the language lets a signal handler share with the code it
// interrupts.
volatile sig_atomic_t has_temporary = 0;

// Runs as a signal handler, so it keeps to calls that are allowed there and uses the plain
// character array, not a juce::File. Raising the signal again under its default action ends the
// process by that signal, which lets a calling shell see that it was interrupted.
void removeTemporaryAndDie(int signal_number)
{
    if (has_temporary) unlink(temporary_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The order matters: the path is complete before the flag is set, and the flag is set before
// either handler can run. The file need not exist yet, as unlink() then merely fails.
void watchTemporary(const juce::File &file)
{
    file.getFullPathName().copyToUTF8(temporary_path, sizeof temporary_path);
    has_temporary = 1;
    std::signal(SIGINT, removeTemporaryAndDie);
    std::signal(SIGTERM, removeTemporaryAndDie);
}

// The results of the engine calls are not looked at; run() limits how many events are waiting
// before it calls this.
void pushEvent(velmora_engine_t *engine, const Event &e)
{
    switch (e.kind) {
    case velmora_render::NOTE_ON: velmora_engine_note_on(engine, e.channel, e.data1, e.data2); break;
    case velmora_render::NOTE_OFF: velmora_engine_note_off(engine, e.channel, e.data1); break;
    case velmora_render::CONTROL_CHANGE:
        velmora_engine_control_change(engine, e.channel, e.data1, e.data2);
        break;
    case velmora_render::PROGRAM_CHANGE: velmora_engine_program_change(engine, e.channel, e.data1); break;
    }
}

// Draws only when the whole percentage changes, so short buffers do not flood the terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool is_shown) : is_shown(is_shown) {}
    void update(int64_t done, int64_t total)
    {
        if (!is_shown) return;
        // The product is formed in 64 bits, which the frame count of a long render needs. Division
        // rounds down, so 100 appears only when all frames are done.
        const int percent = total > 0 ? (int)(done * 100 / total) : 100;
        if (percent == last_percent) return;
        last_percent = percent;
        // At 37 percent, 1480 / 100 gives 14 filled places and 26 dots. The carriage return below
        // makes each bar overwrite the last.
        const int width = 40, filled = percent * width / 100;
        fprintf(stderr, "\r[%s%s] %3d%%", std::string((size_t)filled, '#').c_str(),
                std::string((size_t)(width - filled), '.').c_str(), percent);
        fflush(stderr);
    }
    void finish()
    {
        // last_percent is still -1 if nothing was drawn, and then there is no line to end.
        if (is_shown && last_percent >= 0) fprintf(stderr, "\n");
    }

private:
    bool is_shown;
    int last_percent = -1;
};

// Everything that can be refused from the input alone is checked before a file or an engine
// exists. Then come the temporary file, the engine, the render loop, and last the closing and
// renaming.
int run(const Options &options)
{
    // getChildFile() returns an absolute path as it is, so both arguments may be relative or
    // absolute.
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File input = cwd.getChildFile(juce::String(options.input));
    const juce::File output = cwd.getChildFile(juce::String(options.output));
    if (!input.existsAsFile()) return fail("input file not found: " + options.input);

    std::vector<Event> events;
    // readMidiEvents() appends, so this stays ahead of the file's own events at time 0, and the
    // list remains in time order because no event time is negative. Engine channel 0 is MIDI
    // channel 1.
    if (options.program >= 0) events.push_back({0.0, velmora_render::PROGRAM_CHANGE, 0, options.program, 0});
    juce::MemoryBlock bytes;
    // The size is tested first, so that an oversized file is never loaded.
    if (input.getSize() > MAX_MIDI_FILE_BYTES || !input.loadFileAsData(bytes))
        return fail("not a Standard MIDI File: " + options.input);
    switch (velmora_render::readMidiEvents(bytes.getData(), bytes.getSize(), &events)) {
    case velmora_render::MidiReadResult::OK: break;
    case velmora_render::MidiReadResult::NOT_MIDI: return fail("not a Standard MIDI File: " + options.input);
    case velmora_render::MidiReadResult::ZERO_DIVISION:
        return fail("not a valid MIDI file: " + options.input + " (its header gives a time division of 0)");
    }
    double length_s = 0.0;
    // With the default limit, a last event at 3599 s and a tail of 2 s make 3601 s, which is
    // refused.
    if (!velmora_render::renderLengthWithin(events, options.tail_seconds, options.max_length_seconds, &length_s)) {
        char limit[64];
        snprintf(limit, sizeof limit, "%g s", options.max_length_seconds);
        return fail("the render would last " + velmora_render::describeLength(length_s) + ", longer than the limit of "
                    + limit + " (--max-length SECONDS raises it): " + options.input);
    }

    // Written next to the output and renamed at the end, so a failure leaves no WAV behind.
    if (!output.getParentDirectory().isDirectory() || output.isDirectory())
        return fail("cannot write output file: " + options.output);
    // Its destructor deletes the file, so each early return below cleans up. It is declared before
    // the stream, which is therefore closed first.
    juce::TemporaryFile temp(output);
    watchTemporary(temp.getFile());
    // A buffer smaller than the writer's chunks, so they go to the file without another copy.
    std::unique_ptr<juce::FileOutputStream> stream = temp.getFile().createOutputStream(4096);
    if (!stream || stream->failedToOpen()) return fail("cannot write output file: " + options.output);
    // Writes through the stream by reference, so the stream must outlive the last call on this
    // object.
    velmora_render::WavFileWriter wav(*stream, options.sample_rate, options.bits);

    velmora_engine_config_t config;
    // The defaults go in first, so that fields not set below still hold a value.
    velmora_engine_default_config(&config);
    config.sample_rate = (uint32_t)options.sample_rate;
    config.buffer_size = (uint32_t)options.buffer_frames;
    // The engine gets a pointer into options, which outlives it here.
    config.config_path = options.config_path.empty() ? nullptr : options.config_path.c_str();
    config.tuning = options.tuning_hz;
    velmora_engine_t *engine = velmora_engine_create_offline(&config);
    if (!engine) return fail("the engine could not be created");

    const double rate = (double)options.sample_rate;
    const int64_t total_frames = (int64_t)std::llround(length_s * rate);
    const int buffer = options.buffer_frames;
    std::vector<float> interleaved((size_t)buffer * 2);
    // Into a log file or a pipe the carriage returns would only write clutter.
    ProgressBar progress(!options.is_quiet && isatty(STDERR_FILENO));
    // pending is this loop's own count of events in the ring: one more for each push, and after
    // each render less the most that one call takes.
    size_t next_event = 0, pending = 0;
    bool is_written = true;
    const std::clock_t cpu_start = std::clock();

    for (int64_t done = 0; done < total_frames && is_written;) {
        // The last call is shorter when the total is no multiple of the buffer: 1000 frames in
        // buffers of 256 end with one of 232.
        const int n = (int)std::min<int64_t>(buffer, total_frames - done);
        // Events whose time falls in this call go in first, as far as the ring has room.
        while (next_event < events.size() && pending < RING_CAPACITY
               && (int64_t)std::floor(events[next_event].time_s * rate) < done + n) {
            // At 48000 Hz an event at 0.01 s belongs to frame 480. With 256 frames per call it
            // stays out of the first call (480 is not below 256) and goes in before the second
            // (480 is below 512). Events that find the ring full stay in the list, in order, for a
            // later call.
            pushEvent(engine, events[next_event++]);
            ++pending;
        }
        velmora_engine_render(engine, interleaved.data(), (unsigned long)n);
        velmora_engine_print_diagnostics(engine);
        // The minimum stops this unsigned count from wrapping below 0 when fewer events were
        // waiting than one call can take.
        pending -= std::min<size_t>(pending, VELMORA_MAX_EVENTS_PER_CALLBACK);
        // A failed write ends the loop, and finish() is then skipped.
        is_written = wav.add(interleaved.data(), n);
        done += n;
        progress.update(done, total_frames);
    }
    if (is_written) is_written = wav.finish();
    // Processor time, not elapsed time; it covers writing the file as well as the engine.
    const double cpu_s = (double)(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    progress.finish();
    velmora_engine_destroy(engine);

    stream.reset(); // closes the file before it takes the output's name
    // Only a completely written file takes the output's name. If anything failed before this, an
    // existing output keeps its old content.
    if (!is_written || !temp.overwriteTargetFileWithTemporary())
        return fail("cannot write output file: " + options.output);
    // Cleared once the rename is done, so that a later signal has nothing to delete.
    has_temporary = 0;

    if (!options.is_quiet) {
        const double rendered_s = (double)total_frames / rate;
        fprintf(stderr, "velmora-render: %.2f s rendered in %.2f s CPU (%.1fx real time)\n", rendered_s, cpu_s,
                cpu_s > 0.0 ? rendered_s / cpu_s : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    try {
        // False means that --help or --version has been answered, which counts as success.
        if (!parseArguments(argc, argv, &options)) return 0;
    } catch (const UsageError &error) {
        fprintf(stderr, "velmora-render: %s\n%sTry 'velmora-render --help' for more information.\n",
                error.problem.c_str(), USAGE_LINE);
        return EXIT_USAGE;
    }
    try {
        return run(options);
    } catch (const std::exception &error) {
        // Unwound, so the temporary file is gone too.
        return fail(std::string("rendering failed: ") + error.what());
    }
}
