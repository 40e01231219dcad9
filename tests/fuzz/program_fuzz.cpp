// Fuzz target for the program-definition reader: the input is read as program text and as a
// program file into the built-in program slots, and every program it defined is recalled
// while the organ plays.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_organ.h"
#include "programs.h"

namespace {

std::string program_file;

void removeProgramFile()
{
    if (!program_file.empty()) unlink(program_file.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    velmora_fuzz::bufferStandardError();
    program_file = velmora_fuzz::scratchDirectory() + "/velmora-program-fuzz-" + std::to_string((long)getpid()) + ".pgm";
    atexit(removeProgramFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    velmora_fuzz::Organ &organ = velmora_fuzz::sharedOrgan();

    // As text (a NUL inside the input ends it there, as it would for a C string).
    std::string text((const char *)data, size);
    parseProgramText(organ.modules()->progs, "fuzz.pgm", text.c_str());

    // As a file: the reader sees every byte, NULs included. Writing and reading a file costs
    // as much as the rest of an input, so inputs without a NUL take this path now and then.
    if (!memchr(data, '\0', size) && size % 8 != 0) {
        organ.play();
        return 0;
    }
    FILE *file = fopen(program_file.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
    loadProgramFile(organ.modules(), program_file.c_str());

    organ.play();
    return 0;
}
