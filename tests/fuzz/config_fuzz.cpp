// Fuzz target for the configuration reader: the input is read line by line through
// parseConfigurationLine and then as a whole file (which may include the small files laid out
// beside it through "config.read", or name a program file through "program.read"), into an
// organ that is then played.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_organ.h"

namespace {

std::string work_directory;
// The input is written as "self.cfg", so inputs can include themselves, directly or
// through the neighbour files.
std::string input_file = "self.cfg";

// Files an input can reach by name: a chain of includes, and a program file.
const struct {
    const char *name;
    const char *text;
} kNeighbourFiles[] = {
    {"a.cfg", "config.read = b.cfg\nreverb.mix = 0.2\n"},
    {"b.cfg", "config.read = missing.cfg\nconfig.read = self.cfg\nosc.tuning = 442\n"},
    {"prog.pgm", "12 { name = \"fuzz\", drawbars = 888000000, perc = on }\n13 { reverbmix = 0.5 }\n"},
};

void writeFile(const char *name, const uint8_t *data, size_t size)
{
    FILE *file = fopen(name, "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}

void removeWorkDirectory()
{
    if (work_directory.empty()) return;
    for (const std::string &name : {input_file, std::string(kNeighbourFiles[0].name),
                                    std::string(kNeighbourFiles[1].name), std::string(kNeighbourFiles[2].name)})
        unlink((work_directory + "/" + name).c_str());
    rmdir(work_directory.c_str());
}

// Relative names in an input resolve inside the work directory; the fuzzer's own paths
// (corpus, artifacts) stay relative to where it was started.
class InWorkDirectory {
public:
    InWorkDirectory() : previous_(open(".", O_RDONLY | O_DIRECTORY))
    {
        if (previous_ < 0 || chdir(work_directory.c_str()) != 0) abort();
    }
    ~InWorkDirectory()
    {
        if (fchdir(previous_) != 0) abort();
        close(previous_);
    }
    InWorkDirectory(const InWorkDirectory &) = delete;
    InWorkDirectory &operator=(const InWorkDirectory &) = delete;

private:
    int previous_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/velmora-config-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    work_directory = pattern;
    atexit(removeWorkDirectory);
    InWorkDirectory inside;
    for (const auto &file : kNeighbourFiles)
        writeFile(file.name, (const uint8_t *)file.text, std::char_traits<char>::length(file.text));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InWorkDirectory inside;
    velmora_fuzz::Organ &organ = velmora_fuzz::sharedOrgan();

    // Line by line, each line in its own writable buffer as the parser expects.
    std::vector<char> line;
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

    // The whole input as a file.
    writeFile(input_file.c_str(), data, size);
    parseConfigurationFile(organ.modules(), input_file.c_str());

    organ.play();
    return 0;
}
