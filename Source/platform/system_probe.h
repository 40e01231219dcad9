// What the start-up checks learn about the machine on Linux: release, memory, disk, processor.
// Plain C++ so that the parsers can be fuzzed without the application framework.
#pragma once

#include <cstdint>
#include <string>

namespace velmora_system {

struct Facts {
    std::string osName;          // PRETTY_NAME of /etc/os-release, or "Linux"
    std::string kernelRelease;   // uname
    std::string machine;         // uname, e.g. x86_64
    bool is64Bit = false;
    int processorCount = 0;
    int processorMhz = 0;        // 0 when /proc/cpuinfo does not say
    uint64_t totalMemoryBytes = 0;
    uint64_t availableMemoryBytes = 0;
    uint64_t freeDiskBytes = 0;  // on the volume of the data folder
};

// Reads the facts; the disk figure is taken for dataFolder (or its nearest existing parent).
Facts probe(const std::string &dataFolder);

// The release's display name from an os-release text; empty when it has none.
std::string parseOsReleaseName(const std::string &text);
// The first "cpu MHz" of a cpuinfo text, rounded; 0 when none.
int parseCpuMhz(const std::string &text);
// "MemAvailable" of a meminfo text in bytes; 0 when none.
uint64_t parseMemAvailable(const std::string &text);

} // namespace velmora_system
