// Whether a window can be shown at all: without a display the toolkit would only crash.
#pragma once

#include <string>

namespace DisplayCheck
{
// Empty when a display can be opened; otherwise what is missing, in a sentence.
std::string problem();
} // namespace DisplayCheck
