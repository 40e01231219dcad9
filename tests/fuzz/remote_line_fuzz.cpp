// Fuzz target for the phone remote's line handler: bytes from the network in chunks of any
// size become lines no longer than the cap, each read as a message or refused; a message's
// numbers are finite, and every control value it leads to lies within its control's range.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "console/ControlTable.h"
#include "remote/RemoteProtocol.h"

namespace
{
using namespace velmora;

void check(bool holds)
{
    if (!holds)
        abort();
}

void checkValue(const Controls::Row *row, double remoteValue)
{
    if (row == nullptr)
        return;
    const double v = Controls::fromRemoteValue(*row, remoteValue);
    check(std::isfinite(v) && v >= row->minimum && v <= row->maximum);
}

void handle(const std::string &line)
{
    check(!line.empty() && line.size() <= RemoteProtocol::maxLineBytes && line.find('\n') == std::string::npos);
    const auto m = RemoteProtocol::parseLine(line);
    if (!m)
        return;
    check(std::isfinite(m->value));
    using RemoteProtocol::MessageType;
    switch (m->type) {
    case MessageType::drawbar:
        if (const auto id = Controls::drawbarId(m->manual, m->index))
            checkValue(&Controls::row(*id), m->intValue);
        break;
    case MessageType::percussion: checkValue(Controls::findRemote("percussion", m->param.toRawUTF8()), m->intValue); break;
    case MessageType::vibrato: checkValue(Controls::findRemote("vibrato", m->param.toRawUTF8()), m->intValue); break;
    case MessageType::leslie: checkValue(Controls::findRemote("leslie", m->param.toRawUTF8()), m->intValue); break;
    case MessageType::volume: checkValue(Controls::findRemote("volume", m->param.toRawUTF8()), m->value); break;
    case MessageType::effect:
        checkValue(Controls::findRemote("effect", (m->effect + "." + m->param).toRawUTF8()), m->value);
        break;
    default: break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets how the rest arrives: in chunks of 1..256 bytes.
    const size_t chunk = (size_t)data[0] + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    RemoteProtocol::LineReader reader;
    for (size_t at = 0; at < length; at += chunk) {
        const size_t n = length - at < chunk ? length - at : chunk;
        if (!reader.append(bytes + at, n, handle))
            return 0; // the connection would end here
        check(reader.waiting() <= RemoteProtocol::maxLineBytes);
    }
    return 0;
}
