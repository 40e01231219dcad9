// Bytes from outside (files, the network, the system, the command line) as text, by one
// decoding that never reads past the bytes it is given.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace TextDecoding
{
// UTF-16 behind its byte-order mark; otherwise UTF-8 (a UTF-8 mark dropped), and when the
// bytes are not UTF-8, one Windows-1252 character per byte. The text ends at the first NUL;
// a mark alone gives empty text.
juce::String fromBytes(const void* data, size_t size);
// The same for a NUL-terminated string; null gives empty text.
juce::String fromCString(const char* text);
} // namespace TextDecoding
