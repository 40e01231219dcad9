// Fuzz target for the configuration reader: the input is read line by line through
// parseConfigurationLine and, when the file reader could treat it differently, as a whole file
// (which may include the small files laid out beside it through "config.read", or name a
// program file through "program.read"), into a long-lived organ that is then played.
#include <ctype.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_organ.h"

namespace {

// The file reader's line buffer holds this many bytes, line break included.
constexpr size_t kReaderLineBytes = 2047;

std::string work_directory;
std::string empty_directory;
int start_directory = -1;
// The input is written as "self.cfg", so inputs can include themselves, directly or
// through the neighbour files.
const char *const kInputFile = "self.cfg";

// Files an input can reach by name: a chain of includes, and a program file.
const struct {
    const char *name;
    const char *text;
} kNeighbourFiles[] = {
    {"a.cfg", "config.read = b.cfg\nreverb.mix = 0.2\n"},
    {"b.cfg", "config.read = missing.cfg\nconfig.read = self.cfg\nosc.tuning = 442\n"},
    {"prog.pgm", "12 { name = \"fuzz\", drawbars = 888000000, perc = on }\n13 { reverbmix = 0.5 }\n"},
};

// Without stdio: a FILE's buffer is a fresh allocation, which the address sanitizer fills.
void writeFile(const char *name, const uint8_t *data, size_t size)
{
    const int file = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) abort();
    for (size_t done = 0; done < size;) {
        const ssize_t written = write(file, data + done, size - done);
        if (written <= 0) abort();
        done += (size_t)written;
    }
    close(file);
}

void removeWorkDirectory()
{
    if (work_directory.empty()) return;
    for (const char *name : {kInputFile, kNeighbourFiles[0].name, kNeighbourFiles[1].name, kNeighbourFiles[2].name})
        unlink((work_directory + "/" + name).c_str());
    rmdir(empty_directory.c_str());
    rmdir(work_directory.c_str());
}

// Relative names in an input resolve inside the given directory; the fuzzer's own paths
// (corpus, artifacts) stay relative to where it was started.
class InDirectory {
public:
    explicit InDirectory(const std::string &directory)
    {
        if (chdir(directory.c_str()) != 0) abort();
    }
    ~InDirectory()
    {
        if (fchdir(start_directory) != 0) abort();
    }
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;
};

// Whether a line names a file to read ("config.read", "program.read").
bool namesFile(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == '.' && tolower(data[i + 1]) == 'r' && tolower(data[i + 2]) == 'e'
            && tolower(data[i + 3]) == 'a' && tolower(data[i + 4]) == 'd')
            return true;
    }
    return false;
}

// Whether the file reader could see the input otherwise than the line reader does: a NUL ends
// a line for it, it splits long lines, and the includes of one top-level read share one chain.
// Other inputs take the file path now and then all the same (writing and reading a file costs
// as much as the rest of an input).
bool needsFileRead(const uint8_t *data, size_t size, bool names_file)
{
    if (names_file || size % 32 == 0 || memchr(data, '\0', size)) return true;
    size_t line = 0;
    for (size_t i = 0; i < size; ++i) {
        line = data[i] == '\n' ? 0 : line + 1;
        if (line >= kReaderLineBytes) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    velmora_fuzz::bufferStandardError();
    start_directory = open(".", O_RDONLY | O_DIRECTORY);
    std::string pattern = velmora_fuzz::scratchDirectory() + "/velmora-config-fuzz-XXXXXX";
    if (start_directory < 0 || !mkdtemp(&pattern[0])) abort();
    work_directory = pattern;
    empty_directory = work_directory + "/empty";
    atexit(removeWorkDirectory);
    if (mkdir(empty_directory.c_str(), 0700) != 0) abort();
    InDirectory inside(work_directory);
    for (const auto &file : kNeighbourFiles)
        writeFile(file.name, (const uint8_t *)file.text, std::char_traits<char>::length(file.text));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    velmora_fuzz::Organ &organ = velmora_fuzz::sharedOrgan();

    // Line by line, each line in its own writable buffer as the parser expects; from an empty
    // directory, so that what a line names does not depend on an earlier input's file (a
    // change of directory costs two system calls: only when a line can name a file).
    const bool names_file = namesFile(data, size);
    {
        std::unique_ptr<InDirectory> inside(names_file ? new InDirectory(empty_directory) : nullptr);
        static std::vector<char> line;
        uint32_t number = 1;
        size_t start = 0;
        while (start < size) {
            size_t end = start;
            while (end < size && data[end] != '\n') ++end;
            if (end < size) ++end; // keep the line break
            line.assign(data + start, data + end);
            line.push_back('\0');
            parseConfigurationLine(organ.modules(), "fuzz.cfg", number++, line.data());
            start = end;
        }
    }

    if (needsFileRead(data, size, names_file)) {
        InDirectory inside(work_directory);
        writeFile(kInputFile, data, size);
        parseConfigurationFile(organ.modules(), kInputFile);
    }

    organ.play(names_file);
    return 0;
}
