// Linux system facts: uname and /etc/os-release, sysinfo and /proc/meminfo, statvfs, /proc/cpuinfo.
#include "system_probe.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace velmora_system {
namespace {

// System files are small; the bound keeps a strange one from costing memory.
constexpr size_t MAX_SYSTEM_FILE_BYTES = 1 << 20;

std::string readSmallFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The buffer is made at the full bound because files under /proc report a size of zero. A
    // shorter file ends the read in a failed state, yet gcount still tells how many bytes came; a
    // longer one is cut.
    std::string text(MAX_SYSTEM_FILE_BYTES, '\0');
    in.read(&text[0], (std::streamsize)text.size());
    text.resize((size_t)in.gcount());
    return text;
}

std::string trim(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Value after "key" and a colon on a line of a /proc text.
bool procField(const std::string &text, const std::string &key, std::string &value)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // The whole trimmed name must match, so the tabs that pad "cpu MHz" before its colon do no
        // harm. The first match wins: with several processors, the first one's line counts.
        if (colon == std::string::npos || trim(line.substr(0, colon)) != key) continue;
        value = trim(line.substr(colon + 1));
        return true;
    }
    return false;
}

} // namespace

std::string parseOsReleaseName(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
        std::string value = trim(line.substr(12));
        // A lone quote is both front and back; the size test keeps it from passing as a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Control characters are dropped. The cast matters where char is signed: without it, the
        // bytes of a UTF-8 name from 0x80 up would be negative and be dropped too.
        std::string printable;
        for (char c : value)
            if ((unsigned char)c >= 0x20 && c != 0x7f) printable += c;
        return printable.substr(0, 200);
    }
    return {};
}

int parseCpuMhz(const std::string &text)
{
    std::string value;
    if (!procField(text, "cpu MHz", value)) return 0;
    char *end = nullptr;
    const double mhz = std::strtod(value.c_str(), &end);
    // An unmoved end means that no number was read. The upper limit also keeps the rounded result
    // within int; "2394.560" gives 2395.
    if (end == value.c_str() || !std::isfinite(mhz) || mhz <= 0 || mhz > 1e6) return 0;
    return (int)std::lround(mhz);
}

uint64_t parseMemAvailable(const std::string &text)
{
    std::string value;
    if (!procField(text, "MemAvailable", value)) return 0;
    char *end = nullptr;
    // Parsing stops at the unit after the number: "16384 kB" gives 16384 and returns 16777216. A
    // figure whose byte count would not fit in 64 bits gives 0 instead of wrapping.
    const unsigned long long kib = std::strtoull(value.c_str(), &end, 10);
    if (end == value.c_str() || kib > (UINT64_MAX / 1024)) return 0;
    return (uint64_t)kib * 1024;
}

Facts probe(const std::string &dataFolder)
{
    Facts facts;
    facts.osName = parseOsReleaseName(readSmallFile("/etc/os-release"));
    if (facts.osName.empty()) facts.osName = "Linux";
    struct utsname names;
    if (uname(&names) == 0) {
        facts.kernelRelease = names.release;
        facts.machine = names.machine;
    }
    // The kernel's machine name decides, not the pointer size of this build. When uname fails the
    // name is empty and the answer is false.
    const std::string &m = facts.machine;
    facts.is64Bit = m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "ppc64" || m == "s390x"
                    || m == "riscv64" || m == "loongarch64" || m == "mips64" || m == "sparc64";
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    facts.processorCount = processors > 0 ? (int)processors : 1;
    facts.processorMhz = parseCpuMhz(readSmallFile("/proc/cpuinfo"));

    struct sysinfo memory;
    if (sysinfo(&memory) == 0) {
        // The counts are in units of mem_unit bytes; widening before the product keeps it from
        // overflowing where long has 32 bits.
        facts.totalMemoryBytes = (uint64_t)memory.totalram * memory.mem_unit;
        facts.availableMemoryBytes = (uint64_t)memory.freeram * memory.mem_unit;
    }
    // MemAvailable includes cache the kernel can give back, which freeram leaves out. The sysinfo
    // figure stays only when this one is 0.
    if (const uint64_t available = parseMemAvailable(readSmallFile("/proc/meminfo")))
        facts.availableMemoryBytes = available;

    // The data folder may not exist yet on a first start: ask its nearest existing parent.
    std::string folder = dataFolder.empty() ? std::string("/") : dataFolder;
    struct statvfs volume;
    // "/home/a/new" is tried first, then "/home/a", "/home" and "/". The root must end the loop,
    // since its parent comes out as "/" again. A relative name without a slash ends with an empty
    // folder, and the disk figure stays 0.
    while (statvfs(folder.c_str(), &volume) != 0) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || folder == "/") {
            folder.clear();
            break;
        }
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
    // A folder that is not empty means the last statvfs succeeded and volume is filled. f_bavail
    // counts the blocks open to ordinary users, in units of f_frsize.
    if (!folder.empty()) facts.freeDiskBytes = (uint64_t)volume.f_bavail * volume.f_frsize;
    return facts;
}

} // namespace velmora_system
